#pragma once
// What the installed game data holds: its texture family and its GUI asset tier.

#include <cstdint>
#include <filesystem>
#include <string>

enum class DepotGpuFormat : int32_t { Atc = 0, Etc1 = 1, Dxt = 2, Pvrtc = 3 };
enum class DepotGuiTier : int32_t { Auto = 0, Tier480 = 1, Tier960 = 2, Tier2048 = 3 };

struct DepotProfile {
    DepotGpuFormat gpu_format = DepotGpuFormat::Atc;
    DepotGuiTier gui_tier = DepotGuiTier::Auto;
    uint64_t atc_textures = 0;
    uint64_t etc_textures = 0;
    uint64_t dxt_textures = 0;
    uint64_t pvrtc_textures = 0;
    uint64_t gui_480_files = 0;
    uint64_t gui_960_files = 0;
    uint64_t gui_2048_files = 0;
    bool apk_res_present = false;  // apk/res/asset_list_base.txt in the data or the user folder
    std::string cache_build;       // build label of .depot/asset_list_base.txtCache.txt

    bool operator==(const DepotProfile&) const = default;
};

// Inspects the read-only data folder (holding ".depot") and the user folder (may be empty).
// Bounded work whatever the data's size; only reads; never fails.
DepotProfile DetectDepotProfile(const std::filesystem::path& data_dir, const std::filesystem::path& user_dir);

// Constant strings for the whole run; values out of range give the Atc/Auto row.
const char* DepotGpuFormatToString(DepotGpuFormat format);
const char* DepotGpuDefaultRenderer(DepotGpuFormat format);
const char* DepotGuiTierToDirName(DepotGuiTier tier);
