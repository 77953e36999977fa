/*
 * Checks the name tables and text parsers for window modes and quality presets. Wherever the text
 * should parse, each table row's fallback differs from the expected result, so a parser that just
 * returned the fallback would fail.
 */
#include "settings/modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SettingsModes, NameTables) {
    struct Row {
        int32_t value;
        const char* window_mode;
        const char* quality;
        const char* display;
        const char* android;
    };
    // Values 0 to 2 have names of their own. The tested out-of-range values 5, 7 and -1 give
    // windowed and the ultra names, as 3 does for the presets.
    const std::vector<Row> rows = {
        {0, "windowed", "low", "Low", "AndroidLow"},
        {1, "borderless", "medium", "Medium", "AndroidMid"},
        {2, "fullscreen", "high", "High", "AndroidHigh"},
        {3, "windowed", "ultra", "Ultra", "AndroidXtraHigh"},
        {5, "windowed", "ultra", "Ultra", "AndroidXtraHigh"},
        {7, "windowed", "ultra", "Ultra", "AndroidXtraHigh"},
        {-1, "windowed", "ultra", "Ultra", "AndroidXtraHigh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_STREQ(WindowModeToString(static_cast<WindowMode>(row.value)), row.window_mode);
        // The same integer is reused as a preset, for its three name forms.
        auto preset = static_cast<QualityPreset>(row.value);
        EXPECT_STREQ(QualityPresetToString(preset), row.quality);
        EXPECT_STREQ(QualityPresetToDisplayName(preset), row.display);
        EXPECT_STREQ(QualityPresetToAndroidStem(preset), row.android);
    }
}

TEST(SettingsModes, ParseWindowModeWords) {
    struct Row {
        std::string text;
        WindowMode fallback;
        WindowMode expected;
    };
    const auto W = WindowMode::Windowed, B = WindowMode::Borderless, F = WindowMode::Fullscreen;
    // Case is ignored, and surrounding spaces, tabs and carriage returns are trimmed. Words joined
    // by _ or - are accepted, but an inner space, extra letters or a number fall back, as does
    // blank text.
    const std::vector<Row> rows = {
        {"windowed", F, W},
        {"Window", F, W},
        {"borderless", W, B},
        {"borderless_windowed", W, B},
        {"  BORDERLESS-WINDOWED \t", W, B},
        {"fullscreen", W, F},
        {"FULL", W, F},
        {"Exclusive\r", W, F},
        {"", B, B},
        {"   ", F, F},
        {"full screen", B, B},
        {"fullscreenx", B, B},
        {"borderless windowed", F, F},
        {"2", W, W},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.text + "\"");
        EXPECT_EQ(ParseWindowMode(row.text, row.fallback), row.expected);
    }
}

TEST(SettingsModes, ParseQualityPresetWords) {
    struct Row {
        std::string text;
        QualityPreset fallback;
        QualityPreset expected;
    };
    const auto L = QualityPreset::Low, M = QualityPreset::Medium, H = QualityPreset::High, U = QualityPreset::Ultra;
    // The Android stems parse back to their presets; near words such as mediumish or hi are not
    // accepted.
    const std::vector<Row> rows = {
        {"low", U, L},
        {"AndroidLow", U, L},
        {"medium", U, M},
        {"MED", U, M},
        {" mid ", U, M},
        {"androidmid", U, M},
        {"High", U, H},
        {"ANDROIDHIGH", U, H},
        {"ultra", L, U},
        {"xtrahigh", L, U},
        {"ExtraHigh", L, U},
        {"max", L, U},
        {"AndroidXtraHigh", L, U},
        {"mediumish", L, L},
        {"", H, H},
        {"hi", M, M},
        {"3", L, L},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.text + "\"");
        EXPECT_EQ(ParseQualityPreset(row.text, row.fallback), row.expected);
    }
}

}  // namespace
