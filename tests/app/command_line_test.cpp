/*
 * Checks how ParseCommandLine turns argument words into a CommandLine, keeping the given default
 * config path unless --config names another. HasRunOptions and HasStopLimit classify the result,
 * and the ignored list collects a message for each word that changed nothing. CommandLineHelp and
 * CommandLineOptionNames must agree on every option. ApplyOverrides then copies only the given
 * values onto a PcConfig and recomputes the fields derived from them.
 */
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

// Every test parses through this one default path, so a config_path equal to it means --config was
// absent.
CommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args, "/default/tvn_pc.ini"); }

TEST(CommandLine, NoArgumentsKeepsDefaultsAndAsksForNoRun) {
    const CommandLine cl = Parse({});
    EXPECT_EQ(cl.config_path, "/default/tvn_pc.ini");
    EXPECT_FALSE(HasRunOptions(cl));
    EXPECT_FALSE(HasStopLimit(cl));
    // -1 marks width, max_frames and max_seconds as not given.
    EXPECT_EQ(cl.width, -1);
    EXPECT_EQ(cl.max_frames, -1);
    EXPECT_EQ(cl.max_seconds, -1);
    EXPECT_EQ(cl.switch_mode_target, WindowMode::Fullscreen);
}

TEST(CommandLine, RunOptionClassification) {
    struct Row {
        std::vector<std::string> args;
        bool run;
    };
    // A value that is kept, such as width 0 or render scale 0.1, counts as a run option. A dropped
    // one, such as width -5, render scale 0 or max frames -1, does not. Timed actions other than
    // dumps, and the config, update and launcher options in the table, do not count either.
    const std::vector<Row> rows = {
        {{"--verbose"}, true},
        {{"--quiet"}, true},
        {{"--online"}, false},
        {{"--offline"}, false},
        {{"--quality", "low"}, true},
        {{"--quality"}, false},  // short of its argument: ignored
        {{"--renderer", "Adreno"}, false},
        {{"--no-vsync"}, true},
        {{"--profile-slow"}, false},
        {{"--windowed"}, true},
        {{"--borderless"}, true},
        {{"--fullscreen"}, true},
        {{"--window-mode", "borderless"}, true},
        {{"--width", "0"}, true},
        {{"--width", "-5"}, false},
        {{"--height", "720"}, true},
        {{"--render-scale", "0"}, false},
        {{"--render-scale", "0.1"}, true},
        {{"--resize-at", "3", "800", "600"}, false},
        {{"--resize-at-sec", "1", "800", "600"}, false},
        {{"--switch-mode-at-sec", "1", "borderless"}, false},
        {{"--dump-backbuffer"}, false},
        {{"--dump-frame", "1", "a.png"}, true},
        {{"--dump-frame", "1"}, false},
        {{"--dump-at-sec", "0", "a.png"}, true},
        {{"--tap-at-sec", "1", "0.5", "0.5"}, false},
        {{"--key-at-sec", "1", "Space", "0.5"}, false},
        {{"--max-frames", "0"}, true},
        {{"--max-frames", "-1"}, false},
        {{"--max-seconds", "0"}, true},
        {{"--max-seconds", "-2"}, false},
        {{"--config", "x.ini"}, false},
        {{"--config-ui"}, false},
        {{"--play"}, true},
        {{"--tab", "2"}, false},
        {{"--screenshot", "s.png"}, false},
        {{"--test-update-popup", "s.png"}, false},
        {{"--simulate-old-version", "1.0"}, false},
        {{"--check-update"}, false},
        {{"--no-update-check"}, false},
        {{"--PLAY", "play", "-play", "--play=1"}, false},  // exact matches only
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        EXPECT_EQ(HasRunOptions(Parse(row.args)), row.run);
    }
}

TEST(CommandLine, ValuesLaterWinsListsAppendShortOptionsIgnored) {
    // Single values are overwritten by later ones, and lists grow by one entry per use, so the
    // second --quality wins and both --dump-frame entries stay.
    const CommandLine cl = Parse({"--quality", "low", "--quality", "medium", "--width", "1600", "--width", "abc",
                                  "--render-scale", "5", "--window-mode", "nonsense", "--dump-frame", "2", "a.png",
                                  "--dump-frame", "2", "b.png", "--dump-at-sec", "1.5", "c.png", "--tap-at-sec",
                                  "2", "0.25", "0.75", "--key-at-sec", "1", "Space", "0.5", "--key-at-sec", "1",
                                  "NoSuchKey", "1", "--resize-at", "3", "800", "600", "--switch-mode-at-sec", "4",
                                  "bogus", "--config", "/x/y.ini", "--tab", "3", "--max-frames", "30",
                                  "--max-seconds", "2.5", "--renderer", "Adreno (TM) 740", "--verbose", "--quiet",
                                  "--online", "--screenshot"});
    EXPECT_EQ(cl.quality, QualityPreset::Medium);
    EXPECT_TRUE(cl.quality_given);
    EXPECT_EQ(cl.width, 0);  // atoi of text that is no number
    // 5 is stored as given; the clamp to 2.0 happens only in ApplyOverrides.
    EXPECT_FLOAT_EQ(cl.render_scale, 5.0f);
    // An unknown window-mode name still sets window_mode_given and yields Windowed.
    EXPECT_EQ(cl.window_mode, WindowMode::Windowed);
    EXPECT_TRUE(cl.window_mode_given);
    ASSERT_EQ(cl.frame_dumps.size(), 2u);
    EXPECT_EQ(cl.frame_dumps[1].frame, 2);
    EXPECT_EQ(cl.frame_dumps[1].path, "b.png");
    ASSERT_EQ(cl.timed_dumps.size(), 1u);
    EXPECT_DOUBLE_EQ(cl.timed_dumps[0].seconds, 1.5);
    EXPECT_FALSE(cl.timed_dumps[0].done);
    ASSERT_EQ(cl.timed_taps.size(), 1u);
    EXPECT_FLOAT_EQ(cl.timed_taps[0].x, 0.25f);
    EXPECT_FLOAT_EQ(cl.timed_taps[0].y, 0.75f);
    EXPECT_EQ(cl.timed_taps[0].state, 0);
    ASSERT_EQ(cl.timed_keys.size(), 2u);
    EXPECT_EQ(cl.timed_keys[0].key, SDLK_SPACE);
    // The release time is the press time plus the hold: 1 + 0.5 = 1.5.
    EXPECT_DOUBLE_EQ(cl.timed_keys[0].release_seconds, 1.5);
    // An unknown key name keeps its entry, with key 0.
    EXPECT_EQ(cl.timed_keys[1].key, 0);
    EXPECT_EQ(cl.resize_frame, 3);
    EXPECT_EQ(cl.resize_width, 800);
    EXPECT_EQ(cl.resize_height, 600);
    EXPECT_DOUBLE_EQ(cl.switch_mode_seconds, 4);
    // The bogus mode name leaves the target at its Fullscreen default, while its time is still
    // taken.
    EXPECT_EQ(cl.switch_mode_target, WindowMode::Fullscreen);
    EXPECT_EQ(cl.config_path, "/x/y.ini");
    EXPECT_EQ(cl.launcher_tab, 3);
    EXPECT_EQ(cl.max_frames, 30);
    EXPECT_DOUBLE_EQ(cl.max_seconds, 2.5);
    EXPECT_EQ(cl.renderer, "Adreno (TM) 740");
    EXPECT_TRUE(cl.verbose_given);
    // --quiet came after --verbose, so verbose ends false while verbose_given stays true.
    EXPECT_FALSE(cl.verbose);
    EXPECT_TRUE(cl.online);
    EXPECT_TRUE(cl.screenshot_path.empty());  // last word, short of its path
}

TEST(CommandLine, OptionsTakeTheWordsThatFollowWhateverTheyAre) {
    CommandLine cl = Parse({"--dump-frame", "5"});
    // A --dump-frame short of its path adds nothing.
    EXPECT_TRUE(cl.frame_dumps.empty());
    cl = Parse({"--resize-at", "3", "800", "--play"});
    EXPECT_EQ(cl.resize_frame, 3);  // three words followed, so "--play" is the height
    EXPECT_EQ(cl.resize_height, 0);
    EXPECT_FALSE(cl.play);
}

TEST(CommandLine, WordsThatChangeNothingAreNoted) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> ignored;
    };
    // Messages carry the words as given. An unknown option absorbs the words after it up to the
    // next word starting with '-', and an option short of its arguments is named with its usage.
    const std::vector<Row> rows = {
        {{"--play", "--max-frames", "5"}, {}},
        {{"--max-frame", "600", "--play"}, {"Ignoring unknown option --max-frame 600 (--help lists the options)"}},
        {{"stray", "words", "-x"},
         {"Ignoring unknown option stray words (--help lists the options)",
          "Ignoring unknown option -x (--help lists the options)"}},
        {{"--PLAY", "--play=1"},
         {"Ignoring unknown option --PLAY (--help lists the options)",
          "Ignoring unknown option --play=1 (--help lists the options)"}},
        {{"--play", "--quality"}, {"Ignoring --quality: --quality takes NAME"}},
        {{"--dump-frame", "5"}, {"Ignoring --dump-frame 5: --dump-frame takes N PATH"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        EXPECT_EQ(Parse(row.args).ignored, row.ignored);
    }
    // Help and version are no run options, and the parse goes on around them.
    for (const char* help : {"--help", "-h"}) {
        const CommandLine cl = Parse({help, "--max-frames", "3"});
        EXPECT_TRUE(cl.show_help);
        EXPECT_FALSE(cl.show_version);
        EXPECT_EQ(cl.max_frames, 3);
    }
    EXPECT_TRUE(Parse({"--version"}).show_version);
    EXPECT_FALSE(HasRunOptions(Parse({"--help", "--version"})));
}

TEST(CommandLine, TheHelpListsEveryOptionOnceInItsGroup) {
    const std::string help = CommandLineHelp();
    for (const std::string& name : CommandLineOptionNames()) {
        if (name == "-h") continue;  // an alias, named in --help's line
        // Each option must start a line with two spaces of indent and be followed by a space, and
        // its first and last such line must be the same one.
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
        EXPECT_EQ(help.find("\n  " + name + " "), help.rfind("\n  " + name + " ")) << name;
    }
    EXPECT_NE(help.find("(also -h)"), std::string::npos);
    size_t at = 0;
    // Each group heading is searched from where the previous one was found, so the headings must
    // appear in this order.
    for (const char* group : {"\nRun options:\n", "\nWindow:\n", "\nAutomation", "\nDiagnostics:\n"}) {
        const size_t found = help.find(group, at);
        ASSERT_NE(found, std::string::npos) << group;
        at = found;
    }
    // Window options must come before the Automation group, and stop limits after it.
    EXPECT_LT(help.find("  --fullscreen "), help.find("\nAutomation"));
    EXPECT_GT(help.find("  --max-frames N "), help.find("\nAutomation"));
}

TEST(CommandLine, OverridesAndDerivedFields) {
    PcConfig config;
    config.vsync = true;
    config.quality_preset = QualityPreset::Low;
    config.high_quality_preset = false;
    config.window_mode = WindowMode::Borderless;
    config.width = 1024;

    PcConfig untouched = config;
    // With only --online and --tab given, every other field stays as it was, and borderless
    // follows the Borderless window mode already in the config.
    ApplyOverrides(Parse({"--online", "--tab", "1"}), untouched);
    EXPECT_TRUE(untouched.online_mode);
    EXPECT_TRUE(untouched.borderless);
    EXPECT_FALSE(untouched.high_quality_preset);
    EXPECT_EQ(untouched.width, 1024);
    EXPECT_TRUE(untouched.vsync);

    struct Row {
        float scale;
        float expected;
    };
    // The scale is held between 0.5 and 2.0, and 0 gives 1.0: 5 becomes 2.0, 0.1 becomes 0.5, and
    // 1.25 stays.
    for (const Row row : {Row{5, 2.0f}, Row{0.1f, 0.5f}, Row{1.25f, 1.25f}, Row{0, 1.0f}}) {
        PcConfig c;
        CommandLine cl;
        cl.render_scale = row.scale;
        ApplyOverrides(cl, c);
        EXPECT_FLOAT_EQ(c.render_scale, row.expected) << row.scale;
    }

    ApplyOverrides(Parse({"--no-vsync", "--quality", "ultra", "--fullscreen", "--width", "0", "--height", "-3",
                          "--verbose", "--offline"}),
                   config);
    EXPECT_FALSE(config.vsync);
    EXPECT_EQ(config.quality_preset, QualityPreset::Ultra);
    // Ultra sets high_quality_preset, and Fullscreen sets fullscreen while leaving borderless
    // false.
    EXPECT_TRUE(config.high_quality_preset);
    EXPECT_EQ(config.window_mode, WindowMode::Fullscreen);
    EXPECT_TRUE(config.fullscreen);
    EXPECT_FALSE(config.borderless);
    // Width 0 is applied like any non-negative value.
    EXPECT_EQ(config.width, 0);
    EXPECT_EQ(config.height, 0);  // -3 changes nothing
    EXPECT_TRUE(config.verbose_logs);
    EXPECT_FALSE(config.online_mode);
}

}  // namespace
