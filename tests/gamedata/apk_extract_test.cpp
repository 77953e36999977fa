// Library extraction and resource unpacking from APKs made by Python's zipfile.
#include <gtest/gtest.h>

#include "gamedata/apk_extract.h"
#include "gamedata/game_data_status.h"
#include "gamedata/supported_build.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using namespace gamedata_test;

namespace {

// Each test gets its own temporary folder in dir, and TearDown restores the supported-build
// settings that a test may have changed.
class ApkExtract : public ::testing::Test {
protected:
    // Restoring the settings after every test is needed because
    // CountsTheLibrariesAndNamesTheBuildVerdict installs its own stock hash, and that hash would
    // otherwise still apply to the tests that follow.
    void TearDown() override { ResetSupportedBuildConfig(); }
    tvn_test::TempDir dir;
};

}  // namespace

// The message counts the ARM64 libraries extracted and ends with the build verdict. The default
// stock hash does not match, so the first message warns. Once stock_sha256 is set to the extracted
// file's hash, the second message says the build is verified.
TEST_F(ApkExtract, CountsTheLibrariesAndNamesTheBuildVerdict) {
    // The armeabi-v7a entry is not counted, so three libraries are reported, not four. The third
    // argument of LibEntry stores that entry without compression, so both kinds of entry are read.
    const std::string three =
        Apk({LibEntry("libTorvane.so", "game"), LibEntry("libc++_shared.so", "cxx", "stored"),
             LibEntry("libfmodex.so", "fmod"), R"({"name": "lib/armeabi-v7a/libTorvane.so", "text": "v7"})"});
    MakeZip(dir / "three.apk", three);
    std::string message;
    ASSERT_TRUE(ExtractArm64LibsFromApk(dir / "three.apk", dir / "bins", message));
    // The message shows only the first 12 hex digits of the SHA-256, followed by "...", so head is
    // cut to match.
    const std::string head = ComputeFileSha256Hex(dir / "bins/libTorvane.so").substr(0, 12);
    EXPECT_EQ(message, "Extracted 3 ARM64 libraries, but libTorvane.so SHA-256 (" + head + "...) does not match tested v14.0.1.");
    EXPECT_EQ(tvn_test::ReadFileText(dir / "bins/libTorvane.so"), "game");
    EXPECT_EQ(tvn_test::ReadFileText(dir / "bins/libc++_shared.so"), "cxx");

    // four.apk carries the same libTorvane.so bytes ("game"), so its hash equals stock_sha256. Its
    // extra libPellin.so is extracted too, which raises the count to 4.
    SupportedBuild stock;
    stock.stock_sha256 = ComputeFileSha256Hex(dir / "bins/libTorvane.so");
    SetSupportedBuildConfig(stock);
    MakeZip(dir / "four.apk", Apk({LibEntry("libTorvane.so", "game"), LibEntry("libc++_shared.so", "cxx"),
                                   LibEntry("libfmodex.so", "fmod"), LibEntry("libPellin.so", "kit")}));
    ASSERT_TRUE(ExtractArm64LibsFromApk(dir / "four.apk", dir / "bins", message));
    EXPECT_EQ(message, "Extracted 4 ARM64 libraries. Verified TVN v14.0.1 SHA-256 (" + head + "...).");
    // The second extraction writes over the same bins folder and must leave no .tmp file behind.
    for (const auto& e : fs::directory_iterator(dir / "bins")) EXPECT_NE(e.path().extension(), ".tmp");
}

// bins starts with a single "previous" library. Every case must fail, keep that file unchanged and
// leave exactly one regular file in bins. So nothing is written into bins unless all the required
// libraries are read.
TEST_F(ApkExtract, MissingLibrariesAndFailuresLeaveThePreviousLibrariesIntact) {
    fs::create_directories(dir / "bins");
    tvn_test::WriteFileText(dir / "bins/libTorvane.so", "previous");
    struct Case {
        const char* what;
        std::vector<uint8_t> apk;
        std::string message;
    };
    MakeZip(dir / "v7.apk", Apk({R"({"name": "lib/armeabi-v7a/libTorvane.so", "text": "v7"})",
                                 R"({"name": "lib/armeabi-v7a/libfmodex.so", "text": "v7"})"}));
    // Although only libfmodex.so is absent here, the message is the same as for the 32-bit-only
    // APK: it always lists all three required libraries.
    MakeZip(dir / "partial.apk", Apk({LibEntry("libTorvane.so", "new"), LibEntry("libc++_shared.so", "cxx")}));
    // The third library's CRC-32 damaged after the first one was read.
    MakeZip(dir / "crc.apk", Apk({LibEntry("libTorvane.so", "new", "stored"),
                                  LibEntry("libc++_shared.so", "cxx", "stored"),
                                  LibEntry("libfmodex.so", "payload-of-fmod", "stored")}));
    // Changing the first byte of the third library's stored payload breaks only its CRC-32. The
    // two libraries before it are read without error, yet nothing of them may reach bins.
    std::vector<uint8_t> crc = ReadBytes(dir / "crc.apk");
    const std::string needle = "payload-of-fmod";
    auto at = std::search(crc.begin(), crc.end(), needle.begin(), needle.end());
    ASSERT_NE(at, crc.end());
    *at = 'F';
    // A library whose data would lie far outside the APK: damaged before its size counts.
    const std::string far = std::to_string(uint64_t{1} << 40);
    MakeZip(dir / "far.apk", R"({"entries": [)" + LibEntry("libTorvane.so", "new", "stored") + ", " +
                                 LibEntry("libc++_shared.so", "cxx", "stored") + ", " +
                                 LibEntry("libfmodex.so", "f", "stored") +
                                 R"(], "declare": [{"name": "lib/arm64-v8a/libfmodex.so", "size": )" + far +
                                 R"(, "compressed": )" + far + "}]}");
    const std::string missing =
        "APK is missing required ARM64 libraries (lib/arm64-v8a/libTorvane.so, libc++_shared.so, libfmodex.so).";
    const Case cases[] = {
        {"32-bit libraries only", ReadBytes(dir / "v7.apk"), missing},
        {"one required library absent", ReadBytes(dir / "partial.apk"), missing},
        {"CRC-32 mismatch", crc, "zlib inflate failed for lib/arm64-v8a/libfmodex.so"},
        {"data outside the APK", ReadBytes(dir / "far.apk"), "Corrupt ZIP payload bounds for lib/arm64-v8a/libfmodex.so"},
    };
    // Every case is written to the same case.apk, so each run reads only that case's bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "case.apk", c.apk);
        std::string message;
        EXPECT_FALSE(ExtractArm64LibsFromApk(dir / "case.apk", dir / "bins", message));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(tvn_test::ReadFileText(dir / "bins/libTorvane.so"), "previous");
        size_t files = 0;
        // Only regular files are counted: e.is_regular_file() adds 1 or 0.
        for (const auto& e : fs::directory_iterator(dir / "bins")) files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
    std::string message;
    // none.apk is never created, so the path itself is reported.
    EXPECT_FALSE(ExtractArm64LibsFromApk(dir / "none.apk", dir / "bins", message));
    EXPECT_EQ(message, "APK file not found: " + (dir / "none.apk").string());
}

// The inner archives are runs of 'z' and not real ZIPs. A chosen archive therefore fails with the
// End of Central Directory message, and no choice fails with the "No embedded resource zip"
// message. This lets the message show which case happened.
TEST_F(ApkExtract, ResourceArchiveChoice) {
    struct Case {
        const char* what;
        std::string apk_entries;
        std::string chosen;  // empty: none
    };
    // Inner archives are stand-ins: only the choice is looked at, through the message.
    auto inner = [&](const std::string& name, int size) {
        return R"({"name": ")" + name + R"(", "repeat": "z", "count": )" + std::to_string(size) + "}";
    };
    // A 999999-byte archive is passed over while a 2000000-byte one is taken. "res/.zip" and a zip
    // outside res/ are never chosen. res/xR.zip wins even at 500000 bytes.
    const Case cases[] = {
        {"the exact name wins over a bigger archive",
         "[" + inner("res/big.zip", 3000000) + ", " + inner("res/xR.zip", 500000) + "]", "res/xR.zip"},
        {"of equal sizes the first stays",
         "[" + inner("res/a.zip", 2000000) + ", " + inner("res/b.zip", 2000000) + "]", "res/a.zip"},
        {"too small or too short names are never chosen",
         "[" + inner("res/c.zip", 999999) + ", " + inner("res/.zip", 2000000) + ", " + inner("x/d.zip", 2000000) + "]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeZip(dir / "res.apk", R"({"entries": )" + c.apk_entries + "}");
        std::string message;
        EXPECT_FALSE(EnsureApkResExtracted(dir / "res.apk", dir / "data", dir / "user", message));
        EXPECT_EQ(message, c.chosen.empty() ? "No embedded resource zip (res/xR.zip) found in APK."
                                            : "Inner resource ZIP missing End of Central Directory.");
    }
}

// The inner ZIP has four entries. "../evil.txt" is skipped and counted as skipped. The directory
// entry "res/dir/" is counted neither as a file nor as skipped. That gives 2 unpacked and 1
// skipped.
TEST_F(ApkExtract, UnpacksResourcesOnceAndCountsSkippedEntries) {
    MakeZip(dir / "inner.zip", R"({"entries": [{"name": "asset_list_base.txt", "text": "list"},
        {"name": "gui/x.png", "text": "png"}, {"name": "../evil.txt", "text": "e"}, {"name": "res/dir/"}]})");
    MakeZip(dir / "game.apk", R"({"entries": [{"name": "classes.dex", "text": "dex"},
        {"name": "res/xR.zip", "file": ")" + (dir / "inner.zip").string() + R"(", "method": "stored"}]})");
    std::string message;
    ASSERT_TRUE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message)) << message;
    EXPECT_EQ(message, "Unpacked 2 APK resource files from res/xR.zip into userdata/apk/res (1 entries skipped).");
    EXPECT_EQ(tvn_test::ReadFileText(dir / "user/apk/res/gui/x.png"), "png");
    EXPECT_EQ(tvn_test::ReadFileText(dir / "user/apk/res/asset_list_base.txt"), "list");

    // With the APK gone, the second call can succeed only by finding the files already unpacked in
    // user/apk/res.
    fs::remove(dir / "game.apk");  // present now: the APK is not opened again
    ASSERT_TRUE(EnsureApkResExtracted(dir / "game.apk", dir / "data", dir / "user", message));
    EXPECT_EQ(message, "APK res/ already unpacked in userdata/apk/res.");
    tvn_test::WriteFileText(dir / "data/apk/res/asset_list_base.txt", "");
    // An empty APK path and an empty userdata folder still succeed, because asset_list_base.txt
    // already exists under data/apk/res.
    ASSERT_TRUE(EnsureApkResExtracted("", dir / "data", "", message));
    EXPECT_EQ(message, "APK res/ already present in game data folder.");
}

// Each failure has its own fixed message. The same 10-byte tiny.apk first fails for the missing
// userdata folder, which is checked before the APK size, and then for its size.
TEST_F(ApkExtract, ResourceFailuresKeepTheirWords) {
    std::string message;
    EXPECT_FALSE(EnsureApkResExtracted("", dir / "data", dir / "user", message));
    EXPECT_EQ(message, "Missing files/apk/res/ and no APK found to extract res/xR.zip.");
    tvn_test::WriteFileText(dir / "tiny.apk", "0123456789");
    EXPECT_FALSE(EnsureApkResExtracted(dir / "tiny.apk", dir / "data", "", message));
    EXPECT_EQ(message, "No writable userdata_dir available for APK res/ extraction.");
    EXPECT_FALSE(EnsureApkResExtracted(dir / "tiny.apk", dir / "data", dir / "user", message));
    EXPECT_EQ(message, "Invalid APK size.");

    // The inner archive's only entry is an unsafe path. Skipping it leaves nothing to extract, so
    // the call fails.
    MakeZip(dir / "empty_inner.zip", R"({"entries": [{"name": "../only_bad.txt", "text": "x"}]})");
    MakeZip(dir / "bad.apk", R"({"entries": [{"name": "res/xR.zip", "file": ")" +
                                 (dir / "empty_inner.zip").string() + "\"}]}");
    EXPECT_FALSE(EnsureApkResExtracted(dir / "bad.apk", dir / "data", dir / "user", message));
    EXPECT_EQ(message, "Inner resource ZIP contained no extractable files.");
}
