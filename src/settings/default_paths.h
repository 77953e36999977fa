#pragma once
// Where the executable lives, where its settings file is looked for, and the data paths
// of a portable installation beside it (one folder higher in a development build).

#include <filesystem>

struct PcConfig;

// The running executable's folder, lexically normalised; the current working directory
// when the executable's path is unavailable.
std::filesystem::path GetExecutableDir();

// "tvn_pc.ini" beside the executable; when none exists there and the executable runs from
// a development build folder, the same name one folder up.
std::filesystem::path ResolveDefaultConfigPath();
std::filesystem::path ResolveDefaultConfigPath(const std::filesystem::path& exe_dir);

// Fills each empty one of userdata_dir, work_bins_dir, readonly_files_dir and apk_path
// from the folders around the executable; set paths stay exactly as they are. apk_path
// stays empty when no package file is found. Creates nothing.
void ApplyPortableDefaultPaths(PcConfig& config);
void ApplyPortableDefaultPaths(PcConfig& config, const std::filesystem::path& exe_dir);
