#pragma once
// Replacing files so that a failure, or a kill at any moment, leaves the old file or the new
// one whole: the new content goes to a temporary file beside the target, which takes the
// target's name only after a checked write and close. A set of files takes its place together
// under a small record that lets the next start finish or undo a set a kill interrupted.
//
// Every name these writes leave behind carries a mark no ordinary file has:
// ".<target's name, shortened to fit>.tvn-<kind>.<process id>.<n>", never longer than the
// file system allows whatever the target's length. The clean-up touches nothing else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

// A folder a job made, and its inode: only the folder made is ever removed again, not one made
// later under its name.
struct MadeFolder {
    std::filesystem::path path;
    uint64_t inode = 0;
};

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
    friend bool CommitSet(std::span<FileReplacement> files, std::span<const MadeFolder> made_folders,
                          size_t& failed, bool* restored);
    bool Fail(const char* what, const std::filesystem::path& path);
    void NoteFailure(const char* what, const std::filesystem::path& path);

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

// Opens file beside target and fills it with a copy of source, closed and ready to commit
// (durably). reason, when given, receives the system's words for a failure.
bool PrepareCopy(const std::filesystem::path& source, const std::filesystem::path& target, FileReplacement& file,
                 std::string* reason = nullptr);

// Replaces target with a copy of source in the same way (durably).
bool ReplaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::string* reason = nullptr);

// Closes every replacement and puts each in place of its target, as one set: afterwards, and
// at the next start after a kill at any moment, every target holds its new file or every
// target its previous one (or nothing, where it had none). When one fails the previous set is
// put back and every temporary file goes; failed receives the index of the one that failed.
// restored, when given, tells whether the previous set is back in place already; when a
// previous file could not be put back, it keeps a second name and the record of the set
// stays, so that RemoveAbandonedReplacements puts it back later. A previous file is never
// removed while it may still be needed.
bool CommitReplacementsTogether(std::span<FileReplacement> files, size_t& failed, bool* restored = nullptr);
// The same, recording the folders made for the set, so that an undo removes those it leaves empty.
bool CommitSet(std::span<FileReplacement> files, std::span<const MadeFolder> made_folders, size_t& failed,
               bool* restored);

// The folders one job makes. Those still empty when it ends are removed again, deepest first,
// so that a job that wrote nothing there leaves no folder behind; only folders it made itself:
// a link or anything else met on the way is never removed. A recorded job keeps a record of
// them beside the first, so that the clean-up removes them too when a kill ended the job (a
// folder whose making a kill cut off before it was recorded stays).
class MadeFolders {
public:
    explicit MadeFolders(bool recorded = false) : recorded_(recorded) {}
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();

    // Makes folder with every missing parent.
    void Make(const std::filesystem::path& folder, std::error_code& ec);
    // The folders made, each after the folder that holds it.
    const std::vector<MadeFolder>& made() const { return made_; }

private:
    void Record(std::span<const MadeFolder> folders);

    bool recorded_;
    int record_fd_ = -1;
    std::filesystem::path record_;
    std::vector<MadeFolder> made_;
};

// Replacements that take their places together, and the folders made for them. What is not
// committed when the set ends goes: its temporary files, then the folders left empty.
class ReplacementSet {
public:
    MadeFolders& folders() { return folders_; }
    // Takes a replacement that is written; an earlier one for the same target gives way to it.
    void Add(FileReplacement&& file);
    // CommitReplacementsTogether over the set; undoing it, now or at the next start, also
    // removes the folders made that it leaves empty.
    bool Commit(size_t& failed, bool* restored = nullptr);
    const std::vector<FileReplacement>& files() const { return files_; }

private:
    MadeFolders folders_{true};  // first: it ends after the temporary files in its folders are gone
    std::vector<FileReplacement> files_;
    std::unordered_map<std::string, size_t> index_;  // of files_ by target
};

// Makes a new folder beside target under a marked temporary name, to be built and then given
// target's name with RenameFolderNoReplace; the clean-up removes it whole once the process that
// made it no longer runs. False with the system's words in reason.
bool MakeTempFolderBeside(const std::filesystem::path& target, std::filesystem::path& folder, std::string& reason);

// Renames the folder from to to unless something exists at to (false, errno EEXIST), and makes
// the rename durable. False with errno on failure.
bool RenameFolderNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// While it lives, a note in note_folder (a folder the clean-up looks in) that this process
// writes beside files in written_folder, which is not one of the program's own folders. When a
// kill leaves the note behind, the clean-up removes that process's temporary files from
// written_folder (not its subfolders), then the note. Best effort: a note that cannot be made
// leaves the next write into the same folder to clean up.
class ForeignWriteNote {
public:
    ForeignWriteNote(const std::filesystem::path& note_folder, const std::filesystem::path& written_folder);
    ~ForeignWriteNote();
    ForeignWriteNote(const ForeignWriteNote&) = delete;
    ForeignWriteNote& operator=(const ForeignWriteNote&) = delete;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Clears what the writes above left in folder (and below it when with_subfolders; links are
// not followed) once the process that made it no longer runs: an interrupted set is finished
// when its record says it was complete and undone otherwise, temporary files and folders are
// removed, and the folders that notes found here name are cleared of that process's temporary
// files. Only marked names are touched.
void RemoveAbandonedReplacements(const std::filesystem::path& folder, bool with_subfolders = false);

// Whether a file or folder name carries the mark of the program's own writes: such a name is
// never taken from outside (an archive, a chosen file), since the clean-up would act on it.
bool HasReplacementMark(std::string_view name);

// For tests: asked before each step that changes a file (step "create", "write", "sync",
// "link", "rename", "unlink", "record" and the path concerned); false makes that step fail as
// an I/O error would. An empty function restores the normal course.
using FileStepHook = std::function<bool(std::string_view step, const std::filesystem::path& path)>;
void SetFileStepHookForTesting(FileStepHook hook);
