#include "platform/file_sets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/file_io.h"
#include "platform/file_lookup.h"
#include "platform/marked_names.h"
#include "platform/set_record.h"

namespace fs = std::filesystem;

namespace {

// A folder given as an absolute path, lexically normal, with no separator at its end.
std::string AbsoluteFolder(const std::string& folder) {
    std::error_code ec;
    std::string absolute = fs::absolute(folder.empty() ? "." : folder, ec).lexically_normal().native();
    if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute;
}

// The absolute folders of a set's files, each once, and which is whose.
struct SetFolders {
    std::vector<std::string> folders;
    std::vector<uint32_t> of;  // per file

    explicit SetFolders(std::span<FileReplacement> files) {
        std::unordered_map<std::string_view, uint32_t> given;  // the folders as the files name them
        std::unordered_map<std::string, uint32_t> seen;
        of.reserve(files.size());
        for (const FileReplacement& file : files) {
            const auto [at, fresh] = given.try_emplace(file.folder(), 0);
            if (fresh) {
                const auto index = static_cast<uint32_t>(folders.size());
                const auto [folder, first] = seen.try_emplace(AbsoluteFolder(file.folder()), index);
                if (first) folders.push_back(folder->first);
                at->second = folder->second;
            }
            of.push_back(at->second);
        }
    }

    // The deepest folder that holds every one.
    fs::path Common() const {
        fs::path common = folders.front();
        for (const std::string& each : folders) {
            const fs::path folder = each;
            while (std::mismatch(common.begin(), common.end(), folder.begin(), folder.end()).first != common.end()) {
                common = common.parent_path();
            }
        }
        return common;
    }

    // Each folder relative to the common one ("" for itself), ending in a separator.
    std::vector<std::string> RelativeTo(const fs::path& common) const {
        std::vector<std::string> relative;
        for (const std::string& folder : folders) {
            const fs::path path = fs::path(folder).lexically_relative(common);
            relative.push_back(path == "." ? std::string() : path.native() + "/");
        }
        return relative;
    }

    void SyncAll() const {
        for (const std::string& folder : folders) SyncFolder(folder);
    }
};

// The record of a set while it takes its place, kept open (and locked) by its maker.
class SetRecord {
public:
    SetRecord() = default;
    SetRecord(const SetRecord&) = delete;
    SetRecord& operator=(const SetRecord&) = delete;
    ~SetRecord() { Release(); }

    // Writes the record of files into folder, named with the job holding a lock there or
    // above; on failure, failed names the file concerned.
    bool Write(const fs::path& folder, uint64_t job, std::span<FileReplacement> files, const SetFolders& where,
               const std::vector<bool>& has_previous, bool durable, size_t& failed) {
        failed = 0;
        job_ = job;
        fd_ = CreateLockedFileNamed("record", [&] {
            number_ = NextMarkNumber();
            return folder / Name(MarkKind::SetRecord);
        }, path_);
        if (fd_ < 0) return false;
        RecordWriter writer(fd_);
        bool ok = writer.Header(static_cast<uint64_t>(getpid()));
        const std::vector<std::string> relative = where.RelativeTo(folder);
        std::string target;
        for (size_t i = 0; ok && i < files.size(); ++i) {
            target.assign(relative[where.of[i]]).append(files[i].name());
            ok = writer.Entry(files[i], target, has_previous[i]);
            failed = i;
        }
        if (!ok || !writer.End() || (durable && fsync(fd_) != 0)) {
            const int error = errno;
            Remove();
            errno = error;
            return false;
        }
        if (durable) SyncFolder(folder);
        return true;
    }

    // The point from which the set counts as in place.
    bool MarkDone(bool durable) {
        const fs::path done = path_.parent_path() / Name(MarkKind::SetDone);
        if (!FileStepAllowed("rename", done) || rename(path_.c_str(), done.c_str()) != 0) return false;
        path_ = done;
        if (durable) SyncFolder(path_.parent_path());
        return true;
    }

    void Remove() {
        if (fd_ >= 0 && FileStepAllowed("unlink", path_)) unlink(path_.c_str());
        Release();
    }

    // Leaves the record for the clean-up.
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    std::string Name(MarkKind kind) const {
        return MarkedName("replacing", 9, kind, static_cast<uint64_t>(getpid()), job_, number_);
    }

    int fd_ = -1;
    fs::path path_;
    uint64_t job_ = 0;
    uint64_t number_ = 0;
};

// One file of a set being committed; its new file is in place once it has no temporary file.
SetEntry EntryOf(const FileReplacement& file, const std::string& folder_name, bool has_previous) {
    const fs::path folder = folder_name;
    SetEntry entry;
    entry.target = folder / file.name();
    entry.temp = folder / file.MarkedBeside(MarkKind::Temp);
    if (has_previous) entry.previous = folder / file.MarkedBeside(MarkKind::Previous);
    entry.check = [in_place = file.temp_path().empty()](const struct stat&) {
        return in_place ? TargetCheck::NewFile : TargetCheck::Other;
    };
    return entry;
}

// Gives the target's file its second name: a link, so that the target is never missing, or
// where the file system has none a rename, which the record covers; moved tells which.
bool KeepPrevious(const SetEntry& e, bool& moved) {
    moved = false;
    if (FileStepAllowed("link", e.previous) && link(e.target.c_str(), e.previous.c_str()) == 0) return true;
    moved = FileStepAllowed("rename", e.previous) && rename(e.target.c_str(), e.previous.c_str()) == 0;
    return moved;
}

}  // namespace

bool CommitReplacementsTogether(std::span<FileReplacement> files, size_t& failed, bool* restored) {
    return CommitSet(files, {}, failed, restored);
}

bool CommitSet(std::span<FileReplacement> files, std::span<const MadeFolder> made_folders, size_t& failed,
               bool* restored) {
    if (restored) *restored = true;
    const auto abandon_all = [files] {
        for (FileReplacement& f : files) f.Abandon();
    };
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].Close()) {
            failed = i;
            abandon_all();
            return false;
        }
    }
    if (files.empty()) return true;
    // Every new file's content is on the disk before anything of the set moves.
    if (!FileReplacement::SyncTogether(files, failed)) {
        abandon_all();
        return false;
    }
    const SetFolders where(files);
    const auto entry = [&](size_t i, const std::vector<bool>& has_previous) {
        return EntryOf(files[i], where.folders[where.of[i]], has_previous[i]);
    };
    std::vector<bool> has_previous(files.size());
    bool durable = false;
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat status {};
        const fs::path target = files[i].target();
        // A target not proven absent may hold a file, which must never be replaced as though
        // it had none: an undo would then remove it.
        const Presence found = LookUp(target, status);
        if (found == Presence::Unknown) {
            files[i].NoteFailure("cannot look up", target);
            failed = i;
            abandon_all();
            return false;
        }
        has_previous[i] = found == Presence::There && !S_ISDIR(status.st_mode);
        durable = durable || files[i].durable();
    }
    // The record's job holds a lock from before the record exists until after it is gone: where
    // the file system takes no locks, that lock tells a clean-up whether the record's maker runs.
    const fs::path common = where.Common();
    JobHold record_job;
    SetRecord record;
    failed = 0;
    if (!HoldJob(common, record_job) ||
        !record.Write(common, record_job.job(), files, where, has_previous, durable, failed)) {
        files[failed].NoteFailure("cannot record the replacement of", files[failed].target());
        abandon_all();
        return false;
    }
    // Nothing of the set moves while another process reads one of its folders whole: its
    // record, there now, keeps any reader that comes later from reading until the set is in place.
    WaitWhileRead({where.folders.begin(), where.folders.end()});
    // Every previous file gets its second name before the first new file comes. A target whose
    // previous file has left it (for the second name, or for the new file) is replaced.
    std::optional<size_t> failure;
    std::vector<bool> replaced(files.size());
    for (size_t i = 0; i < files.size() && !failure; ++i) {
        bool moved = false;
        if (has_previous[i] && !KeepPrevious(entry(i, has_previous), moved)) {
            files[i].NoteFailure("cannot keep the previous", files[i].target());
            failure = i;
        }
        replaced[i] = moved;
    }
    if (!failure && durable) where.SyncAll();  // no new file may reach the disk before them
    for (size_t i = 0; i < files.size() && !failure; ++i) {
        if (!files[i].MoveIntoPlace()) failure = i;
        replaced[i] = replaced[i] || (has_previous[i] && !failure);
    }
    if (!failure && durable) where.SyncAll();
    if (!failure && !record.MarkDone(durable)) {
        files.back().NoteFailure("cannot record the replacement of", files.back().target());
        failure = files.size() - 1;
    }
    if (failure) {
        failed = *failure;
        bool back = true;      // every step of the undo ran: the record can go
        bool put_back = true;  // every target replaced holds its previous file again
        for (size_t i = files.size(); i-- > 0;) {
            const bool undone = UndoEntry(entry(i, has_previous));
            back = back && undone;
            put_back = put_back && (undone || !replaced[i]);
        }
        abandon_all();
        for (auto made = made_folders.rbegin(); made != made_folders.rend(); ++made) RemoveMadeFolder(*made);
        if (back) {
            if (durable) where.SyncAll();
            record.Remove();
        }
        if (restored) *restored = put_back;
        return false;
    }
    // The second names go, and reach the disk, before the record does: a power cut leaves the
    // record, which the next start finishes, or nothing.
    bool finished = true;
    for (size_t i = 0; i < files.size(); ++i) finished = FinishEntry(entry(i, has_previous)) && finished;
    if (!finished) return true;  // the next start finishes it
    if (durable) where.SyncAll();
    record.Remove();
    return true;
}

MadeFolders::~MadeFolders() {
    // Deepest first, so that a folder emptied of its empty subfolders goes too; a folder that
    // holds anything is not removed.
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) RemoveMadeFolder(*folder);
    // The job writes nothing more: its lock goes, then the marks of the folders that stay,
    // outermost first, so that a kill on the way leaves a chain of marks from a folder the
    // clean-up visits up to the last one.
    holds_.clear();
    for (const MadeFolder& folder : made_) RemoveFolderMark(folder);
}

bool MadeFolders::MakeMarked(const std::vector<fs::path>& missing, std::error_code& ec) {
    JobHold hold;
    if (!HoldJob(missing.front().parent_path(), hold)) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    const std::string mark = MarkedName({}, 0, MarkKind::Folders, hold.pid(), hold.job(), 0);
    for (const fs::path& p : missing) {
        if (!FileStepAllowed("create", p) || mkdir(p.c_str(), 0777) != 0) {
            struct stat status {};
            if (errno == EEXIST && stat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;  // not ours
            ec.assign(errno == EEXIST ? ENOTDIR : errno, std::generic_category());
            return false;
        }
        const int fd = open((p / mark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        struct stat status {};
        if (fd < 0 || lstat(p.c_str(), &status) != 0) {
            ec.assign(errno, std::generic_category());
            if (fd >= 0) close(fd);
            rmdir(p.c_str());
            return false;
        }
        close(fd);
        made_.push_back({p, status.st_ino, mark});
    }
    if (std::none_of(holds_.begin(), holds_.end(), [&hold](const JobHold& h) { return h.SameLock(hold); })) {
        holds_.push_back(std::move(hold));
    }
    return true;
}

void MadeFolders::Make(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    // The type of path itself, a link not followed.
    const auto type_of = [](const fs::path& path) {
        std::error_code type_ec;
        return fs::symlink_status(path, type_ec).type();
    };
    std::vector<fs::path> missing;  // the outermost first
    for (fs::path p = folder; !p.empty() && type_of(p) == fs::file_type::not_found; p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
    }
    if (recorded_) {
        if (!missing.empty()) MakeMarked(missing, ec);
        return;
    }
    fs::create_directories(folder, ec);
    // Only folders this call made: a link or anything else found on the way is never removed.
    for (const fs::path& p : missing) {
        struct stat status {};
        if (lstat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) made_.push_back({p, status.st_ino, {}});
    }
}

bool ReplacementSet::Commit(size_t& failed, bool* restored) {
    return CommitSet(files_, folders_.made(), failed, restored);
}

void ReplacementSet::Reserve(size_t count) { files_.reserve(count); }

void ReplacementSet::Add(FileReplacement&& file) { files_.push_back(std::move(file)); }
