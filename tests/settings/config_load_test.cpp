/*
 * Checks how LoadConfig turns settings text into a PcConfig, mostly through the fixture's Load
 * helper. It covers how integer, float, boolean, text and enum values are parsed and clamped,
 * where comments begin, and how legacy keys give way to newer ones. Each table test builds a
 * one-line file per row and reads one field back through a pointer to member, and SCOPED_TRACE
 * names the failing row. Where an expected value differs from the input, it is either a clamp to
 * the field's range or the field's default.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/config.h"
#include "settings_fixture.h"

namespace {

using SettingsLoad = SettingsFixture;

TEST_F(SettingsLoad, DefaultsForMissingEmptyAndCommentOnlyFiles) {
    // Every unusable file must load equal to this record, and its three paths are non-empty, so
    // these comparisons also cover the filling of empty paths.
    const PcConfig defaults = Defaults();
    EXPECT_FALSE(defaults.userdata_dir.empty());
    EXPECT_FALSE(defaults.work_bins_dir.empty());
    EXPECT_FALSE(defaults.readonly_files_dir.empty());

    EXPECT_EQ(LoadConfig(tmp / "absent.ini", exe_dir), defaults);
    EXPECT_EQ(LoadConfig(tmp.path(), exe_dir), defaults);  // a folder is unreadable as a file
    // None of these texts may change a field: lines without '=', an empty key, empty values (in
    // 'height= ;' the ';' after a space is a comment), an unknown key, and 'Width', which shows
    // keys match case-sensitively.
    for (const std::string text : {"", "\n\n", "# only a comment\n; another\n[display]\n  # indented\n",
                                   "no equals sign\n=\nwidth=\nheight= ;\nunknown_key=5\nWidth=1920\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(text), defaults);
    }
}

TEST_F(SettingsLoad, IntegerKeys) {
    struct Row {
        const char* key;
        const char* value;
        int32_t PcConfig::*field;
        int32_t expected;
    };
    // Positive widths below 640 rise to 640 and heights below 360 rise to 360, but 0 stays 0, and
    // negatives, non-numbers and values beyond int32 give 0. Leading digits are read and the rest
    // ignored, so '1280px' gives 1280 and '60.9' gives 60. A '+' sign is accepted. anisotropy
    // stays within 1..16 and falls back to 16, and msaa_samples stays within 0..8.
    const std::vector<Row> rows = {
        {"width", "100", &PcConfig::width, 640},
        {"width", "1", &PcConfig::width, 640},
        {"width", "640", &PcConfig::width, 640},
        {"width", "0", &PcConfig::width, 0},
        {"width", "-5", &PcConfig::width, 0},
        {"width", "1920", &PcConfig::width, 1920},
        {"width", "1280px", &PcConfig::width, 1280},
        {"width", "+1366", &PcConfig::width, 1366},
        {"width", "abc", &PcConfig::width, 0},
        {"width", "2147483647", &PcConfig::width, 2147483647},
        {"width", "2147483648", &PcConfig::width, 0},
        {"width", "99999999999999999999", &PcConfig::width, 0},
        {"height", "200", &PcConfig::height, 360},
        {"height", "1080", &PcConfig::height, 1080},
        {"height", "-2147483648", &PcConfig::height, 0},
        {"anisotropy", "0", &PcConfig::anisotropy, 1},
        {"anisotropy", "64", &PcConfig::anisotropy, 16},
        {"anisotropy", "4", &PcConfig::anisotropy, 4},
        {"anisotropy", "x4", &PcConfig::anisotropy, 16},
        {"msaa_samples", "12", &PcConfig::msaa_samples, 8},
        {"msaa_samples", "-1", &PcConfig::msaa_samples, 0},
        {"msaa_samples", "3", &PcConfig::msaa_samples, 3},
        {"fps_cap", "-1", &PcConfig::fps_cap, 0},
        {"fps_cap", "1000", &PcConfig::fps_cap, 1000},
        {"fps_cap", "60.9", &PcConfig::fps_cap, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        EXPECT_EQ(Load(std::string(row.key) + "=" + row.value + "\n").*row.field, row.expected);
    }
}

TEST_F(SettingsLoad, FloatKeys) {
    struct Row {
        const char* key;
        const char* value;
        float PcConfig::*field;
        float expected;
    };
    // render_scale is held to 0.5..2, steer_ramp_rate to 0.5..20 and steer_return_rate to 0.5..30.
    // NaN, infinities, '1e39' (which overflows float) and text with no leading number all leave
    // the defaults 1, 4.5 and 7.
    const std::vector<Row> rows = {
        {"render_scale", "3", &PcConfig::render_scale, 2.0f},
        {"render_scale", "0.1", &PcConfig::render_scale, 0.5f},
        {"render_scale", "1.25", &PcConfig::render_scale, 1.25f},
        {"render_scale", "1.5x", &PcConfig::render_scale, 1.5f},
        {"render_scale", "x", &PcConfig::render_scale, 1.0f},
        {"render_scale", "nan", &PcConfig::render_scale, 1.0f},
        {"render_scale", "NaN(1)", &PcConfig::render_scale, 1.0f},
        {"render_scale", "inf", &PcConfig::render_scale, 1.0f},
        {"render_scale", "-infinity", &PcConfig::render_scale, 1.0f},
        {"render_scale", "1e39", &PcConfig::render_scale, 1.0f},
        {"steer_ramp_rate", "0.1", &PcConfig::steer_ramp_rate, 0.5f},
        {"steer_ramp_rate", "25", &PcConfig::steer_ramp_rate, 20.0f},
        {"steer_ramp_rate", "nan", &PcConfig::steer_ramp_rate, 4.5f},
        {"steer_return_rate", "40", &PcConfig::steer_return_rate, 30.0f},
        {"steer_return_rate", "0", &PcConfig::steer_return_rate, 0.5f},
        {"steer_return_rate", "12.5", &PcConfig::steer_return_rate, 12.5f},
        {"steer_return_rate", "inf", &PcConfig::steer_return_rate, 7.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        // Floats are compared exactly; every expected value is a bound, a default or a decimal
        // that float holds exactly, such as 1.25.
        EXPECT_EQ(Load(std::string(row.key) + "=" + row.value + "\n").*row.field, row.expected);
    }
}

TEST_F(SettingsLoad, BooleanSpellings) {
    struct BoolKey {
        const char* key;
        bool PcConfig::*field;
    };
    // 'verbose' is a second spelling of verbose_logs, so both rows point at the same field.
    const std::vector<BoolKey> keys = {
        {"vsync", &PcConfig::vsync},
        {"unlock_menu_fps", &PcConfig::unlock_menu_fps},
        {"verbose_logs", &PcConfig::verbose_logs},
        {"verbose", &PcConfig::verbose_logs},
        {"android_tv_mode", &PcConfig::android_tv_mode},
        {"auto_check_updates", &PcConfig::auto_check_updates},
        {"auto_install_updates", &PcConfig::auto_install_updates},
        {"online_mode", &PcConfig::online_mode},
    };
    // Only 1, true, yes and on count as true, in any letter case. Any other spelling reads as
    // false instead of keeping the default, so vsync, whose default is true, reads 'enabled' as
    // false.
    const std::vector<const char*> truths = {"1", "true", "TRUE", "True", "yes", "YeS", "on", "ON", "oN"};
    const std::vector<const char*> falsehoods = {"0", "false", "no", "off", "y", "2", "t", "yess", "enabled"};
    for (const BoolKey& k : keys) {
        for (const char* text : truths) {
            SCOPED_TRACE(std::string(k.key) + "=" + text);
            EXPECT_TRUE(Load(std::string(k.key) + "=" + text + "\n").*k.field);
        }
        for (const char* text : falsehoods) {
            SCOPED_TRACE(std::string(k.key) + "=" + text);
            EXPECT_FALSE(Load(std::string(k.key) + "=" + text + "\n").*k.field);
        }
    }
}

TEST_F(SettingsLoad, TextKeysKeepTheirValue) {
    struct Row {
        const char* line;
        std::string PcConfig::*field;
        const char* expected;
    };
    // Values keep their inner spaces, a leading '#' or ';', and everything after the first '='.
    // White space around the key and the value is trimmed.
    const std::vector<Row> rows = {
        {"key_throttle=Up", &PcConfig::key_throttle, "Up"},
        {"key_brake=Down", &PcConfig::key_brake, "Down"},
        {"key_left=Left", &PcConfig::key_left, "Left"},
        {"key_right=Right", &PcConfig::key_right, "Right"},
        {"key_handbrake=Left Shift", &PcConfig::key_handbrake, "Left Shift"},
        {"key_camera=#", &PcConfig::key_camera, "#"},
        {"key_rear_view=;", &PcConfig::key_rear_view, ";"},
        {"key_confirm=a=b", &PcConfig::key_confirm, "a=b"},
        {"key_back=Backspace", &PcConfig::key_back, "Backspace"},
        {"key_pause=P", &PcConfig::key_pause, "P"},
        {"apk_path=/games/x.apk", &PcConfig::apk_path, "/games/x.apk"},
        {"readonly_files_dir = /data/files ", &PcConfig::readonly_files_dir, "/data/files"},
        {"userdata_dir=/u", &PcConfig::userdata_dir, "/u"},
        {"work_bins_dir=/w", &PcConfig::work_bins_dir, "/w"},
        {"skipped_update_version=1.2.3", &PcConfig::skipped_update_version, "1.2.3"},
        {"online_ca_file=/etc/tvn/private ca.pem", &PcConfig::online_ca_file, "/etc/tvn/private ca.pem"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(Load(std::string(row.line) + "\n").*row.field, row.expected);
    }
}

// "#" and ";" open a comment only at the start of a line or after white space.
TEST_F(SettingsLoad, CommentsNeedWhiteSpaceBeforeThem) {
    struct Row {
        const char* line;
        const char* apk_path;
    };
    // A '#' or ';' inside a path is kept, and one after a space or tab ends the value before
    // trimming. 'apk_path= #' therefore leaves apk_path empty.
    const std::vector<Row> rows = {
        {"apk_path=/games/Games;TVN/x.apk", "/games/Games;TVN/x.apk"},
        {"apk_path=/games/C#/x.apk", "/games/C#/x.apk"},
        {"apk_path=/games/x.apk # where it lies", "/games/x.apk"},
        {"apk_path=/games/x.apk\t;note", "/games/x.apk"},
        {"# apk_path=/games/x.apk", ""},
        {";apk_path=/games/x.apk", ""},
        {"   ; apk_path=/games/x.apk", ""},
        {"apk_path= #", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(Load(std::string(row.line) + "\n").apk_path, row.apk_path);
    }
    // ';wide' does not follow white space, so the value is '1920;wide', and integer reading stops
    // at ';' just as it does for '1280px'.
    EXPECT_EQ(Load("width=1920;wide\n").width, 1920);
}

TEST_F(SettingsLoad, KeysInAnySectionAndLaterLinesWin) {
    // Section headers are ignored, so the later width=1600 under [nonsense] replaces 1280.
    // 'quality' with padded spaces and mixed-case 'High' still sets the preset.
    PcConfig c = Load("quality =   High  \n[display]\nwidth=1280\n[nonsense]\nwidth=1600\nheight=900\n");
    EXPECT_EQ(c.quality_preset, QualityPreset::High);
    EXPECT_FALSE(c.high_quality_preset);
    EXPECT_EQ(c.width, 1600);
    EXPECT_EQ(c.height, 900);
    // Both spellings write the same field, so the later line wins.
    EXPECT_EQ(Load("verbose_logs=true\nverbose=off\n").verbose_logs, false);
    EXPECT_EQ(Load("width=1600\nwidth=oops\n").width, 1600);  // a bad later line keeps the earlier value
}

TEST_F(SettingsLoad, CarriageReturnLineEndsReadTheSame) {
    const std::string text = "[display]\nwindow_mode=borderless\nwidth=1600\nvsync=false\nkey_brake=Down\n";
    std::string crlf;
    // Every '\n' becomes '\r\n', so each value carries a trailing '\r' that the loader must strip.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    PcConfig lf = Load(text);
    EXPECT_EQ(Load(crlf), lf);
    // These checks show that the plain load really read the keys, so the equality above cannot
    // pass with two default records.
    EXPECT_EQ(lf.key_brake, "Down");
    EXPECT_EQ(lf.window_mode, WindowMode::Borderless);
}

TEST_F(SettingsLoad, WindowModeAndLegacyKeys) {
    struct Row {
        const char* text;
        WindowMode mode;
    };
    // With only legacy keys, fullscreen beats borderless. Once window_mode appears, before or
    // after them, the legacy keys are ignored. An unknown value such as 'sideways' keeps the
    // earlier mode (Windowed by default) yet still disables them, and 'FULL' shows the value is
    // case-insensitive.
    const std::vector<Row> rows = {
        {"fullscreen=true\n", WindowMode::Fullscreen},
        {"borderless=yes\n", WindowMode::Borderless},
        {"fullscreen=1\nborderless=1\n", WindowMode::Fullscreen},
        {"window_mode=windowed\nfullscreen=true\n", WindowMode::Windowed},
        {"fullscreen=true\nwindow_mode=windowed\n", WindowMode::Windowed},
        {"window_mode=FULL\n", WindowMode::Fullscreen},
        {"window_mode=sideways\nfullscreen=true\n", WindowMode::Windowed},  // the key was given
        {"window_mode=borderless\nwindow_mode=sideways\n", WindowMode::Borderless},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        PcConfig c = Load(row.text);
        EXPECT_EQ(c.window_mode, row.mode);
        // After loading, the legacy booleans are rewritten to match window_mode, whichever key set
        // it.
        EXPECT_EQ(c.fullscreen, row.mode == WindowMode::Fullscreen);
        EXPECT_EQ(c.borderless, row.mode == WindowMode::Borderless);
    }
}

TEST_F(SettingsLoad, QualityAndLegacyKey) {
    struct Row {
        const char* text;
        QualityPreset preset;
    };
    // high_quality_preset alone maps false to High and true to Ultra. A quality_preset line
    // overrides it, and even an unknown value like 'potato' keeps the Ultra default while the
    // legacy key is ignored.
    const std::vector<Row> rows = {
        {"high_quality_preset=false\n", QualityPreset::High},
        {"high_quality_preset=true\n", QualityPreset::Ultra},
        {"quality_preset=low\nhigh_quality_preset=true\n", QualityPreset::Low},
        {"quality=medium\n", QualityPreset::Medium},
        {"quality_preset=max\n", QualityPreset::Ultra},
        {"quality_preset=potato\nhigh_quality_preset=false\n", QualityPreset::Ultra},  // the key was given
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        PcConfig c = Load(row.text);
        EXPECT_EQ(c.quality_preset, row.preset);
        EXPECT_EQ(c.high_quality_preset, row.preset == QualityPreset::Ultra);
    }
}

TEST_F(SettingsLoad, SetPathsAreKeptAndEmptyOnesFilled) {
    // Only userdata_dir is given; the other two paths are filled from Defaults().
    PcConfig c = Load("[paths]\nuserdata_dir=/nowhere/userdata\n");
    EXPECT_EQ(c.userdata_dir, "/nowhere/userdata");
    EXPECT_EQ(c.work_bins_dir, Defaults().work_bins_dir);
    EXPECT_EQ(c.readonly_files_dir, Defaults().readonly_files_dir);
}

}  // namespace
