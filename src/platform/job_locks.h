#pragma once
// The locks that prove a maker of marked names still runs. A process holds one lock file,
// ".tvn-job.<pid>.<job>.0", in the folder it writes into or in one above it, and names every
// marked file it makes there or below with that job; the clean-up removes such a file only
// when no lock of its job is held in its folder or any folder above. A process id alone proves
// nothing: another pid namespace sees other ids, and a later run may get the same one. Where
// the file system takes no locks, the lock file holds its maker's identity
// (process_identity.h), by which a later process tells whether the maker runs.
//
// A job that reads a folder whole holds a reading lock there, ".tvn-job.<pid>.<job>.1", for as
// long as it reads: a set of another process waits for it before anything of the set moves in
// that folder or below it (WaitWhileRead), and the reader settles the sets there after its
// lock exists, so that one of the two always sees the other.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"

class JobHold {
public:
    struct Lock;  // one lock file, given up with its last hold

    JobHold() = default;
    explicit JobHold(std::shared_ptr<Lock> lock) : lock_(std::move(lock)) {}
    JobHold(JobHold&&) noexcept = default;
    JobHold& operator=(JobHold&&) noexcept = default;
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;

    bool held() const { return lock_ != nullptr; }
    uint64_t pid() const;
    uint64_t job() const;
    // Whether both stand for the same lock.
    bool SameLock(const JobHold& other) const { return lock_ == other.lock_; }
    void Release() { lock_.reset(); }

private:
    std::shared_ptr<Lock> lock_;
};

// A hold on this process's lock for folder: one it holds in folder or a folder above it, else
// a new lock file in folder (step "lock"). False with errno when none can be made.
bool HoldJob(const std::filesystem::path& folder, JobHold& hold);

// Names the job of the next lock this process makes in folder (unless another process took
// that name meanwhile), so that a note can name it before anything is written there.
uint64_t ReserveJob(const std::filesystem::path& folder);
void EndReservation(uint64_t job);

// Keeps hold while the folder being built at path exists under that name: until it is moved
// (TakeFolderHold) or found gone.
void HoldWhileFolderExists(const std::filesystem::path& path, JobHold hold);
// The hold kept for the folder being built at path, no longer kept; none when this process
// builds no folder there.
JobHold TakeFolderHold(const std::filesystem::path& path);

// The name of a job's lock file.
std::string JobLockName(uint64_t pid, uint64_t job);

// Whether the lock file of the job at path proves its maker runs (Held) or ended (Free,
// Missing); on a file system without locks, as the identity it holds tells (never NoLocks).
LockState JobLockState(const std::filesystem::path& path, uint64_t pid, uint64_t job);

// Removes the job's lock file at path once its maker has ended, while it is still the file found.
void RemoveEndedJobLock(const std::filesystem::path& path, uint64_t pid, uint64_t job);

// Whether the job has ended: no lock of it is held, nor can be held unknown to us, in folder
// or any folder above it (by its path as given and as resolved).
bool JobEnded(const std::filesystem::path& folder, uint64_t pid, uint64_t job);
// The same told in full: Free when it has ended, Held when a lock of it proves that it runs,
// Unknown when a lock of it cannot tell (undecided, when given, receives that lock file).
LockState JobLockAbove(const std::filesystem::path& folder, uint64_t pid, uint64_t job,
                       std::filesystem::path* undecided = nullptr);

// A new reading lock in folder. False with errno when none can be made.
bool HoldReading(const std::filesystem::path& folder, JobHold& hold);

// Waits while another process that is judged running holds a reading lock in one of folders or
// a folder above one (by its path as given and as resolved).
void WaitWhileRead(const std::vector<std::filesystem::path>& folders);
