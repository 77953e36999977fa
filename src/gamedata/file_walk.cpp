#include "gamedata/file_walk.h"

#include <vector>

#include "platform/replacement_cleanup.h"

namespace fs = std::filesystem;

bool WalkRegularFiles(const fs::path& root, const std::function<bool(const fs::directory_entry&)>& visit) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return true;
    bool complete = true;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(folder, ec);
        if (ec) {
            complete = false;
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            if (HasReplacementMark(entry.path().filename().native())) continue;
            fs::file_status link = entry.symlink_status(ec);
            if (ec) {
                complete = false;
                continue;
            }
            if (fs::is_directory(link)) {
                pending.push_back(entry.path());
                continue;
            }
            fs::file_status target = fs::is_symlink(link) ? entry.status(ec) : link;
            if (ec) {  // a dangling link or a link loop
                complete = false;
                continue;
            }
            if (fs::is_regular_file(target) && !visit(entry)) return complete;
        }
        if (ec) complete = false;  // the folder could not be read to its end
    }
    return complete;
}
