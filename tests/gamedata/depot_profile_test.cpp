// Texture family, GUI tier, cache label and name tables over synthetic data folders.
#include <gtest/gtest.h>

#include "gamedata/depot_profile.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Creates the file, with any parent folders, holding text, which is empty by default.
void Touch(const fs::path& path, const std::string& text = "") { tvn_test::WriteFileText(path, text); }

// Creates count files named t<first>…t<first+count-1> followed by suffix, so repeated calls with a
// different first do not collide.
void TouchMany(const fs::path& folder, int count, const std::string& suffix, int first = 0) {
    fs::create_directories(folder);
    for (int i = first; i < first + count; ++i) Touch(folder / ("t" + std::to_string(i) + suffix));
}

// A cache file is a 4-byte kind tag, 4 zero bytes, then the label bytes from offset 8. With tagged
// false, the tag is "ABCD", which is the wrong kind.
std::string CacheFile(const std::string& label_bytes, bool tagged = true) {
    std::string bytes = tagged ? std::string("\x9D\xF3\xF6\xA4", 4) : std::string("ABCD");
    return bytes + std::string("\0\0\0\0", 4) + label_bytes;
}

}  // namespace

// Values outside each enum fall back to that table's first row: Adreno (ATC) for 7 and -1, Adreno
// (TM) 740 for 9, and auto for -3.
TEST(DepotProfile, NameTablesFallBackToTheFirstRow) {
    EXPECT_STREQ(DepotGpuFormatToString(DepotGpuFormat::Etc1), "Mali (ETC1)");
    EXPECT_STREQ(DepotGpuFormatToString(DepotGpuFormat::Pvrtc), "PowerVR (PVRTC)");
    EXPECT_STREQ(DepotGpuFormatToString(static_cast<DepotGpuFormat>(7)), "Adreno (ATC)");
    EXPECT_STREQ(DepotGpuFormatToString(static_cast<DepotGpuFormat>(-1)), "Adreno (ATC)");
    EXPECT_STREQ(DepotGpuDefaultRenderer(DepotGpuFormat::Dxt), "Samsung Xclipse 940");
    EXPECT_STREQ(DepotGpuDefaultRenderer(static_cast<DepotGpuFormat>(9)), "Adreno (TM) 740");
    EXPECT_STREQ(DepotGuiTierToDirName(DepotGuiTier::Auto), "auto");
    EXPECT_STREQ(DepotGuiTierToDirName(DepotGuiTier::Tier2048), "2048x1536");
    EXPECT_STREQ(DepotGuiTierToDirName(static_cast<DepotGuiTier>(-3)), "auto");
}

// With no .depot folder, only apk_res_present (from the marker under user/apk/res) and cache_build
// change. Every other field keeps its default, which the whole-struct comparison checks.
TEST(DepotProfile, WithoutDepotOnlyTheMarkerAndCacheLabelAreRead) {
    tvn_test::TempDir data, user;
    Touch(user / "apk/res/asset_list_base.txt");
    Touch(user / ".depot/asset_list_base.txtCache.txt", CacheFile("14.0.1\r\nxxx"));
    DepotProfile p = DetectDepotProfile(data.path(), user.path());
    DepotProfile expected;
    expected.apk_res_present = true;
    expected.cache_build = "14.0.1";
    EXPECT_EQ(p, expected);
}

// The label is read from offset 8 up to a line break. Control and high bytes are dropped, so
// "1\x01" "4\xC3.0" gives "14.0", and the label is cut at 56 bytes. When a user cache file exists,
// even an unusable one, the data folder's "data-1" is not used.
TEST(DepotProfile, CacheLabelRules) {
    struct Case {
        const char* what;
        std::string user_cache;  // empty: no file in the user folder
        std::string label;
    };
    const Case cases[] = {
        {"label up to the line break", CacheFile("14.0.1\r\nxxx"), "14.0.1"},
        {"control and high bytes passed over", CacheFile(std::string("1\x01" "4\xC3.0", 6)), "14.0"},
        {"cut at 56 bytes", CacheFile(std::string(80, 'v')), std::string(56, 'v')},
        {"nine bytes are too few, and the data folder is not consulted", CacheFile("x").substr(0, 9), ""},
        {"wrong kind tag", CacheFile("14.0.1", false), ""},
        {"no user cache: the data folder's", "", "data-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvn_test::TempDir data, user;
        Touch(data / ".depot/asset_list_base.txtCache.txt", CacheFile("data-1"));
        // An empty user_cache leaves the user folder without a cache file, so the data folder's
        // label is read.
        if (!c.user_cache.empty()) Touch(user / ".depot/asset_list_base.txtCache.txt", c.user_cache);
        EXPECT_EQ(DetectDepotProfile(data.path(), user.path()).cache_build, c.label);
    }
}

// ATC reaches 120 from 119 files plus Car.ATC.DDS, since the suffix is compared in lower case,
// while the .gz copy is not counted. ETC reaches 120 through the .z suffix. The 120-120 tie goes
// to ATC, the earlier family.
TEST(DepotProfile, TiesGoToTheEarlierFamilyAndNamesCompareInLowerCase) {
    tvn_test::TempDir data;
    TouchMany(data / ".depot/vehicles", 120, ".etc.dds.z");
    TouchMany(data / ".depot/Tracks/a", 119, ".atc.dds");
    Touch(data / ".depot/ui/Car.ATC.DDS");
    Touch(data / ".depot/ui/car.atc.dds.gz");
    Touch(data / ".depot/ui/x.ptc.pvr.z");
    DepotProfile p = DetectDepotProfile(data.path(), "");
    EXPECT_EQ(p.atc_textures, 120u);
    EXPECT_EQ(p.etc_textures, 120u);
    EXPECT_EQ(p.pvrtc_textures, 1u);
    EXPECT_EQ(p.gpu_format, DepotGpuFormat::Atc);
    EXPECT_EQ(p.gui_tier, DepotGuiTier::Auto);
}

// 5000 texture files across two folders yield a sample of only 300.
TEST(DepotProfile, SamplingIsCappedAcrossFolders) {
    {
        tvn_test::TempDir data;
        TouchMany(data / ".depot/gui_assets/x", 2500, ".dxt.dds");
        TouchMany(data / ".depot/vehicles", 2500, ".ptc.pvr");
        DepotProfile p = DetectDepotProfile(data.path(), "");
        EXPECT_EQ(p.atc_textures + p.etc_textures + p.dxt_textures + p.pvrtc_textures, 300u);
    }
    {  // 4000 files scanned without a texture: nothing more is sampled, not even the whole .depot
        // After 4000 files without a texture, sampling stops, so the ten ETC files are never seen
        // and the format stays at the ATC default.
        tvn_test::TempDir data;
        TouchMany(data / ".depot/gui_assets/x", 4000, ".txt");
        TouchMany(data / ".depot/vehicles", 5, ".etc.dds");
        TouchMany(data / ".depot/other", 5, ".etc.dds");
        DepotProfile p = DetectDepotProfile(data.path(), "");
        EXPECT_EQ(p.etc_textures, 0u);
        EXPECT_EQ(p.gpu_format, DepotGpuFormat::Atc);
    }
}

// vehicles holds only .bin files, so the scan moves on to other folders under .depot, down to
// misc/deep, and finds 4 ETC files.
TEST(DepotProfile, OtherFoldersAreSampledWhenTheFourHoldNoTexture) {
    tvn_test::TempDir data;
    TouchMany(data / ".depot/vehicles", 3, ".bin");
    TouchMany(data / ".depot/misc/deep", 4, ".etc.dds");
    DepotProfile p = DetectDepotProfile(data.path(), "");
    EXPECT_EQ(p.etc_textures, 4u);
    EXPECT_EQ(p.gpu_format, DepotGpuFormat::Etc1);
}

// The 960 count is capped per root. 700 in data is cut to 500, and adding the user folder's 300
// gives 800. On ties between tiers the larger one wins: 20/20 gives 2048 and 30/30 gives 960.
// Files in subfolders such as sub count too.
TEST(DepotProfile, GuiTierCountsAreCappedPerRoot) {
    struct Case {
        int data480, data960, data2048, user960;
        DepotGuiTier tier;
        uint64_t count960;
    };
    const Case cases[] = {
        {0, 0, 0, 0, DepotGuiTier::Auto, 0},
        {10, 0, 0, 0, DepotGuiTier::Tier480, 0},
        {0, 700, 0, 300, DepotGuiTier::Tier960, 800},
        {0, 20, 20, 0, DepotGuiTier::Tier2048, 20},
        {30, 30, 0, 0, DepotGuiTier::Tier960, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count960);
        tvn_test::TempDir data, user;
        // .depot is created even in the empty case, so Auto comes from finding no GUI files, not
        // from a missing .depot folder.
        fs::create_directories(data / ".depot");
        TouchMany(data / ".depot/gui_assets/480x320", c.data480, ".png");
        TouchMany(data / ".depot/gui_assets/960x640/sub", c.data960, ".png");
        TouchMany(data / ".depot/gui_assets/2048x1536", c.data2048, ".png");
        TouchMany(user / ".depot/gui_assets/960x640", c.user960, ".png");
        DepotProfile p = DetectDepotProfile(data.path(), user.path());
        EXPECT_EQ(p.gui_tier, c.tier);
        EXPECT_EQ(p.gui_960_files, c.count960);
    }
}

// A link back to .depot is not followed, so the walk ends, and the linked folder's 10 ETC files
// are not counted. A dangling link is ignored, and a link to a file counts once.
TEST(DepotProfile, LinkedFoldersAreNotEnteredAndDanglingLinksNotCounted) {
    tvn_test::TempDir data, elsewhere;
    TouchMany(elsewhere.path(), 10, ".etc.dds");
    TouchMany(data / ".depot/vehicles", 2, ".atc.dds");
    fs::create_directory_symlink(data / ".depot", data / ".depot/vehicles/loop");
    fs::create_directory_symlink(elsewhere.path(), data / ".depot/vehicles/elsewhere");
    fs::create_symlink(data / "gone.etc.dds", data / ".depot/vehicles/dangling.etc.dds");
    fs::create_symlink(elsewhere / "t0.etc.dds", data / ".depot/vehicles/linked.etc.dds");
    DepotProfile p = DetectDepotProfile(data.path(), "");
    EXPECT_EQ(p.atc_textures, 2u);
    EXPECT_EQ(p.etc_textures, 1u);  // the link to a file counts as that file
}
