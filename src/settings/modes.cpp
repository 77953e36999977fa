/*
 * Maps the window-mode and quality-preset enums to fixed name tables and parses words back through
 * alias tables. Printing goes through TableIndex, so a value outside 0 to 2 picks each table's
 * fourth name. Parsing trims and lowers the text, then takes the first exact match in its alias
 * table, or the caller's fallback when none matches.
 */
#include "settings/modes.h"

#include <string>

#include "settings/settings_text.h"

namespace {

struct WordEntry {
    const char* word;
    int32_t value;
};

// Several spellings map to one value, and each value is the WindowMode number that ParseWindowMode
// casts back.
constexpr WordEntry kWindowModeWords[] = {
    {"windowed", 0},   {"window", 0},
    {"borderless", 1}, {"borderless_windowed", 1}, {"borderless-windowed", 1},
    {"fullscreen", 2}, {"full", 2},                {"exclusive", 2},
};

// The lowered Android stems are listed too, so the output of QualityPresetToAndroidStem, once
// LookUpWord lowers it, parses back to the same preset.
constexpr WordEntry kQualityWords[] = {
    {"low", 0},      {"androidlow", 0},
    {"medium", 1},   {"med", 1},        {"mid", 1},       {"androidmid", 1},
    {"high", 2},     {"androidhigh", 2},
    {"ultra", 3},    {"xtrahigh", 3},   {"extrahigh", 3}, {"max", 3}, {"androidxtrahigh", 3},
};

// Index 0 to 2 for those values, 3 for every other one.
int TableIndex(int32_t value) { return value >= 0 && value <= 2 ? value : 3; }

template <size_t N>
int32_t LookUpWord(const WordEntry (&table)[N], std::string_view text, int32_t fallback) {
    // Every entry is lowercase, so lowering the trimmed input makes the match case-insensitive: "
    // High " becomes "high" and gives 2.
    const std::string word = settings_text::ToLowerAscii(settings_text::Trim(text));
    for (const WordEntry& entry : table) {
        if (word == entry.word) return entry.value;
    }
    return fallback;
}

}  // namespace

const char* WindowModeToString(WindowMode mode) {
    static constexpr const char* kNames[] = {"windowed", "borderless", "fullscreen", "windowed"};
    return kNames[TableIndex(static_cast<int32_t>(mode))];
}

const char* QualityPresetToString(QualityPreset preset) {
    static constexpr const char* kNames[] = {"low", "medium", "high", "ultra"};
    return kNames[TableIndex(static_cast<int32_t>(preset))];
}

const char* QualityPresetToDisplayName(QualityPreset preset) {
    static constexpr const char* kNames[] = {"Low", "Medium", "High", "Ultra"};
    return kNames[TableIndex(static_cast<int32_t>(preset))];
}

const char* QualityPresetToAndroidStem(QualityPreset preset) {
    static constexpr const char* kNames[] = {"AndroidLow", "AndroidMid", "AndroidHigh", "AndroidXtraHigh"};
    return kNames[TableIndex(static_cast<int32_t>(preset))];
}

WindowMode ParseWindowMode(std::string_view text, WindowMode fallback) {
    return static_cast<WindowMode>(LookUpWord(kWindowModeWords, text, static_cast<int32_t>(fallback)));
}

QualityPreset ParseQualityPreset(std::string_view text, QualityPreset fallback) {
    return static_cast<QualityPreset>(LookUpWord(kQualityWords, text, static_cast<int32_t>(fallback)));
}
