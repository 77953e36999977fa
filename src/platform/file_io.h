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

// Creates path, which must not exist, and locks it before anything else can rely on it: a
// clean-up that took the name away meanwhile makes this fail with EAGAIN (try another name).
// On a file system without locks the file stays unlocked, and a clean-up, which cannot lock it
// either, leaves it alone. The descriptor, or -1 with errno.
int CreateLockedFile(const std::filesystem::path& path);

// CreateLockedFile under the first name next gives that is free (asked up to 100 times, each
// name a step of the kind given); path receives it.
int CreateLockedFileNamed(std::string_view step, const std::function<std::filesystem::path()>& next,
                          std::filesystem::path& path);

enum class LockState { Missing, Free, Held, Unknown };
// Whether someone holds the lock of the file at path; Free and Missing tell that its maker is
// gone, Unknown (it cannot be opened or locked) that this cannot be told.
LockState ProbeLock(const std::filesystem::path& path);

// Removes the locked file at path when nobody holds its lock and it is still the file found.
void RemoveIfUnlocked(const std::filesystem::path& path);

// Whether both are the same file (device and inode), as stat gives them.
bool SameFile(const struct stat& a, const struct stat& b);
