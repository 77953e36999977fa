#include "app/command_line.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>

namespace {

using Args = std::span<const std::string>;

struct OptionEntry {
    const char* name;
    size_t arg_count;
    std::function<void(CommandLine&, Args)> apply;
};

int32_t Int(const std::string& s) { return std::atoi(s.c_str()); }
double Real(const std::string& s) { return std::atof(s.c_str()); }

const std::vector<OptionEntry>& Options() {
    static const std::vector<OptionEntry> kOptions = {
        {"--verbose", 0, [](CommandLine& c, Args) { c.verbose = c.verbose_given = true; }},
        {"--quiet", 0, [](CommandLine& c, Args) { c.verbose = false, c.verbose_given = true; }},
        {"--online", 0, [](CommandLine& c, Args) { c.online = c.online_given = true; }},
        {"--offline", 0, [](CommandLine& c, Args) { c.online = false, c.online_given = true; }},
        {"--quality", 1,
         [](CommandLine& c, Args a) {
             c.quality = ParseQualityPreset(a[0], QualityPreset::Ultra);
             c.quality_given = true;
         }},
        {"--renderer", 1, [](CommandLine& c, Args a) { c.renderer = a[0], c.renderer_given = true; }},
        {"--no-vsync", 0, [](CommandLine& c, Args) { c.no_vsync = true; }},
        {"--profile-slow", 0, [](CommandLine& c, Args) { c.profile_slow = true; }},
        {"--windowed", 0,
         [](CommandLine& c, Args) { c.window_mode = WindowMode::Windowed, c.window_mode_given = true; }},
        {"--borderless", 0,
         [](CommandLine& c, Args) { c.window_mode = WindowMode::Borderless, c.window_mode_given = true; }},
        {"--fullscreen", 0,
         [](CommandLine& c, Args) { c.window_mode = WindowMode::Fullscreen, c.window_mode_given = true; }},
        {"--window-mode", 1,
         [](CommandLine& c, Args a) {
             c.window_mode = ParseWindowMode(a[0], WindowMode::Windowed);
             c.window_mode_given = true;
         }},
        {"--width", 1, [](CommandLine& c, Args a) { c.width = Int(a[0]); }},
        {"--height", 1, [](CommandLine& c, Args a) { c.height = Int(a[0]); }},
        {"--render-scale", 1, [](CommandLine& c, Args a) { c.render_scale = static_cast<float>(Real(a[0])); }},
        {"--resize-at", 3,
         [](CommandLine& c, Args a) {
             c.resize_frame = Int(a[0]);
             c.resize_width = Int(a[1]);
             c.resize_height = Int(a[2]);
         }},
        {"--resize-at-sec", 3,
         [](CommandLine& c, Args a) {
             c.resize_seconds = Real(a[0]);
             c.resize_width = Int(a[1]);
             c.resize_height = Int(a[2]);
         }},
        {"--switch-mode-at-sec", 2,
         [](CommandLine& c, Args a) {
             c.switch_mode_seconds = Real(a[0]);
             c.switch_mode_target = ParseWindowMode(a[1], WindowMode::Fullscreen);
         }},
        {"--dump-backbuffer", 0, [](CommandLine& c, Args) { c.dump_backbuffer = true; }},
        {"--dump-frame", 2, [](CommandLine& c, Args a) { c.frame_dumps.push_back({Int(a[0]), a[1]}); }},
        {"--dump-at-sec", 2, [](CommandLine& c, Args a) { c.timed_dumps.push_back({Real(a[0]), a[1], false}); }},
        {"--tap-at-sec", 3,
         [](CommandLine& c, Args a) {
             c.timed_taps.push_back(
                 {Real(a[0]), static_cast<float>(Real(a[1])), static_cast<float>(Real(a[2])), 0});
         }},
        {"--key-at-sec", 3,
         [](CommandLine& c, Args a) {
             const double press = Real(a[0]);
             c.timed_keys.push_back({press, press + Real(a[2]), SDL_GetKeyFromName(a[1].c_str()), 0});
         }},
        {"--max-frames", 1, [](CommandLine& c, Args a) { c.max_frames = Int(a[0]); }},
        {"--max-seconds", 1, [](CommandLine& c, Args a) { c.max_seconds = Real(a[0]); }},
        {"--config", 1, [](CommandLine& c, Args a) { c.config_path = a[0]; }},
        {"--config-ui", 0, [](CommandLine& c, Args) { c.launcher_requested = true; }},
        {"--play", 0, [](CommandLine& c, Args) { c.play = true; }},
        {"--tab", 1, [](CommandLine& c, Args a) { c.launcher_tab = Int(a[0]); }},
        {"--screenshot", 1, [](CommandLine& c, Args a) { c.screenshot_path = a[0]; }},
        {"--test-update-popup", 1, [](CommandLine& c, Args a) { c.update_popup_screenshot_path = a[0]; }},
        {"--simulate-old-version", 1, [](CommandLine& c, Args a) { c.simulated_version = a[0]; }},
        {"--check-update", 0, [](CommandLine& c, Args) { c.check_update = true; }},
        {"--no-update-check", 0, [](CommandLine& c, Args) { c.no_update_check = true; }},
    };
    return kOptions;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& default_config_path) {
    CommandLine cl;
    cl.config_path = default_config_path;
    const auto& options = Options();
    for (size_t i = 0; i < args.size(); ++i) {
        const auto it = std::find_if(options.begin(), options.end(),
                                     [&](const OptionEntry& o) { return args[i] == o.name; });
        // Unknown words and options short of their arguments are skipped silently.
        if (it == options.end() || it->arg_count > args.size() - i - 1) continue;
        it->apply(cl, Args(args).subspan(i + 1, it->arg_count));
        i += it->arg_count;
    }
    return cl;
}

CommandLine ParseCommandLine(int argc, char** argv, const std::filesystem::path& default_config_path) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return ParseCommandLine(args, default_config_path);
}

bool HasStopLimit(const CommandLine& cl) { return cl.max_frames >= 0 || cl.max_seconds >= 0; }

bool HasRunOptions(const CommandLine& cl) {
    return cl.render_scale > 0 || cl.window_mode_given || cl.play || cl.no_vsync || cl.quality_given ||
           cl.verbose_given || cl.width >= 0 || cl.height >= 0 || HasStopLimit(cl) || !cl.frame_dumps.empty() ||
           !cl.timed_dumps.empty();
}

void ApplyOverrides(const CommandLine& cl, PcConfig& config) {
    if (cl.no_vsync) config.vsync = false;
    if (cl.verbose_given) config.verbose_logs = cl.verbose;
    if (cl.online_given) config.online_mode = cl.online;
    if (cl.quality_given) config.quality_preset = cl.quality;
    if (cl.render_scale > 0) config.render_scale = std::clamp(cl.render_scale, 0.5f, 2.0f);
    if (cl.window_mode_given) config.window_mode = cl.window_mode;
    if (cl.width >= 0) config.width = cl.width;
    if (cl.height >= 0) config.height = cl.height;
    config.high_quality_preset = config.quality_preset == QualityPreset::Ultra;
    config.fullscreen = config.window_mode == WindowMode::Fullscreen;
    config.borderless = config.window_mode == WindowMode::Borderless;
}
