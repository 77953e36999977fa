/*
 * Walks a folder tree depth-first using an explicit stack of pending folders. Each entry is looked
 * up without following links; a link is then looked up again through its target. The complete flag
 * goes false whenever something may have gone unseen. When the caller passes unreadable, the first
 * unreadable entry or folder ends the walk and is recorded there. Otherwise the walk passes such
 * entries over and continues.
 */
#include "gamedata/file_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/file_lookup.h"
#include "platform/replacement_cleanup.h"

namespace fs = std::filesystem;

bool WalkRegularFiles(const fs::path& root, const std::function<bool(const fs::directory_entry&)>& visit,
                      WalkFault* unreadable) {
    bool complete = true;
    // What the walk cannot see; false when it ends the walk.
    const auto cannot_read = [&](const fs::path& path, int error) {
        complete = false;
        if (unreadable) *unreadable = {path, error};
        return !unreadable;
    };
    struct stat status {};
    // The root is looked up through links, so a link to a folder given as root is walked.
    const Presence root_found = LookUp(root, status, true);
    if (root_found == Presence::Unknown) {
        cannot_read(root, errno);
        return false;
    }
    if (root_found == Presence::Missing || !S_ISDIR(status.st_mode)) return true;
    std::error_code ec;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(folder, ec);
        if (ec) {
            // A folder gone meanwhile held nothing more.
            if (ProvenAbsent(folder, ec.value())) {
                complete = false;
            } else if (!cannot_read(folder, ec.value())) {
                return false;
            }
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            // Names carrying the program's own mark are skipped before any look-up.
            if (HasReplacementMark(entry.path().filename().native())) continue;
            const Presence found = LookUp(entry.path(), status);
            if (found == Presence::Missing) {  // gone meanwhile
                complete = false;
                continue;
            }
            if (found == Presence::Unknown) {
                if (!cannot_read(entry.path(), errno)) return false;
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                pending.push_back(entry.path());
                continue;
            }
            // After this look-up, status holds the target's mode. A link to a folder then fails
            // S_ISREG below, so it is neither visited nor pushed.
            if (S_ISLNK(status.st_mode)) {
                const Presence target = LookUp(entry.path(), status, true);
                // A dangling link or a link loop leads to no file; any other error may hide one.
                if (target == Presence::Missing || (target == Presence::Unknown && errno == ELOOP)) {
                    complete = false;
                    continue;
                }
                if (target == Presence::Unknown) {
                    if (!cannot_read(entry.path(), errno)) return false;
                    continue;
                }
            }
            // When visit returns false, the walk stops and reports whatever completeness it had so
            // far.
            if (S_ISREG(status.st_mode) && !visit(entry)) return complete;
        }
        if (ec && !cannot_read(folder, ec.value())) return false;  // the folder could not be read to its end
    }
    return complete;
}
