#include "gamedata/apk_extract.h"

#include <cstdio>
#include <set>
#include <vector>

#include "gamedata/game_data_status.h"
#include "gamedata/zip_reader.h"

namespace fs = std::filesystem;

namespace {

const ZipMessages kLibMessages{
    "Could not open APK file for reading.",
    "File is too small to be a valid APK/ZIP archive.",
    "Invalid APK: ZIP Central Directory header not found.",
    "Invalid APK: Central Directory extends past EOF.",
    "Failed reading ZIP Central Directory.",
};

const ZipMessages kResMessages{
    "Could not open APK for res/ extraction.",
    "Invalid APK size.",
    "Invalid APK: ZIP EOCD not found.",
    "Invalid APK: Central Directory out of bounds.",
    "Failed reading APK Central Directory.",
};

// The resource archive is read in memory or in place from the APK; a short one has no end record.
const ZipMessages kInnerMessages{
    "Could not open APK for res/ extraction.",
    "Inner resource ZIP missing End of Central Directory.",
    "Inner resource ZIP missing End of Central Directory.",
    "Inner resource ZIP Central Directory out of bounds.",
    "Inner resource ZIP Central Directory out of bounds.",
};

constexpr const char* kWantedLibs[] = {"lib/arm64-v8a/libTorvane.so", "lib/arm64-v8a/libc++_shared.so",
                                       "lib/arm64-v8a/libfmodex.so", "lib/arm64-v8a/libPellin.so"};
constexpr const char* kRequiredLibs[] = {"libTorvane.so", "libc++_shared.so", "libfmodex.so"};
constexpr char kTempSuffix[] = ".tmp";
constexpr char kResMarker[] = "apk/res/asset_list_base.txt";
constexpr uint64_t kMinResArchive = 1000000;

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsWantedLib(const std::string& name) {
    for (const char* wanted : kWantedLibs) {
        if (name == wanted) return true;
    }
    return false;
}

// The message for a library entry that could not be had.
std::string LibEntryFailure(ZipEntryError error, const ZipEntry& entry) {
    switch (error) {
        case ZipEntryError::LocalHeader: return "Corrupt ZIP local file header for " + entry.name;
        case ZipEntryError::PayloadBounds: return "Corrupt ZIP payload bounds for " + entry.name;
        case ZipEntryError::ReadFailed: return "Failed reading compressed bytes for " + entry.name;
        case ZipEntryError::Corrupt: return "zlib inflate failed for " + entry.name;
        case ZipEntryError::UnsupportedMethod:
            return "Unsupported ZIP compression method (" + std::to_string(entry.method) + ") for " + entry.name;
        case ZipEntryError::None: break;
    }
    return {};
}

std::string ResEntryFailure(ZipEntryError error, const ZipEntry& entry) {
    switch (error) {
        case ZipEntryError::LocalHeader: return "Corrupt ZIP header for " + entry.name;
        case ZipEntryError::PayloadBounds: return "Corrupt ZIP bounds for " + entry.name;
        case ZipEntryError::ReadFailed: return "Failed reading " + entry.name + " from APK.";
        case ZipEntryError::Corrupt: return "Failed inflating " + entry.name;
        case ZipEntryError::UnsupportedMethod: return "Unsupported ZIP compression method for " + entry.name;
        case ZipEntryError::None: break;
    }
    return {};
}

// Writes a library under its temporary name; empty on success, else the message.
std::string WriteLibTemp(const fs::path& final_path, const std::vector<uint8_t>& data) {
    fs::path temp = final_path;
    temp += kTempSuffix;
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return "Could not write " + final_path.string();
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? std::string() : "Disk write error while extracting " + final_path.filename().string();
}

void RemoveTemps(const fs::path& out_dir, const std::set<std::string>& names) {
    for (const std::string& name : names) {
        std::error_code ec;
        fs::remove(out_dir / (name + kTempSuffix), ec);
    }
}

std::string VerdictMessage(const fs::path& lib, size_t count) {
    const std::string digest = ComputeFileSha256Hex(lib);
    const std::string n = std::to_string(count);
    const std::string head = digest.substr(0, 12);
    if (IsStockDigest(digest)) return "Extracted " + n + " ARM64 libraries. Verified TVN v14.0.1 SHA-256 (" + head + "...).";
    if (IsCompatibleTvn_14_0_1So(lib)) {
        return "Extracted " + n + " ARM64 libraries. Detected compatible patched TVN v14.0.1 build (" + head + "...).";
    }
    return "Extracted " + n + " ARM64 libraries, but libTorvane.so SHA-256 (" + head + "...) does not match tested v14.0.1.";
}

// The resource archive: "res/xR.zip" by name, else the largest big enough archive in res/.
const ZipEntry* ChooseResArchive(const std::vector<ZipEntry>& entries) {
    const ZipEntry* chosen = nullptr;
    for (const ZipEntry& e : entries) {
        if (e.name == "res/xR.zip") return &e;
        const bool candidate = e.name.rfind("res/", 0) == 0 && e.name.size() >= 9 &&
                               e.name.compare(e.name.size() - 4, 4, ".zip") == 0 &&
                               e.uncompressed_size >= kMinResArchive;
        if (candidate && (!chosen || e.uncompressed_size > chosen->uncompressed_size)) chosen = &e;
    }
    return chosen;
}

// Every file entry of the resource archive under out_dir/res, the completion marker last.
bool ExtractResourceArchive(const ZipArchive& archive, const fs::path& out_dir, uint64_t& count, uint64_t& skipped,
                            std::string& message) {
    ZipExtractRules rules;
    rules.map_name = [](std::string& name) {
        if (name.rfind("res/", 0) != 0) name.insert(0, "res/");
        return true;
    };
    rules.write_last = "res/asset_list_base.txt";
    ZipExtractResult result;
    ExtractZipEntries(archive, out_dir, rules, result);
    count = result.written;
    skipped = result.skipped;
    if (count == 0) {
        message = "Inner resource ZIP contained no extractable files.";
        return false;
    }
    return true;
}

}  // namespace

bool ExtractArm64LibsFromApk(const fs::path& apk_path, const fs::path& out_dir, std::string& message) {
    if (!IsRegularFile(apk_path)) {
        message = "APK file not found: " + apk_path.string();
        return false;
    }
    ZipArchive apk;
    if (!apk.OpenFile(apk_path, kLibMessages, message)) return false;
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec || !fs::is_directory(out_dir, ec)) {
        message = "Failed creating output directory: " + out_dir.string();
        return false;
    }
    // Each library goes to a temporary name; the old ones are replaced only once all succeeded.
    std::set<std::string> extracted;
    for (const ZipEntry& entry : apk.entries()) {
        if (!IsWantedLib(entry.name)) continue;
        const std::string file_name = fs::path(entry.name).filename().string();
        std::vector<uint8_t> data;
        ZipEntryError error = apk.ReadEntry(entry, data);
        std::string failure = error == ZipEntryError::None ? WriteLibTemp(out_dir / file_name, data)
                                                            : LibEntryFailure(error, entry);
        if (error == ZipEntryError::None) extracted.insert(file_name);
        if (!failure.empty()) {
            RemoveTemps(out_dir, extracted);
            message = failure;
            return false;
        }
    }
    for (const char* required : kRequiredLibs) {
        if (!extracted.count(required)) {
            RemoveTemps(out_dir, extracted);
            message = "APK is missing required ARM64 libraries (lib/arm64-v8a/libTorvane.so, libc++_shared.so, "
                      "libfmodex.so).";
            return false;
        }
    }
    for (const std::string& name : extracted) {
        fs::path temp = out_dir / (name + kTempSuffix);
        fs::rename(temp, out_dir / name, ec);
        if (ec) {
            RemoveTemps(out_dir, extracted);
            message = "Could not write " + (out_dir / name).string();
            return false;
        }
    }
    message = VerdictMessage(out_dir / "libTorvane.so", extracted.size());
    return true;
}

bool EnsureApkResExtracted(const fs::path& apk_path, const fs::path& data_dir, const fs::path& user_dir,
                           std::string& message) {
    if (IsRegularFile(data_dir / kResMarker)) {
        message = "APK res/ already present in game data folder.";
        return true;
    }
    if (!user_dir.empty() && IsRegularFile(user_dir / kResMarker)) {
        message = "APK res/ already unpacked in userdata/apk/res.";
        return true;
    }
    if (apk_path.empty() || !IsRegularFile(apk_path)) {
        message = "Missing files/apk/res/ and no APK found to extract res/xR.zip.";
        return false;
    }
    if (user_dir.empty()) {
        message = "No writable userdata_dir available for APK res/ extraction.";
        return false;
    }
    ZipArchive apk;
    if (!apk.OpenFile(apk_path, kResMessages, message)) return false;
    const ZipEntry* chosen = ChooseResArchive(apk.entries());
    if (!chosen) {
        message = "No embedded resource zip (res/xR.zip) found in APK.";
        return false;
    }
    // A stored resource archive is read in place, entry by entry; a deflated one is inflated
    // into memory first. Its own entries carry the CRC-32s that are checked.
    uint64_t count = 0;
    uint64_t skipped = 0;
    std::vector<uint8_t> inner;
    ZipArchive inner_archive;
    uint64_t data_offset = 0;
    ZipEntryError error = chosen->method == 0 && chosen->compressed_size == chosen->uncompressed_size
                              ? apk.LocateEntry(*chosen, data_offset)
                              : apk.ReadEntry(*chosen, inner);
    if (error != ZipEntryError::None) {
        message = ResEntryFailure(error, *chosen);
        return false;
    }
    const bool opened = inner.empty() && chosen->uncompressed_size > 0
                            ? inner_archive.OpenFileRange(apk_path, data_offset, chosen->compressed_size,
                                                          kInnerMessages, message)
                            : inner_archive.OpenBuffer(inner.data(), inner.size(), kInnerMessages, message);
    if (!opened || !ExtractResourceArchive(inner_archive, user_dir / "apk", count, skipped, message)) return false;
    message = "Unpacked " + std::to_string(count) + " APK resource files from " + chosen->name +
              " into userdata/apk/res" + (skipped ? " (" + std::to_string(skipped) + " entries skipped)" : "") + ".";
    return true;
}

bool ExtractZipBufferToDir(const uint8_t* data, size_t size, const fs::path& out_dir, uint64_t& count,
                           uint64_t& skipped, std::string& message) {
    count = 0;
    skipped = 0;
    ZipArchive archive;
    return archive.OpenBuffer(data, size, kInnerMessages, message) &&
           ExtractResourceArchive(archive, out_dir, count, skipped, message);
}
