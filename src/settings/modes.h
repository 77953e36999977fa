#pragma once
// Window modes and quality presets: their names in both directions.

#include <cstdint>
#include <string_view>

enum class WindowMode : int32_t {
    Windowed = 0,
    Borderless = 1,
    Fullscreen = 2,
};

enum class QualityPreset : int32_t {
    Low = 0,
    Medium = 1,
    High = 2,
    Ultra = 3,
};

// "windowed", "borderless", "fullscreen"; any other value gives "windowed".
const char* WindowModeToString(WindowMode mode);
// The settings-file form: "low", "medium", "high"; any other value gives "ultra".
const char* QualityPresetToString(QualityPreset preset);
// The log-line form: "Low", "Medium", "High"; any other value gives "Ultra".
const char* QualityPresetToDisplayName(QualityPreset preset);
// "AndroidLow", "AndroidMid", "AndroidHigh"; any other value gives "AndroidXtraHigh".
const char* QualityPresetToAndroidStem(QualityPreset preset);

// Whole words, trimmed and case-insensitive; a word that names no mode gives fallback.
WindowMode ParseWindowMode(std::string_view text, WindowMode fallback);
// Whole words, trimmed and case-insensitive; a word that names no preset gives fallback.
QualityPreset ParseQualityPreset(std::string_view text, QualityPreset fallback);
