// Resolution of guest paths onto the two layers. These run on every guest file call, so
// they work on byte strings with few allocations and one host status query per layer.
#include "vfs/layered_vfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "vfs/host_path.h"

namespace {

constexpr std::string_view kCacheRoot = "/storage/tvn_cache";
constexpr std::string_view kCacheRootSlash = "/storage/tvn_cache/";
constexpr std::string_view kStorageRoot = "/storage/tvn";
constexpr std::string_view kStorageRootSlash = "/storage/tvn/";
constexpr std::string_view kGuestApk = "/storage/tvn/base.apk";
constexpr std::string_view kApkFallbackName = "TVN 14.0.1.apk";

// The package's "files" forms come before the package folder forms, so that
// ".../dar.iz.oruvo.re_ziv/files/a" yields "a" and not "files/a".
constexpr std::array<std::string_view, 6> kPackagePrefixes = {
    "/sdcard/Android/data/dar.iz.oruvo.re_ziv/files/",
    "/storage/emulated/0/Android/data/dar.iz.oruvo.re_ziv/files/",
    "/data/data/dar.iz.oruvo.re_ziv/files/",
    "/data/user/0/dar.iz.oruvo.re_ziv/files/",
    "/data/data/dar.iz.oruvo.re_ziv/",
    "/data/user/0/dar.iz.oruvo.re_ziv/",
};

constexpr std::array<std::string_view, 2> kGuiAssetPrefixes = {".depot/gui_assets/", "apk/res/gui_assets/"};
constexpr std::array<std::string_view, 3> kGuiTiers = {"2048x1536", "960x640", "480x320"};

// A guest string ends at its first NUL, as it does for every host call made with it.
std::string_view UpToNul(std::string_view text) {
    size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Backslashes become "/" and every run of slashes one "/"; dot segments, case and a
// trailing slash stay.
std::string NormalizeSlashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

bool StripNormalized(std::string_view s, std::string& relative) {
    if (s == kCacheRoot || s.starts_with(kCacheRootSlash)) {
        relative = "cache/";
        if (s.size() > kCacheRootSlash.size()) relative.append(s.substr(kCacheRootSlash.size()));
        return true;
    }
    if (s.starts_with(kStorageRootSlash)) {
        relative = s.substr(kStorageRootSlash.size());
        return true;
    }
    if (s == kStorageRoot) {
        relative.clear();
        return true;
    }
    for (std::string_view prefix : kPackagePrefixes) {
        if (s.starts_with(prefix)) {
            relative = s.substr(prefix.size());
            return true;
        }
    }
    if (s.empty() || s.front() == '/') return false;
    if (s.size() >= 2 && s[1] == ':') return false;  // a drive-letter path such as C:/x
    relative = s;
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// root + "/" + a folded relative path; the root itself for an empty one.
std::string JoinUnder(const std::filesystem::path& root, std::string_view relative) {
    const std::string& base = root.native();
    std::string out;
    out.reserve(base.size() + 1 + relative.size());
    out = base;
    if (!relative.empty()) {
        if (!out.ends_with('/')) out.push_back('/');
        out.append(relative);
    }
    return out;
}

// Folder creation failures are left to the caller's later open or create to report.
void CreateParentFolders(std::string_view text) {
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    size_t slash = text.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(text.substr(0, slash)), ec);
}

bool IsKnownTier(std::string_view tier) {
    for (std::string_view known : kGuiTiers) {
        if (tier == known) return true;
    }
    return false;
}

}  // namespace

void LayeredVfs::SetApkPath(const std::filesystem::path& path) { apk_path = path; }

bool LayeredVfs::StripToRelative(std::string_view guest_path, std::string& relative) const {
    return StripNormalized(NormalizeSlashes(UpToNul(guest_path)), relative);
}

bool LayeredVfs::IsVirtualPath(std::string_view guest_path) const {
    std::string relative;
    return StripToRelative(guest_path, relative);
}

bool LayeredVfs::IsHiddenHostPath(std::string_view guest_path) const {
    const std::string s = NormalizeSlashes(UpToNul(guest_path));
    if (!s.starts_with('/') || s == "/proc/cpuinfo" || s == "/proc/meminfo") return false;
    const std::filesystem::path normal = std::filesystem::path(s).lexically_normal();
    auto first = std::next(normal.begin());  // past the root
    return first != normal.end() && (*first == "proc" || *first == "sys");
}

std::string LayeredVfs::ResolveRead(std::string_view guest_path) const {
    guest_path = UpToNul(guest_path);
    std::string s = NormalizeSlashes(guest_path);
    if (s == "/proc/cpuinfo") return JoinUnder(proc_dir, "cpuinfo");
    if (s == "/proc/meminfo") return JoinUnder(proc_dir, "meminfo");
    if (IsHiddenHostPath(s)) return {};
    if (s == kGuestApk) {
        if (!apk_path.empty() && Exists(apk_path.native())) return apk_path.native();
        if (!readonly_root.empty()) {
            std::string fallback = JoinUnder(readonly_root.parent_path().parent_path(), kApkFallbackName);
            if (Exists(fallback)) return fallback;
        }
    }
    std::string relative;
    if (!StripNormalized(s, relative)) return std::string(guest_path);
    std::string folded;
    if (!FoldRelativePath(relative, folded)) return {};
    std::string found = FindInLayers(folded);
    if (found.empty()) found = FindInOtherTiers(folded);
    if (found.empty()) found = JoinUnder(userdata_root, folded);
    return found;
}

std::vector<std::string> LayeredVfs::ResolveReadDirs(std::string_view guest_path) const {
    guest_path = UpToNul(guest_path);
    std::vector<std::string> dirs;
    std::string relative;
    if (IsHiddenHostPath(guest_path)) return dirs;
    if (!StripNormalized(NormalizeSlashes(guest_path), relative)) {
        std::string host(guest_path);
        if (IsDirectory(host)) dirs.emplace_back(std::move(host));
        return dirs;
    }
    std::string folded;
    if (!FoldRelativePath(relative, folded)) return dirs;
    std::string user = JoinUnder(userdata_root, folded);
    if (IsDirectory(user)) dirs.emplace_back(std::move(user));
    std::string readonly = JoinUnder(readonly_root, folded);
    if (IsDirectory(readonly) && (dirs.empty() || dirs.front() != readonly)) dirs.emplace_back(std::move(readonly));
    return dirs;
}

std::string LayeredVfs::ResolveWrite(std::string_view guest_path) const {
    guest_path = UpToNul(guest_path);
    if (guest_path.empty()) return {};
    std::string relative;
    if (!StripNormalized(NormalizeSlashes(guest_path), relative)) return ResolveHostWrite(guest_path);
    std::string folded;
    if (!FoldRelativePath(relative, folded)) return {};
    return AcceptUserWrite(JoinUnder(userdata_root, folded));
}

std::string LayeredVfs::FindInLayers(const std::string& relative) const {
    std::string user = JoinUnder(userdata_root, relative);
    if (Exists(user)) return user;
    std::string readonly = JoinUnder(readonly_root, relative);
    if (Exists(readonly)) return readonly;
    return {};
}

// A GUI asset of a tier the data lacks: the preferred tier, then the fixed tiers from the
// largest down, each in both layers.
std::string LayeredVfs::FindInOtherTiers(const std::string& relative) const {
    std::string_view r = relative;
    std::string_view prefix;
    for (std::string_view candidate : kGuiAssetPrefixes) {
        if (r.size() > candidate.size() && r.starts_with(candidate)) prefix = candidate;
    }
    if (prefix.empty()) return {};
    size_t slash = r.find('/', prefix.size());
    if (slash == std::string_view::npos || slash + 1 == r.size()) return {};
    std::string_view tier = r.substr(prefix.size(), slash - prefix.size());
    std::string_view rest = r.substr(slash + 1);
    if (!IsKnownTier(tier)) return {};
    const std::array<std::string_view, 4> candidates = {gui_tier, kGuiTiers[0], kGuiTiers[1], kGuiTiers[2]};
    std::string alternative;
    for (std::string_view candidate : candidates) {
        if (candidate.empty() || candidate == tier) continue;
        alternative.assign(prefix).append(candidate).append("/").append(rest);
        std::string found = FindInLayers(alternative);
        if (!found.empty()) return found;
    }
    return {};
}

// A host path is written in place inside the user layer, moved to the same place in the
// user layer when it names the read-only layer, and refused anywhere else. A path with ".."
// is folded first: the check folds a ".." that follows a folder not made yet, but the host
// would walk it once the parent folders exist, and through any link it then meets.
std::string LayeredVfs::ResolveHostWrite(std::string_view host_path) const {
    std::filesystem::path path(host_path);
    if (std::find(path.begin(), path.end(), "..") != path.end()) path = path.lexically_normal();
    std::filesystem::path canonical;
    if (!WeaklyCanonicalPath(path, canonical)) return {};
    if (CanonicalPathLiesInside(canonical.native(), userdata_root.native())) {
        CreateParentFolders(path.native());
        return path.native();
    }
    if (!CanonicalPathLiesInside(canonical.native(), readonly_root.native())) return {};
    std::filesystem::path relative = canonical.lexically_relative(readonly_root);
    if (relative.empty()) return {};
    return AcceptUserWrite((userdata_root / relative).lexically_normal().native());
}

// The final check of every write: the candidate, with the symbolic links of its existing
// part resolved, must lie inside the user layer, compared byte for byte.
std::string LayeredVfs::AcceptUserWrite(std::string candidate) const {
    std::filesystem::path canonical;
    if (!WeaklyCanonicalPath(std::filesystem::path(candidate), canonical) ||
        !CanonicalPathLiesInside(canonical.native(), userdata_root.native())) {
        return {};
    }
    CreateParentFolders(candidate);
    return candidate;
}
