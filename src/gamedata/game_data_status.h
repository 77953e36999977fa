#pragma once
// Whether the game can start: libraries, data, saves, and which game build the library is.

#include <cstdint>
#include <filesystem>
#include <string>

#include "gamedata/depot_profile.h"
#include "settings/config.h"

struct GameDataStatus {
    bool libs_ok = false;  // the three required libraries are regular files in work_bins_dir
    bool lib_is_stock = false;
    bool lib_is_compatible_patch = false;
    bool depot_found = false;  // readonly_files_dir/.depot is a folder
    bool has_saves = false;    // saves counted, or a count that could not be completed
    uint64_t save_file_count = 0;
    DepotProfile profile;    // filled only when depot_found
    std::string lib_sha256;  // 64 lower-case hex digits, or empty
    std::string summary;     // one line for the user

    // The game may start: the build verdict does not enter into it.
    bool Ready() const { return libs_ok && depot_found; }
};

// Reads work_bins_dir, readonly_files_dir and userdata_dir; only reads; never fails.
GameDataStatus CheckGameDataStatus(const PcConfig& config);

// The file's SHA-256 as 64 lower-case hex digits; empty on any failure.
std::string ComputeFileSha256Hex(const std::filesystem::path& path);

// Whether a digest is the stock build's (64 lower-case hex digits equal to the configured one).
bool IsStockDigest(const std::string& sha256_hex);

// Whether the file is the known compatible modified build: probes fixed instruction words at
// virtual addresses through the ELF program headers. False when no probe is configured.
bool IsCompatibleTvn_14_0_1So(const std::filesystem::path& path);

// Regular files under folder (links to folders not entered) and their total size; room, when
// given, receives what they take on disk (RoundToBlocks, zip_reader.h). Unreadable entries and
// folders are passed over and make complete false. False when folder is no folder.
bool CountFilesInDir(const std::filesystem::path& folder, uint64_t& files, uint64_t& bytes, bool* complete = nullptr,
                     uint64_t* room = nullptr);

// Accepts the package folder, its "files" folder or its ".depot" folder (trailing separators
// allowed) and gives the "files" folder to use.
bool NormalizeGameDataDir(const std::filesystem::path& chosen, std::filesystem::path& normalised, std::string& message);
