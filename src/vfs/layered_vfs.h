#pragma once
// The guest's Android storage paths mapped onto two host layers: the read-only game data
// folder and the user data folder, which receives everything the game writes. Reads look
// in the user layer first; writes always land in the user layer.
//
// The owner creates the object empty, calls Initialize once, sets quality and gui_tier
// and calls SetApkPath, all before guest code runs; afterwards the object is only read,
// so it needs no lock. Nothing is cached: every call asks the host file system afresh.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class LayeredVfs {
public:
    // Sets both roots (weakly canonical), creates the user layer with "cache", "_proc"
    // and "doc", writes the synthetic "cpuinfo" and "meminfo" and fills "doc" once from the
    // read-only layer when the user layer has none. False with a message when a folder
    // cannot be made or queried; a failed copy of "doc" is only warned about.
    bool Initialize(const std::filesystem::path& readonly_folder, const std::filesystem::path& userdata_folder,
                    std::string& message);
    void SetApkPath(const std::filesystem::path& path);

    // Guest paths are byte strings; a NUL ends one, as it would for the host.
    // True for a guest path (an Android storage prefix, or relative), with `relative` the
    // path below a layer root, not yet folded. False for a host path; `relative` untouched.
    bool StripToRelative(std::string_view guest_path, std::string& relative) const;
    bool IsVirtualPath(std::string_view guest_path) const;

    // True for a host path into "/proc" or "/sys" other than the synthetic files: the host's
    // own process and machine files are not the guest's, which finds nothing there.
    bool IsHiddenHostPath(std::string_view guest_path) const;

    // Resolved host paths are plain byte strings, ready for the host's file calls.
    // Host path to open, stat or test for reading. A guest path found in no layer gives
    // the user layer's path, where nothing exists; a host path comes back as passed. Empty
    // when the input is empty, a guest path climbs out of its layer with "..", or the path
    // is hidden (IsHiddenHostPath).
    std::string ResolveRead(std::string_view guest_path) const;
    // The existing folders whose entries make up the guest folder, user layer first (at
    // most two); may be empty.
    std::vector<std::string> ResolveReadDirs(std::string_view guest_path) const;
    // Host path to create, change or remove, always inside the user layer, with its
    // parent folders created. Empty means refused.
    std::string ResolveWrite(std::string_view guest_path) const;

    std::filesystem::path readonly_root;
    std::filesystem::path userdata_root;
    std::filesystem::path proc_dir;
    std::filesystem::path apk_path;
    // Folder name of the preferred GUI asset tier; empty when none was detected.
    std::string gui_tier;
    // The run's QualityPreset value; nothing here reads it.
    int32_t quality = 3;

private:
    std::string FindInLayers(const std::string& relative) const;
    std::string FindInOtherTiers(const std::string& relative) const;
    std::string ResolveHostWrite(std::string_view host_path) const;
    std::string AcceptUserWrite(std::string candidate) const;
};
