#include "gamedata/leftover_files.h"

#include <vector>

#include "gamedata/file_walk.h"
#include "settings/file_replace.h"

namespace fs = std::filesystem;

void RemoveLeftoverTempFiles(const fs::path& config_path, const PcConfig& config) {
    std::error_code ec;
    if (!config_path.empty()) RemoveAbandonedReplacements(fs::absolute(config_path, ec).parent_path());
    if (!config.work_bins_dir.empty()) RemoveAbandonedReplacements(config.work_bins_dir);
    if (!config.userdata_dir.empty()) RemoveLeftoverTempFilesUnder(fs::path(config.userdata_dir) / "doc");
}

void RemoveLeftoverTempFilesUnder(const fs::path& folder) {
    std::vector<fs::path> leftovers;
    WalkRegularFiles(folder, [&leftovers](const fs::directory_entry& entry) {
        if (IsAbandonedReplacement(entry.path())) leftovers.push_back(entry.path());
        return true;
    });
    std::error_code ec;
    for (const fs::path& path : leftovers) fs::remove(path, ec);
}
