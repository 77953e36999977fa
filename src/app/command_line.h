#pragma once
// The program's command line: every option, its arguments, and what it changes for one run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/config.h"
#include "settings/modes.h"

// "--dump-frame N PATH": written after the Nth render call.
struct FrameDump {
    int32_t frame = 0;
    std::string path;
};

// "--dump-at-sec S PATH": written on the first pass at or after S seconds of the loop.
struct TimedDump {
    double seconds = 0;
    std::string path;
    bool done = false;
};

// "--tap-at-sec S X Y": a single-finger tap at fractions of the render size.
struct TimedTap {
    double seconds = 0;
    float x = 0;
    float y = 0;
    int32_t state = 0;  // 0 pending, 1 finger down, 2 done
};

// "--key-at-sec S KEY D": a key held from S to S + D seconds.
struct TimedKey {
    double press_seconds = 0;
    double release_seconds = 0;
    int32_t key = 0;    // SDL key code; 0 matches no binding
    int32_t state = 0;  // 0 pending, 1 pressed, 2 released
};

struct CommandLine {
    std::filesystem::path config_path;
    bool verbose = false;
    bool verbose_given = false;
    bool online = false;
    bool online_given = false;
    QualityPreset quality = QualityPreset::Ultra;
    bool quality_given = false;
    std::string renderer;
    bool renderer_given = false;
    bool no_vsync = false;
    bool profile_slow = false;
    WindowMode window_mode = WindowMode::Windowed;
    bool window_mode_given = false;
    int32_t width = -1;
    int32_t height = -1;
    float render_scale = 0;
    int32_t resize_frame = -1;
    double resize_seconds = -1;
    int32_t resize_width = 0;
    int32_t resize_height = 0;
    double switch_mode_seconds = 0;
    WindowMode switch_mode_target = WindowMode::Fullscreen;
    bool dump_backbuffer = false;
    std::vector<FrameDump> frame_dumps;
    std::vector<TimedDump> timed_dumps;
    std::vector<TimedTap> timed_taps;
    std::vector<TimedKey> timed_keys;
    int32_t max_frames = -1;
    double max_seconds = -1;
    bool launcher_requested = false;
    bool play = false;
    int32_t launcher_tab = 0;
    std::string screenshot_path;
    std::string update_popup_screenshot_path;
    std::string simulated_version;
    bool check_update = false;
    bool no_update_check = false;
    bool show_help = false;     // "--help", "-h"
    bool show_version = false;  // "--version"
    // One line for each word that changed nothing (an unknown option, or one short of its
    // arguments), without the "[TVN] " tag.
    std::vector<std::string> ignored;
};

// Exact, case-sensitive option names read left to right; an option short of its arguments
// is ignored like any unknown word (each noted in ignored); numbers go through atoi/atof; later occurrences win and
// list options append. The config path starts as default_config_path.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& default_config_path);
CommandLine ParseCommandLine(int argc, char** argv, const std::filesystem::path& default_config_path);

// Every option's name, aliases included.
std::vector<std::string> CommandLineOptionNames();

// What --help prints: every option with its arguments and one line, in groups.
std::string CommandLineHelp();

// True when any option that asks for a direct run was given.
bool HasRunOptions(const CommandLine& cl);

// True when a frame or time limit (0 or more) was given: unready data then ends the process.
bool HasStopLimit(const CommandLine& cl);

// Writes the run's overrides into the in-memory settings (never saved) and derives the
// fields that mirror the quality preset and the window mode.
void ApplyOverrides(const CommandLine& cl, PcConfig& config);
