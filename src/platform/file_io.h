#pragma once
// The system calls the file writes share: the test seam asked before each step that changes a
// file, folder syncs, whole writes, and files locked from the moment they can be seen.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

// Whether a step that changes a file may run; a test's refusal looks like an I/O error (EIO).
bool FileStepAllowed(std::string_view step, const std::filesystem::path& path);

// Best effort (step "sync"): makes the renames and removals in folder durable.
void SyncFolder(const std::filesystem::path& folder);

bool WriteAll(int fd, const void* data, size_t size);

// flock(2), retried when interrupted; while a test has locks fail (SetLocksFailForTesting), -1
// with ENOLCK as a file system without locks answers.
int LockFile(int fd, int operation);

// Whether a lock failed because the file system takes none (ENOLCK: a network file system
// without its lock service), rather than because someone holds it.
bool LocksUnsupported(int error);

// Creates path, which must not exist, and locks it before anything else can rely on it: a
// clean-up that took the name away meanwhile makes this fail with EAGAIN (try another name).
// On a file system without locks the file stays unlocked; a clean-up then judges its maker
// otherwise (job_locks.h). The descriptor, or -1 with errno.
int CreateLockedFile(const std::filesystem::path& path);

// CreateLockedFile under the first name next gives that is free (asked up to 100 times, each
// name a step of the kind given); path receives it.
int CreateLockedFileNamed(std::string_view step, const std::function<std::filesystem::path()>& next,
                          std::filesystem::path& path);

enum class LockState {
    Missing,  // no such file: its maker is gone
    Free,     // nobody holds its lock: its maker is gone
    Held,     // its maker runs
    Unknown,  // it cannot be opened or locked: this cannot be told
    NoLocks,  // its file system takes no locks: its maker must be judged otherwise
};
// Whether someone holds the lock of the file at path; fd receives the descriptor (locked when
// Free) unless Missing, for the caller to close.
LockState TryLockFile(const std::filesystem::path& path, int& fd);

// Whether both are the same file (device and inode), as stat gives them.
bool SameFile(const struct stat& a, const struct stat& b);
