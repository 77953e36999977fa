#pragma once
// The one folder walk of the game-data operations: links to folders are never entered (no
// loops), a link to a file counts as that file, what cannot be read is passed over (or, for a
// caller that must not miss a file, ends the walk), and so is every name carrying the mark of
// the program's own files (a job's lock, a temporary file or folder, a set's record): they
// are nobody's data, to be counted, packed or copied.

#include <filesystem>
#include <functional>

// An entry or a folder a walk could not read, and the system's error.
struct WalkFault {
    std::filesystem::path path;
    int error = 0;
};

// Calls visit for every regular file under root, in the file system's order, until it
// returns false. Returns false when some folder or entry could not be read, or a link leads
// nowhere (the walk went on past it); true when the walk saw everything it reached, also when
// root is no folder. Each entry is looked up (file_lookup.h): one whose look-up fails without
// proving it gone, or a folder that cannot be read, may hold a file the walk does not see;
// with unreadable given, the walk ends at the first such one and names it there (a dangling
// link, a link loop and an entry gone meanwhile are still passed over).
bool WalkRegularFiles(const std::filesystem::path& root,
                      const std::function<bool(const std::filesystem::directory_entry&)>& visit,
                      WalkFault* unreadable = nullptr);
