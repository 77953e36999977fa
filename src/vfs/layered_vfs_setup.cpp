// Start-up of the guest file system: the two roots, the user layer's folders, the
// synthetic kernel files and the one-time copy of the saves folder.
#include <cstdio>
#include <exception>
#include <string_view>
#include <system_error>

#include "platform/win_base.h"
#include "vfs/host_path.h"
#include "vfs/layered_vfs.h"

namespace {

namespace fs = std::filesystem;

// Text served as the guest's cpuinfo; Initialize rewrites it under _proc at every start.
constexpr std::string_view kCpuInfo =
    "Processor\t: AArch64 Processor rev 0 (aarch64)\n"
    "processor\t: 0\n"
    "Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32\n"
    "Hardware\t: Qualcomm Technologies, Inc SM8550\n";

// Text served as the guest's meminfo, written next to cpuinfo in the same way.
constexpr std::string_view kMemInfo =
    "MemTotal:        8388608 kB\n"
    "MemFree:         6291456 kB\n"
    "MemAvailable:    7340032 kB\n";

// Puts the resolved form of folder in out. An empty folder fails without calling
// WeaklyCanonicalPath, and either failure names the folder in message.
bool CanonicalRoot(const fs::path& folder, const char* what, fs::path& out, std::string& message) {
    if (!folder.empty() && WeaklyCanonicalPath(folder, out)) return true;
    message = std::string("cannot resolve the ") + what + " \"" + folder.string() + "\"";
    return false;
}

bool CreateFolder(const fs::path& folder, std::string& message) {
    std::error_code ec;
    // A folder that already exists is no error, so repeated starts pass through here.
    fs::create_directories(folder, ec);
    if (!ec) return true;
    message = "cannot create folder \"" + folder.string() + "\": " + ec.message();
    return false;
}

bool QueryExists(const fs::path& path, bool want_folder, bool& exists, std::string& message) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // A path that is simply absent sets ec but reports not_found. That counts as a successful
    // query with exists false; only other errors fail.
    if (ec && status.type() != fs::file_type::not_found) {
        message = "cannot query \"" + path.string() + "\": " + ec.message();
        return false;
    }
    // With want_folder, a plain file at the path counts as absent.
    exists = want_folder ? fs::is_directory(status) : fs::exists(status);
    return true;
}

// Rewritten at every start; a file that cannot be written stays missing or short.
void WriteSyntheticFile(const fs::path& path, std::string_view contents) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return;
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
}

// Copies the read-only saves while the user layer has none, so the user's own saves are
// never overwritten.
bool CopyDocOnce(const fs::path& readonly_doc, const fs::path& userdata_doc, std::string& message) {
    bool source_exists = false;
    bool target_exists = false;
    if (!QueryExists(readonly_doc, true, source_exists, message) ||
        !QueryExists(userdata_doc, false, target_exists, message)) {
        return false;
    }
    // There is nothing to seed, or the user layer already has something named doc, file or folder,
    // so it is left alone.
    if (!source_exists || target_exists) return true;
    std::error_code ec;
    fs::copy(readonly_doc, userdata_doc, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    // A copy error only warns, and start-up goes on with whatever part was copied.
    if (ec) fprintf(stderr, "[VFS] Warning seeding doc/: %s\n", ec.message().c_str());
    return true;
}

}  // namespace

// Returns false with message set at the first step that fails. readonly_root, userdata_root and
// proc_dir are members set along the way.
bool LayeredVfs::Initialize(const fs::path& readonly_folder, const fs::path& userdata_folder, std::string& message) {
    try {
        if (!CanonicalRoot(readonly_folder, "read-only data folder", readonly_root, message) ||
            !CanonicalRoot(userdata_folder, "user data folder", userdata_root, message) ||
            !CreateFolder(userdata_root, message) || !CreateFolder(userdata_root / "cache", message)) {
            return false;
        }
        proc_dir = userdata_root / "_proc";
        if (!CreateFolder(proc_dir, message)) return false;
        WriteSyntheticFile(proc_dir / "cpuinfo", kCpuInfo);
        WriteSyntheticFile(proc_dir / "meminfo", kMemInfo);
        // The seed must run before doc is created in the user layer. Creating it first would make
        // CopyDocOnce see a target and skip the copy on every start.
        return CopyDocOnce(readonly_root / "doc", userdata_root / "doc", message) &&
               CreateFolder(userdata_root / "doc", message);
    } catch (const std::exception& e) {
        // Any std::exception from the filesystem or string work in these steps becomes a false
        // return instead of leaving Initialize.
        message = std::string("cannot prepare the user data folder: ") + e.what();
        return false;
    }
}
