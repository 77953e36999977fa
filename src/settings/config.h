#pragma once
// The host's user settings and the settings file "tvn_pc.ini".

#include <cstdint>
#include <filesystem>
#include <string>

#include "settings/modes.h"

struct PcConfig {
    int32_t width = 0;   // window client width; 0 = automatic
    int32_t height = 0;  // window client height; 0 = automatic
    WindowMode window_mode = WindowMode::Windowed;
    bool fullscreen = false;  // mirrors window_mode == Fullscreen
    bool borderless = false;  // mirrors window_mode == Borderless
    float render_scale = 1.0f;
    int32_t anisotropy = 16;
    int32_t msaa_samples = 0;
    bool vsync = true;
    int32_t fps_cap = 0;  // 0 = no cap
    bool unlock_menu_fps = true;
    QualityPreset quality_preset = QualityPreset::Ultra;
    bool high_quality_preset = true;  // mirrors quality_preset == Ultra
    bool verbose_logs = false;
    bool android_tv_mode = false;
    float steer_ramp_rate = 4.5f;    // steering range per second towards full lock
    float steer_return_rate = 7.0f;  // steering range per second back to centre
    std::string key_throttle = "W";
    std::string key_brake = "S";
    std::string key_left = "A";
    std::string key_right = "D";
    std::string key_handbrake = "Space";
    std::string key_camera = "C";
    std::string key_rear_view = "V";
    std::string key_confirm = "Return";
    std::string key_back = "Escape";
    std::string key_pause = "Escape";
    std::string apk_path;            // UTF-8
    std::string readonly_files_dir;  // UTF-8; the game data folder holding ".depot"
    std::string userdata_dir;        // UTF-8; saves and other writable data
    std::string work_bins_dir;       // UTF-8; the extracted native libraries
    bool auto_check_updates = true;
    bool auto_install_updates = false;
    std::string skipped_update_version;
    bool online_mode = false;
    // UTF-8; a PEM file of certificate authorities that online requests trust besides the
    // system's (a private server's own); empty: the system's alone.
    std::string online_ca_file;

    bool operator==(const PcConfig&) const = default;
};

// The defaults overlaid with the file's keys, clamped and normalised, with empty data
// paths filled by ApplyPortableDefaultPaths. A missing or unreadable file gives the
// defaults; bad lines are skipped. exe_dir stands in for the executable's folder.
PcConfig LoadConfig(const std::filesystem::path& path);
PcConfig LoadConfig(const std::filesystem::path& path, const std::filesystem::path& exe_dir);

// Writes the whole record in the fixed layout, creating missing parent folders. The new
// file replaces the old one only once it is completely on disk; on any failure the old
// file stays untouched and the result is false. A text value that would not read back
// unchanged (leading or trailing white space, a line break, white space followed by "#"
// or ";") refuses the save with a message on standard error; error, when given, receives
// the reason for any failure.
bool SaveConfig(const std::filesystem::path& path, const PcConfig& config, std::string* error = nullptr);

// Whether a text value written as "key=value" reads back exactly as it is: the rule
// SaveConfig applies to every text field.
bool ConfigTextReadsBack(const std::string& value);

// SaveConfig only when the path is known not to exist; otherwise false and nothing written.
bool SaveDefaultConfigIfMissing(const std::filesystem::path& path, const PcConfig& config);
