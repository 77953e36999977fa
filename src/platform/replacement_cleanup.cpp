#include "platform/replacement_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_sets.h"
#include "platform/job_locks.h"
#include "platform/marked_names.h"
#include "platform/process_identity.h"
#include "platform/set_record.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNote = 64 * 1024;
// How long a job waits for the maker of a set in the folders it writes into to end, and how
// often it looks: long enough for a commit's renames, short enough for the user to wait.
constexpr std::chrono::milliseconds kWaitForMaker{2000};
constexpr std::chrono::milliseconds kMakerPoll{100};
constexpr off_t kMaxEarlyFolderList = off_t{64} << 20;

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

// An earlier version's name: its process no longer runs (and is not this one).
bool EarlyMakerGone(uint64_t pid) {
    if (pid == static_cast<uint64_t>(getpid())) return false;
    if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return true;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM;
}

// Whether the maker of the marked name at path is gone: no lock of its job is held (an earlier
// version's name, which has none, goes by its process id).
bool Abandoned(const fs::path& path, const Mark& mark) {
    return mark.early ? EarlyMakerGone(mark.pid) : JobEnded(path.parent_path(), mark.pid, mark.job);
}

void RemoveTempIfAbandoned(const Found& f) {
    if (f.mark.kind != MarkKind::Temp || !Abandoned(f.path, f.mark)) return;
    std::error_code ec;
    if (f.folder) {
        fs::remove_all(f.path, ec);  // links inside are removed, never followed
    } else if (FileStepAllowed("unlink", f.path)) {
        unlink(f.path.c_str());
    }
}

enum class Claim {
    Claimed,     // its maker is gone: the record is the caller's
    Running,     // its maker runs
    Unjudged,    // whether its maker runs cannot be told from here
    Gone,        // it is no longer there, or no longer a record
    Unreadable,  // it cannot be opened or its lock tried (errno why)
};

// Opens a record (of a set, or a note) whose maker is gone, locked against another clean-up;
// fd receives it when Claimed. Where the file system takes no locks, maker_without_locks judges
// the maker from the record open at the descriptor it is given (Free: gone, Held: runs; an
// earlier version's record goes by its process id).
Claim ClaimRecord(const fs::path& path, const Mark& mark, const std::function<LockState(int fd)>& maker_without_locks,
                  int& fd) {
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Claim::Gone : Claim::Unreadable;
    const auto give_back = [&fd](Claim claim) {
        const int error = errno;
        close(fd);
        fd = -1;
        errno = error;
        return claim;
    };
    if (LockFile(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return give_back(Claim::Running);
        if (!LocksUnsupported(errno)) return give_back(Claim::Unreadable);
        const LockState maker = mark.early ? (EarlyMakerGone(mark.pid) ? LockState::Free : LockState::Held)
                                           : maker_without_locks(fd);
        if (maker == LockState::Held) return give_back(Claim::Running);
        if (maker != LockState::Free) return give_back(Claim::Unjudged);
    }
    // A record finished and removed meanwhile is not the one now under its name.
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0 || !SameFile(held, named) ||
        !S_ISREG(held.st_mode)) {
        return give_back(Claim::Gone);
    }
    return Claim::Claimed;
}

// A record no lock judges, once its maker is gone by its process id: an earlier version's.
LockState NoJudgeWithoutLocks(int) { return LockState::Unknown; }

// The whole text of a claimed record of at most limit bytes.
bool ReadText(int fd, off_t limit, std::string& text) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size > limit) return false;
    text.resize(static_cast<size_t>(status.st_size));
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void RemoveRecord(const fs::path& path, int fd) {
    if (FileStepAllowed("unlink", path)) unlink(path.c_str());
    close(fd);
}

// A set in folder that stays neither finished nor undone, for a later start, and why.
void KeepForLater(CleanUpReport& report, const fs::path& folder, std::string line) {
    if (report.unsettled.empty()) report.unsettled = folder.string();
    report.lines.push_back(std::move(line));
}

// The same for a set whose record cannot be read (errno why).
void KeepUnreadableRecord(CleanUpReport& report, const fs::path& folder) {
    KeepForLater(report, folder,
                 "The record of an interrupted change of the files in " + folder.string() + " could not be read (" +
                     std::strerror(errno) + "); it is kept for a later start.");
}

// Finishes or undoes the set of a record whose maker is gone, as the record says; what it did
// is told as done before the job named, when one is.
void RecoverSet(const fs::path& path, const Mark& mark, std::string_view before_job, CleanUpReport& report) {
    const fs::path here = path.parent_path();
    int fd = -1;
    fs::path undecided;
    // Where locks fail, the record's job holds a lock in its folder or above for as long as it lives.
    switch (ClaimRecord(path, mark, [&](int) { return JobLockAbove(here, mark.pid, mark.job, &undecided); }, fd)) {
    case Claim::Claimed:
        break;
    case Claim::Running:
        if (report.busy.empty()) report.busy = here.string();
        return;
    case Claim::Unjudged:
        if (report.unjudged.empty()) {
            report.unjudged = here.string();
            report.unjudged_lock = undecided.string();
        }
        return;
    case Claim::Unreadable:
        KeepUnreadableRecord(report, here);
        return;
    case Claim::Gone:
        return;
    }
    const bool done = mark.kind == MarkKind::SetDone;
    std::set<fs::path> folders;
    std::vector<MadeFolder> made;
    const RecordWalk walk = ForEachRecordedFile(
        fd, here,
        [&](const SetEntry& e) {
            folders.insert(e.target.parent_path());
            if (done) return FinishEntry(e);
            bool unchecked = false;
            const bool undone = UndoEntry(e, &unchecked);
            if (unchecked) {
                report.lines.push_back("Could not read " + e.target.string() + " (" + std::strerror(errno) +
                                       "): it and its previous version are kept as they are until a later start.");
            }
            return undone;
        },
        [&made](const fs::path& folder, uint64_t inode) { made.push_back({folder, inode, {}}); });
    const int error = errno;
    if (!done) {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder) RemoveMadeFolder(*folder);
    }
    const std::string change = "An interrupted change of the files in " + here.string();
    if (walk == RecordWalk::Unreadable || walk == RecordWalk::Pending) {
        close(fd);
        errno = error;
        if (walk == RecordWalk::Unreadable) return KeepUnreadableRecord(report, here);
        return KeepForLater(report, here,
                            change + " could not be " + (done ? "completed" : "undone") +
                                " yet; it is tried again at the next start.");
    }
    // A record cut short was written before any file was touched.
    for (const fs::path& folder : folders) SyncFolder(folder);
    RemoveRecord(path, fd);
    if (walk != RecordWalk::Complete) return;
    if (before_job.empty()) {
        report.lines.push_back(change + (done ? " was completed." : " was undone: they are as they were before it."));
    } else {
        // Told apart from the job's own change, which has not begun.
        report.lines.push_back("An earlier change of the files in " + here.string() + " that was cut short was " +
                               (done ? "completed" : "undone") + " before this " + std::string(before_job) + ".");
    }
}

// Clears the folder a note of a gone writer names of that writer's temporary files, then the note.
// The folder a note names: its whole text, an absolute path.
std::optional<fs::path> NotedFolder(int fd) {
    std::string text;
    if (!ReadText(fd, kMaxNote, text) || text.find('\0') != std::string::npos || !fs::path(text).is_absolute()) {
        return std::nullopt;
    }
    return fs::path(text);
}

void ClearNote(const fs::path& path, const Mark& note) {
    int fd = -1;
    // Where locks fail, only a lock of the note's job in the folder it names, whose maker is
    // gone, tells that the writer is: the note comes before that lock and goes after it.
    const auto maker_without_locks = [&note](int record) {
        const std::optional<fs::path> folder = NotedFolder(record);
        if (!folder) return LockState::Unknown;
        return JobLockState(*folder / JobLockName(note.pid, note.job), note.pid, note.job);
    };
    if (ClaimRecord(path, note, maker_without_locks, fd) != Claim::Claimed) return;
    // The note acts in the folder it names alone, and only on names of its own job (an earlier
    // version's: of its process) whose maker is gone.
    if (const std::optional<fs::path> folder = NotedFolder(fd)) {
        for (const Found& f : FindMarked(*folder, false)) {
            const bool own = note.early ? f.mark.early && f.mark.pid == note.pid
                                        : !f.mark.early && f.mark.pid == note.pid && f.mark.job == note.job;
            if (!own) continue;
            if (f.mark.kind == MarkKind::Job) RemoveEndedJobLock(f.path, f.mark.pid, f.mark.job);
            RemoveTempIfAbandoned(f);
        }
    }
    RemoveRecord(path, fd);
}

// The mark of a folder a gone job made: the mark goes, the folder too when nothing else is in
// it, and so on up through the folders above that carry the same job's mark; where they end,
// the job's lock goes.
void ClearMadeFolder(fs::path mark_path, const Mark& mark) {
    fs::path folder = mark_path.parent_path();
    if (!JobEnded(folder, mark.pid, mark.job)) return;
    for (;;) {
        if (!FileStepAllowed("unlink", mark_path) || unlink(mark_path.c_str()) != 0) return;
        rmdir(folder.c_str());
        const fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return;
        mark_path = parent / mark_path.filename();
        struct stat status {};
        if (lstat(mark_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            RemoveEndedJobLock(parent / JobLockName(mark.pid, mark.job), mark.pid, mark.job);
            return;
        }
        folder = parent;
    }
}

// Whether path lies below folder, whole components compared.
bool IsBelow(const fs::path& path, const fs::path& folder) {
    const auto [rest, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return rest == folder.end() && path != folder;
}

// An earlier version's list of the folders a job made ("<inode> <length>:<absolute path>" a
// line): those below the list's folder that are still the folders made and empty go.
void ClearEarlyMadeFolders(const fs::path& path, const Mark& mark) {
    int fd = -1;
    if (ClaimRecord(path, mark, NoJudgeWithoutLocks, fd) != Claim::Claimed) return;
    std::string text;
    std::vector<MadeFolder> folders;
    std::error_code ec;
    const fs::path here = fs::absolute(path.parent_path(), ec).lexically_normal();
    std::string_view rest;
    if (ReadText(fd, kMaxEarlyFolderList, text)) rest = text;
    for (;;) {
        uint64_t inode = 0, size = 0;
        const size_t space = rest.find(' '), colon = rest.find(':');
        if (space == std::string_view::npos || colon == std::string_view::npos || colon < space ||
            !ParseNumber(rest.substr(0, space), inode) || !ParseNumber(rest.substr(space + 1, colon - space - 1), size) ||
            rest.size() < colon + 2 + size || rest[colon + 1 + size] != '\n') {
            break;
        }
        const fs::path folder = fs::path(rest.substr(colon + 1, size)).lexically_normal();
        rest.remove_prefix(colon + 2 + size);
        if (folder.is_absolute() && IsBelow(folder, here)) folders.push_back({folder, inode, {}});
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) RemoveMadeFolder(*folder);
    RemoveRecord(path, fd);
}

bool IsFile(const Found& f, MarkKind kind) { return !f.folder && f.mark.kind == kind; }

}  // namespace

ForeignWriteNote::ForeignWriteNote(const fs::path& note_folder, const fs::path& written_folder) {
    std::error_code ec;
    const fs::path where = fs::absolute(written_folder, ec).lexically_normal();
    if (ec) return;
    job_ = ReserveJob(where);
    const auto pid = static_cast<uint64_t>(getpid());
    fd_ = CreateLockedFileNamed("record", [&] {
        return note_folder / MarkedName("writes", 6, MarkKind::Note, pid, job_, NextMarkNumber());
    }, path_);
    if (fd_ >= 0 && !WriteAll(fd_, where.c_str(), where.native().size())) {
        RemoveRecord(path_, fd_);
        fd_ = -1;
    }
}

ForeignWriteNote::~ForeignWriteNote() {
    if (fd_ >= 0) RemoveRecord(path_, fd_);
    if (job_ != 0) EndReservation(job_);
}

CleanUpReport RemoveAbandonedReplacements(const fs::path& folder, bool with_subfolders, std::string_view before_job) {
    CleanUpReport report;
    std::vector<Found> found = FindMarked(folder, with_subfolders);
    // Sets first: undoing one removes its own temporary files on the way.
    for (const Found& f : found) {
        if (IsFile(f, MarkKind::SetRecord) || IsFile(f, MarkKind::SetDone)) {
            RecoverSet(f.path, f.mark, before_job, report);
        }
    }
    for (const Found& f : found) {
        if (IsFile(f, MarkKind::Note)) ClearNote(f.path, f.mark);
    }
    for (const Found& f : found) RemoveTempIfAbandoned(f);
    // Then the folders made, deepest first, once the temporary files in them are gone.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::distance(a.path.begin(), a.path.end()) > std::distance(b.path.begin(), b.path.end());
    });
    for (const Found& f : found) {
        if (!IsFile(f, MarkKind::Folders)) continue;
        if (f.mark.early) {
            ClearEarlyMadeFolders(f.path, f.mark);
        } else {
            ClearMadeFolder(f.path, f.mark);
        }
    }
    // Last, the locks of jobs that are gone; the claims of those that may not be are told.
    for (const Found& f : found) {
        if (!IsFile(f, MarkKind::Job)) continue;
        RemoveEndedJobLock(f.path, f.mark.pid, f.mark.job);
        if (IsClaim(f.mark)) report.claims.emplace_back(f.path, f.mark);
    }
    return report;
}

namespace {

// Why a job waited for a set's maker in vain: one that runs, else one that cannot be judged,
// told where it runs as far as its lock file tells.
std::string MakerRefusal(const std::string& busy, const std::string& unjudged, const std::string& lock) {
    if (!busy.empty()) {
        return "Another instance of the program is changing the files in " + busy + "; nothing was written.";
    }
    std::string identity;
    if (const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        char text[512];
        const ssize_t got = pread(fd, text, sizeof(text), 0);
        if (got > 0) identity.assign(text, static_cast<size_t>(got));
        close(fd);
    }
    const std::string where = WhereMakerRuns(identity);
    return "Whether a job of the program is still changing the files in " + unjudged +
           " cannot be told from here; nothing was written.\nA job of the program " +
           (where.empty() ? "" : where + " ") + "may still be changing them; when none is, remove " + lock + ".";
}

FolderAccess UseOf(const JobFolder& folder) {
    if (folder.read) return FolderAccess::Read;
    return folder.with_subfolders ? FolderAccess::WriteWithSubfolders : FolderAccess::Write;
}

// How long a job waits before it looks again: a little longer or shorter each time, so that
// two jobs that met and gave their claims up do not meet again at once, and again.
std::chrono::milliseconds PollTime() {
    static thread_local std::minstd_rand s_random(std::random_device{}());
    return std::chrono::milliseconds(kMakerPoll.count() / 2 + static_cast<int64_t>(s_random() % kMakerPoll.count()));
}

}  // namespace

bool RunInClearedFolders(const std::vector<JobFolder>& folders, std::string_view what, std::string& message,
                         const std::function<bool()>& job) {
    std::string said, refusal;
    std::vector<JobHold> claims;  // held from before the folders are cleared until the job ends
    const auto deadline = std::chrono::steady_clock::now() + kWaitForMaker;
    for (;;) {
        std::string busy, unjudged, lock, unsettled;
        // Every claim exists before any is looked for: of two jobs that meet, the later sees the other.
        for (const JobFolder& folder : folders) ClaimFolder(folder.path, UseOf(folder), claims.emplace_back());
        std::vector<FolderClaim> looked;
        for (const JobFolder& folder : folders) {
            CleanUpReport report = RemoveAbandonedReplacements(folder.path, folder.with_subfolders, what);
            looked.push_back({folder.path, UseOf(folder), std::move(report.claims)});
            for (const std::string& line : report.lines) said += "\n" + line;
            if (busy.empty()) busy = report.busy;
            if (unjudged.empty()) {
                unjudged = report.unjudged;
                lock = report.unjudged_lock;
            }
            if (unsettled.empty()) unsettled = report.unsettled;
        }
        if (busy.empty()) {
            if (const std::optional<fs::path> met = ClaimMet(looked, claims)) busy = met->string();
        }
        if (!unsettled.empty()) {
            refusal = "An interrupted earlier change of the files in " + unsettled +
                      " could not be finished or undone; nothing was written.";
        } else if ((!busy.empty() || !unjudged.empty()) && std::chrono::steady_clock::now() >= deadline) {
            refusal = MakerRefusal(busy, unjudged, lock);
        } else if (!busy.empty() || !unjudged.empty()) {
            claims.clear();  // the other job may be waiting for this one to give them up
            std::this_thread::sleep_for(PollTime());
            continue;
        }
        break;
    }
    if (!refusal.empty()) {
        message = refusal + said;
        return false;
    }
    const bool done = job();
    message += said;
    return done;
}
