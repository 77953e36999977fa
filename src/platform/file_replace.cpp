#include "platform/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The kinds of marked names.
constexpr std::string_view kTemp = "tvn-tmp";       // a new file, or a folder being built
constexpr std::string_view kPrevious = "tvn-old";   // a previous file while its set takes its place
constexpr std::string_view kSetRecord = "tvn-set";  // the record of a set taking its place
constexpr std::string_view kSetDone = "tvn-done";   // the same once every file of the set is in place
constexpr std::string_view kNote = "tvn-note";      // a note of writes in a folder elsewhere
constexpr std::string_view kFolders = "tvn-dirs";   // the record of the folders a job made
constexpr std::string_view kKinds[] = {kTemp, kPrevious, kSetRecord, kSetDone, kNote, kFolders};

constexpr std::string_view kRecordHeader = "tvn set 1\n";
constexpr std::string_view kRecordEnd = "end\n";
constexpr off_t kMaxRecord = off_t{64} << 20;

FileStepHook& StepHook() {
    static FileStepHook s_hook;
    return s_hook;
}

// Whether a step that changes a file may run; a test's refusal looks like an I/O error.
bool Allowed(std::string_view step, const fs::path& path) {
    const FileStepHook& hook = StepHook();
    if (!hook || hook(step, path)) return true;
    errno = EIO;
    return false;
}

// The longest name the file system holding folder takes; the last folder asked about is
// remembered, since writes come folder by folder.
size_t NameLimit(const fs::path& folder) {
    thread_local std::string s_folder;
    thread_local size_t s_limit = 0;
    if (s_limit != 0 && folder.native() == s_folder) return s_limit;
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) return 255;  // a folder not made yet: the limit of Linux file systems
    s_folder = folder.native();
    s_limit = static_cast<size_t>(limit);
    return s_limit;
}

unsigned long long NextNumber() {
    static std::atomic<unsigned long long> s_counter{0};
    return s_counter++;
}

// ".<target's name>.<kind>.<pid>.<n>" beside target, the target's name cut (at a character's
// boundary) so that the whole stays within the file system's limit.
fs::path MarkedName(const fs::path& target, std::string_view kind, unsigned long long pid, unsigned long long n) {
    std::string tail = ".";
    tail += kind;
    tail += "." + std::to_string(pid) + "." + std::to_string(n);
    const fs::path folder = target.parent_path();
    const std::string name = target.filename().native();
    const size_t limit = NameLimit(folder);
    size_t keep = std::min(name.size(), limit > tail.size() + 1 ? limit - tail.size() - 1 : 0);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return folder / ("." + name.substr(0, keep) + tail);
}

fs::path NextMarkedName(const fs::path& target, std::string_view kind) {
    return MarkedName(target, kind, static_cast<unsigned long long>(getpid()), NextNumber());
}

// Digits only, at least one.
bool ParseNumber(std::string_view text, unsigned long long& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

struct Mark {
    std::string_view kind;  // one of kKinds
    unsigned long long pid = 0;
};

// The mark of a name the writes here give, or nothing for any other name.
std::optional<Mark> ReadMark(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    const size_t number_dot = name.rfind('.');
    const size_t pid_dot = number_dot > 0 ? name.rfind('.', number_dot - 1) : std::string_view::npos;
    if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
    const size_t kind_dot = name.rfind('.', pid_dot - 1);
    unsigned long long pid = 0, number = 0;
    if (!ParseNumber(name.substr(pid_dot + 1, number_dot - pid_dot - 1), pid) ||
        !ParseNumber(name.substr(number_dot + 1), number)) {
        return std::nullopt;
    }
    const std::string_view kind = name.substr(kind_dot + 1, pid_dot - kind_dot - 1);
    for (std::string_view known : kKinds) {
        if (kind == known) return Mark{known, pid};
    }
    return std::nullopt;
}

bool ProcessIsRunning(unsigned long long pid) {
    if (pid == 0 || pid > static_cast<unsigned long long>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether what the process pid made is abandoned: it is not this process, and no longer runs.
bool MakerGone(unsigned long long pid) {
    return pid != static_cast<unsigned long long>(getpid()) && !ProcessIsRunning(pid);
}

// A new, exclusive file beside target (so that the final rename stays on one file system).
int CreateTempBeside(const fs::path& target, fs::path& temp_out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_out = NextMarkedName(target, kTemp);
        if (!Allowed("create", temp_out)) return -1;
        int fd = open(temp_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Best effort: makes the renames in folder durable.
void SyncFolder(const fs::path& folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, size_t size, std::string& text) {
    text.resize(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, text.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

uint64_t ModifiedNs(const struct stat& status) {
    return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

// Removes folder when it is still the folder made (the same inode) and empty.
void RemoveMadeFolder(const fs::path& folder, uint64_t inode) {
    struct stat status {};
    if (lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_ino == inode) rmdir(folder.c_str());
}

// A marked file holding text, locked while this process keeps it open: the lock, not the
// process id in its name (which a later process may have), tells the clean-up that its maker
// still runs. It is written and locked under a temporary name first, so that it is never seen
// unlocked or cut short. -1 on failure.
int CreateRecord(const fs::path& path, std::string_view text, bool durable) {
    fs::path temp;
    const int fd = CreateTempBeside(path, temp);
    if (fd < 0) return -1;
    flock(fd, LOCK_EX);  // a file system without locks: the clean-up goes by the process id
    if (!WriteAll(fd, text.data(), text.size()) || (durable && fsync(fd) != 0) || !Allowed("record", path) ||
        rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        close(fd);
        errno = error;
        return -1;
    }
    if (durable) SyncFolder(path.parent_path());
    return fd;
}

// Opens a record whose maker no longer runs and reads it into text, locked against another
// clean-up; -1 while its maker runs, or when it cannot be read.
int ClaimRecord(const fs::path& path, const Mark& mark, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool maker_gone = locked || (errno != EWOULDBLOCK && MakerGone(mark.pid));
    // A record finished and removed meanwhile is not the one now under its name.
    struct stat held {}, named {};
    if (!maker_gone || fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0 || !SameFile(held, named) ||
        !S_ISREG(held.st_mode) || held.st_size > kMaxRecord ||
        !ReadAll(fd, static_cast<size_t>(held.st_size), text)) {
        close(fd);
        return -1;
    }
    return fd;
}

// One file of a set taking its place.
struct SetEntry {
    fs::path target;       // absolute
    std::string temp;      // the new file's name beside target
    std::string previous;  // the second name of the previous file meanwhile; empty: target had none
    uint64_t inode = 0;    // the new file's, which it keeps at target
    uint64_t modified = 0;  // the new file's modification time (ns): a later write changes it

    // Whether status is still the new file as the set put it in place, unwritten since.
    bool IsNewFile(const struct stat& status) const {
        return S_ISREG(status.st_mode) && status.st_ino == inode && ModifiedNs(status) == modified;
    }

    fs::path Beside(const std::string& name) const { return target.parent_path() / name; }
};

// A set of files taking their places, and the folders made for them (absolute).
struct SetPlan {
    std::vector<SetEntry> entries;
    std::vector<MadeFolder> folders;
};

void PutField(std::string& text, const std::string& field) {
    text += std::to_string(field.size());
    text += ':';
    text += field;
}

// The record: a header, then per file its new file's inode and modification time and three
// fields "<length>:<bytes>" (the target relative to the record's folder, the new file's name,
// the previous file's second name), per folder made "d ", its inode and its field, then an end
// line that shows the record was written whole.
std::string RecordText(const fs::path& folder, const SetPlan& plan) {
    std::string text(kRecordHeader);
    for (const SetEntry& e : plan.entries) {
        text += std::to_string(e.inode) + " " + std::to_string(e.modified) + " ";
        PutField(text, e.target.lexically_relative(folder).native());
        PutField(text, e.temp);
        PutField(text, e.previous);
        text += '\n';
    }
    for (const MadeFolder& made : plan.folders) {
        text += "d " + std::to_string(made.inode) + " ";
        PutField(text, made.path.lexically_relative(folder).native());
        text += '\n';
    }
    text += kRecordEnd;
    return text;
}

class RecordReader {
public:
    explicit RecordReader(std::string_view text) : rest_(text) {}

    bool Skip(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    bool Number(unsigned long long& value, char end) {
        const size_t at = rest_.find(end);
        if (at == std::string_view::npos || !ParseNumber(rest_.substr(0, at), value)) return false;
        rest_.remove_prefix(at + 1);
        return true;
    }
    bool Field(std::string& value) {
        unsigned long long size = 0;
        if (!Number(size, ':') || size > rest_.size()) return false;
        value.assign(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return true;
    }
    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// A bare name of the given kind.
bool IsMarkedName(const std::string& name, std::string_view kind) {
    const std::optional<Mark> mark = ReadMark(name);
    return mark && mark->kind == kind && name.find('/') == std::string::npos;
}

// A target the record may name: below its folder, never above it.
bool IsPathBelow(const fs::path& relative) {
    if (relative.empty() || !relative.is_relative()) return false;
    return std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

// The plan of a record found in folder; false for a record that was cut short or that the
// writes here cannot have made.
bool ParseRecord(std::string_view text, const fs::path& folder, SetPlan& plan) {
    RecordReader reader(text);
    if (!reader.Skip(kRecordHeader)) return false;
    while (!reader.Skip(kRecordEnd)) {
        std::string made;
        unsigned long long inode = 0;
        if (reader.Skip("d ")) {
            if (!reader.Number(inode, ' ') || !reader.Field(made) || !reader.Skip("\n") || !IsPathBelow(made)) {
                return false;
            }
            plan.folders.push_back({folder / made, inode});
            continue;
        }
        SetEntry e;
        unsigned long long modified = 0;
        std::string target;
        if (!reader.Number(inode, ' ') || !reader.Number(modified, ' ') || !reader.Field(target) ||
            !reader.Field(e.temp) || !reader.Field(e.previous) || !reader.Skip("\n")) {
            return false;
        }
        if (!IsPathBelow(target) || !IsMarkedName(e.temp, kTemp) ||
            (!e.previous.empty() && !IsMarkedName(e.previous, kPrevious))) {
            return false;
        }
        e.target = folder / target;
        e.inode = inode;
        e.modified = modified;
        plan.entries.push_back(std::move(e));
    }
    return reader.AtEnd();
}

// The deepest folder that holds every target and every folder made.
fs::path CommonFolder(const SetPlan& plan) {
    fs::path common = plan.entries.front().target.parent_path();
    const auto take_in = [&common](const fs::path& path) {
        const fs::path folder = path.parent_path();
        while (std::mismatch(common.begin(), common.end(), folder.begin(), folder.end()).first != common.end()) {
            common = common.parent_path();
        }
    };
    for (const SetEntry& e : plan.entries) take_in(e.target);
    for (const MadeFolder& made : plan.folders) take_in(made.path);
    return common;
}

void SyncFolders(const std::vector<SetEntry>& entries) {
    std::set<fs::path> folders;
    for (const SetEntry& e : entries) folders.insert(e.target.parent_path());
    for (const fs::path& folder : folders) SyncFolder(folder);
}

// Gives the target's file its second name: a link, so that the target is never missing, or
// where the file system has none a rename, which the record covers.
bool KeepPrevious(const SetEntry& e) {
    const fs::path kept = e.Beside(e.previous);
    if (Allowed("link", kept) && link(e.target.c_str(), kept.c_str()) == 0) return true;
    return Allowed("rename", kept) && rename(e.target.c_str(), kept.c_str()) == 0;
}

// Puts every previous file back, the last target first, removes the new files of targets that
// had none, the temporary files and the folders made that are left empty. Whatever state the
// set was left in, this leads to the previous set; a previous file that cannot be put back
// keeps its second name (false), and running this again later goes on from there. A target
// written since the set put its new file there (the game ran between a failed undo and the
// next start) is no longer the set's: it stays as it is, and so does its previous file.
bool UndoSet(const SetPlan& plan) {
    bool complete = true;
    const std::vector<SetEntry>& entries = plan.entries;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        struct stat target {}, previous {};
        const bool has_target = lstat(e->target.c_str(), &target) == 0;
        const fs::path kept = e->previous.empty() ? fs::path() : e->Beside(e->previous);
        if (!kept.empty() && lstat(kept.c_str(), &previous) == 0) {
            if (has_target && SameFile(target, previous)) {
                // Both names still one file (its new file never came): only the second name goes.
                complete = Allowed("unlink", kept) && unlink(kept.c_str()) == 0 && complete;
            } else if (!has_target || e->IsNewFile(target)) {
                complete = Allowed("rename", e->target) && rename(kept.c_str(), e->target.c_str()) == 0 && complete;
            }
        } else if (e->previous.empty() && has_target && e->IsNewFile(target)) {
            complete = Allowed("unlink", e->target) && unlink(e->target.c_str()) == 0 && complete;
        }
        const fs::path temp = e->Beside(e->temp);
        if (Allowed("unlink", temp)) unlink(temp.c_str());
    }
    // Deepest first; a folder that holds anything stays.
    for (auto made = plan.folders.rbegin(); made != plan.folders.rend(); ++made) {
        RemoveMadeFolder(made->path, made->inode);
    }
    return complete;
}

// Removes the second names of the previous files once every new file is in place.
bool FinishSet(const std::vector<SetEntry>& entries) {
    bool complete = true;
    for (const SetEntry& e : entries) {
        if (e.previous.empty()) continue;
        const fs::path kept = e.Beside(e.previous);
        if ((!Allowed("unlink", kept) || unlink(kept.c_str()) != 0) && errno != ENOENT) complete = false;
    }
    return complete;
}

// The record of a set while it takes its place, kept open (and locked) by its maker.
class SetRecord {
public:
    SetRecord() = default;
    SetRecord(const SetRecord&) = delete;
    SetRecord& operator=(const SetRecord&) = delete;
    ~SetRecord() { Release(); }

    bool Write(const SetPlan& plan, bool durable) {
        const fs::path folder = CommonFolder(plan);
        number_ = NextNumber();
        path_ = MarkedName(folder / "replacing", kSetRecord, static_cast<unsigned long long>(getpid()), number_);
        fd_ = CreateRecord(path_, RecordText(folder, plan), durable);
        return fd_ >= 0;
    }

    // The point from which the set counts as in place.
    bool MarkDone(bool durable) {
        const fs::path done =
            MarkedName(path_.parent_path() / "replacing", kSetDone, static_cast<unsigned long long>(getpid()), number_);
        if (!Allowed("rename", done) || rename(path_.c_str(), done.c_str()) != 0) return false;
        path_ = done;
        if (durable) SyncFolder(path_.parent_path());
        return true;
    }

    void Remove() {
        if (fd_ >= 0 && Allowed("unlink", path_)) unlink(path_.c_str());
        Release();
    }

    // Leaves the record for the clean-up.
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    fs::path path_;
    unsigned long long number_ = 0;
};

// Finishes or undoes the set of a record whose maker no longer runs, as the record says.
void RecoverSet(const fs::path& path, const Mark& mark) {
    std::string text;
    const int fd = ClaimRecord(path, mark, text);
    if (fd < 0) return;
    SetPlan plan;
    // A record that does not read whole was cut short before any file was touched.
    bool finished = true;
    if (ParseRecord(text, path.parent_path(), plan)) {
        finished = mark.kind == kSetDone ? FinishSet(plan.entries) : UndoSet(plan);
        if (finished) SyncFolders(plan.entries);
    }
    if (finished && Allowed("unlink", path)) unlink(path.c_str());
    close(fd);
}

struct Found {
    fs::path path;
    Mark mark;
    bool folder = false;
};

// The marked regular files and folders in folder (and below it): links are not followed and
// marked folders not entered.
std::vector<Found> FindMarked(const fs::path& folder, bool with_subfolders) {
    std::vector<Found> found;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            const fs::file_type type = it->symlink_status(type_ec).type();
            const bool is_folder = type == fs::file_type::directory;
            const std::optional<Mark> mark = ReadMark(it->path().filename().native());
            if (mark && (is_folder || type == fs::file_type::regular)) {
                found.push_back({it->path(), *mark, is_folder});
            } else if (is_folder && with_subfolders) {
                pending.push_back(it->path());
            }
        }
    }
    return found;
}

void RemoveTempIfAbandoned(const Found& f) {
    if (f.mark.kind != kTemp || !MakerGone(f.mark.pid)) return;
    std::error_code ec;
    if (f.folder) {
        fs::remove_all(f.path, ec);
    } else {
        fs::remove(f.path, ec);
    }
}

// Removes the folders a record of a process no longer running names that are empty, deepest
// first, then the record.
void ClearMadeFolders(const fs::path& path, const Mark& mark) {
    std::string text;
    const int fd = ClaimRecord(path, mark, text);
    if (fd < 0) return;
    RecordReader reader(text);
    std::vector<MadeFolder> folders;
    unsigned long long inode = 0;
    for (std::string folder; reader.Number(inode, ' ') && reader.Field(folder) && reader.Skip("\n");) {
        if (fs::path(folder).is_absolute()) folders.push_back({folder, inode});
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        RemoveMadeFolder(folder->path, folder->inode);
    }
    unlink(path.c_str());
    close(fd);
}

// Clears the folder a note of a process no longer running names of that process's temporary
// files, then removes the note.
void ClearNote(const fs::path& path, const Mark& mark) {
    std::string text;
    const int fd = ClaimRecord(path, mark, text);
    if (fd < 0) return;
    // The note holds the folder's absolute path.
    if (fs::path(text).is_absolute()) {
        for (const Found& f : FindMarked(text, false)) {
            if (f.mark.pid == mark.pid) RemoveTempIfAbandoned(f);
        }
    }
    unlink(path.c_str());
    close(fd);
}

}  // namespace

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        Abandon();
        fd_ = std::exchange(other.fd_, -1);
        opened_ = other.opened_;
        durable_ = other.durable_;
        errno_ = other.errno_;
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        error_ = std::move(other.error_);
        other.temp_.clear();
    }
    return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::NoteFailure(const char* what, const fs::path& path) {
    errno_ = errno;
    error_ = std::string(what) + " " + path.string() + ": " + std::strerror(errno_);
}

bool FileReplacement::Fail(const char* what, const fs::path& path) {
    NoteFailure(what, path);
    Abandon();
    return false;
}

std::string FileReplacement::reason() const { return std::strerror(errno_); }

bool FileReplacement::Open(const fs::path& target, bool durable) {
    Abandon();
    target_ = target;
    durable_ = durable;
    errno_ = 0;
    error_.clear();
    fd_ = CreateTempBeside(target, temp_);
    opened_ = fd_ >= 0;
    if (!opened_) {
        temp_.clear();
        return Fail("cannot create a file beside", target);
    }
    struct stat status {};
    if (stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        fchmod(fd_, status.st_mode & 07777);  // keep the old file's permissions
    }
    return true;
}

bool FileReplacement::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    if (!Allowed("write", temp_) || !WriteAll(fd_, data, size)) return Fail("cannot write", temp_);
    return true;
}

bool FileReplacement::Close() {
    if (fd_ < 0) return !temp_.empty();  // closed already
    if (durable_ && (!Allowed("sync", temp_) || fsync(fd_) != 0)) return Fail("cannot write", temp_);
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) return Fail("cannot close", temp_);
    return true;
}

bool FileReplacement::Commit() {
    if (!Close()) return false;
    if (!Allowed("rename", target_) || rename(temp_.c_str(), target_.c_str()) != 0) {
        return Fail("cannot replace", target_);
    }
    temp_.clear();
    if (durable_) SyncFolder(target_.parent_path());
    return true;
}

void FileReplacement::Abandon() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    if (!temp_.empty() && Allowed("unlink", temp_)) unlink(temp_.c_str());
    temp_.clear();
}

bool ReplaceFileContents(const fs::path& target, std::string_view data, std::string* error, bool* created) {
    FileReplacement file;
    const bool ok = file.Open(target, true) && file.Write(data.data(), data.size()) && file.Commit();
    if (created) *created = file.opened();
    if (!ok && error) *error = file.error();
    return ok;
}

bool PrepareCopy(const fs::path& source, const fs::path& target, FileReplacement& file, std::string* reason) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    bool ok = file.Open(target, true);
    std::vector<char> piece(ok ? 1 << 20 : 0);
    while (ok) {
        ssize_t got = read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (reason) *reason = std::strerror(errno);
            file.Abandon();
            close(in);
            return false;
        }
        if (got == 0) break;
        ok = file.Write(piece.data(), static_cast<size_t>(got));
    }
    close(in);
    ok = ok && file.Close();
    if (!ok && reason) *reason = file.reason();
    return ok;
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& target, std::string* reason) {
    FileReplacement file;
    if (!PrepareCopy(source, target, file, reason)) return false;
    if (file.Commit()) return true;
    if (reason) *reason = file.reason();
    return false;
}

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
    SetPlan plan;
    std::vector<SetEntry>& entries = plan.entries;
    entries.resize(files.size());
    bool durable = false;
    for (size_t i = 0; i < files.size(); ++i) {
        SetEntry& e = entries[i];
        std::error_code ec;
        e.target = fs::absolute(files[i].target_, ec).lexically_normal();
        e.temp = files[i].temp_.filename().native();
        struct stat status {};
        if (lstat(files[i].temp_.c_str(), &status) == 0) {
            e.inode = status.st_ino;
            e.modified = ModifiedNs(status);
        }
        if (lstat(e.target.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            e.previous = NextMarkedName(e.target, kPrevious).filename().native();
        }
        durable = durable || files[i].durable_;
    }
    for (const MadeFolder& made : made_folders) {
        std::error_code ec;
        plan.folders.push_back({fs::absolute(made.path, ec).lexically_normal(), made.inode});
    }
    SetRecord record;
    if (!record.Write(plan, durable)) {
        failed = 0;
        files[0].NoteFailure("cannot record the replacement of", files[0].target_);
        abandon_all();
        return false;
    }
    // Every previous file gets its second name before the first new file comes.
    std::optional<size_t> failure;
    for (size_t i = 0; i < entries.size() && !failure; ++i) {
        if (!entries[i].previous.empty() && !KeepPrevious(entries[i])) {
            files[i].NoteFailure("cannot keep the previous", files[i].target_);
            failure = i;
        }
    }
    if (!failure && durable) SyncFolders(entries);  // no new file may reach the disk before them
    for (size_t i = 0; i < entries.size() && !failure; ++i) {
        const SetEntry& e = entries[i];
        if (!Allowed("rename", e.target) || rename(e.Beside(e.temp).c_str(), e.target.c_str()) != 0) {
            files[i].NoteFailure("cannot replace", files[i].target_);
            failure = i;
        } else {
            files[i].temp_.clear();
        }
    }
    if (!failure && durable) SyncFolders(entries);
    if (!failure && !record.MarkDone(durable)) {
        files.back().NoteFailure("cannot record the replacement of", files.back().target_);
        failure = files.size() - 1;
    }
    if (failure) {
        failed = *failure;
        const bool back = UndoSet(plan);
        abandon_all();
        if (back) {
            if (durable) SyncFolders(entries);
            record.Remove();
        }
        if (restored) *restored = back;
        return false;
    }
    if (FinishSet(entries)) record.Remove();
    return true;
}

MadeFolders::~MadeFolders() {
    // Deepest first, so that a folder emptied of its empty subfolders goes too; a folder that
    // holds anything is not removed.
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) RemoveMadeFolder(folder->path, folder->inode);
    if (record_fd_ < 0) return;
    if (Allowed("unlink", record_)) unlink(record_.c_str());
    close(record_fd_);
}

void MadeFolders::Record(std::span<const MadeFolder> folders) {
    // "<inode> <length>:<absolute path>" a line, each folder after the folder that holds it.
    std::string text;
    for (const MadeFolder& folder : folders) {
        std::error_code ec;
        text += std::to_string(folder.inode) + " ";
        PutField(text, fs::absolute(folder.path, ec).lexically_normal().native());
        text += '\n';
    }
    WriteAll(record_fd_, text.data(), text.size());
}

void MadeFolders::Make(const fs::path& folder, std::error_code& ec) {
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
    // The record exists before the folders do, so that a kill while it is made leaves none.
    if (recorded_ && !missing.empty() && record_fd_ < 0) {
        record_ = NextMarkedName(missing.front(), kFolders);
        record_fd_ = CreateRecord(record_, {}, false);
    }
    fs::create_directories(folder, ec);
    // Only folders this call made: a link or anything else found on the way is never removed.
    const size_t before = made_.size();
    for (const fs::path& p : missing) {
        struct stat status {};
        if (lstat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) made_.push_back({p, status.st_ino});
    }
    if (record_fd_ >= 0 && made_.size() > before) Record(std::span(made_).subspan(before));
}

bool ReplacementSet::Commit(size_t& failed, bool* restored) {
    return CommitSet(files_, folders_.made(), failed, restored);
}

void ReplacementSet::Add(FileReplacement&& file) {
    const auto [at, fresh] = index_.try_emplace(file.target().native(), files_.size());
    if (fresh) {
        files_.push_back(std::move(file));
    } else {
        files_[at->second] = std::move(file);
    }
}

bool MakeTempFolderBeside(const fs::path& target, fs::path& folder, std::string& reason) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        folder = NextMarkedName(target, kTemp);
        if (!Allowed("create", folder)) break;
        if (mkdir(folder.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) break;
    }
    reason = std::strerror(errno);
    folder.clear();
    return false;
}

bool RenameFolderNoReplace(const fs::path& from, const fs::path& to) {
    if (!Allowed("rename", to)) return false;
    int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without it: a folder made under the name is taken by nobody else, and
        // a rename replaces an empty folder.
        if (mkdir(to.c_str(), 0700) != 0) return false;
        result = rename(from.c_str(), to.c_str());
        if (result != 0) {
            const int error = errno;
            rmdir(to.c_str());
            errno = error;
        }
    }
    if (result == 0) SyncFolder(to.parent_path());
    return result == 0;
}

ForeignWriteNote::ForeignWriteNote(const fs::path& note_folder, const fs::path& written_folder) {
    std::error_code ec;
    const fs::path where = fs::absolute(written_folder, ec).lexically_normal();
    if (ec) return;
    path_ = NextMarkedName(note_folder / "writes", kNote);
    fd_ = CreateRecord(path_, where.native(), false);
}

ForeignWriteNote::~ForeignWriteNote() {
    if (fd_ < 0) return;
    if (Allowed("unlink", path_)) unlink(path_.c_str());
    close(fd_);
}

void RemoveAbandonedReplacements(const fs::path& folder, bool with_subfolders) {
    const std::vector<Found> found = FindMarked(folder, with_subfolders);
    // Sets first: undoing one removes its own temporary files on the way.
    for (const Found& f : found) {
        if (!f.folder && (f.mark.kind == kSetRecord || f.mark.kind == kSetDone)) RecoverSet(f.path, f.mark);
    }
    for (const Found& f : found) {
        if (!f.folder && f.mark.kind == kNote) ClearNote(f.path, f.mark);
    }
    for (const Found& f : found) RemoveTempIfAbandoned(f);
    // Last, once the temporary files in them are gone.
    for (const Found& f : found) {
        if (!f.folder && f.mark.kind == kFolders) ClearMadeFolders(f.path, f.mark);
    }
}

bool HasReplacementMark(std::string_view name) { return ReadMark(name).has_value(); }

void SetFileStepHookForTesting(FileStepHook hook) { StepHook() = std::move(hook); }
