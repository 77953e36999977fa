#pragma once
// The record of a set of files taking their places together, and what finishing or undoing
// one file of a set does. The record lies in the deepest folder holding every target, names
// each target relative to it, and is written, read and acted on a piece at a time: the
// recovery reads every record the commit can write, whatever the number of files.
//
// "tvn set 2 <pid>\n", then per file
// "<job> <n> <kept> <p or -> <size> <hash, 16 hex digits> <length>:<target>\n" (the temporary
// and the previous file's names follow from pid, job, n and kept; p: the target had a file,
// which keeps a second name meanwhile), then "end\n". Earlier versions wrote "tvn set 1\n",
// per file "<inode> <modified ns> <length>:<target><length>:<temp><length>:<previous>\n", per
// folder made "d <inode> <length>:<folder>\n", then "end\n".

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class FileReplacement;
struct MadeFolder;

// The longest field a record holds (a target relative to the record's folder): the commit
// refuses a set before anything moves when one is longer, the recovery takes none longer.
size_t RecordFieldLimit();  // SetRecordFieldLimitForTesting (file_sets.h) lowers it

// Writes a record through a buffer to fd.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}
    bool Header(uint64_t pid);
    // One file; false with errno ENAMETOOLONG when its target does not fit.
    bool Entry(const FileReplacement& file, const std::string& relative_target, bool has_previous);
    bool End();

private:
    bool Put(std::string_view text);
    bool Flush();

    int fd_;
    std::string buffer_;
};

// What the file at a set's target is to the set.
enum class TargetCheck {
    NewFile,     // still the set's new one
    Other,       // another: written since, or never replaced
    Unreadable,  // it could not be read to tell (errno why)
};

// One file of a set as a record or a commit knows it.
struct SetEntry {
    std::filesystem::path target;
    std::filesystem::path temp;
    std::filesystem::path previous;  // empty: the target had no file
    // What the file at target (status given) is to the set.
    std::function<TargetCheck(const struct stat&)> check;
};

// Puts the previous file back, or removes the new file of a target that had none, and the
// temporary file; a previous file whose target was written since the set put its new file
// there is no longer needed and goes. False when a step failed (running it again goes on).
// A target, or previous file, that cannot be checked is never taken for one written since:
// both stay as they are, and unchecked (when given) is set, with errno why.
bool UndoEntry(const SetEntry& entry, bool* unchecked = nullptr);
// Removes a made folder when it is still the folder made (the same inode) and, but for its
// mark, empty.
bool RemoveMadeFolder(const MadeFolder& made);
// Removes the mark of a made folder that stays.
void RemoveFolderMark(const MadeFolder& made);

// Removes the previous file's second name once every new file is in place.
bool FinishEntry(const SetEntry& entry);

enum class RecordWalk {
    CutShort,    // not written whole, or not by the writes here: nothing was done by it
    Complete,    // every file (and folder) had its turn and none failed
    Pending,     // some step failed; walking it again goes on from there
    Unreadable,  // reading it failed (errno why): it stays for a later walk
};

// Reads the record open at fd, found in folder, and hands on each file, then (in a record of
// the earlier kind) each folder made; the whole record is checked first.
RecordWalk ForEachRecordedFile(int fd, const std::filesystem::path& folder,
                               const std::function<bool(const SetEntry&)>& file,
                               const std::function<void(const std::filesystem::path&, uint64_t inode)>& folder_made);
