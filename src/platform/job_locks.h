#pragma once
// The locks that prove a maker of marked names still runs. A process holds one lock file,
// ".tvn-job.<pid>.<job>.0", in the folder it writes into or in one above it, and names every
// marked file it makes there or below with that job; the clean-up removes such a file only
// when no lock of its job is held in its folder or any folder above. A process id alone proves
// nothing: another pid namespace sees other ids, and a later run may get the same one. Where
// the file system takes no locks, the lock file holds its maker's identity
// (process_identity.h), by which a later process tells whether the maker runs.
//
// A job also claims every folder it writes into or reads whole, by a claim lock there,
// ".tvn-job.<pid>.<job>.<n>" (n: 1 reads the folder whole, with its subfolders; 2 writes into
// it; 3 writes into it and below it), from before it settles what earlier jobs left there until
// it ends. Two claims meet when they lie in one folder, or one lies below the folder of another
// that covers its subfolders, unless both only read. A job that finds a claim of a running job
// meeting one of its own after its own exist gives its claims up and tries again later: of two
// jobs that meet, at least the later to look sees the other, so they never run at once.
// A set of another process also waits for a reading claim before anything of it moves in that
// folder or below it (WaitWhileRead), for sets whose job claims nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/marked_names.h"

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

// Names the job of the locks and claims this process makes in folder from now on (unless
// another process took such a name meanwhile), so that a note can name them before anything
// is written there.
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

// What a job does in a folder, which its claim there tells other jobs.
enum class FolderAccess {
    Read,                 // reads it whole, with its subfolders
    Write,                // writes into it
    WriteWithSubfolders,  // writes into it and below it
};

// A new claim lock in folder for a job that uses it so. False with errno when none can be made
// (as in a folder not made yet).
bool ClaimFolder(const std::filesystem::path& folder, FolderAccess use, JobHold& hold);

// Whether the marked name found is a claim lock.
bool IsClaim(const Mark& mark);

// A claim of a job's on a folder, and the claims found in that folder and, when its use covers
// them, below it.
struct FolderClaim {
    std::filesystem::path folder;
    FolderAccess use = FolderAccess::Write;
    std::vector<std::pair<std::filesystem::path, Mark>> found;
};

// The folder of the first of claims that a claim of another job, judged running, meets: one of
// those found, or one in a folder above that covers its subfolders (by the folder's path as
// given and as resolved). own: the holds of the job's own claims. A claim whose maker cannot
// be judged meets nothing: it may be long gone.
std::optional<std::filesystem::path> ClaimMet(const std::vector<FolderClaim>& claims, const std::vector<JobHold>& own);

// Waits while another process that is judged running holds a reading claim in one of folders or
// a folder above one (by its path as given and as resolved).
void WaitWhileRead(const std::vector<std::filesystem::path>& folders);
