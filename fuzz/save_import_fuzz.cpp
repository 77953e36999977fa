// A save archive from outside, imported over the saves of a user data folder as the launcher
// imports one: any bytes are imported or refused with a message; nothing is written outside
// the folder's "doc" and the one new backup folder beside it, and no link is made. A refused
// import leaves "doc" exactly as it was (no empty folder either), whatever stopped it, and no
// temporary name of the program's behind. Whenever "doc" changed, the backup holds the saves
// that were there before, byte for byte.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "gamedata/saves.h"
#include "platform/file_replace.h"

namespace {

namespace fs = std::filesystem;

// Every entry under a folder by its path relative to it: "file " and its bytes, "folder",
// "link to " and its target, or "other".
using Snapshot = std::map<std::string, std::string>;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Snapshot Take(const fs::path& root) {
    Snapshot snapshot;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink(ec)) {
            snapshot[name] = "link to " + fs::read_symlink(it->path(), ec).string();
        } else if (it->is_directory(ec)) {
            snapshot[name] = "folder";
        } else if (it->is_regular_file(ec)) {
            snapshot[name] = "file " + ReadFile(it->path());
        } else {
            snapshot[name] = "other";
        }
    }
    if (ec) tvn_fuzz::Fail("cannot list " + root.string() + ": " + ec.message());
    return snapshot;
}

// The entries below `folder` (a relative name), renamed relative to it.
Snapshot Below(const Snapshot& all, const std::string& folder) {
    Snapshot part;
    const std::string prefix = folder + "/";
    for (const auto& [name, what] : all) {
        if (name.rfind(prefix, 0) == 0) part[name.substr(prefix.size())] = what;
    }
    return part;
}

bool IsBackup(const std::string& name) { return name.rfind("user/doc_backup_", 0) == 0; }

// Whether a component of name is one of the program's marked temporary names or records.
bool Marked(const std::string& name) {
    for (const auto& part : fs::path(name)) {
        if (HasReplacementMark(part.native())) return true;
    }
    return false;
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    tvn_fuzz::WriteWholeFile(path, text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = tvn_fuzz::ScratchDir() / "import";
    fs::remove_all(root);
    WriteText(root / "user" / "doc" / "character.2.dat", "the save from before");
    WriteText(root / "user" / "doc" / "garage" / "car_1.dat", "a car from before");
    WriteText(root / "user" / "device_uid.txt", "beside the saves");
    WriteText(root / "outside" / "keep.txt", "outside the user data folder");
    fs::create_directories(root / "in");
    tvn_fuzz::WriteWholeFile(root / "in" / "saves.zip", data, size);
    const Snapshot before = Take(root);

    std::string message;
    const bool ok = ImportSaveFiles({root / "in" / "saves.zip"}, root / "user", message);
    if (message.empty()) tvn_fuzz::Fail("an import without a message");
    if (ok != (message.rfind("Imported ", 0) == 0)) tvn_fuzz::Fail("the message contradicts the outcome: " + message);

    const Snapshot after = Take(root);
    std::string backup;
    for (const auto& [name, what] : after) {
        if (what.rfind("link to ", 0) == 0) tvn_fuzz::Fail("a link was made: " + name);
        if (Marked(name)) tvn_fuzz::Fail("a temporary name was left behind: " + name);
        if (name == "user/doc" || name.rfind("user/doc/", 0) == 0) continue;
        if (IsBackup(name)) {
            if (name.find('/', 5) == std::string::npos) {
                if (!backup.empty()) tvn_fuzz::Fail("a second backup folder: " + name);
                backup = name;
            }
            continue;
        }
        auto it = before.find(name);
        if (it == before.end() || it->second != what) tvn_fuzz::Fail("written outside the saves: " + name);
    }
    for (const auto& [name, what] : before) {
        if (name.rfind("user/doc", 0) != 0 && !after.count(name)) tvn_fuzz::Fail("removed outside the saves: " + name);
    }
    const Snapshot doc_before = Below(before, "user/doc");
    if (!ok && Below(after, "user/doc") != doc_before) {
        tvn_fuzz::Fail("a refused import changed the saves: " + message);
    }
    if (Below(after, "user/doc") != doc_before && (backup.empty() || Below(after, backup) != doc_before)) {
        tvn_fuzz::Fail("the saves changed without a backup of the saves from before");
    }
    return 0;
}
