// The launcher window in the program: its self-tests under a private X server, and what
// happens without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/launcher_model.h"
#include "demo_run.h"
#include "png_decode.h"

namespace {

using tvn_test::Describe;
using tvn_test::LinesWith;
using tvn_test::ProgramResult;
namespace fs = std::filesystem;

// The program with a settings file of its own and the launcher's environment.
struct LauncherRun {
    // tmp must stay declared before ini, because ini's initialiser uses it and members are built
    // in declaration order.
    tvn_test::TempDir tmp;
    fs::path ini = tmp / "tvn_pc.ini";

    LauncherRun() {
        // None of these folders or the APK are created, which is why the launcher reports the game
        // libraries as missing.
        tvn_test::WriteFileText(ini, "[paths]\nuserdata_dir=" + (tmp / "user").string() + "\nwork_bins_dir=" +
                                         (tmp / "bins").string() + "\nreadonly_files_dir=" + (tmp / "data").string() +
                                         "\napk_path=" + (tmp / "game.apk").string() + "\n");
    }
    ProgramResult Run(std::vector<std::string> args, std::map<std::string, std::string> env, bool display) const {
        args.insert(args.begin(), {TVN_PC_BINARY, "--config", ini.string()});
        // emplace lets the caller's values win. HOME and the XDG folders point into tmp so the
        // toolkit's files stay out of the real user's folders.
        env.emplace("NO_AT_BRIDGE", "1");
        env.emplace("HOME", tmp.str());
        env.emplace("XDG_RUNTIME_DIR", tmp.str());
        env.emplace("XDG_CONFIG_HOME", (tmp / "config").string());
        env.emplace("XDG_CACHE_HOME", (tmp / "cache").string());
        env.emplace("XDG_DATA_HOME", (tmp / "share").string());
        return tvn_test::RunProgram(args, env, display, 60);
    }
};

TEST(LauncherRun, TheLayoutCheckFindsNoProblemsAndWritesTheSnapshot) {
    LauncherRun run;
    const fs::path png = run.tmp / "launcher.png";
    // The first variable turns on the layout check and the second names the snapshot file.
    const ProgramResult r =
        run.Run({}, {{"TVN_LAUNCHER_LAYOUT_CHECK", "1"}, {"TVN_LAUNCHER_SNAPSHOT", png.string()}}, true);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(LinesWith(r.output, "[layout] 0 problem(s)").size(), 1u) << r.output;
    EXPECT_EQ(LinesWith(r.output, "[layout] snapshot written: " + png.string()).size(), 1u) << r.output;
    // The window's content, then the two sections' insides.
    const auto containers = LinesWith(r.output, "[layout] container ");
    // There are three container lines: the window's content and the insides of its two sections.
    ASSERT_EQ(containers.size(), 3u) << r.output;
    EXPECT_THAT(containers[0], testing::StartsWith("[layout] container 780x"));
    EXPECT_THAT(containers[0], testing::EndsWith("(7 controls)"));
    EXPECT_THAT(containers[1], testing::EndsWith("x142 (12 controls)"));
    EXPECT_THAT(containers[2], testing::EndsWith("x51 (7 controls)"));
    EXPECT_EQ(LinesWith(r.output, "GtkButton").size(), 9u) << r.output;
    // The path fields, data folder then APK, show their paths (cut to 40 characters).
    const auto fields = LinesWith(r.output, " GtkEntry ");
    ASSERT_EQ(fields.size(), 2u) << r.output;
    // LayoutLabel gives the same shortened text the launcher prints, so the expectation follows
    // whatever length the temporary path has.
    EXPECT_THAT(fields[1], testing::EndsWith(") " + LayoutLabel((run.tmp / "game.apk").string())));
    EXPECT_EQ(LinesWith(r.output, ") Not ready — game libraries missing (").size(), 1u) << r.output;

    const tvn_test::DecodedPng image = tvn_test::DecodePng(png);
    ASSERT_TRUE(image.error.empty()) << image.error;
    EXPECT_EQ(image.width, 780);
    // Only the width is fixed; the height is only bounded from below.
    EXPECT_GT(image.height, 300);
}

TEST(LauncherRun, TheCloseButtonEndsTheProcessWithZero) {
    LauncherRun run;
    // The settings text is read before the run and compared after it, so closing must not rewrite
    // the file.
    const std::string ini_before = tvn_test::ReadFileText(run.ini);
    const ProgramResult r = run.Run({}, {{"TVN_LAUNCHER_CLOSE_CHECK", "1"}}, true);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);  // the check itself ends with 1 once 4 s have passed
    // Exactly one tagged line is expected, which is the press itself.
    EXPECT_EQ(LinesWith(r.output, "[close]"), std::vector<std::string>{"[close] pressing the red X"});
    EXPECT_EQ(tvn_test::ReadFileText(run.ini), ini_before);
}

TEST(LauncherRun, WithoutADisplay) {
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string line;
    };
    const std::vector<Row> rows = {
        // The screenshot options are refused before the toolkit is started, so no display is needed.
        {{"--screenshot", "shot.png"}, 0, "[TVN] Screenshot automation is not available on Linux."},
        {{"--test-update-popup", "popup.png", "--play"}, 0, "[TVN] Screenshot automation is not available on Linux."},
        {{}, 1, "[TVN] Launcher unavailable: no display"},
        {{"--config-ui", "--play"}, 1, "[TVN] Launcher unavailable: no display"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        LauncherRun run;
        // With display false, RunProgram removes DISPLAY and starts no Xvfb.
        const ProgramResult r = run.Run(row.args, {}, false);
        EXPECT_EQ(r.exit_code, row.exit_code) << Describe(r);
        // Only this one "[TVN] " line may appear, so no other tagged message is printed.
        EXPECT_EQ(LinesWith(r.output, "[TVN] "), std::vector<std::string>{row.line}) << r.output;
        EXPECT_FALSE(fs::exists(run.tmp / "shot.png"));
    }
}

}  // namespace
