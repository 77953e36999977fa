#include <gtest/gtest.h>


#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>

#include "demo_run.h"
#include "png_decode.h"

namespace {

using tvn_test::DemoSetup;
using tvn_test::Describe;
using tvn_test::LinesWith;
using tvn_test::ProgramResult;
namespace fs = std::filesystem;

// Mean colour of a block of an RGBA image, rows counted from the top.
struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb MeanColour(const uint8_t* px, int w, int x0, int y0, int x1, int y1) {
    Rgb m;
    const double n = double(x1 - x0) * (y1 - y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = px + (size_t(y) * w + x) * 4;
            m.r += p[0] / n, m.g += p[1] / n, m.b += p[2] / n;
        }
    return m;
}

// The frequency of the sound in a capture of 16-bit stereo frames, counted only over stretches
// of signal: the device writes silence while the game's buffers run late.
double ToneFrequency(const fs::path& capture, int rate) {
    const std::string bytes = tvn_test::ReadFileText(capture);
    const size_t frames = bytes.size() / 4;
    auto left = [&](size_t i) { return int16_t(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8); };
    size_t signal = 0;
    int crossings = 0;
    for (size_t i = 1; i < frames; ++i) {
        const bool gap = left(i) == 0 && (i + 1 >= frames || left(i + 1) == 0);
        if (gap || (left(i - 1) == 0 && i >= 2 && left(i - 2) == 0)) continue;
        ++signal;
        crossings += left(i - 1) < 0 && left(i) >= 0;
    }
    return signal < size_t(rate) / 10 ? 0 : crossings * double(rate) / signal;
}

TEST(ShellRun, DemoBootsRendersTakesInputAndStopsAtTheFrameLimit) {
    DemoSetup setup;
    const std::string ini_before = tvn_test::ReadFileText(setup.ini);
    const fs::path first = setup.tmp / "dumps/nested/first.png";
    const fs::path at_zero = setup.tmp / "dumps/at_zero.png";
    const ProgramResult r = tvn_test::RunDemo(
        setup, {"--verbose", "--no-vsync", "--quality", "low", "--max-frames", "60", "--dump-frame", "1",
                first.string(), "--dump-at-sec", "0", at_zero.string(), "--tap-at-sec", "0", "0.25", "0.5",
                "--key-at-sec", "0", "Escape", "30", "--resize-at", "20", "1024", "600"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);

    // The lifecycle, in its order, before the first frame.
    const std::vector<std::string> expected = {
        "SetRunningOnAndroidTv(0)", "onCreateJNI", "onStartJNI", "onResumeJNI", "onWindowFocusChangedJNI(1)",
        "onViewCreatedJNI", "onViewChangedJNI(", "render: first frame"};
    size_t at = 0;
    for (const std::string& step : expected) {
        const size_t found = r.output.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << r.output;
        at = found;
    }
    EXPECT_EQ(LinesWith(r.output, "build=unknown").size(), 1u) << r.output;
    EXPECT_EQ(LinesWith(r.output, "quality=Low").size(), 1u);
    EXPECT_EQ(LinesWith(r.output, "[TVN] Reached stop limit (frame=60,").size(), 1u) << r.output;
    EXPECT_EQ(LinesWith(r.output, "save: launch 1").size(), 1u);
    EXPECT_EQ(tvn_test::ReadFileText(setup.userdata / "doc/demo_save.txt"), "1\n");

    // Taps and keys reach the game: the tap lifts on a later pass; Escape is the back key.
    const auto begins = LinesWith(r.output, "touch: begin");
    ASSERT_EQ(begins.size(), 1u) << r.output;
    EXPECT_EQ(LinesWith(r.output, "touch: end").size(), 1u);
    EXPECT_EQ(LinesWith(r.output, "[TVN] Auto-tap DOWN at").size(), 1u);
    EXPECT_EQ(LinesWith(r.output, "input: key pressed 4").size(), 1u) << r.output;
    EXPECT_EQ(LinesWith(r.output, "[TVN] Automated resize -> window=1024x600").size(), 1u) << r.output;
    EXPECT_GE(LinesWith(r.output, "onViewChangedJNI(").size(), 2u);

    // The overrides were for this run only.
    EXPECT_EQ(tvn_test::ReadFileText(setup.ini), ini_before);

    // Both dumps show the first frame: the green sky above the red road, the sign and the title.
    EXPECT_EQ(LinesWith(r.output, "[TVN] Dumped frame 1 @").size(), 2u) << r.output;
    for (const fs::path& png : {first, at_zero}) {
        const tvn_test::DecodedPng image = tvn_test::DecodePng(png);
        ASSERT_TRUE(image.error.empty()) << png << ": " << image.error;
        const int w = image.width, h = image.height;
        EXPECT_GT(w, 100);
        EXPECT_GT(h, 100);
        const Rgb top = MeanColour(image.rgba.data(), w, 0, 0, w / 10, h / 10);
        const Rgb bottom = MeanColour(image.rgba.data(), w, 0, h - h / 10, w / 10, h);
        EXPECT_GT(top.g, 150) << png;
        EXPECT_LT(top.r, 80) << png;
        EXPECT_GT(bottom.r, 150) << png;
        EXPECT_LT(bottom.g, 80) << png;
        // The sign, a compressed texture of the data's family decoded by the bridge, is blue: its
        // top-left corner at (0.8 w, 0.3 h), a twelfth of the height high.
        const int sign_x = w * 8 / 10, sign_y = h * 3 / 10, unit = h / 12;
        const Rgb sign = MeanColour(image.rgba.data(), w, sign_x + 4, sign_y + 4, sign_x + unit - 4, sign_y + unit - 4);
        EXPECT_GT(sign.b, 200) << png;
        EXPECT_LT(sign.r + sign.g, 60) << png;
        // The title, drawn by the game's text classes, puts white glyphs in the band at 0.1 h.
        int white = 0;
        for (int y = h / 10; y < h / 10 + unit; ++y) {
            for (int x = w / 4; x < w * 3 / 4; ++x) {
                const uint8_t* p = &image.rgba[(size_t(y) * w + x) * 4];
                white += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        }
        EXPECT_GT(white, 100) << png;
    }

    // The tone the game's audio engine played reached the audio device.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(framesPlayed=(\d+) enqueues=(\d+) \((\d+)Hz)")));
    EXPECT_GT(std::stoull(m[1]), 0u);
    EXPECT_NEAR(ToneFrequency(setup.audio_capture, std::stoi(m[3])), 440.0, 20.0);
}

TEST(ShellRun, TheGamesQuitRequestEndsTheRunAndSavesSurvive) {
    DemoSetup setup;
    tvn_test::WriteFileText(setup.userdata / "doc/demo_save.txt", "41\n");
    const ProgramResult r =
        tvn_test::RunDemo(setup, {"--verbose", "--no-vsync", "--max-seconds", "60"}, {{"TVN_DEMO_QUIT_AFTER_FRAMES", "8"}});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(LinesWith(r.output, "quit: finishActivity after 8 frames").size(), 1u) << r.output;
    EXPECT_TRUE(LinesWith(r.output, "Reached stop limit").empty());
    EXPECT_EQ(tvn_test::ReadFileText(setup.userdata / "doc/demo_save.txt"), "42\n");
    EXPECT_EQ(LinesWith(r.output, "[TVN] Audio summary:").size(), 1u);
}

TEST(ShellRun, StartUpFailuresEndWithExitCodeOne) {
    struct Row {
        std::string game_library;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"Torvane_no_render", "[TVN] Missing required export: Java_com_varnholt_torvane_MainActivity_onViewRenderJNI"},
        {"cpu_basics", "[TVN] Missing required export: Java_com_varnholt_torvane_MainActivity_onCreateJNI"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.game_library);
        DemoSetup setup(row.game_library);
        const ProgramResult r = tvn_test::RunDemo(setup, {"--verbose", "--max-frames", "5"});
        EXPECT_EQ(r.exit_code, 1) << Describe(r);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(LinesWith(r.output, row.line).size(), 1u) << r.output;
        EXPECT_TRUE(LinesWith(r.output, "Entering render loop").empty());
    }

    // A library that is no ELF file: every library is still attempted, then the run ends.
    DemoSetup broken("Torvane");
    fs::remove(broken.work_bins / "libfmodex.so");
    tvn_test::WriteFileText(broken.work_bins / "libfmodex.so", "not an ELF file");
    const ProgramResult r = tvn_test::RunDemo(broken, {"--max-frames", "5"});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(LinesWith(r.output, "[TVN] Failed to load guest ARM64 libraries from").size(), 1u) << r.output;
}

TEST(ShellRun, AnAbsentOptionalNativeIsSkipped) {
    DemoSetup setup("Torvane_no_start");
    const ProgramResult r = tvn_test::RunDemo(setup, {"--verbose", "--no-vsync", "--max-frames", "3"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(LinesWith(r.output, "Missing required export: Java_com_varnholt_torvane_MainActivity_onStartJNI").size(),
              1u);
    EXPECT_TRUE(LinesWith(r.output, "lifecycle: onStartJNI").empty());
    EXPECT_EQ(LinesWith(r.output, "lifecycle: onResumeJNI").size(), 1u);
}

TEST(ShellRun, UnreadyDataWithAFrameLimitEndsBeforeAnyWindow) {
    tvn_test::TempDir tmp;
    const fs::path ini = tmp / "tvn_pc.ini";
    tvn_test::WriteFileText(ini, "[paths]\nwork_bins_dir=" + (tmp / "no_libs").string() + "\nreadonly_files_dir=" +
                                     (tmp / "no_data").string() + "\nuserdata_dir=" + (tmp / "user").string() + "\n");
    const ProgramResult r = tvn_test::RunProgram({TVN_PC_BINARY, "--config", ini.string(), "--max-frames", "0"},
                                                 {{"SDL_VIDEODRIVER", "x11"}}, false);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_TRUE(LinesWith(r.output, "SDL_Init").empty());
    EXPECT_TRUE(LinesWith(r.output, "Display #").empty()) << r.output;
    EXPECT_FALSE(LinesWith(r.output, "[TVN] ").empty()) << r.output;  // the status summary
}

}  // namespace
