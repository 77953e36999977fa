/*
 * Builds a DepotProfile from the data and user folders using walks whose length is capped. It
 * checks for the resource marker and reads a build label from the first cache file found. It
 * counts GUI files per resolution tier in both roots, with a cap per root. It then samples texture
 * file names in fixed depot subfolders to pick the most common compression family. The name
 * lookups map out-of-range enum values to row 0.
 */
#include "gamedata/depot_profile.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "gamedata/file_walk.h"

namespace fs = std::filesystem;

namespace {

// One texture family: its label, its default renderer string and the two file-name suffixes that
// identify it.
struct FormatRow {
    const char* label;
    const char* renderer;
    const char* long_suffix;  // tested before the short one
    const char* short_suffix;
};

// Row order must follow DepotGpuFormat (Atc 0 to Pvrtc 3), because ChooseFormat casts the winning
// row index to the enum and the string lookups index rows by the enum.
constexpr std::array<FormatRow, 4> kFormats{{
    {"Adreno (ATC)", "Adreno (TM) 740", ".atc.dds.z", ".atc.dds"},
    {"Mali (ETC1)", "Mali-G715", ".etc.dds.z", ".etc.dds"},
    {"Xclipse/Tegra (DXT)", "Samsung Xclipse 940", ".dxt.dds.z", ".dxt.dds"},
    {"PowerVR (PVRTC)", "PowerVR Rogue GE8320", ".ptc.pvr.z", ".ptc.pvr"},
}};

// Indexed by DepotGuiTier value, so Auto (0) gives "auto".
constexpr std::array<const char*, 4> kTierDirs{"auto", "480x320", "960x640", "2048x1536"};

// Caps on GUI files counted per tier per root, on textures matched in total, and on files scanned
// in total by the sampler.
constexpr uint64_t kGuiCapPerRoot = 500;
constexpr uint64_t kMatchedCap = 300;
constexpr uint64_t kScannedCap = 4000;
// The leading bytes a cache file must start with before its label is read.
constexpr unsigned char kCacheTag[4] = {0x9D, 0xF3, 0xF6, 0xA4};
constexpr char kMarkerRel[] = "apk/res/asset_list_base.txt";
constexpr char kCacheRel[] = ".depot/asset_list_base.txtCache.txt";

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The visitor stops the walk when count reaches cap, so the result never exceeds cap: 900 files
// with cap 500 gives 500, and a missing folder gives 0.
uint64_t CountRegularFilesCapped(const fs::path& folder, uint64_t cap) {
    uint64_t count = 0;
    WalkRegularFiles(folder, [&](const fs::directory_entry&) { return ++count < cap; });
    return count;
}

// A case-sensitive suffix test; TextureFamily lowercases the name first, and every suffix in
// kFormats is lowercase.
bool EndsWithLower(const std::string& text, const char* suffix) {
    std::string_view s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// The family index of a texture file name, or -1.
int TextureFamily(std::string name) {
    // Lowercasing lets "Car.ATC.DDS" match ".atc.dds".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (size_t i = 0; i < kFormats.size(); ++i) {
        // Rows are tried in table order and the first row whose suffix matches wins.
        if (EndsWithLower(name, kFormats[i].long_suffix) || EndsWithLower(name, kFormats[i].short_suffix)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The label after the kind tag: printable ASCII up to the first line break, at most 56 bytes.
std::string ReadCacheBuild(const fs::path& file) {
    unsigned char bytes[64] = {};
    size_t got = 0;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        got = std::fread(bytes, 1, sizeof(bytes), f);
        std::fclose(f);
    }
    std::string label;
    // Fewer than 10 bytes, or a wrong tag, gives an empty label. Reading starts at byte 8, so
    // bytes 4 to 7 are skipped. Non-printable bytes are dropped without ending the label.
    if (got < 10 || !std::equal(std::begin(kCacheTag), std::end(kCacheTag), bytes)) return label;
    for (size_t i = 8; i < got; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') break;
        if (bytes[i] >= 32 && bytes[i] <= 126) label += static_cast<char>(bytes[i]);
    }
    return label;
}

// Ties favour the larger tier. For (480, 960, 2048) counts: (3, 5, 5) gives 2048, (3, 5, 2) gives
// 960, (6, 5, 2) gives 480.
DepotGuiTier ChooseTier(uint64_t c480, uint64_t c960, uint64_t c2048) {
    if (c480 == 0 && c960 == 0 && c2048 == 0) return DepotGuiTier::Auto;
    if (c2048 >= c960 && c2048 >= c480) return DepotGuiTier::Tier2048;
    return c960 >= c480 ? DepotGuiTier::Tier960 : DepotGuiTier::Tier480;
}

// Counts recognised textures into the profile; the two caps are shared by every folder.
class TextureSampler {
public:
    // counts_ points into the profile in family order, so the profile must outlive the sampler.
    explicit TextureSampler(DepotProfile& profile) : counts_{&profile.atc_textures, &profile.etc_textures,
                                                             &profile.dxt_textures, &profile.pvrtc_textures} {}

    // A folder reached after a cap was hit is not walked at all.
    void Sample(const fs::path& folder) {
        if (Done()) return;
        WalkRegularFiles(folder, [&](const fs::directory_entry& entry) {
            ++scanned_;
            int family = TextureFamily(entry.path().filename().string());
            if (family >= 0) {
                ++*counts_[family];
                ++matched_;
            }
            // Returning false ends the walk as soon as either cap is reached, which keeps the
            // totals bounded across every folder.
            return !Done();
        });
    }

    uint64_t matched() const { return matched_; }

private:
    bool Done() const { return matched_ >= kMatchedCap || scanned_ >= kScannedCap; }

    std::array<uint64_t*, 4> counts_;
    uint64_t matched_ = 0;
    uint64_t scanned_ = 0;
};

// The family with the most matches wins; when every count is zero, Atc is chosen.
DepotGpuFormat ChooseFormat(const DepotProfile& p) {
    const uint64_t counts[] = {p.atc_textures, p.etc_textures, p.dxt_textures, p.pvrtc_textures};
    size_t best = 0;
    for (size_t i = 1; i < 4; ++i) {
        if (counts[i] > counts[best]) best = i;  // ties keep the earlier family
    }
    return static_cast<DepotGpuFormat>(best);
}

}  // namespace

DepotProfile DetectDepotProfile(const fs::path& data_dir, const fs::path& user_dir) {
    DepotProfile profile;
    profile.apk_res_present =
        IsRegularFile(data_dir / kMarkerRel) || (!user_dir.empty() && IsRegularFile(user_dir / kMarkerRel));

    // The user folder's cache file takes precedence. Only the first file that exists is read, even
    // when its label comes back empty.
    for (const fs::path& folder : {user_dir, data_dir}) {
        if (folder.empty() || !IsRegularFile(folder / kCacheRel)) continue;
        profile.cache_build = ReadCacheBuild(folder / kCacheRel);
        break;
    }

    std::error_code ec;
    const fs::path depot = data_dir / ".depot";
    // Without .depot in the data folder, the tier and format keep their defaults, even if the user
    // folder has a .depot of its own.
    if (!fs::is_directory(depot, ec)) return profile;

    struct TierCount {
        const char* dir;
        uint64_t DepotProfile::*field;
    };
    const TierCount tiers[] = {{"2048x1536", &DepotProfile::gui_2048_files},
                               {"960x640", &DepotProfile::gui_960_files},
                               {"480x320", &DepotProfile::gui_480_files}};
    // Both roots add into the same fields, so one tier can total up to twice kGuiCapPerRoot.
    for (const fs::path& root : {data_dir, user_dir}) {
        if (root.empty()) continue;
        for (const TierCount& tier : tiers) {
            profile.*tier.field += CountRegularFilesCapped(root / ".depot" / "gui_assets" / tier.dir, kGuiCapPerRoot);
        }
    }
    profile.gui_tier = ChooseTier(profile.gui_480_files, profile.gui_960_files, profile.gui_2048_files);

    TextureSampler sampler(profile);
    for (const char* sub : {"gui_assets", "vehicles", "Tracks", "ui"}) sampler.Sample(depot / sub);
    // When the named subfolders matched nothing, the whole depot is sampled; files already scanned
    // still count toward kScannedCap.
    if (sampler.matched() == 0) sampler.Sample(depot);
    profile.gpu_format = ChooseFormat(profile);
    return profile;
}

const char* DepotGpuFormatToString(DepotGpuFormat format) {
    auto i = static_cast<int32_t>(format);
    // Values that are negative or above 3 fall back to row 0.
    return kFormats[i >= 1 && i <= 3 ? i : 0].label;
}

const char* DepotGpuDefaultRenderer(DepotGpuFormat format) {
    auto i = static_cast<int32_t>(format);
    return kFormats[i >= 1 && i <= 3 ? i : 0].renderer;
}

const char* DepotGuiTierToDirName(DepotGuiTier tier) {
    auto i = static_cast<int32_t>(tier);
    return kTierDirs[i >= 1 && i <= 3 ? i : 0];
}
