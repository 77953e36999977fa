#include "settings/default_paths.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_base.h"
#include "settings/config.h"
#include "settings/settings_text.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kModulePathCapacity = 32768;
constexpr const char* kConfigFileName = "tvn_pc.ini";
constexpr const char* kPackageFileName = "TVN 14.0.1.apk";
constexpr std::array<const char*, 3> kPackageNameHints = {"tvn", "vx_row", "torvane"};

// Every file-system test here treats an error as absence.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A development build folder sits directly below a source tree's top-level build file.
bool IsDevBuildDir(const fs::path& dir) { return Exists(dir / ".." / "CMakeLists.txt"); }

// The folder the portable layout hangs from.
fs::path PortableRoot(const fs::path& exe_dir) {
    return IsDevBuildDir(exe_dir) ? (exe_dir / "..").lexically_normal() : exe_dir;
}

std::string ReadOnlyFilesDefault(const fs::path& root) {
    const fs::path candidates[] = {
        root / "dar.iz.oruvo.re_ziv" / "files",
        root / "game_data" / "files",
        root / ".." / "dar.iz.oruvo.re_ziv" / "files",
    };
    for (const fs::path& candidate : candidates) {
        if (IsDirectory(candidate / ".depot")) return candidate.lexically_normal().string();
    }
    return candidates[0].lexically_normal().string();
}

// The folder that holds the game package folder: two levels above the data folder. A
// trailing separator does not count as a level. Empty when the path has no such level.
fs::path PackageParent(const std::string& readonly_files_dir) {
    fs::path dir = fs::path(readonly_files_dir).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    return dir.parent_path().parent_path();
}

bool IsPackageFileName(const fs::path& entry) {
    return settings_text::ToLowerAscii(entry.extension().string()) == ".apk";
}

bool HasPackageNameHint(const fs::path& entry) {
    const std::string name = settings_text::ToLowerAscii(entry.filename().string());
    for (const char* hint : kPackageNameHints) {
        if (name.find(hint) != std::string::npos) return true;
    }
    return false;
}

// Scans the folders in order for a regular ".apk" file: the first whose name carries a
// hint of the game wins; otherwise the first ".apk" seen anywhere. An entry that cannot
// be examined (a broken link, an entry removed meanwhile) is passed over.
std::optional<fs::path> ScanForPackage(const std::vector<fs::path>& folders) {
    std::optional<fs::path> fallback;
    for (const fs::path& folder : folders) {
        if (!IsDirectory(folder)) continue;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || !IsPackageFileName(it->path())) continue;
            if (HasPackageNameHint(it->path())) return it->path();
            if (!fallback) fallback = it->path();
        }
    }
    return fallback;
}

std::string FindPackageFile(const fs::path& root, const std::string& readonly_files_dir) {
    std::vector<fs::path> folders = {root, root / ".."};
    fs::path package_parent = PackageParent(readonly_files_dir);
    if (!package_parent.empty()) folders.push_back(package_parent);

    for (const fs::path& folder : folders) {
        fs::path exact = folder / kPackageFileName;
        if (IsRegularFile(exact)) return exact.lexically_normal().string();
    }
    std::optional<fs::path> found = ScanForPackage(folders);
    return found ? found->lexically_normal().string() : std::string();
}

}  // namespace

fs::path GetExecutableDir() {
    std::vector<wchar_t> buffer(kModulePathCapacity, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kModulePathCapacity);
    // A result that fills the buffer may have been cut short.
    if (length == 0 || length >= kModulePathCapacity - 1) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        return ec ? fs::path() : cwd;
    }
    fs::path exe(WideToUtf8Local(buffer.data()));
    return exe.parent_path().lexically_normal();
}

fs::path ResolveDefaultConfigPath() { return ResolveDefaultConfigPath(GetExecutableDir()); }

fs::path ResolveDefaultConfigPath(const fs::path& exe_dir) {
    fs::path beside = exe_dir / kConfigFileName;
    if (Exists(beside)) return beside;
    if (IsDevBuildDir(exe_dir)) return (exe_dir / ".." / kConfigFileName).lexically_normal();
    return beside;
}

void ApplyPortableDefaultPaths(PcConfig& config) { ApplyPortableDefaultPaths(config, GetExecutableDir()); }

void ApplyPortableDefaultPaths(PcConfig& config, const fs::path& exe_dir) {
    const fs::path root = PortableRoot(exe_dir);
    if (config.userdata_dir.empty()) config.userdata_dir = (root / "userdata").lexically_normal().string();
    if (config.work_bins_dir.empty()) {
        config.work_bins_dir = (root / "work_bins" / "lib" / "arm64-v8a").lexically_normal().string();
    }
    if (config.readonly_files_dir.empty()) config.readonly_files_dir = ReadOnlyFilesDefault(root);
    if (config.apk_path.empty()) config.apk_path = FindPackageFile(root, config.readonly_files_dir);
}
