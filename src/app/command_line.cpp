/*
 * Turns the program's argument words into a CommandLine through one table of options. Each entry
 * has a name, an argument count, a help group and a lambda that writes its fields.
 * ParseCommandLine walks the words left to right and looks each up by exact name. It hands the
 * following arg_count words to that lambda, and folds unmatched or short options into messages in
 * ignored. ApplyOverrides then copies what was given into the in-memory PcConfig. CommandLineHelp
 * and CommandLineOptionNames read the same table, so one new entry updates parsing, help and the
 * name list together.
 */
#include "app/command_line.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>
#include <utility>

namespace {

using Args = std::span<const std::string>;

// Sections of the help text; CommandLineHelp prints them in the order of its own kGroups list.
enum class OptionGroup { Run, Window, Automation, Diagnostics };

// One option. arg_count is the exact number of following words handed to apply, and arg_names is
// only text for the help and for ignore messages.
struct OptionEntry {
    const char* name;
    size_t arg_count;
    OptionGroup group;
    const char* arg_names;
    const char* help;  // empty for an alias, which the help leaves out
    // Receives the CommandLine and a span of exactly arg_count words; it never sees the option
    // word itself.
    std::function<void(CommandLine&, Args)> apply;
};

// atoi/atof turn a word that is not a number into 0 and stop at the first non-digit, so "12px"
// gives 12 and "abc" gives 0.
int32_t Int(const std::string& s) { return std::atoi(s.c_str()); }
double Real(const std::string& s) { return std::atof(s.c_str()); }

// A function-local static, built on the first call, so the table and its lambdas live for the
// whole process; its order is the order the help lists options within a group.
const std::vector<OptionEntry>& Options() {
    using G = OptionGroup;
    static const std::vector<OptionEntry> kOptions = {
        {"--play", 0, G::Run, "", "start the game (the launcher opens when its data is not ready)",
         [](CommandLine& c, Args) { c.play = true; }},
        {"--config", 1, G::Run, "PATH", "use this settings file instead of tvn_pc.ini",
         [](CommandLine& c, Args a) { c.config_path = a[0]; }},
        {"--config-ui", 0, G::Run, "", "open the launcher even when run options are given",
         [](CommandLine& c, Args) { c.launcher_requested = true; }},
        {"--quality", 1, G::Run, "NAME", "graphics quality: low, medium, high or ultra",
         [](CommandLine& c, Args a) {
             // quality_given is set whatever ParseQualityPreset returns, so even an unmatched name
             // overrides the settings file's preset.
             c.quality = ParseQualityPreset(a[0], QualityPreset::Ultra);
             c.quality_given = true;
         }},
        {"--no-vsync", 0, G::Run, "", "present frames without waiting for the display",
         [](CommandLine& c, Args) { c.no_vsync = true; }},
        {"--online", 0, G::Run, "", "let the game's online services reach the network",
         [](CommandLine& c, Args) { c.online = c.online_given = true; }},
        {"--offline", 0, G::Run, "", "keep the game offline (the default)",
         [](CommandLine& c, Args) { c.online = false, c.online_given = true; }},
        {"--renderer", 1, G::Run, "NAME", "the GL renderer name the game is told",
         [](CommandLine& c, Args a) { c.renderer = a[0], c.renderer_given = true; }},
        {"--check-update", 0, G::Run, "", "print the latest release and end",
         [](CommandLine& c, Args) { c.check_update = true; }},
        {"--simulate-old-version", 1, G::Run, "VERSION", "the version --check-update compares with",
         [](CommandLine& c, Args a) { c.simulated_version = a[0]; }},
        {"--no-update-check", 0, G::Run, "", "accepted; changes nothing",
         [](CommandLine& c, Args) { c.no_update_check = true; }},
        {"--tab", 1, G::Run, "N", "accepted; changes nothing",
         [](CommandLine& c, Args a) { c.launcher_tab = Int(a[0]); }},
        {"--windowed", 0, G::Window, "", "a window with a frame",
         [](CommandLine& c, Args) { c.window_mode = WindowMode::Windowed, c.window_mode_given = true; }},
        {"--borderless", 0, G::Window, "", "a borderless window over the whole display",
         [](CommandLine& c, Args) { c.window_mode = WindowMode::Borderless, c.window_mode_given = true; }},
        {"--fullscreen", 0, G::Window, "", "exclusive fullscreen",
         [](CommandLine& c, Args) { c.window_mode = WindowMode::Fullscreen, c.window_mode_given = true; }},
        {"--window-mode", 1, G::Window, "MODE", "windowed, borderless or fullscreen",
         [](CommandLine& c, Args a) {
             // window_mode_given is set whatever the word parses to, so ApplyOverrides replaces
             // the file's mode even for an unmatched word.
             c.window_mode = ParseWindowMode(a[0], WindowMode::Windowed);
             c.window_mode_given = true;
         }},
        {"--width", 1, G::Window, "N", "windowed width in pixels (0: chosen for the display)",
         [](CommandLine& c, Args a) { c.width = Int(a[0]); }},
        {"--height", 1, G::Window, "N", "windowed height in pixels (0: chosen for the display)",
         [](CommandLine& c, Args a) { c.height = Int(a[0]); }},
        {"--render-scale", 1, G::Window, "F", "render height as a share of the display height, 0.5 to 2",
         [](CommandLine& c, Args a) { c.render_scale = static_cast<float>(Real(a[0])); }},
        {"--max-frames", 1, G::Automation, "N", "end after N frames (0: no limit)",
         [](CommandLine& c, Args a) { c.max_frames = Int(a[0]); }},
        {"--max-seconds", 1, G::Automation, "S", "end after S seconds (0: no limit)",
         [](CommandLine& c, Args a) { c.max_seconds = Real(a[0]); }},
        {"--dump-frame", 2, G::Automation, "N PATH", "write frame N as a PNG file",
         [](CommandLine& c, Args a) { c.frame_dumps.push_back({Int(a[0]), a[1]}); }},
        {"--dump-at-sec", 2, G::Automation, "S PATH", "write the frame at S seconds as a PNG file",
         [](CommandLine& c, Args a) { c.timed_dumps.push_back({Real(a[0]), a[1], false}); }},
        {"--dump-backbuffer", 0, G::Automation, "", "dumps show the window's image, not the game's",
         [](CommandLine& c, Args) { c.dump_backbuffer = true; }},
        {"--tap-at-sec", 3, G::Automation, "S X Y", "tap at S seconds; X and Y are fractions of the screen",
         [](CommandLine& c, Args a) {
             // The trailing 0 is the pending state; the frame loop moves the tap to finger down
             // and then to done.
             c.timed_taps.push_back(
                 {Real(a[0]), static_cast<float>(Real(a[1])), static_cast<float>(Real(a[2])), 0});
         }},
        {"--key-at-sec", 3, G::Automation, "S KEY D", "hold KEY (an SDL key name) from S for D seconds",
         [](CommandLine& c, Args a) {
             // The release time is press plus duration: "--key-at-sec 3 Space 0.5" holds from 3.0
             // to 3.5 seconds. An unknown key name gives SDLK_UNKNOWN (0) from SDL_GetKeyFromName.
             const double press = Real(a[0]);
             c.timed_keys.push_back({press, press + Real(a[2]), SDL_GetKeyFromName(a[1].c_str()), 0});
         }},
        {"--resize-at", 3, G::Automation, "FRAME W H", "resize the window at that frame",
         [](CommandLine& c, Args a) {
             // --resize-at and --resize-at-sec share resize_width and resize_height, so when both
             // are given the later option's size is used for both triggers.
             c.resize_frame = Int(a[0]);
             c.resize_width = Int(a[1]);
             c.resize_height = Int(a[2]);
         }},
        {"--resize-at-sec", 3, G::Automation, "S W H", "resize the window at S seconds",
         [](CommandLine& c, Args a) {
             c.resize_seconds = Real(a[0]);
             c.resize_width = Int(a[1]);
             c.resize_height = Int(a[2]);
         }},
        {"--switch-mode-at-sec", 2, G::Automation, "S MODE", "switch the window mode at S seconds",
         [](CommandLine& c, Args a) {
             // The frame loop switches only when this time is above 0, so "0" leaves the switch
             // off.
             c.switch_mode_seconds = Real(a[0]);
             c.switch_mode_target = ParseWindowMode(a[1], WindowMode::Fullscreen);
         }},
        {"--verbose", 0, G::Diagnostics, "", "detailed logs on standard error and standard output",
         [](CommandLine& c, Args) { c.verbose = c.verbose_given = true; }},
        {"--quiet", 0, G::Diagnostics, "", "no detailed logs",
         [](CommandLine& c, Args) { c.verbose = false, c.verbose_given = true; }},
        {"--profile-slow", 0, G::Diagnostics, "", "print the busiest host functions of frames of 200 ms or more",
         [](CommandLine& c, Args) { c.profile_slow = true; }},
        {"--screenshot", 1, G::Diagnostics, "PATH", "refused: launcher screenshots are not available on Linux",
         [](CommandLine& c, Args a) { c.screenshot_path = a[0]; }},
        {"--test-update-popup", 1, G::Diagnostics, "PATH", "refused, as --screenshot",
         [](CommandLine& c, Args a) { c.update_popup_screenshot_path = a[0]; }},
        {"--help", 0, G::Diagnostics, "", "print this list and end (also -h)",
         [](CommandLine& c, Args) { c.show_help = true; }},
        {"-h", 0, G::Diagnostics, "", "", [](CommandLine& c, Args) { c.show_help = true; }},
        {"--version", 0, G::Diagnostics, "", "print the version and end",
         [](CommandLine& c, Args) { c.show_version = true; }},
    };
    return kOptions;
}

// A lone "-" does not count as option-like, so it can be swallowed as an argument word of an
// ignored option.
bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::filesystem::path& default_config_path) {
    CommandLine cl;
    // Set before parsing, so a later --config replaces it and the default stands without one.
    cl.config_path = default_config_path;
    const auto& options = Options();
    for (size_t i = 0; i < args.size(); ++i) {
        // Exact, case-sensitive comparison against every entry: "--Play" and "--play=1" are both
        // unknown.
        const auto it = std::find_if(options.begin(), options.end(),
                                     [&](const OptionEntry& o) { return args[i] == o.name; });
        const bool unknown = it == options.end();
        // args.size() - i - 1 is the number of words after the current one and cannot underflow,
        // since i < args.size(). Example: {"--dump-frame", "5"} at i = 0 leaves 1 word but needs
        // 2, so it is ignored.
        if (unknown || it->arg_count > args.size() - i - 1) {
            // The words after it are most likely meant as its arguments (no option is such a
            // word): one line for them all.
            std::string words = args[i];
            while (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) words += " " + args[++i];
            // Example: "--bogus 1 2 --play" gives one message naming "--bogus 1 2". Parsing
            // resumes at --play, because the while loop stopped before it.
            cl.ignored.push_back(unknown ? "Ignoring unknown option " + words + " (--help lists the options)"
                                         : "Ignoring " + words + ": " + it->name + " takes " + it->arg_names);
            continue;
        }
        // subspan takes exactly arg_count words starting after the option; the check above
        // guarantees they exist.
        it->apply(cl, Args(args).subspan(i + 1, it->arg_count));
        // Skips the consumed words; the loop's ++i then lands on the next option. Arguments are
        // taken verbatim, so "--config --play" sets config_path to "--play".
        i += it->arg_count;
    }
    return cl;
}

CommandLine ParseCommandLine(int argc, char** argv, const std::filesystem::path& default_config_path) {
    std::vector<std::string> args;
    // Starts at 1 to skip argv[0], the program name, and copies each word into a string for the
    // span-based parser.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return ParseCommandLine(args, default_config_path);
}

// Both default to -1, so any given value counts here, 0 included, although the frame loop stops
// only at 1 or more frames or more than 0 seconds.
bool HasStopLimit(const CommandLine& cl) { return cl.max_frames >= 0 || cl.max_seconds >= 0; }

// Each test compares a field with its untouched default (render_scale 0, width and height -1, the
// *_given flags). --online, --renderer, taps, keys and resizes do not count on their own.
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
    // Clamped here, not at parsing: "--render-scale 3" becomes 2.0 and "0.2" becomes 0.5, while 0,
    // a negative or a non-numeric value leaves the file's scale.
    if (cl.render_scale > 0) config.render_scale = std::clamp(cl.render_scale, 0.5f, 2.0f);
    if (cl.window_mode_given) config.window_mode = cl.window_mode;
    // -1 means not given; an explicit 0 is passed through, which the help describes as a size
    // chosen for the display.
    if (cl.width >= 0) config.width = cl.width;
    if (cl.height >= 0) config.height = cl.height;
    // These derived fields are recomputed on every call, even without overrides, so they always
    // match quality_preset and window_mode from either the file or the command line.
    config.high_quality_preset = config.quality_preset == QualityPreset::Ultra;
    config.fullscreen = config.window_mode == WindowMode::Fullscreen;
    config.borderless = config.window_mode == WindowMode::Borderless;
}

std::vector<std::string> CommandLineOptionNames() {
    std::vector<std::string> names;
    // Reads the same table as the parser, so the alias "-h" is listed here although the help hides
    // it.
    for (const OptionEntry& o : Options()) names.emplace_back(o.name);
    return names;
}

std::string CommandLineHelp() {
    static constexpr std::pair<OptionGroup, const char*> kGroups[] = {
        {OptionGroup::Run, "Run options"},
        {OptionGroup::Window, "Window"},
        {OptionGroup::Automation, "Automation (for scripts and tests)"},
        {OptionGroup::Diagnostics, "Diagnostics"},
    };
    std::string text =
        "Usage: tvn_pc [options]\n"
        "Without run options the launcher window opens. Options hold for one run; the settings file\n"
        "keeps its values. Exact words only; an option's arguments follow it.\n";
    for (const auto& [group, title] : kGroups) {
        text += std::string("\n") + title + ":\n";
        for (const OptionEntry& o : Options()) {
            // Skips options of other groups and aliases, whose help text is empty.
            if (o.group != group || *o.help == '\0') continue;
            // Adds a space only when the option takes arguments: "--config PATH", but a plain
            // "--play".
            std::string usage = std::string(o.name) + (*o.arg_names ? " " : "") + o.arg_names;
            // Pads the usage to a 32-character column while always leaving at least one space:
            // "--play" grows to 32 characters, and a 40-character usage gets 41.
            usage.resize(std::max<size_t>(usage.size() + 1, 32), ' ');
            text += "  " + usage + o.help + "\n";
        }
    }
    return text;
}
