#pragma once
// Replacing one file so that a failure, or a kill at any moment, leaves the old file or the new
// one whole: the new content goes to a temporary file beside the target, which takes the
// target's name only after a checked write and close. Every name these writes leave behind is
// marked (see marked_names.h) and tied to a lock its maker holds, so that the start-up
// clean-up removes it once, and only once, its maker is gone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/marked_names.h"

struct FolderUse;

// When a replacement's new content reaches the disk.
enum class Durability {
    None,     // never asked for: a scratch file, a probe
    Alone,    // before Commit returns, with the rename
    WithSet,  // with its set's other files, before anything of the set moves (CommitSet)
};

class FileReplacement {
public:
    FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();  // an uncommitted temporary file is removed

    // Creates the temporary file beside target, with the permissions of an existing target.
    bool Open(const std::filesystem::path& target, Durability durability);
    bool Write(const void* data, size_t size);
    // Finishes the temporary file and closes it, checking both; flushed to the disk when
    // Alone, and when WithSet where the set's sync cannot cover it.
    bool Close();
    // Close, then rename over the target.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();

    std::filesystem::path target() const;
    // The temporary file while there is one, else empty.
    std::filesystem::path temp_path() const;
    bool opened() const { return opened_; }  // whether the temporary file could be made at all
    // The system's words for the last failure ("No space left on device").
    std::string reason() const;
    // The failure with the file it concerns ("cannot write <temp>: No space left on device").
    const std::string& error() const { return error_; }

    // What a set of replacements works with. The target's folder (one string shared by the
    // replacements of one folder while any of them lives) and name:
    const std::string& folder() const;
    const std::string& name() const { return name_; }
    // The name beside the target that this replacement's numbers give a mark of kind; the
    // temporary file's is MarkedBeside(MarkKind::Temp).
    std::string MarkedBeside(MarkKind kind) const;
    // Its process, job and number, and how much of the target's name its marked names keep.
    uint64_t pid() const;
    uint64_t job() const;
    uint64_t number() const { return number_; }
    size_t kept() const { return kept_; }
    // The new content's size and hash (content_hash.h), once closed.
    uint64_t size() const { return size_; }
    uint64_t content_hash() const { return hash_; }
    bool durable() const { return durability_ != Durability::None; }
    // Makes the content of the closed WithSet files durable: one sync of each file system that
    // holds them, on a file system whose sync writes all of it (else Close flushed each file
    // already). False when one fails, with failed the index of a file it concerns.
    static bool SyncTogether(std::span<FileReplacement> files, size_t& failed);
    // Renames the closed temporary file over the target, without a sync.
    bool MoveIntoPlace();
    // Takes errno as this file's failure: what went wrong with path.
    void NoteFailure(const char* what, const std::filesystem::path& path);

private:
    struct Writing;
    bool Fail(const char* what, const std::filesystem::path& path);

    std::unique_ptr<Writing> writing_;  // only while the temporary file is open
    std::shared_ptr<const FolderUse> folder_;
    std::string name_;
    std::string error_;
    uint64_t number_ = 0;
    uint64_t size_ = 0;
    uint64_t hash_ = 0;
    uint16_t kept_ = 0;
    int errno_ = 0;
    Durability durability_ = Durability::None;
    bool opened_ = false;
    bool pending_ = false;  // the temporary file exists
};

// Writes data to a temporary file beside target, flushes it to disk and renames it over
// target, keeping an existing file's permissions; on failure the temporary file is removed
// and target is left as it was. error, when given, receives the reason; created, when given,
// tells whether the temporary file could be made at all (false: nothing could be written there).
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view data, std::string* error = nullptr,
                         bool* created = nullptr);

// Opens file beside target and fills it with a copy of source, closed and ready to commit.
// reason, when given, receives the system's words for a failure; unreadable, when given,
// receives source when it was reading it that failed, so that the save can be named.
bool PrepareCopy(const std::filesystem::path& source, const std::filesystem::path& target, Durability durability,
                 FileReplacement& file, std::string* reason = nullptr, std::filesystem::path* unreadable = nullptr);

// Replaces target with a copy of source in the same way (durably).
bool ReplaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::string* reason = nullptr, std::filesystem::path* unreadable = nullptr);

// Makes a new folder beside target under a marked temporary name, to be built and then given
// target's name with RenameFolderNoReplace; the clean-up removes it whole once the process that
// made it is gone. False with the system's words in reason.
bool MakeTempFolderBeside(const std::filesystem::path& target, std::filesystem::path& folder, std::string& reason);

// Renames the folder from to to unless something exists at to (false, errno EEXIST), and makes
// the rename durable. False with errno on failure.
bool RenameFolderNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a folder MakeTempFolderBeside made in this process, with what is in it, and gives up
// the lock that kept it from the clean-up; any other folder stays.
void DiscardTempFolder(const std::filesystem::path& folder);

// For tests: asked before each step that changes a file (step "create", "write", "sync",
// "link", "rename", "unlink", "record", "lock" and the path concerned), and before the
// clean-up reads a set's target to check it (step "check"); false makes that step fail as an
// I/O error would. An empty function restores the normal course.
using FileStepHook = std::function<bool(std::string_view step, const std::filesystem::path& path)>;
void SetFileStepHookForTesting(FileStepHook hook);

// For tests: answers whether the sync of the file system holding a folder writes all of it (a
// set's files there are then flushed together, else one by one); an empty function asks the
// file system again.
void SetWholeSyncProbeForTesting(std::function<bool(const std::filesystem::path&)> probe);

// For tests: every file lock fails with ENOLCK, as on a network file system without its lock
// service, until called again with false.
void SetLocksFailForTesting(bool fail);
