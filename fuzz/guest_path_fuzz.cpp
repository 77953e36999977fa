// A guest path from outside through the layered file system: a write never resolves to a
// host path outside the user layer, and a guest (not host) path read never leaves the two
// layers, however it climbs, whatever links the layers hold.
//
// The layers hold links that point out of them, so that only the resolution's own checks
// keep writes inside. An input starting with "@U", "@D" or "@O" has that marker replaced
// by the user layer, the read-only layer or a folder outside both, so that host paths into
// each can be tried as well.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vfs/host_path.h"
#include "vfs/layered_vfs.h"

namespace {

namespace fs = std::filesystem;

struct Layers {
    fs::path base, outside, fallback_apk;
    LayeredVfs vfs;
    std::set<fs::path> initial_entries;  // everything in the user layer after set-up
};

void MakeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    tvn_fuzz::WriteWholeFile(path, "x", 1);
}

const Layers& SetUpLayers() {
    static Layers& s_layers = *[] {
        auto* layers = new Layers;
        layers->base = tvn_fuzz::ScratchDir();
        const fs::path readonly = layers->base / "ext/dar.iz.oruvo.re_ziv/files";
        const fs::path user = layers->base / "userdata";
        layers->outside = layers->base / "outside";
        layers->fallback_apk = layers->base / "ext/TVN 14.0.1.apk";
        MakeFile(readonly / ".depot/gui_assets/960x640/menu.png");
        MakeFile(readonly / "doc/save.dat");
        MakeFile(user / "cache/a.bin");
        MakeFile(layers->outside / "secret.txt");
        MakeFile(layers->fallback_apk);
        fs::create_directory_symlink(layers->outside, readonly / "out");
        fs::create_directory_symlink(layers->outside, user / "out");
        fs::create_directory_symlink("..", user / "up");
        fs::create_directory_symlink("/", user / "root");
        fs::create_symlink(layers->outside / "secret.txt", user / "secret_link");
        std::string message;
        if (!layers->vfs.Initialize(readonly, user, message)) tvn_fuzz::Fail("layers not set up: " + message);
        for (const auto& entry : fs::recursive_directory_iterator(user)) layers->initial_entries.insert(entry.path());
        return layers;
    }();
    return s_layers;
}

// Removes the folders that resolving a write created, so that every input meets the same
// layers (and the scratch folder stays small).
void RemoveCreatedEntries(const Layers& layers) {
    std::vector<fs::path> created;
    for (auto it = fs::recursive_directory_iterator(layers.vfs.userdata_root); it != fs::recursive_directory_iterator();
         ++it) {
        if (layers.initial_entries.contains(it->path())) continue;
        created.push_back(it->path());
        it.disable_recursion_pending();
    }
    std::error_code ec;
    for (const fs::path& path : created) fs::remove_all(path, ec);
}

std::string ExpandMarker(std::string_view input, const Layers& layers) {
    if (input.size() >= 2 && input[0] == '@') {
        const fs::path* root = input[1] == 'U'   ? &layers.vfs.userdata_root
                               : input[1] == 'D' ? &layers.vfs.readonly_root
                               : input[1] == 'O' ? &layers.outside
                                                 : nullptr;
        if (root) return root->native() + std::string(input.substr(2));
    }
    return std::string(input);
}

bool LexicallyInside(const std::string& path, const fs::path& root) {
    return CanonicalPathLiesInside(fs::path(path).lexically_normal().native(), root.native());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Layers& layers = SetUpLayers();
    const LayeredVfs& vfs = layers.vfs;
    const std::string path = ExpandMarker(std::string_view(reinterpret_cast<const char*>(data), size), layers);

    // A write path that cannot be resolved (a name too long, a loop of links) cannot be opened
    // either; one that resolves must lie inside the user layer.
    const std::string write = vfs.ResolveWrite(path);
    fs::path resolved;
    if (!write.empty() && WeaklyCanonicalPath(write, resolved) &&
        !CanonicalPathLiesInside(resolved.native(), vfs.userdata_root.native())) {
        tvn_fuzz::Fail("a write resolved outside the user layer: " + write);
    }
    RemoveCreatedEntries(layers);
    const std::string read = vfs.ResolveRead(path);
    if (!vfs.IsVirtualPath(path)) return 0;  // a host path is read as given
    auto in_layers = [&](const std::string& host) {
        return LexicallyInside(host, vfs.userdata_root) || LexicallyInside(host, vfs.readonly_root);
    };
    if (!read.empty() && !in_layers(read) && read != layers.fallback_apk.native()) {
        tvn_fuzz::Fail("a guest path read resolved outside the layers: " + read);
    }
    for (const std::string& dir : vfs.ResolveReadDirs(path)) {
        if (!in_layers(dir)) tvn_fuzz::Fail("a guest folder resolved outside the layers: " + dir);
    }
    return 0;
}
