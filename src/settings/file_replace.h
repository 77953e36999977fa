#pragma once
// Replacing files so that a failure, or a kill at any moment, leaves the old file as it was:
// the new content goes to a temporary file beside the target ("<target>.tmp.<pid>.<n>"),
// which takes the target's name only after a checked write and close.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

class FileReplacement {
public:
    FileReplacement() = default;
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();  // an uncommitted temporary file is removed

    // Creates the temporary file beside target, with the permissions of an existing target.
    // durable: the content and the rename reach the disk before Commit returns.
    bool Open(const std::filesystem::path& target, bool durable);
    bool Write(const void* data, size_t size);
    // Finishes the temporary file (flushed when durable) and closes it, checking both.
    bool Close();
    // Close, then rename over the target.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp_path() const { return temp_; }
    bool opened() const { return opened_; }  // whether the temporary file could be made at all
    // The system's words for the last failure ("No space left on device").
    std::string reason() const;
    // The failure with the file it concerns ("cannot write <temp>: No space left on device").
    const std::string& error() const { return error_; }

private:
    friend bool CommitReplacementsTogether(std::span<FileReplacement> files, size_t& failed);
    bool Fail(const char* what, const std::filesystem::path& path);

    int fd_ = -1;
    bool opened_ = false;
    bool durable_ = false;
    int errno_ = 0;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string error_;
};

// Writes data to a temporary file beside target, flushes it to disk and renames it over
// target, keeping an existing file's permissions; on failure the temporary file is removed
// and target is left as it was. error, when given, receives the reason; created, when given,
// tells whether the temporary file could be made at all (false: nothing could be written there).
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view data, std::string* error = nullptr,
                         bool* created = nullptr);

// Replaces target with a copy of source in the same way (durably). reason, when given,
// receives the system's words for a failure.
bool ReplaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::string* reason = nullptr);

// Closes every replacement and renames each over its target, as one set: when one fails,
// the targets already replaced get their previous files back (or are removed when they had
// none) and every temporary file goes. failed receives the index of the one that failed.
bool CommitReplacementsTogether(std::span<FileReplacement> files, size_t& failed);

// Removes the temporary files that replacements of processes no longer running left in
// folder (not its subfolders): a kill between creating and renaming one leaves it behind.
void RemoveAbandonedReplacements(const std::filesystem::path& folder);

// Whether path names such a leftover.
bool IsAbandonedReplacement(const std::filesystem::path& path);
