#pragma once
// Sets of files that take their places together: afterwards, and at the next start after a
// kill at any moment, every target holds its new file or every target its previous one (or
// nothing, where it had none). The set's record (set_record.h) tells the next start which.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_replacement.h"
#include "platform/job_locks.h"

// A folder a job made: only the folder made is ever removed again, not one made later under
// its name. A recorded job's folder holds its mark while the job runs, which tells the
// clean-up whose it is wherever the folder went.
struct MadeFolder {
    std::filesystem::path path;
    uint64_t inode = 0;
    std::string mark;  // the mark's name inside it; empty when not recorded
};

// Closes every replacement and puts each in place of its target, as one set. When one fails
// the previous set is put back and every temporary file goes; failed receives the index of the
// one that failed. restored, when given, tells whether every target the set replaced holds its
// previous file again; when a previous file could not be put back, it keeps a second name, and
// whenever a step of the undo failed the record of the set stays, so that
// RemoveAbandonedReplacements finishes the undo later. A previous file is
// never removed while it may still be needed. A set fails before anything moves when a
// target's look-up fails without proving it absent (file_lookup.h), and when its record could
// not be read back (a target's path relative to the record beyond RecordFieldLimit: "File
// name too long").
bool CommitReplacementsTogether(std::span<FileReplacement> files, size_t& failed, bool* restored = nullptr);
// The same; an undo now also removes the folders made that it leaves empty (those of a
// recorded job go at the next start by their marks).
bool CommitSet(std::span<FileReplacement> files, std::span<const MadeFolder> made_folders, size_t& failed,
               bool* restored);

// The folders one job makes. Those still empty when it ends are removed again, deepest first,
// so that a job that wrote nothing there leaves no folder behind; only folders it made itself:
// a link or anything else met on the way is never removed. A recorded job marks each folder it
// makes, so that the clean-up removes them too when a kill ended the job (a folder whose
// making a kill cut off before its mark was written stays).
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
    bool MakeMarked(const std::vector<std::filesystem::path>& missing, std::error_code& ec);

    bool recorded_;
    std::vector<JobHold> holds_;  // the locks the marks refer to
    std::vector<MadeFolder> made_;
};

// Replacements that take their places together, and the folders made for them. What is not
// committed when the set ends goes: its temporary files, then the folders left empty.
class ReplacementSet {
public:
    ReplacementSet() = default;
    ReplacementSet(const ReplacementSet&) = delete;
    ReplacementSet& operator=(const ReplacementSet&) = delete;

    MadeFolders& folders() { return folders_; }
    // Room for count replacements in all.
    void Reserve(size_t count);
    // Takes a replacement that is written, for a target no other replacement of the set has.
    void Add(FileReplacement&& file);
    // CommitReplacementsTogether over the set; undoing it, now or at the next start, also
    // removes the folders made that it leaves empty.
    bool Commit(size_t& failed, bool* restored = nullptr);
    const std::vector<FileReplacement>& files() const { return files_; }

private:
    MadeFolders folders_{true};  // first: it ends after the temporary files in its folders are gone
    std::vector<FileReplacement> files_;
};

// For tests: the longest field a set's record may hold (0: the normal limit).
void SetRecordFieldLimitForTesting(size_t limit);
