#pragma once
// What a folder holds, for the file-replacement tests: every entry below it by relative name.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace file_tree {

// Every entry below folder (links not followed): "folder", "link", or "file " and its bytes.
inline std::map<std::string, std::string> Tree(const std::filesystem::path& folder) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        tree[name] = it->is_symlink()     ? "link"
                     : it->is_directory() ? "folder"
                                          : "file " + tvn_test::ReadFileText(it->path());
    }
    return tree;
}

// The names in a tree that carry the mark of the program's own writes.
inline std::vector<std::string> MarkedNames(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> marked;
    for (const auto& [name, what] : tree) {
        if (name.find("/.") != std::string::npos || name[0] == '.') {
            if (name.find(".tvn-") != std::string::npos) marked.push_back(name);
        }
    }
    return marked;
}

}  // namespace file_tree
