#include "platform/job_locks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/marked_names.h"
#include "platform/process_identity.h"

namespace fs = std::filesystem;

namespace {

uint64_t ThisProcess() { return static_cast<uint64_t>(getpid()); }

// The last number of a lock file's name: a job's lock, or a claim on a folder (job_locks.h).
constexpr uint64_t kJobLock = 0;
constexpr uint64_t kReadClaim = 1;
constexpr uint64_t kWriteClaim = 2;
constexpr uint64_t kWriteBelowClaim = 3;

uint64_t ClaimKind(FolderAccess use) {
    switch (use) {
    case FolderAccess::Read:
        return kReadClaim;
    case FolderAccess::Write:
        return kWriteClaim;
    case FolderAccess::WriteWithSubfolders:
        break;
    }
    return kWriteBelowClaim;
}

std::string LockName(uint64_t pid, uint64_t job, uint64_t kind) {
    return MarkedName({}, 0, MarkKind::Job, pid, job, kind);
}

// How often a set waits to see whether the readers of its folders are done.
constexpr std::chrono::milliseconds kReaderPoll{50};

}  // namespace

struct JobHold::Lock {
    fs::path folder;  // resolved
    uint64_t pid = 0;
    uint64_t job = 0;
    uint64_t kind = kJobLock;
    int fd = -1;

    Lock(fs::path where, uint64_t job_number, uint64_t lock_kind, int descriptor)
        : folder(std::move(where)), pid(ThisProcess()), job(job_number), kind(lock_kind), fd(descriptor) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
        // A lock inherited over a fork is its parent's to remove.
        if (pid != ThisProcess()) return;
        const fs::path path = folder / LockName(pid, job, kind);
        if (FileStepAllowed("unlink", path)) unlink(path.c_str());
        close(fd);
    }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<JobHold::Lock>> locks;
    std::vector<std::pair<fs::path, JobHold>> folders;  // folders being built and their holds
    std::vector<std::pair<fs::path, uint64_t>> reserved;  // resolved folders and their next jobs
};

fs::path Resolved(const fs::path& folder, std::error_code& ec) {
    return fs::weakly_canonical(fs::absolute(folder.empty() ? "." : folder, ec), ec);
}

Registry& Locks() {
    static Registry* s_registry = new Registry;  // outlives every static hold
    return *s_registry;
}

// Whether path is folder or lies below it, whole components compared.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

uint64_t NextJob() {
    static std::atomic<uint64_t> s_job{1};
    return s_job++;
}

// Folders being built that are gone no longer need their holds.
void DropHoldsOfGoneFolders(Registry& registry) {
    std::lock_guard guard(registry.mutex);
    std::erase_if(registry.folders, [](const auto& entry) {
        struct stat status {};
        return lstat(entry.first.c_str(), &status) != 0 && errno == ENOENT;
    });
}

// A lock of this process in folder or a folder above it.
std::shared_ptr<JobHold::Lock> LockToShare(Registry& registry, const fs::path& folder) {
    std::lock_guard guard(registry.mutex);
    std::erase_if(registry.locks, [](const auto& lock) { return lock.expired(); });
    for (const std::weak_ptr<JobHold::Lock>& entry : registry.locks) {
        std::shared_ptr<JobHold::Lock> lock = entry.lock();
        if (lock && lock->pid == ThisProcess() && lock->kind == kJobLock &&
            IsAtOrBelow(folder.native(), lock->folder.native())) {
            return lock;
        }
    }
    return nullptr;
}

// The job reserved for the next lock in folder, if any.
std::optional<uint64_t> ReservedJob(Registry& registry, const fs::path& folder) {
    std::lock_guard guard(registry.mutex);
    for (const auto& [where, job] : registry.reserved) {
        if (where == folder) return job;
    }
    return std::nullopt;
}

// A new lock file of the kind given in folder, of the reserved job while that name is free,
// else of the next free job, holding this process's identity. Null with errno when none can be
// made.
std::shared_ptr<JobHold::Lock> MakeLock(const fs::path& folder, std::optional<uint64_t> reserved,
                                        uint64_t kind = kJobLock) {
    uint64_t job = 0;
    fs::path path;
    const int fd = CreateLockedFileNamed("lock", [&] {
        job = reserved && job == 0 ? *reserved : NextJob();
        return folder / LockName(ThisProcess(), job, kind);
    }, path);
    if (fd < 0) return nullptr;
    auto lock = std::make_shared<JobHold::Lock>(folder, job, kind, fd);
    const std::string identity = ThisProcessIdentity();
    if (!WriteAll(fd, identity.data(), identity.size())) {
        const int error = errno;
        lock.reset();  // the lock file goes again
        errno = error;
    }
    return lock;
}

void Register(Registry& registry, const std::shared_ptr<JobHold::Lock>& lock) {
    std::lock_guard guard(registry.mutex);
    registry.locks.push_back(lock);
}

// Whether this process holds a lock of the job.
bool ThisProcessHolds(uint64_t job) {
    Registry& registry = Locks();
    std::lock_guard guard(registry.mutex);
    return std::any_of(registry.locks.begin(), registry.locks.end(), [job](const auto& entry) {
        const std::shared_ptr<JobHold::Lock> lock = entry.lock();
        return lock && lock->pid == ThisProcess() && lock->job == job;
    });
}

// Where locks fail: what the identity in the lock file open at fd tells of its maker.
LockState JudgeByIdentity(int fd, uint64_t pid, uint64_t job) {
    char text[512];
    const ssize_t got = pread(fd, text, sizeof(text), 0);
    if (got <= 0) return LockState::Unknown;
    switch (JudgeMaker(pid, std::string_view(text, static_cast<size_t>(got)))) {
    case MakerState::Runs:
        return LockState::Held;
    case MakerState::Gone:
        return LockState::Free;
    case MakerState::ThisOne:
        return ThisProcessHolds(job) ? LockState::Held : LockState::Free;
    case MakerState::Unknown:
        break;
    }
    return LockState::Unknown;
}

// The state of the job's lock at path; fd receives the descriptor unless Missing.
LockState OpenJobLock(const fs::path& path, uint64_t pid, uint64_t job, int& fd) {
    const LockState state = TryLockFile(path, fd);
    return state == LockState::NoLocks ? JudgeByIdentity(fd, pid, job) : state;
}

// A hold on a lock of the kind given for folder: of a job's lock, one this process holds in
// folder or a folder above it, else a new lock file in folder (a claim is always new).
// False with errno when none can be made.
bool HoldLock(const fs::path& folder, uint64_t kind, JobHold& hold) {
    std::error_code ec;
    const fs::path resolved = Resolved(folder, ec);
    if (ec) {
        errno = ec.value();
        return false;
    }
    Registry& registry = Locks();
    std::shared_ptr<JobHold::Lock> lock;
    if (kind == kJobLock) {
        DropHoldsOfGoneFolders(registry);
        lock = LockToShare(registry, resolved);
    }
    if (!lock) {
        lock = MakeLock(resolved, ReservedJob(registry, resolved), kind);
        if (!lock) return false;
        Register(registry, lock);
    }
    hold = JobHold(std::move(lock));
    return true;
}

}  // namespace

std::string JobLockName(uint64_t pid, uint64_t job) { return LockName(pid, job, kJobLock); }

uint64_t JobHold::pid() const { return lock_ ? lock_->pid : 0; }
uint64_t JobHold::job() const { return lock_ ? lock_->job : 0; }

bool HoldJob(const fs::path& folder, JobHold& hold) { return HoldLock(folder, kJobLock, hold); }

uint64_t ReserveJob(const fs::path& folder) {
    std::error_code ec;
    const uint64_t job = NextJob();
    Registry& registry = Locks();
    std::lock_guard guard(registry.mutex);
    registry.reserved.emplace_back(Resolved(folder, ec), job);
    return job;
}

void EndReservation(uint64_t job) {
    Registry& registry = Locks();
    std::lock_guard guard(registry.mutex);
    std::erase_if(registry.reserved, [job](const auto& entry) { return entry.second == job; });
}

void HoldWhileFolderExists(const fs::path& path, JobHold hold) {
    Registry& registry = Locks();
    std::lock_guard guard(registry.mutex);
    registry.folders.emplace_back(path, std::move(hold));
}

JobHold TakeFolderHold(const fs::path& path) {
    Registry& registry = Locks();
    std::lock_guard guard(registry.mutex);
    const auto at = std::find_if(registry.folders.begin(), registry.folders.end(),
                                 [&path](const auto& entry) { return entry.first == path; });
    if (at == registry.folders.end()) return {};
    JobHold taken = std::move(at->second);
    registry.folders.erase(at);
    return taken;
}

LockState JobLockState(const fs::path& path, uint64_t pid, uint64_t job) {
    int fd = -1;
    const LockState state = OpenJobLock(path, pid, job, fd);
    if (fd >= 0) close(fd);
    return state;
}

void RemoveEndedJobLock(const fs::path& path, uint64_t pid, uint64_t job) {
    int fd = -1;
    struct stat held {}, named {};
    if (OpenJobLock(path, pid, job, fd) == LockState::Free && fstat(fd, &held) == 0 &&
        lstat(path.c_str(), &named) == 0 && SameFile(held, named) && FileStepAllowed("unlink", path)) {
        unlink(path.c_str());
    }
    if (fd >= 0) close(fd);
}

LockState JobLockAbove(const fs::path& folder, uint64_t pid, uint64_t job, fs::path* undecided) {
    const std::string name = JobLockName(pid, job);
    std::error_code ec;
    const fs::path given = fs::absolute(folder, ec).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(given, ec);
    LockState found = LockState::Free;
    for (const fs::path& start : {given, ec ? given : resolved}) {
        for (fs::path at = start;; at = at.parent_path()) {
            const LockState state = JobLockState(at / name, pid, job);
            if (state == LockState::Held) return state;
            if (state == LockState::Unknown && found == LockState::Free) {
                found = state;
                if (undecided) *undecided = at / name;
            }
            if (at == at.parent_path() || at.empty()) break;
        }
    }
    return found;
}

bool JobEnded(const fs::path& folder, uint64_t pid, uint64_t job) {
    return JobLockAbove(folder, pid, job) == LockState::Free;
}

bool ClaimFolder(const fs::path& folder, FolderAccess use, JobHold& hold) {
    return HoldLock(folder, ClaimKind(use), hold);
}

bool IsClaim(const Mark& mark) {
    return mark.kind == MarkKind::Job && !mark.early && mark.number >= kReadClaim && mark.number <= kWriteBelowClaim;
}

namespace {

// The claims in folder, by their paths, that pass keep.
std::vector<std::pair<fs::path, Mark>> ClaimsIn(const fs::path& folder, const std::function<bool(const Mark&)>& keep) {
    std::vector<std::pair<fs::path, Mark>> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::optional<Mark> mark = ReadMark(entry->d_name);
        if (mark && IsClaim(*mark) && keep(*mark)) found.emplace_back(folder / entry->d_name, *mark);
    }
    closedir(dir);
    return found;
}

// The folders above folder, and folder itself when asked, by its path as given and as resolved.
std::set<fs::path> FoldersUp(const fs::path& folder, bool with_itself) {
    std::set<fs::path> up;
    std::error_code ec;
    const fs::path given = fs::absolute(folder, ec).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(given, ec);
    for (const fs::path& start : {given, ec ? given : resolved}) {
        if (with_itself) up.insert(start);
        for (fs::path at = start; at != at.parent_path() && !at.empty();) {
            at = at.parent_path();
            if (!up.insert(at).second) break;  // the rest is there already
        }
    }
    return up;
}

bool Runs(const fs::path& path, const Mark& mark) { return JobLockState(path, mark.pid, mark.job) == LockState::Held; }

}  // namespace

std::optional<fs::path> ClaimMet(const std::vector<FolderClaim>& claims, const std::vector<JobHold>& own) {
    const auto another = [&own](const Mark& mark) {
        return std::none_of(own.begin(), own.end(),
                            [&mark](const JobHold& hold) { return hold.pid() == mark.pid && hold.job() == mark.job; });
    };
    // The claims of other jobs that cover their subfolders, by folder, each folder listed once.
    std::map<fs::path, std::vector<std::pair<fs::path, Mark>>> covering;
    const auto covers = [&another](const Mark& mark) { return another(mark) && mark.number != kWriteClaim; };
    const auto covering_in = [&](const fs::path& folder) -> const auto& {
        const auto [at, fresh] = covering.try_emplace(folder);
        if (fresh) at->second = ClaimsIn(folder, covers);
        return at->second;
    };
    for (const FolderClaim& claim : claims) {
        // Readers never keep each other out.
        const auto meets = [&claim](const Mark& mark) {
            return claim.use != FolderAccess::Read || mark.number != kReadClaim;
        };
        for (const auto& [path, mark] : claim.found) {
            if (another(mark) && meets(mark) && Runs(path, mark)) return claim.folder;
        }
        for (const fs::path& above : FoldersUp(claim.folder, false)) {
            for (const auto& [path, mark] : covering_in(above)) {
                if (meets(mark) && Runs(path, mark)) return claim.folder;
            }
        }
    }
    return std::nullopt;
}

void WaitWhileRead(const std::vector<fs::path>& folders) {
    std::set<fs::path> above;
    for (const fs::path& folder : folders) above.merge(FoldersUp(folder, true));
    // Its own readers never: this process puts no set in place where it reads.
    const auto reader = [](const Mark& mark) {
        return mark.number == kReadClaim && !(mark.pid == ThisProcess() && ThisProcessHolds(mark.job));
    };
    // A reader whose maker cannot be judged is not waited for: it may be long gone.
    for (const fs::path& folder : above) {
        for (const auto& [path, mark] : ClaimsIn(folder, reader)) {
            while (Runs(path, mark)) std::this_thread::sleep_for(kReaderPoll);
        }
    }
}
