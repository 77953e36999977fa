/*
 * Checks how default locations are derived from the executable's folder. Each test lays out files
 * inside a fresh temporary install, calls ResolveDefaultConfigPath or ApplyPortableDefaultPaths
 * through Apply, and compares the result with lexically normal paths. A build file in the folder
 * above exe_dir marks a development layout, which moves the defaults one level up. Data folders
 * are picked by a .depot folder inside them, and the package path by an exact name first, then by
 * a scan of .apk files.
 */
#include "settings/default_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/config.h"
#include "test_support.h"

namespace fs = std::filesystem;
using tvn_test::WriteFileText;

namespace {

// exe_dir lies two levels inside the temporary folder: the searches look one level above
// it and, through the data folder, two levels above that one at most.
class SettingsPaths : public ::testing::Test {
protected:
    // Creates both install and bin, so every test starts from an existing but empty executable
    // folder.
    SettingsPaths() { fs::create_directories(exe_dir); }

    void File(const fs::path& path) { WriteFileText(path, "x"); }
    void Folder(const fs::path& path) { fs::create_directories(path); }
    // A build file named CMakeLists.txt in top is what turns the layout into a development one.
    void MakeDevLayout() { File(top / "CMakeLists.txt"); }

    PcConfig Apply(PcConfig config = {}) {
        ApplyPortableDefaultPaths(config, exe_dir);
        return config;
    }

    // Expected values go through lexically_normal because the config's paths are compared in that
    // form.
    static std::string Normal(const fs::path& path) { return path.lexically_normal().string(); }

    // Declared before top and exe_dir, which are built from it; members are initialised in
    // declaration order.
    tvn_test::TempDir tmp;
    fs::path top = tmp / "install";
    fs::path exe_dir = top / "bin";
};

TEST_F(SettingsPaths, ExecutableDirIsTheRunningProgramsFolder) {
    EXPECT_EQ(GetExecutableDir(), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(SettingsPaths, ConfigPathBesideTheExecutable) {
    // Without a build file above, the path beside the executable is returned even though no file
    // exists there yet.
    EXPECT_EQ(ResolveDefaultConfigPath(exe_dir), exe_dir / "tvn_pc.ini");
}

TEST_F(SettingsPaths, ConfigPathOneUpInADevelopmentBuild) {
    MakeDevLayout();
    EXPECT_EQ(ResolveDefaultConfigPath(exe_dir), top / "tvn_pc.ini");
    EXPECT_FALSE(fs::exists(top / "tvn_pc.ini"));
}

TEST_F(SettingsPaths, ConfigPathOneUpWhenTheBuildFileIsAFolder) {
    // Only the name's presence counts: a folder named like the build file marks the development
    // layout too.
    Folder(top / "CMakeLists.txt");
    EXPECT_EQ(ResolveDefaultConfigPath(exe_dir), top / "tvn_pc.ini");
}

TEST_F(SettingsPaths, ConfigFileBesideTheExecutableWins) {
    MakeDevLayout();
    // Both files exist, and the one beside the executable beats the development location.
    File(top / "tvn_pc.ini");
    File(exe_dir / "tvn_pc.ini");
    EXPECT_EQ(ResolveDefaultConfigPath(exe_dir), exe_dir / "tvn_pc.ini");
}

TEST_F(SettingsPaths, PortableFolders) {
    // In the plain layout all three folders sit under exe_dir, and apk_path stays empty when no
    // package is found.
    PcConfig c = Apply();
    EXPECT_EQ(c.userdata_dir, Normal(exe_dir / "userdata"));
    EXPECT_EQ(c.work_bins_dir, Normal(exe_dir / "work_bins/lib/arm64-v8a"));
    EXPECT_EQ(c.readonly_files_dir, Normal(exe_dir / "dar.iz.oruvo.re_ziv/files"));
    EXPECT_EQ(c.apk_path, "");
    EXPECT_FALSE(fs::exists(exe_dir / "userdata"));  // nothing is created

    MakeDevLayout();
    c = Apply();
    EXPECT_EQ(c.userdata_dir, Normal(top / "userdata"));
    EXPECT_EQ(c.work_bins_dir, Normal(top / "work_bins/lib/arm64-v8a"));
    EXPECT_EQ(c.readonly_files_dir, Normal(top / "dar.iz.oruvo.re_ziv/files"));
}

TEST_F(SettingsPaths, SetPathsAreNeverReplaced) {
    File(exe_dir / "TVN 14.0.1.apk");
    PcConfig c;
    c.userdata_dir = "/missing/u";
    // Preset values are kept verbatim, not normalised, so the .. in this one survives.
    c.work_bins_dir = "relative/w/../w";
    c.readonly_files_dir = "/missing/files";
    c.apk_path = "/missing/x.apk";
    EXPECT_EQ(Apply(c), c);
}

TEST_F(SettingsPaths, ReadOnlyDataCandidates) {
    const fs::path a = exe_dir / "dar.iz.oruvo.re_ziv/files";
    const fs::path b = exe_dir / "game_data/files";
    const fs::path c = top / "dar.iz.oruvo.re_ziv/files";
    struct Row {
        const char* name;
        std::vector<fs::path> depot_folders;
        std::vector<fs::path> depot_files;
        fs::path expected;
    };
    // A candidate qualifies only with a .depot folder inside. The order is a, b, then c one level
    // up, and a is the default. For example, in the row with b and c both marked, b wins.
    const std::vector<Row> rows = {
        {"none", {}, {}, a},
        {"second", {b}, {}, b},
        {"first before second", {a, b}, {}, a},
        {"one folder up", {c}, {}, c},
        {"second before one up", {b, c}, {}, b},
        {"a .depot file does not count", {c}, {a, b}, c},
        {"only .depot files", {}, {b, c}, a},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing each candidate's parent clears the markers a previous row left behind.
        for (const fs::path& p : {a, b, c}) fs::remove_all(p.parent_path());
        for (const fs::path& p : row.depot_folders) Folder(p / ".depot");
        for (const fs::path& p : row.depot_files) File(p / ".depot");
        EXPECT_EQ(Apply().readonly_files_dir, Normal(row.expected));
    }
}

TEST_F(SettingsPaths, ExactPackageNameComesFirst) {
    // The exact name one level up beats a differently named package beside the executable; the
    // next step shows the exact name beside the executable beating the one above.
    File(exe_dir / "tvn_other.apk");
    File(top / "TVN 14.0.1.apk");
    EXPECT_EQ(Apply().apk_path, Normal(top / "TVN 14.0.1.apk"));
    File(exe_dir / "TVN 14.0.1.apk");
    EXPECT_EQ(Apply().apk_path, Normal(exe_dir / "TVN 14.0.1.apk"));
}

TEST_F(SettingsPaths, ExactPackageNameBesideTheDataPackage) {
    // The folder holding the data package's folder, two levels above readonly_files_dir, is
    // searched for the exact name as well.
    const fs::path package_parent = tmp / "games";
    File(package_parent / "TVN 14.0.1.apk");
    File(exe_dir / "other.apk");
    PcConfig c;
    c.readonly_files_dir = (package_parent / "dar.iz.oruvo.re_ziv/files").string();
    EXPECT_EQ(Apply(c).apk_path, Normal(package_parent / "TVN 14.0.1.apk"));
    c.readonly_files_dir += "/";  // a trailing separator is not a level of its own
    EXPECT_EQ(Apply(c).apk_path, Normal(package_parent / "TVN 14.0.1.apk"));
}

TEST_F(SettingsPaths, ExactNameMustBeARegularFile) {
    // A folder with the exact name is passed over, so the scan's fallback, other.apk in top, is
    // chosen.
    Folder(exe_dir / "TVN 14.0.1.apk");
    File(top / "other.apk");
    EXPECT_EQ(Apply().apk_path, Normal(top / "other.apk"));
}

TEST_F(SettingsPaths, ScannedPackageNames) {
    struct Row {
        const char* name;
        std::vector<fs::path> files;
        std::vector<fs::path> folders;
        fs::path expected;
    };
    const fs::path d = tmp / "games/dar.iz.oruvo.re_ziv/files";
    const fs::path p = tmp / "games";
    // Extension and hint are matched without regard to case. A hinted name in any folder beats an
    // unhinted .apk; with no hint anywhere, the first .apk of the earliest folder wins, top before
    // games.
    const std::vector<Row> rows = {
        {"hint in capitals", {exe_dir / "My TORVANE Build.APK"}, {}, exe_dir / "My TORVANE Build.APK"},
        {"vx_row hint", {top / "vx_row-release.apk"}, {}, top / "vx_row-release.apk"},
        {"fallback only", {exe_dir / "game.apk"}, {}, exe_dir / "game.apk"},
        {"later folder's match beats the fallback", {exe_dir / "game.apk", p / "tvn.apk"}, {}, p / "tvn.apk"},
        {"fallback from the first folder", {top / "b.apk", p / "a.apk"}, {}, top / "b.apk"},
        {"other extensions do not count", {exe_dir / "tvn.apk.bak", exe_dir / "tvn.zip", exe_dir / "tvnapk"}, {}, ""},
        {"folders do not count", {}, {exe_dir / "tvn.apk"}, ""},
        {"folders do not count with a file later", {p / "x.apk"}, {exe_dir / "tvn.apk"}, p / "x.apk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(top);
        fs::remove_all(p);
        Folder(exe_dir);
        Folder(p);
        for (const fs::path& f : row.files) File(f);
        for (const fs::path& f : row.folders) Folder(f);
        PcConfig c;
        c.readonly_files_dir = d.string();
        EXPECT_EQ(Apply(c).apk_path, row.expected.empty() ? "" : Normal(row.expected));
    }
}

TEST_F(SettingsPaths, BrokenLinksArePassedOver) {
    // Dangling links named like hinted packages are passed over without stopping the scan.
    for (int i = 0; i < 8; ++i) {
        fs::create_symlink(tmp / ("gone" + std::to_string(i)), exe_dir / ("tvn_broken" + std::to_string(i) + ".apk"));
    }
    fs::create_symlink(tmp / "gone", exe_dir / "zz");
    File(exe_dir / "torvane.apk");
    EXPECT_EQ(Apply().apk_path, Normal(exe_dir / "torvane.apk"));
}

TEST_F(SettingsPaths, LinkedPackageCounts) {
    File(tmp / "store/anything.bin");
    // A link to a regular file counts even though its target lacks the .apk extension; its hinted
    // name beats first.apk.
    fs::create_symlink(tmp / "store/anything.bin", top / "Tvn.apk");
    File(exe_dir / "first.apk");
    EXPECT_EQ(Apply().apk_path, Normal(top / "Tvn.apk"));
}

}  // namespace
