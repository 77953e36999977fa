#pragma once
// The one folder walk of the game-data operations: links to folders are never entered (no
// loops), a link to a file counts as that file, what cannot be read is passed over, and so
// is every name carrying the mark of the program's own files (a job's lock, a temporary file
// or folder, a set's record): they are nobody's data, to be counted, packed or copied.

#include <filesystem>
#include <functional>

// Calls visit for every regular file under root, in the file system's order, until it
// returns false. Returns false when some folder or entry could not be read (the walk went on
// past it); true when the walk saw everything it reached, also when root is no folder.
bool WalkRegularFiles(const std::filesystem::path& root,
                      const std::function<bool(const std::filesystem::directory_entry&)>& visit);
