#include "gamedata/apk_extract.h"

#include <algorithm>
#include <vector>

#include "gamedata/game_data_status.h"
#include "gamedata/zip_reader.h"
#include "platform/file_replace.h"
#include "platform/name_room.h"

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
constexpr char kResMarker[] = "apk/res/asset_list_base.txt";
constexpr uint64_t kMinResArchive = 1000000;

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsWantedLib(std::string_view name) {
    for (const char* wanted : kWantedLibs) {
        if (name == wanted) return true;
    }
    return false;
}

// The message for a library entry that could not be had.
std::string LibEntryFailure(ZipEntryError error, const ZipEntry& entry) {
    const std::string name(entry.name);
    switch (error) {
        case ZipEntryError::LocalHeader: return "Corrupt ZIP local file header for " + name;
        case ZipEntryError::PayloadBounds: return "Corrupt ZIP payload bounds for " + name;
        case ZipEntryError::ReadFailed: return "Failed reading compressed bytes for " + name;
        case ZipEntryError::Corrupt: return "zlib inflate failed for " + name;
        case ZipEntryError::UnsupportedMethod:
            return "Unsupported ZIP compression method (" + std::to_string(entry.method) + ") for " + name;
        case ZipEntryError::None:
        case ZipEntryError::SinkFailed: break;
    }
    return {};
}

std::string ResEntryFailure(ZipEntryError error, const ZipEntry& entry) {
    const std::string name(entry.name);
    switch (error) {
        case ZipEntryError::LocalHeader: return "Corrupt ZIP header for " + name;
        case ZipEntryError::PayloadBounds: return "Corrupt ZIP bounds for " + name;
        case ZipEntryError::ReadFailed: return "Failed reading " + name + " from APK.";
        case ZipEntryError::Corrupt: return "Failed inflating " + name;
        case ZipEntryError::UnsupportedMethod: return "Unsupported ZIP compression method for " + name;
        case ZipEntryError::None:
        case ZipEntryError::SinkFailed: break;
    }
    return {};
}

// The library entries wanted, in directory order.
std::vector<const ZipEntry*> WantedLibs(const ZipArchive& apk) {
    std::vector<const ZipEntry*> wanted;
    for (const ZipEntry& entry : apk.entries()) {
        if (IsWantedLib(entry.name)) wanted.push_back(&entry);
    }
    return wanted;
}

// Streams one library into a new file beside its place; empty on success, else the message.
std::string WriteLib(const ZipArchive& apk, const ZipEntry& entry, const fs::path& target, FileReplacement& file) {
    if (!file.Open(target, Durability::WithSet)) {
        return "Could not write " + target.string() + " (" + file.reason() + ")";
    }
    const ZipEntryError error =
        apk.StreamEntry(entry, [&file](const uint8_t* data, size_t size) { return file.Write(data, size); });
    if (error == ZipEntryError::SinkFailed) {
        return "Disk write error while extracting " + target.filename().string() + " (" + file.reason() + ")";
    }
    return LibEntryFailure(error, entry);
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

// A resource unpack that stopped; the missing marker brings it back at the next start.
std::string UnpackFailed(const std::string& what) {
    return "Unpacking APK resources failed: " + what + ". It will be retried at the next start.";
}

// Every file entry of the resource archive under out_dir/res, the completion marker last:
// a failed write or a damaged entry leaves it missing. Entries passed over as damaged are
// named in damaged, a line for after the caller's own sentence (empty when there were none).
bool ExtractResourceArchive(const ZipArchive& archive, const fs::path& out_dir, uint64_t& count, uint64_t& skipped,
                            std::string& damaged, std::string& message) {
    ZipExtractRules rules;
    rules.map_name = [](std::string& name) {
        if (name.rfind("res/", 0) != 0) name.insert(0, "res/");
        return true;
    };
    rules.write_last = "res/asset_list_base.txt";
    ZipExtractResult result;
    const bool complete = ExtractZipEntries(archive, out_dir, rules, result);
    count = result.written;
    skipped = result.skipped;
    if (!result.damaged.empty()) {
        damaged = "Damaged entries passed over (the unpack is retried at the next start): " +
                  DescribeDamagedEntries(result);
    }
    if (!complete) {
        message = UnpackFailed(DescribeExtractFailure(result, out_dir));
        return false;
    }
    if (count == 0) {
        message = "Inner resource ZIP contained no extractable files." + (damaged.empty() ? "" : "\n" + damaged);
        return false;
    }
    return true;
}

// Opens the chosen resource archive: in place when the APK stores it, else inflated into a
// temporary file in folder, which scratch keeps until the unpack is done.
bool OpenResourceArchive(const ZipArchive& apk, const fs::path& apk_path, const ZipEntry& chosen,
                         const fs::path& folder, FileReplacement& scratch, ZipArchive& inner, std::string& message) {
    uint64_t data_offset = 0;
    ZipEntryError error = apk.LocateEntry(chosen, data_offset);
    if (error != ZipEntryError::None) {
        message = ResEntryFailure(error, chosen);
        return false;
    }
    if (chosen.method == 0 && chosen.compressed_size == chosen.uncompressed_size) {
        return inner.OpenFileRange(apk_path, data_offset, chosen.compressed_size, kInnerMessages, message);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    ZipExtractResult room;
    if (!EntriesFitIn(folder, {&chosen}, room)) {
        message = UnpackFailed(DescribeExtractFailure(room, folder));
        return false;
    }
    error = ZipEntryError::SinkFailed;
    if (scratch.Open(folder / "res_archive.zip", Durability::None)) {
        error = apk.StreamLocatedEntry(chosen, data_offset,
                                       [&scratch](const uint8_t* data, size_t size) { return scratch.Write(data, size); });
    }
    if (error == ZipEntryError::None && !scratch.Close()) error = ZipEntryError::SinkFailed;
    if (error == ZipEntryError::SinkFailed) {
        message = UnpackFailed("could not write " + scratch.target().string() + " (" + scratch.reason() + ")");
        return false;
    }
    if (error != ZipEntryError::None) {
        message = ResEntryFailure(error, chosen);
        return false;
    }
    return inner.OpenFile(scratch.temp_path(), kInnerMessages, message);
}

// Writes the wanted libraries of the APK into out_dir as one set, with the build's verdict as
// the message; false with the failure's.
bool ExtractLibsInto(const ZipArchive& apk, const fs::path& out_dir, std::string& message) {
    const std::vector<const ZipEntry*> wanted = WantedLibs(apk);
    // A damaged library (its data outside the APK among them) is named before its declared
    // size counts for anything, and a name the folder cannot take before anything is written.
    NameRoom names(out_dir);
    for (const ZipEntry* entry : wanted) {
        uint64_t data_offset = 0;
        if (const ZipEntryError error = apk.CheckEntry(*entry, data_offset); error != ZipEntryError::None) {
            message = LibEntryFailure(error, *entry);
            return false;
        }
        const std::string file_name = fs::path(entry->name).filename().string();
        if (const int error = names.Refusal(file_name)) {
            message = "Could not extract the libraries: " + DescribeRefusedName(file_name, error) + ".";
            return false;
        }
    }
    ZipExtractResult room;
    if (!EntriesFitIn(out_dir, wanted, room)) {
        message = "Could not extract the libraries: " + DescribeExtractFailure(room, out_dir) + ".";
        return false;
    }
    // Each library goes to a temporary file; the old set is replaced only once all succeeded,
    // and as one set. A name met twice: the later copy wins.
    std::vector<FileReplacement> files;
    std::vector<std::string> extracted;
    for (const ZipEntry* entry : wanted) {
        const std::string file_name = fs::path(entry->name).filename().string();
        FileReplacement file;
        const std::string failure = WriteLib(apk, *entry, out_dir / file_name, file);
        if (!failure.empty()) {
            message = failure;
            return false;
        }
        const auto same = std::find(extracted.begin(), extracted.end(), file_name);
        if (same != extracted.end()) {
            files[static_cast<size_t>(same - extracted.begin())] = std::move(file);
        } else {
            extracted.push_back(file_name);
            files.push_back(std::move(file));
        }
    }
    for (const char* required : kRequiredLibs) {
        if (std::find(extracted.begin(), extracted.end(), required) == extracted.end()) {
            message = "APK is missing required ARM64 libraries (lib/arm64-v8a/libTorvane.so, libc++_shared.so, "
                      "libfmodex.so).";
            return false;
        }
    }
    size_t failed = 0;
    bool restored = true;
    if (!CommitReplacementsTogether(files, failed, &restored)) {
        message = "Could not write " + files[failed].target().string() + " (" + files[failed].reason() + ")";
        if (!restored) message += "\nThe previous libraries are put back at the next start.";
        return false;
    }
    message = VerdictMessage(out_dir / "libTorvane.so", extracted.size());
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
    // A set an earlier extraction left there is settled first, so that it never takes this
    // one's libraries for its own.
    return RunInClearedFolders({{out_dir}}, "extraction", message,
                               [&] { return ExtractLibsInto(apk, out_dir, message); });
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
    // What an interrupted unpack left goes first.
    const fs::path out_dir = user_dir / "apk";
    RemoveAbandonedReplacements(out_dir, true);
    FileReplacement scratch;
    ZipArchive inner;
    uint64_t count = 0;
    uint64_t skipped = 0;
    std::string damaged;
    if (!OpenResourceArchive(apk, apk_path, *chosen, out_dir, scratch, inner, message) ||
        !ExtractResourceArchive(inner, out_dir, count, skipped, damaged, message)) {
        return false;
    }
    message = "Unpacked " + std::to_string(count) + " APK resource files from " + std::string(chosen->name) +
              " into userdata/apk/res" + (skipped ? " (" + std::to_string(skipped) + " entries skipped)" : "") + ".";
    // Not all of the resources arrived: no success, so the shell warns and the next start
    // tries again.
    if (!damaged.empty()) message += "\n" + damaged;
    return damaged.empty();
}

bool ExtractZipBufferToDir(const uint8_t* data, size_t size, const fs::path& out_dir, uint64_t& count,
                           uint64_t& skipped, std::string& message) {
    count = 0;
    skipped = 0;
    ZipArchive archive;
    std::string damaged;
    if (!archive.OpenBuffer(data, size, kInnerMessages, message) ||
        !ExtractResourceArchive(archive, out_dir, count, skipped, damaged, message)) {
        return false;
    }
    if (!damaged.empty()) message = damaged;
    return damaged.empty();
}
