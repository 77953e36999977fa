#include "gamedata/leftover_files.h"

#include "platform/file_replace.h"

namespace fs = std::filesystem;

void RemoveLeftoverTempFiles(const fs::path& config_path, const PcConfig& config) {
    std::error_code ec;
    if (!config_path.empty()) RemoveAbandonedReplacements(fs::absolute(config_path, ec).parent_path());
    if (!config.work_bins_dir.empty()) RemoveAbandonedReplacements(config.work_bins_dir);
    if (config.userdata_dir.empty()) return;
    const fs::path user = config.userdata_dir;
    RemoveAbandonedReplacements(user / "doc", true);
    // After doc: a folder an import made for doc itself may be emptied there first.
    RemoveAbandonedReplacements(user);
}
