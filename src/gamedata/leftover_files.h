#pragma once
// What the program's own writes left behind when the process was killed part-way: temporary
// files and folders, sets of files taking their place together, notes of exports elsewhere.

#include <filesystem>

#include "settings/config.h"

// Clears them where the program writes: the settings file's folder, the work folder of the
// libraries, the user data folder itself (backups being made, notes of exports), and "doc"
// and "apk" with their subfolders. Called at start-up, before anything reads those folders.
void RemoveLeftoverTempFiles(const std::filesystem::path& config_path, const PcConfig& config);
