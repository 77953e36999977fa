#include "platform/job_locks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/marked_names.h"

namespace fs = std::filesystem;

struct JobHold::Lock {
    fs::path folder;  // resolved
    uint64_t pid = 0;
    uint64_t job = 0;
    int fd = -1;
    size_t holds = 0;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::list<JobHold::Lock*> locks;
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

uint64_t ThisProcess() { return static_cast<uint64_t>(getpid()); }

// Whether path is folder or lies below it, whole components compared.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

uint64_t NextJob() {
    static std::atomic<uint64_t> s_job{1};
    return s_job++;
}

}  // namespace

std::string JobLockName(uint64_t pid, uint64_t job) { return MarkedName({}, 0, MarkKind::Job, pid, job, 0); }

JobHold& JobHold::operator=(JobHold&& other) noexcept {
    if (this != &other) {
        Release();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

uint64_t JobHold::pid() const { return lock_ ? lock_->pid : 0; }
uint64_t JobHold::job() const { return lock_ ? lock_->job : 0; }

void JobHold::Release() {
    Lock* lock = std::exchange(lock_, nullptr);
    if (!lock) return;
    Registry& registry = Locks();
    std::lock_guard guard(registry.mutex);
    if (--lock->holds > 0) return;
    // A lock inherited over a fork is its parent's to remove.
    if (lock->pid == ThisProcess()) {
        const fs::path path = lock->folder / JobLockName(lock->pid, lock->job);
        if (FileStepAllowed("unlink", path)) unlink(path.c_str());
        close(lock->fd);
    }
    registry.locks.remove(lock);
    delete lock;
}

bool HoldJob(const fs::path& folder, JobHold& hold) {
    std::error_code ec;
    const fs::path resolved = Resolved(folder, ec);
    if (ec) {
        errno = ec.value();
        return false;
    }
    Registry& registry = Locks();
    // Folders being built that are gone no longer need their holds (outside the registry's lock).
    std::vector<JobHold> gone;
    std::optional<uint64_t> reserved;
    JobHold::Lock* found = nullptr;
    {
        std::lock_guard guard(registry.mutex);
        std::erase_if(registry.folders, [&gone](auto& entry) {
            struct stat status {};
            if (lstat(entry.first.c_str(), &status) == 0 || errno != ENOENT) return false;
            gone.push_back(std::move(entry.second));
            return true;
        });
        for (JobHold::Lock* lock : registry.locks) {
            if (lock->pid == ThisProcess() && IsAtOrBelow(resolved.native(), lock->folder.native())) {
                ++lock->holds;
                found = lock;
                break;
            }
        }
        for (const auto& [where, job] : registry.reserved) {
            if (where == resolved) reserved = job;
        }
    }
    // The hold given up here takes the registry's lock.
    if (found) {
        hold = JobHold(found);
        return true;
    }
    uint64_t job = 0;
    fs::path path;
    const int fd = CreateLockedFileNamed("lock", [&] {
        job = reserved ? *reserved : NextJob();
        reserved.reset();
        return resolved / JobLockName(ThisProcess(), job);
    }, path);
    if (fd < 0) return false;
    auto* lock = new JobHold::Lock{resolved, ThisProcess(), job, fd, 1};
    {
        std::lock_guard guard(registry.mutex);
        registry.locks.push_back(lock);
    }
    hold = JobHold(lock);
    return true;
}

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
    return taken;  // given up by the caller, after the guard: Release takes the registry's lock
}

bool JobEnded(const fs::path& folder, uint64_t pid, uint64_t job) {
    const std::string name = JobLockName(pid, job);
    std::error_code ec;
    const fs::path given = fs::absolute(folder, ec).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(given, ec);
    for (const fs::path& start : {given, ec ? given : resolved}) {
        for (fs::path at = start;; at = at.parent_path()) {
            const LockState state = ProbeLock(at / name);
            if (state == LockState::Held || state == LockState::Unknown) return false;
            if (at == at.parent_path() || at.empty()) break;
        }
    }
    return true;
}
