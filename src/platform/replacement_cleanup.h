#pragma once
// Clearing what the program's own writes left when a kill stopped them: finishing or undoing
// interrupted sets, removing temporary files and folders and the folders a killed job made.
// Only marked names are touched, and only once their maker is provably gone.

#include <cstdint>
#include <filesystem>
#include <string_view>

// While it lives, a note in note_folder (a folder the clean-up looks in) that this process
// writes beside files in written_folder, which is not one of the program's own folders. When a
// kill leaves the note behind, the clean-up removes from written_folder (not its subfolders)
// the temporary files of the note's job that no lock proves still needed, then the note.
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

// Clears what the writes left in folder (and below it when with_subfolders; links are not
// followed) once its maker is gone: an interrupted set is finished when its record says it was
// complete and undone otherwise, temporary files and folders are removed, and so are the
// folders a killed job made that are left empty (and, from there, the folders above that the
// same job made); the folders that notes found here name are cleared of their job's temporary
// files. A record acts only below the folder it lies in.
void RemoveAbandonedReplacements(const std::filesystem::path& folder, bool with_subfolders = false);

// Whether a file or folder name carries the mark of the program's own writes: such a name is
// never taken from outside (an archive, a chosen file), since the clean-up would act on it.
bool HasReplacementMark(std::string_view name);
