#pragma once
// Clearing what the program's own writes left when a kill stopped them: finishing or undoing
// interrupted sets, removing temporary files and folders and the folders a killed job made.
// Only marked names are touched, and only once their maker is provably gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/marked_names.h"

// While it lives, a note in note_folder (a folder the clean-up looks in) that this process
// writes beside files in written_folder, which is not one of the program's own folders. When a
// kill leaves the note behind, the clean-up removes from written_folder (not its subfolders)
// the temporary files and locks of the note's job that no lock proves still needed, then the
// note.
// Best effort: a note that cannot be made leaves the next write into the same folder to clean
// up.
class ForeignWriteNote {
public:
    ForeignWriteNote(const std::filesystem::path& note_folder, const std::filesystem::path& written_folder);
    ~ForeignWriteNote();
    ForeignWriteNote(const ForeignWriteNote&) = delete;
    ForeignWriteNote& operator=(const ForeignWriteNote&) = delete;

private:
    uint64_t job_ = 0;  // the job of the writes' lock in written_folder, which the note names
    int fd_ = -1;
    std::filesystem::path path_;
};

// What a clean-up did and left.
struct CleanUpReport {
    std::vector<std::string> lines;  // what the user is told, a sentence each
    std::string busy;       // the folder of a set whose maker runs, when one was found
    std::string unjudged;   // the folder of a set whose maker cannot be judged, when one was found
    std::string unjudged_lock;  // the lock file of that maker's job, which could not tell
    std::string unsettled;  // the folder of a set left neither finished nor undone, when one was
    std::vector<std::pair<std::filesystem::path, Mark>> claims;  // the claims of jobs on folders found
};

// Clears what the writes left in folder (and below it when with_subfolders; links are not
// followed) once its maker is gone: an interrupted set is finished when its record says it was
// complete and undone otherwise, temporary files and folders are removed, and so are the
// folders a killed job made that are left empty (and, from there, the folders above that the
// same job made); the folders that notes found here name are cleared of their job's temporary
// files. A record acts only below the folder it lies in. A set's target that cannot be read
// to check it stays as it is, with its previous file and the record, for a later clean-up.
// before_job names the job about to run there ("import"), whose lines tell a set settled as
// one that came before it; empty for a start.
CleanUpReport RemoveAbandonedReplacements(const std::filesystem::path& folder, bool with_subfolders = false,
                                          std::string_view before_job = {});

// A folder a job is about to write into, or to read whole, and whether its subfolders too.
struct JobFolder {
    std::filesystem::path path;
    bool with_subfolders = false;
    // Read: the job only reads it whole (read folders are read with their subfolders).
    bool read = false;
};

// Runs job once the folders it writes into or reads are claimed for it (job_locks.h) and
// cleared as the start clears them, so that no other job of the program writes there, or
// reads there while it writes, until it ends, and no set left there can later take the job's
// files for its own, nor be read half in place; the clean-up's lines follow the job's message
// in message, each on a line of its own, telling what was settled as done before this job
// (what: "import", "export", "extraction"). Another job whose claim meets one of this job's, or
// a set whose maker still runs (another instance committing) or cannot be judged, is waited
// for a short while; one still there then, or a set that could not be finished or undone,
// refuses the job: false, with message saying why, and nothing written. A folder where no
// claim can be made (not made yet, or on a full or read-only disk) is used without one.
bool RunInClearedFolders(const std::vector<JobFolder>& folders, std::string_view what, std::string& message,
                         const std::function<bool()>& job);

// Whether a file or folder name carries the mark of the program's own writes: such a name is
// never taken from outside (an archive, a chosen file), since the clean-up would act on it.
bool HasReplacementMark(std::string_view name);
