#pragma once
// Temporary files that the program's own replacing writes left behind when the process was
// killed between creating and renaming them.

#include <filesystem>

#include "settings/config.h"

// Removes them from the settings file's folder, the work folder of the libraries and the
// saves ("doc" with its subfolders). Called at start-up; the resource unpack clears its own
// folder when it runs again.
void RemoveLeftoverTempFiles(const std::filesystem::path& config_path, const PcConfig& config);

// Removes them from folder and its subfolders (links to folders are not entered).
void RemoveLeftoverTempFilesUnder(const std::filesystem::path& folder);
