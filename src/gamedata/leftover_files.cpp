#include "gamedata/leftover_files.h"

#include <iterator>

#include "platform/file_replace.h"
#include "platform/name_room.h"

namespace fs = std::filesystem;

std::vector<std::string> RemoveLeftoverTempFiles(const fs::path& config_path, const PcConfig& config) {
    std::vector<std::string> said;
    const auto clear = [&said](const fs::path& folder, bool with_subfolders = false) {
        CleanUpReport report = RemoveAbandonedReplacements(folder, with_subfolders);
        said.insert(said.end(), std::make_move_iterator(report.lines.begin()), std::make_move_iterator(report.lines.end()));
    };
    std::error_code ec;
    if (!config_path.empty()) clear(fs::absolute(config_path, ec).parent_path());
    if (!config.work_bins_dir.empty()) clear(config.work_bins_dir);
    if (config.userdata_dir.empty()) return said;
    const fs::path user = fs::absolute(config.userdata_dir, ec);
    // A first import killed while it made the user data folder's missing parents left its
    // lock, and the marks of the folders it made, where the folder stops.
    if (!fs::is_directory(user, ec)) clear(NearestExistingFolder(user));
    clear(user / "doc", true);
    // After doc: a folder an import made for doc itself may be emptied there first.
    clear(user);
    return said;
}
