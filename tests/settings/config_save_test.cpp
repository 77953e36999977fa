/*
 * Checks SaveConfig and SaveDefaultConfigIfMissing: the exact text written, where optional lines
 * go, the refusal of values that would not read back, and that a refused or failed save leaves the
 * old file with no stray entries beside it. A seeded random round trip checks that each accepted
 * record loads back equal through LoadConfig. Other tests force failures with a file-size limit, a
 * folder in the file's place, or a regular file in a parent's place. One test checks that saving
 * through a symbolic link keeps the link and the target's permissions.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "settings/config.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;
using tvn_test::ReadFileText;
using tvn_test::WriteFileText;

namespace {

using SettingsSave = SettingsFixture;

// This is the exact text for a PcConfig{}: fixed section order, comment lines, numbers without
// trailing zeros, and no [paths] section, because every path is empty.
const char kDefaultLayout[] =
    "[display]\n"
    "# window_mode: windowed | borderless | fullscreen\n"
    "window_mode=windowed\n"
    "# 0 = auto-detect best size fitting your monitor without overflowing\n"
    "width=0\n"
    "height=0\n"
    "vsync=true\n"
    "fps_cap=0\n"
    "unlock_menu_fps=true\n"
    "\n"
    "[graphics]\n"
    "# quality_preset: low | medium | high | ultra\n"
    "quality_preset=ultra\n"
    "render_scale=1\n"
    "anisotropy=16\n"
    "msaa_samples=0\n"
    "\n"
    "[logging]\n"
    "# verbose_logs: true prints detailed engine/JNI/GLES logs on standard error\n"
    "verbose_logs=false\n"
    "\n"
    "[input]\n"
    "android_tv_mode=false\n"
    "steer_ramp_rate=4.5\n"
    "steer_return_rate=7\n"
    "key_throttle=W\n"
    "key_brake=S\n"
    "key_left=A\n"
    "key_right=D\n"
    "key_handbrake=Space\n"
    "key_camera=C\n"
    "key_rear_view=V\n"
    "key_confirm=Return\n"
    "key_back=Escape\n"
    "key_pause=Escape\n"
    "\n"
    "[updates]\n"
    "auto_check_updates=true\n"
    "auto_install_updates=false\n"
    "\n"
    "[network]\n"
    "# online_mode: true enables Cirrane HTTP and sockets (needed for Project Velmora online)\n"
    "online_mode=false\n";

// The folder's entries other than the settings file: nothing may be left behind.
std::vector<std::string> OtherEntries(const fs::path& folder, const fs::path& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() != keep) names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST_F(SettingsSave, DefaultsInTheFixedLayout) {
    ASSERT_TRUE(SaveConfig(ini, PcConfig{}));
    EXPECT_EQ(ReadFileText(ini), kDefaultLayout);
}

TEST_F(SettingsSave, OptionalLinesAndValues) {
    PcConfig c;
    c.window_mode = WindowMode::Fullscreen;
    c.quality_preset = QualityPreset::Medium;
    c.render_scale = 0.75f;
    c.steer_ramp_rate = 1.2345678f;
    c.skipped_update_version = "2.0.1";
    c.online_ca_file = "/etc/ca.pem";
    c.userdata_dir = "/u";
    c.apk_path = "/a.apk";
    ASSERT_TRUE(SaveConfig(ini, c));
    const std::string text = ReadFileText(ini);
    EXPECT_NE(text.find("window_mode=fullscreen\n"), std::string::npos);
    EXPECT_NE(text.find("quality_preset=medium\n"), std::string::npos);
    // Floats are written with up to nine significant digits and no trailing zeros, so 0.75 stays
    // short while 1.2345678f is printed as 1.23456776.
    EXPECT_NE(text.find("render_scale=0.75\n"), std::string::npos);
    EXPECT_NE(text.find("steer_ramp_rate=1.23456776\n"), std::string::npos);  // six digits would lose it
    // Optional lines appear only when set, each right after its section's last fixed line, and a
    // blank line still closes the section.
    EXPECT_NE(text.find("auto_install_updates=false\nskipped_update_version=2.0.1\n\n[network]"),
              std::string::npos);
    // [paths] comes last and lists only non-empty paths, apk_path before userdata_dir. The last 16
    // bytes are exactly 'userdata_dir=/u\n', so nothing follows.
    EXPECT_NE(text.find("online_mode=false\nonline_ca_file=/etc/ca.pem\n\n[paths]\napk_path=/a.apk\nuserdata_dir=/u\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 16), "userdata_dir=/u\n");
    // window_mode and quality_preset replace the legacy keys, which are never written.
    EXPECT_EQ(text.find("fullscreen="), std::string::npos);
    EXPECT_EQ(text.find("high_quality_preset="), std::string::npos);
}

TEST_F(SettingsSave, FirstStartFileHoldsTheDefaultPaths) {
    const fs::path nested = tmp / "new/folders/tvn_pc.ini";
    // Neither the file nor its two parent folders exist, so the load gives defaults with filled
    // paths, and the save must create the folders.
    PcConfig loaded = LoadConfig(nested, exe_dir);
    ASSERT_TRUE(SaveDefaultConfigIfMissing(nested, loaded));
    const std::string text = ReadFileText(nested);
    // The filled default paths are written out in the order readonly_files_dir, userdata_dir,
    // work_bins_dir.
    EXPECT_NE(text.find("\n[paths]\nreadonly_files_dir=" + loaded.readonly_files_dir + "\nuserdata_dir=" +
                        loaded.userdata_dir + "\nwork_bins_dir=" + loaded.work_bins_dir + "\n"),
              std::string::npos);
    EXPECT_EQ(LoadConfig(nested, exe_dir), loaded);
}

TEST_F(SettingsSave, DefaultFileIsNotWrittenOverAnything) {
    // An existing file counts as present even when empty, so it is not replaced.
    WriteFileText(ini, "");
    EXPECT_FALSE(SaveDefaultConfigIfMissing(ini, PcConfig{}));
    EXPECT_EQ(ReadFileText(ini), "");

    const fs::path folder = tmp / "folder.ini";
    fs::create_directory(folder);
    EXPECT_FALSE(SaveDefaultConfigIfMissing(folder, PcConfig{}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

// Every record that a load can produce and that SaveConfig accepts reads back equal; a
// refused record leaves the old file as it was.
TEST_F(SettingsSave, RoundTripProperty) {
    // The fixed seed gives the same records on every run, so a round number reported by
    // SCOPED_TRACE can be replayed.
    std::mt19937 rng(20240611);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto coin = [&] { return pick(0, 1) == 1; };
    auto real = [&](float low, float high) {
        // One draw in four is an exact bound, so edge values such as 0.5 and 2 go through the
        // round trip too.
        return pick(0, 3) == 0 ? (coin() ? low : high) : std::uniform_real_distribution<float>(low, high)(rng);
    };
    // Mostly texts without white space; now and then one with any of it.
    const std::string plain = "aZ09_-./\\=[]#;\"'\xC3\xA9";
    const std::string wild = plain + "  \t\r\n";
    auto text = [&](bool allow_empty) {
        // About one text in thirty draws from the alphabet with white space. Only those texts can
        // fail writable, because the plain alphabet has no white space.
        const std::string& alphabet = pick(0, 29) == 0 ? wild : plain;
        std::string s;
        int length = pick(allow_empty ? 0 : 1, 12);
        for (int i = 0; i < length; ++i) s += alphabet[pick(0, static_cast<int>(alphabet.size()) - 1)];
        return s;
    };
    // Half the sizes are 0; the rest lie between the minimum and 2^30, so none falls below the 640
    // or 360 floor that the loader would raise.
    auto size = [&](int32_t minimum) { return coin() ? 0 : pick(minimum, 1 << 30); };
    // Whether the value reads back unchanged after "key=": no surrounding white space, no
    // line break, and no "#" or ";" right after white space.
    auto writable = [](const std::string& s) {
        // White space is a space or '\t' through '\r', which includes newline, vertical tab, form
        // feed and carriage return.
        auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        if (s.empty()) return true;
        if (space(s.front()) || space(s.back()) || s.find('\n') != std::string::npos) return false;
        for (size_t i = 1; i < s.size(); ++i) {
            // Starting at index 1 allows a leading '#' or ';', which loads back as shown by
            // 'key_camera=#'.
            if ((s[i] == '#' || s[i] == ';') && space(s[i - 1])) return false;
        }
        return true;
    };

    const std::string sentinel = "previous contents\n";
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        PcConfig c;
        c.width = size(640);
        c.height = size(360);
        c.window_mode = static_cast<WindowMode>(pick(0, 2));
        // The legacy booleans mirror the drawn mode as a load sets them; otherwise the reloaded
        // record could not compare equal.
        c.fullscreen = c.window_mode == WindowMode::Fullscreen;
        c.borderless = c.window_mode == WindowMode::Borderless;
        c.render_scale = real(0.5f, 2.0f);
        c.anisotropy = pick(1, 16);
        c.msaa_samples = pick(0, 8);
        c.vsync = coin();
        c.fps_cap = coin() ? 0 : pick(1, 1 << 30);
        c.unlock_menu_fps = coin();
        c.quality_preset = static_cast<QualityPreset>(pick(0, 3));
        c.high_quality_preset = c.quality_preset == QualityPreset::Ultra;
        c.verbose_logs = coin();
        c.android_tv_mode = coin();
        c.steer_ramp_rate = real(0.5f, 20.0f);
        c.steer_return_rate = real(0.5f, 30.0f);
        for (std::string* key : {&c.key_throttle, &c.key_brake, &c.key_left, &c.key_right, &c.key_handbrake,
                                 &c.key_camera, &c.key_rear_view, &c.key_confirm, &c.key_back, &c.key_pause}) {
            *key = text(false);
        }
        c.apk_path = text(false);  // set paths keep the load away from the file system
        c.readonly_files_dir = text(false);
        c.userdata_dir = text(false);
        c.work_bins_dir = text(false);
        c.auto_check_updates = coin();
        c.auto_install_updates = coin();
        c.skipped_update_version = text(true);
        c.online_mode = coin();

        // One unwritable text field is enough to refuse the whole record.
        bool expect_ok = true;
        for (const std::string* s : {&c.key_throttle, &c.key_brake, &c.key_left, &c.key_right, &c.key_handbrake,
                                     &c.key_camera, &c.key_rear_view, &c.key_confirm, &c.key_back, &c.key_pause,
                                     &c.apk_path, &c.readonly_files_dir, &c.userdata_dir, &c.work_bins_dir,
                                     &c.skipped_update_version}) {
            expect_ok = expect_ok && writable(*s);
        }
        // The sentinel is rewritten every round, so each refusal is shown to leave the previous
        // file unchanged.
        WriteFileText(ini, sentinel);
        SCOPED_TRACE(round);
        ASSERT_EQ(SaveConfig(ini, c), expect_ok);
        if (expect_ok) {
            ++accepted;
            ASSERT_EQ(LoadConfig(ini, exe_dir), c);
        } else {
            ASSERT_EQ(ReadFileText(ini), sentinel);
        }
        ASSERT_TRUE(OtherEntries(tmp.path(), ini).size() == 1) << "only the install folder may remain";
    }
    // Both bounds make sure the mix exercises accepted and refused saves alike.
    EXPECT_GT(accepted, 20);
    EXPECT_LT(accepted, 380);
}

TEST_F(SettingsSave, RefusesValuesThatWouldNotReadBack) {
    struct Row {
        std::string PcConfig::*field;
        std::string value;
        bool accepted;
    };
    // '#', ';', '=' and brackets are fine inside a value, but not right after a space or tab.
    // Leading or trailing white space, including a final '\r', and any newline are refused.
    const std::vector<Row> rows = {
        {&PcConfig::userdata_dir, "/games/Games;TVN", true},
        {&PcConfig::userdata_dir, "/games/C# stuff", true},
        {&PcConfig::userdata_dir, "/games/a = b", true},
        {&PcConfig::userdata_dir, "/games/[x]", true},
        {&PcConfig::userdata_dir, "/games/TVN ;old", false},
        {&PcConfig::userdata_dir, "/games/TVN #2", false},
        {&PcConfig::userdata_dir, "/games/TVN\t#2", false},
        {&PcConfig::userdata_dir, " /games", false},
        {&PcConfig::userdata_dir, "/games ", false},
        {&PcConfig::userdata_dir, "/games\r", false},
        {&PcConfig::userdata_dir, "/games\nwidth=1", false},
        {&PcConfig::apk_path, "/x.apk\n", false},
        {&PcConfig::key_camera, "#", true},
        {&PcConfig::key_camera, ";", true},
        {&PcConfig::key_camera, "Keypad ;", false},
        {&PcConfig::skipped_update_version, " 1.0", false},
        {&PcConfig::online_ca_file, "/ca.pem ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        WriteFileText(ini, "old\n");
        PcConfig c = Defaults();
        c.*row.field = row.value;
        std::string error;
        EXPECT_EQ(SaveConfig(ini, c, &error), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(LoadConfig(ini, exe_dir).*row.field, row.value);
        } else {
            EXPECT_NE(error.find("would not read back unchanged"), std::string::npos) << error;
            EXPECT_EQ(ReadFileText(ini), "old\n");
        }
    }
}

TEST_F(SettingsSave, FailedWriteLeavesTheOldFile) {
    WriteFileText(ini, "old\n");
    // Writes beyond 256 bytes fail under this limit, and ignoring SIGXFSZ turns them into errors
    // instead of letting the signal's default action kill the process.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 256;  // far shorter than a settings file, longer than the lock file of its job
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool saved_ok = SaveConfig(ini, Defaults(), &error);
    // The limit and handler are restored before any check, so later tests write normally even if
    // this one fails.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved_ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(ReadFileText(ini), "old\n");
    // Only the fixture's 'install' entry remains, so the failed save left no partial file beside
    // the settings file.
    EXPECT_EQ(OtherEntries(tmp.path(), ini), std::vector<std::string>{"install"});
}

TEST_F(SettingsSave, FailsWhereNoFileCanBe) {
    const fs::path folder = tmp / "folder.ini";
    fs::create_directories(folder / "inside");
    // A non-empty folder stands where the file should be; the save fails and the folder stays.
    EXPECT_FALSE(SaveConfig(folder, PcConfig{}));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(OtherEntries(tmp.path(), ini).size(), 2u);  // "install" and the folder only

    WriteFileText(tmp / "plain", "x");
    // A parent path that is a regular file cannot hold the settings file, so the save fails
    // without touching that file.
    EXPECT_FALSE(SaveConfig(tmp / "plain/tvn_pc.ini", PcConfig{}));
    EXPECT_EQ(ReadFileText(tmp / "plain"), "x");
}

TEST_F(SettingsSave, ReplacesInPlaceKeepingModeAndLinks) {
    const fs::path real = tmp / "real/tvn_pc.ini";
    WriteFileText(real, "old\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, ini);

    ASSERT_TRUE(SaveConfig(ini, PcConfig{}));
    // The link stays a link, and its target gets the new text while keeping owner read and write
    // only.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ini)));
    EXPECT_EQ(ReadFileText(real), kDefaultLayout);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
