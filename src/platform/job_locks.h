#pragma once
// The locks that prove a maker of marked names still runs. A process holds one lock file,
// ".tvn-job.<pid>.<job>.0", in the folder it writes into or in one above it, and names every
// marked file it makes there or below with that job; the clean-up removes such a file only
// when no lock of its job is held in its folder or any folder above. A process id alone proves
// nothing: another pid namespace sees other ids, and a later run may get the same one.

#include <cstdint>
#include <filesystem>
#include <string>

class JobHold {
public:
    struct Lock;  // kept by the process's registry of locks

    JobHold() = default;
    explicit JobHold(Lock* lock) : lock_(lock) {}
    JobHold(JobHold&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    JobHold& operator=(JobHold&& other) noexcept;
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;
    ~JobHold() { Release(); }

    bool held() const { return lock_ != nullptr; }
    uint64_t pid() const;
    uint64_t job() const;
    // Whether both stand for the same lock.
    bool SameLock(const JobHold& other) const { return lock_ == other.lock_; }
    void Release();

private:
    Lock* lock_ = nullptr;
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

// Whether the job has ended: no lock of it is held, nor can be held unknown to us, in folder
// or any folder above it (by its path as given and as resolved).
bool JobEnded(const std::filesystem::path& folder, uint64_t pid, uint64_t job);
