#pragma once
// What the program's own writes left behind when the process was killed part-way: temporary
// files and folders, sets of files taking their place together, notes of exports elsewhere.

#include <filesystem>
#include <string>
#include <vector>

#include "settings/config.h"

// Clears them where the program writes: the settings file's folder, the work folder of the
// libraries, the user data folder itself (backups being made, notes of exports), and "doc"
// with its subfolders, and, while the user data folder is missing, the nearest folder above it
// that exists (where a first import killed while it made the missing folders left its lock).
// Called at start-up, before anything reads those folders. The resource
// unpack under "apk" clears its own when it runs again, which it does after any interrupted
// unpack: walking that large tree at every start would find nothing. What the clean-up tells
// the user (interrupted sets finished, undone or kept for later), a sentence each.
std::vector<std::string> RemoveLeftoverTempFiles(const std::filesystem::path& config_path, const PcConfig& config);
