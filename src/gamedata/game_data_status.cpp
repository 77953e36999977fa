/*
 * Works out whether the game can start, and builds the one-line summary shown to the user.
 * CheckGameDataStatus first checks that the three required libraries exist in the work folder. It
 * then hashes libTorvane.so with the BCrypt SHA-256 provider and compares the digest with the
 * configured stock digest. When the digest differs, it reads the file's ELF64 PT_LOAD segments and
 * checks configured instruction words at given virtual addresses to recognise a compatible
 * modified build. It then looks for the .depot folder, counts save files under the user data "doc"
 * folder, and picks a summary from these results; NormalizeGameDataDir separately turns a folder
 * the user picked into the "files" folder to store.
 */
#include "gamedata/game_data_status.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "gamedata/file_walk.h"
#include "gamedata/little_endian.h"
#include "gamedata/supported_build.h"
#include "gamedata/zip_reader.h"
#include "platform/bcrypt.h"

namespace fs = std::filesystem;

namespace {

// All three must be regular files for libs_ok to hold; the check stops at the first one missing.
constexpr const char* kRequiredLibs[] = {"libTorvane.so", "libc++_shared.so", "libfmodex.so"};
// The read size for hashing (262144 bytes): a 600 KiB file is fed to the hash in three reads of
// 256, 256 and 88 KiB.
constexpr size_t kHashChunk = 256 * 1024;
// The separator placed between the parts of the ready summary.
constexpr char kMiddleDot[] = "\xC2\xB7";

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// A failed fopen gives an empty File, so callers test it before use; fclose runs only for a file
// that was opened.
File OpenRead(const fs::path& path) { return File(std::fopen(path.c_str(), "rb"), std::fclose); }

// A short read counts as failure, so callers never see a partly filled buffer. Offsets above
// INT64_MAX are refused before the cast to off_t.
bool ReadAt(FILE* f, uint64_t offset, void* out, size_t size) {
    return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, f) == size;
}


// One PT_LOAD program header: where the segment sits in memory, how many of its bytes come from
// the file, and where those bytes start in the file.
struct LoadSegment {
    uint64_t vaddr;
    uint64_t file_size;
    uint64_t file_offset;
};

// The PT_LOAD segments of an ELF64 file, or false when the headers are not sound.
bool ReadLoadSegments(FILE* f, std::vector<LoadSegment>& segments) {
    // The 64-byte ELF64 header: byte 4 being 2 marks a 64-bit file, and the program header table
    // offset, entry size and entry count sit at bytes 32, 54 and 56, read as little-endian.
    uint8_t header[64];
    if (!ReadAt(f, 0, header, sizeof(header))) return false;
    const uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
    if (!std::equal(std::begin(magic), std::end(magic), header) || header[4] != 2) return false;
    const uint64_t table = Le64(header + 32);
    const uint16_t entry_size = Le16(header + 54);
    const uint16_t count = Le16(header + 56);
    // The entry size must cover the 56 bytes read from each entry, and the count is limited to 1
    // through 64, so a damaged header cannot start a long run of reads.
    if (entry_size < 56 || count < 1 || count > 64) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t ph[56];
        // With i below 64 and entry_size at most 65535, the product fits easily; only the addition
        // to table can wrap, and this check refuses that case.
        if (table > UINT64_MAX - uint64_t{i} * entry_size || !ReadAt(f, table + uint64_t{i} * entry_size, ph, 56)) {
            return false;
        }
        // Type 1 is PT_LOAD; the fields are taken from entry bytes 16 (vaddr), 32 (file size) and
        // 8 (file offset). Entries of any other type are passed over.
        if (Le32(ph) == 1) segments.push_back({Le64(ph + 16), Le64(ph + 32), Le64(ph + 8)});
    }
    // True even when no PT_LOAD entry was found; the caller's probes then find no segment and
    // fail.
    return true;
}

// The cases are tried in order. For example, libraries present and a compatible patch but no
// .depot misses the first two cases and gives the warning with the "Also missing" sentence.
std::string Summary(const GameDataStatus& s) {
    if (s.libs_ok && (s.lib_is_stock || s.lib_is_compatible_patch) && s.depot_found) {
        return std::string("Ready to play (TVN v14.0.1") + (s.lib_is_compatible_patch ? " modded" : "") + " " +
               kMiddleDot + " " + DepotGpuFormatToString(s.profile.gpu_format) + " " + kMiddleDot + " UI " +
               DepotGuiTierToDirName(s.profile.gui_tier) + ")";
    }
    if (s.libs_ok && s.lib_is_stock) return "Libraries OK, but .depot folder was not found in Game Data path.";
    if (s.libs_ok) {
        // The first 12 hex digits are enough to tell digests apart in the message; when hashing
        // failed the digest is empty and so is this part.
        return "Warning: libTorvane.so SHA-256 differs from v14.0.1 (" + s.lib_sha256.substr(0, 12) + "...)." +
               (s.depot_found ? "" : " Also missing .depot game data folder.");
    }
    // From here on the libraries are not all present, so the message asks for the APK.
    if (s.depot_found) return "Missing ARM64 libraries: browse for Torvane APK and click Extract.";
    return "Setup required: select your Torvane APK to extract libraries and select dar.iz.oruvo.re_ziv data folder.";
}

// The error_code overload makes unreadable or missing paths give false rather than throw.
bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

// Because of the length check, a failed hash, which gives an empty digest, is never taken as the
// stock build.
bool IsStockDigest(const std::string& sha256_hex) {
    return sha256_hex.size() == 64 && sha256_hex == SupportedBuildConfig().stock_sha256;
}

// Reads the config's three folders, each on its own. Summary runs last because it reads every
// other field.
GameDataStatus CheckGameDataStatus(const PcConfig& config) {
    GameDataStatus status;
    const fs::path work = config.work_bins_dir;
    // Starts true so the loop has only to clear it.
    status.libs_ok = true;
    for (const char* lib : kRequiredLibs) {
        std::error_code ec;
        if (!fs::is_regular_file(work / lib, ec)) {
            status.libs_ok = false;
            break;
        }
    }
    if (status.libs_ok) {
        // Hashing runs only when all three libraries exist; otherwise lib_sha256 stays empty and
        // both build flags stay false.
        status.lib_sha256 = ComputeFileSha256Hex(work / "libTorvane.so");
        status.lib_is_stock = IsStockDigest(status.lib_sha256);
        // The ELF probe runs only when the digest is not the stock one, so a stock library always
        // has lib_is_compatible_patch false.
        if (!status.lib_is_stock) status.lib_is_compatible_patch = IsCompatibleTvn_14_0_1So(work / "libTorvane.so");
    }
    // An empty path is no folder chosen, not the current folder.
    status.depot_found =
        !config.readonly_files_dir.empty() && IsFolder(fs::path(config.readonly_files_dir) / ".depot");
    if (status.depot_found) status.profile = DetectDepotProfile(config.readonly_files_dir, config.userdata_dir);
    // Only the count is used; the byte total is required by CountFilesInDir's signature.
    uint64_t bytes = 0;
    bool complete = true;
    // With no doc folder, CountFilesInDir leaves the count at 0 and complete true, so has_saves is
    // false.
    CountFilesInDir(fs::path(config.userdata_dir) / "doc", status.save_file_count, bytes, &complete);
    // A count that could not see everything may have missed saves.
    status.has_saves = status.save_file_count != 0 || !complete;
    status.summary = Summary(status);
    return status;
}

// Opens the file, creates a SHA-256 hash object in a buffer of the size the provider reports,
// feeds the file through in chunks, then writes out the 32-byte digest as hex.
std::string ComputeFileSha256Hex(const fs::path& path) {
    File file = OpenRead(path);
    if (!file) return {};
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, L"SHA256", nullptr, 0) != BCRYPT_SUCCESS_STATUS) return {};
    uint8_t object_length_bytes[4] = {};
    uint32_t result_size = 0;
    if (BCryptGetProperty(provider, L"ObjectLength", object_length_bytes, 4, &result_size, 0) !=
        BCRYPT_SUCCESS_STATUS) {
        BCryptCloseAlgorithmProvider(provider, 0);
        return {};
    }
    // The hash object lives in this buffer, which is declared before the hash handle and so
    // outlives it until BCryptDestroyHash.
    std::vector<uint8_t> object(Le32(object_length_bytes));
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(provider, &hash, object.data(), static_cast<uint32_t>(object.size()), nullptr, 0, 0) !=
        BCRYPT_SUCCESS_STATUS) {
        BCryptCloseAlgorithmProvider(provider, 0);
        return {};
    }
    std::vector<uint8_t> chunk(kHashChunk);
    bool ok = true;
    // A read shorter than a chunk sets the end or error flag, which ends the loop; a failed
    // BCryptHashData ends it as well.
    while (ok && !std::ferror(file.get()) && !std::feof(file.get())) {
        size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got > 0) ok = BCryptHashData(hash, chunk.data(), static_cast<uint32_t>(got), 0) == BCRYPT_SUCCESS_STATUS;
    }
    // A read error part-way through would give the digest of a truncated file, so it spoils the
    // result.
    ok = ok && !std::ferror(file.get());
    uint8_t digest[32];
    // ok is placed last so that BCryptFinishHash runs even after an earlier failure, before the
    // handle is destroyed.
    ok = BCryptFinishHash(hash, digest, sizeof(digest), 0) == BCRYPT_SUCCESS_STATUS && ok;
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(provider, 0);
    if (!ok) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two digits, high half first: 0xA7 gives "a7".
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// Every configured probe word must be found at its virtual address; a single miss or unreadable
// word gives false.
bool IsCompatibleTvn_14_0_1So(const fs::path& path) {
    const SupportedBuild& build = SupportedBuildConfig();
    if (build.probe.empty()) return false;  // nothing configured recognises nothing
    File file = OpenRead(path);
    // The file size is taken by seeking to the end; it bounds every later read.
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file.get());
    if (end < 0) return false;
    const auto size = static_cast<uint64_t>(end);
    std::vector<LoadSegment> segments;
    // Files smaller than the configured minimum are refused before any header is parsed.
    if (size < build.probe_min_size || !ReadLoadSegments(file.get(), segments)) return false;
    for (const BuildProbeWord& probe : build.probe) {
        const LoadSegment* hit = nullptr;
        for (const LoadSegment& s : segments) {
            // Finds the first segment whose file-backed bytes hold all 4 bytes at the address,
            // checked without wrapping: with vaddr 0x1000 and file size 0x200, address 0x11FC fits
            // (4 bytes left) and 0x11FD does not.
            if (s.vaddr <= probe.vaddr && probe.vaddr - s.vaddr <= s.file_size && s.file_size - (probe.vaddr - s.vaddr) >= 4) {
                hit = &s;
                break;
            }
        }
        if (!hit) return false;
        const uint64_t delta = probe.vaddr - hit->vaddr;
        // The segment's file offset comes from the file itself, so the 4 bytes at offset plus
        // delta are checked again against the real size, each step written so that nothing can
        // wrap.
        if (hit->file_offset > size || delta > size - hit->file_offset || size - hit->file_offset - delta < 4) {
            return false;
        }
        uint8_t word[4];
        if (!ReadAt(file.get(), hit->file_offset + delta, word, 4) || Le32(word) != probe.word) return false;
    }
    return true;
}

// The outputs are reset first, so they hold defined values even when the folder is missing.
bool CountFilesInDir(const fs::path& folder, uint64_t& files, uint64_t& bytes, bool* complete, uint64_t* room) {
    files = 0;
    bytes = 0;
    if (complete) *complete = true;
    if (room) *room = 0;
    if (!IsFolder(folder)) return false;
    bool sizes_read = true;
    // The callback always returns true, so one unreadable entry does not stop the walk; its size
    // is not counted and the count is marked incomplete.
    bool walked = WalkRegularFiles(folder, [&](const fs::directory_entry& entry) {
        std::error_code ec;
        uint64_t size = entry.file_size(ec);
        if (ec) {
            sizes_read = false;
            return true;
        }
        ++files;
        bytes += size;
        // Disk use is rounded to blocks per file and added with saturation, so a huge total stays
        // at the maximum rather than wrapping.
        if (room) *room = SaturatingAdd(*room, RoundToBlocks(size));
        return true;
    });
    if (complete) *complete = walked && sizes_read;
    // True whenever the folder exists, even when the count is incomplete; complete carries that
    // information.
    return true;
}

// Tries three layouts in order. For example, "/data/pkg/" is trimmed to "/data/pkg", and if only
// "/data/pkg/files/.depot" exists the result is "/data/pkg/files".
bool NormalizeGameDataDir(const fs::path& chosen_path, fs::path& normalised, std::string& message) {
    // Trailing separators would leave an empty last component.
    std::string text = chosen_path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path chosen(text);
    if (!IsFolder(chosen)) {
        message = "Selected folder does not exist.";
        return false;
    }
    // Checked first, so a folder holding .depot itself wins even when it also has files/.depot.
    if (IsFolder(chosen / ".depot")) {
        normalised = chosen.lexically_normal();
        message = "Valid TVN game data folder (.depot found).";
        return true;
    }
    if (IsFolder(chosen / "files" / ".depot")) {
        normalised = (chosen / "files").lexically_normal();
        message = "Valid TVN game data folder (normalized to files/).";
        return true;
    }
    // A chosen ".depot" folder already exists, so its parent holds it: "/x/files/.depot" gives
    // "/x/files".
    if (chosen.filename() == ".depot" && chosen.has_parent_path()) {
        normalised = chosen.parent_path().lexically_normal();
        message = "Valid TVN game data folder (normalized from .depot).";
        return true;
    }
    message = "Selected folder does not contain a .depot subfolder. Choose dar.iz.oruvo.re_ziv or its files/ folder.";
    return false;
}
