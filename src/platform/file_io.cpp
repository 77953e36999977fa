/*
 * Every step that changes a file first asks FileStepAllowed, which asks a hook tests install and
 * reports a refusal as EIO. Locking goes through LockFile, which a test can make fail with ENOLCK
 * so that the paths for file systems without locks run. CreateLockedFile and CreateLockedFileNamed
 * create a file and lock it before relying on it, and TryLockFile probes another file's lock to
 * judge whether its maker still runs.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replacement.h"

namespace fs = std::filesystem;

namespace {

// Built on first use, so a call made during static initialisation still finds the hook.
FileStepHook& StepHook() {
    static FileStepHook s_hook;
    return s_hook;
}

bool s_locks_fail_for_testing = false;

}  // namespace

void SetFileStepHookForTesting(FileStepHook hook) { StepHook() = std::move(hook); }

void SetLocksFailForTesting(bool fail) { s_locks_fail_for_testing = fail; }

int LockFile(int fd, int operation) {
    if (s_locks_fail_for_testing) {
        errno = ENOLCK;
        return -1;
    }
    int result;
    // Retries only on EINTR; any other failure returns -1 with flock's errno, for LocksUnsupported
    // or EWOULDBLOCK checks to classify.
    while ((result = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return result;
}

bool LocksUnsupported(int error) { return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP; }

bool FileStepAllowed(std::string_view step, const fs::path& path) {
    const FileStepHook& hook = StepHook();
    if (!hook || hook(step, path)) return true;
    errno = EIO;
    return false;
}

void SyncFolder(const fs::path& folder) {
    // A path with no parent names the current folder.
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    if (!FileStepAllowed("sync", where)) return;
    const int fd = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int CreateLockedFile(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const int locked = LockFile(fd, LOCK_EX);
    // A clean-up that found the file before the lock may have removed it: it is not this one's.
    struct stat held {}, named {};
    // A lock refused only because the file system takes none is tolerated; any other failure, or
    // the name now naming another file, ends in EAGAIN.
    if ((locked != 0 && !LocksUnsupported(errno)) || fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0 ||
        !SameFile(held, named)) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

int CreateLockedFileNamed(std::string_view step, const std::function<fs::path()>& next, fs::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = next();
        if (!FileStepAllowed(step, path)) return -1;
        const int fd = CreateLockedFile(path);
        // EEXIST and EAGAIN move on to the next name; success or any other error returns at once.
        if (fd >= 0 || (errno != EEXIST && errno != EAGAIN)) return fd;
    }
    errno = EEXIST;
    return -1;
}

LockState TryLockFile(const fs::path& path, int& fd) {
    // O_NONBLOCK keeps the open from waiting on a FIFO under the name.
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? LockState::Missing : LockState::Unknown;
    struct stat status {};
    // For Unknown here fd stays open for the caller to close.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return LockState::Unknown;
    if (LockFile(fd, LOCK_EX | LOCK_NB) == 0) return LockState::Free;
    if (errno == EWOULDBLOCK) return LockState::Held;
    return LocksUnsupported(errno) ? LockState::NoLocks : LockState::Unknown;
}
