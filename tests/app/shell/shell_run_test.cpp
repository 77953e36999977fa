#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include "app/command_line.h"
#include "demo_run.h"
#include "gamedata/release_check.h"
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
Rgb MeanColour(const tvn_test::DecodedPng& image, int x0, int y0, int x1, int y1) {
    Rgb m;
    const double n = double(x1 - x0) * (y1 - y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = &image.rgba[(size_t(y) * image.width + x) * 4];
            m.r += p[0] / n, m.g += p[1] / n, m.b += p[2] / n;
        }
    return m;
}

// Pixels of a block that pass a test of their colour.
int CountPixels(const tvn_test::DecodedPng& image, int x0, int y0, int x1, int y1,
                const std::function<bool(const uint8_t*)>& test) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) count += test(&image.rgba[(size_t(y) * image.width + x) * 4]);
    return count;
}

// The car is the one yellow thing on the ground, in the band of the view where it drives.
bool IsCarYellow(const uint8_t* p) { return p[0] > 200 && p[1] > 150 && p[1] < 220 && p[2] < 90; }

// The middle of the car's yellow pixels as a fraction of the width; -1 when none are seen.
double CarCentre(const tvn_test::DecodedPng& image) {
    double sum = 0;
    int count = 0;
    for (int y = image.height * 55 / 100; y < image.height * 80 / 100; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (!IsCarYellow(&image.rgba[(size_t(y) * image.width + x) * 4])) continue;
            sum += x;
            ++count;
        }
    return count < 200 ? -1 : sum / count / image.width;
}

// The regions of a demo frame: blue sky above the horizon, a grey road ahead of the car with
// grass beside it, the yellow car, and the read-out: white digits on the panel that is the
// data's compressed texture, decoded by the bridge.
void ExpectDemoScene(const fs::path& png) {
    SCOPED_TRACE(png);
    const tvn_test::DecodedPng image = tvn_test::DecodePng(png);
    ASSERT_TRUE(image.error.empty()) << image.error;
    const int w = image.width, h = image.height;
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    const Rgb sky = MeanColour(image, w / 2, 0, w * 9 / 10, h / 5);
    EXPECT_GT(sky.b, 150);
    EXPECT_GT(sky.b, sky.r + 60);
    const Rgb road = MeanColour(image, w * 40 / 100, h * 90 / 100, w * 46 / 100, h);
    EXPECT_NEAR(road.r, road.b, 20);
    EXPECT_NEAR(road.g, road.b, 20);
    EXPECT_GT(road.g, 60);
    EXPECT_LT(road.g, 140);
    const Rgb grass = MeanColour(image, 0, h * 90 / 100, w / 40, h);
    EXPECT_GT(grass.g, grass.r + 50);
    EXPECT_GT(grass.g, grass.b + 50);
    EXPECT_GT(CarCentre(image), 0);
    const int unit = h / 100;  // the panel: 4 to 48 units across, 4 to 17 down
    const Rgb panel = MeanColour(image, 5 * unit, 5 * unit, 8 * unit, 16 * unit);
    EXPECT_GT(panel.b, 200);
    EXPECT_LT(panel.r + panel.g, 60);
    const int white = CountPixels(image, 8 * unit, 5 * unit, 48 * unit, 16 * unit,
                                  [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; });
    EXPECT_GT(white, 20 * unit * unit / 4) << "no read-out on the panel";
}

// The frequency of the sound in a capture of 16-bit stereo frames, counted only over stretches
// of signal: the device writes silence while the game's buffers run late.
// With last_seconds above 0, only over the capture's last seconds.
double ToneFrequency(const fs::path& capture, int rate, double last_seconds = 0) {
    const std::string bytes = tvn_test::ReadFileText(capture);
    const size_t frames = bytes.size() / 4;
    auto left = [&](size_t i) { return int16_t(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8); };
    size_t signal = 0;
    int crossings = 0;
    const size_t tail = static_cast<size_t>(last_seconds * rate);
    for (size_t i = last_seconds > 0 && tail < frames ? frames - tail : 1; i < frames; ++i) {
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

    // Both dumps show the first frame, with the car moved by the tap to a quarter of the width.
    EXPECT_EQ(LinesWith(r.output, "[TVN] Dumped frame 1 @").size(), 2u) << r.output;
    for (const fs::path& png : {first, at_zero}) {
        ExpectDemoScene(png);
        EXPECT_NEAR(CarCentre(tvn_test::DecodePng(png)), 0.25, 0.02) << png;
    }

    // The tone the game's audio engine played reached the audio device.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(framesPlayed=(\d+) enqueues=(\d+) \((\d+)Hz)")));
    EXPECT_GT(std::stoull(m[1]), 0u);
    // The engine idles: the car did not move.
    EXPECT_NEAR(ToneFrequency(setup.audio_capture, std::stoi(m[3])), 70.0, 7.0);
}

TEST(ShellRun, TheCarSteersWithTheKeysAndTheEngineFollowsItsSpeed) {
    struct Row {
        const char* key;
        double min_x, max_x;  // where the car may be, as fractions of the width
    };
    // The throttle (W) and one steering key held from the start, the frame taken at the 60th
    // frame: the game moves by the time between frames, which the settings' frame cap keeps at
    // 1/60 s or more, so the car has driven at least a second by then however fast the machine.
    for (const Row& row : {Row{"D", 0.56, 1.0}, Row{"A", 0.0, 0.44}}) {
        SCOPED_TRACE(row.key);
        DemoSetup setup;
        std::string ini = tvn_test::ReadFileText(setup.ini);
        ini.insert(ini.find("[display]\n") + 10, "fps_cap=60\n");
        tvn_test::WriteFileText(setup.ini, ini);
        const fs::path png = setup.tmp / "turn.png";
        const ProgramResult r = tvn_test::RunDemo(
            setup, {"--no-vsync", "--render-scale", "0.5", "--max-frames", "60", "--key-at-sec", "0", "W", "600",
                    "--key-at-sec", "0", row.key, "600", "--dump-frame", "60", png.string()});
        ASSERT_EQ(r.exit_code, 0) << Describe(r);
        ExpectDemoScene(png);
        const double x = CarCentre(tvn_test::DecodePng(png));
        EXPECT_GT(x, row.min_x) << "the car did not steer";
        EXPECT_LT(x, row.max_x) << "the car did not steer";

        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(framesPlayed=\d+ enqueues=\d+ \((\d+)Hz)")));
        EXPECT_GT(ToneFrequency(setup.audio_capture, std::stoi(m[1]), 1.0), 80.0) << "the engine's pitch did not rise";
    }
}

// A window higher than wide, the car steered off the road as far as it goes: the whole car is
// still in the game's frame, at the side it was steered to.
TEST(ShellRun, InANarrowWindowTheCarStaysInViewOffTheRoad) {
    DemoSetup setup;
    std::string ini = tvn_test::ReadFileText(setup.ini);
    ini.insert(ini.find("[display]\n") + 10, "fps_cap=60\n");
    tvn_test::WriteFileText(setup.ini, ini);
    const fs::path start = setup.tmp / "start.png", off_road = setup.tmp / "off_road.png";
    // By frame 180, three seconds or more of driving, the car has long reached the grass's edge.
    const ProgramResult r = tvn_test::RunDemo(
        setup, {"--no-vsync", "--width", "600", "--height", "900", "--max-frames", "180", "--key-at-sec", "0", "W",
                "600", "--key-at-sec", "0", "D", "600", "--dump-frame", "1", start.string(), "--dump-frame", "180",
                off_road.string()});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    const tvn_test::DecodedPng first = tvn_test::DecodePng(start), last = tvn_test::DecodePng(off_road);
    ASSERT_TRUE(first.error.empty() && last.error.empty()) << first.error << last.error;
    // The game's view keeps the render height and is never narrower than that: near square here.
    EXPECT_LT(last.width, last.height * 11 / 10) << last.width << "x" << last.height;
    EXPECT_NEAR(CarCentre(first), 0.5, 0.02);
    EXPECT_GT(CarCentre(last), 0.6) << "the car did not steer, or left the frame";
    // A car cut by the frame's edge would reach it. (A roadside tree nearer than the car may hide
    // a part of it, so its pixels are not counted.)
    EXPECT_EQ(CountPixels(last, last.width * 99 / 100, 0, last.width, last.height, IsCarYellow), 0)
        << "the car reaches the edge";
}

TEST(ShellRun, WithoutAudioTheGameRunsSilentAfterOneLine) {
    struct Row {
        std::map<std::string, std::string> env;
        std::string line;
    };
    DemoSetup setup;
    const std::vector<Row> rows = {
        // A driver SDL does not know: SDL's silent driver stands in.
        {{{"SDL_AUDIODRIVER", "bogus"}}, "[AUDIO] No audio output ("},
        // ALSA without a device it can open (its configuration is missing): its own error lines stay
        // off standard error.
        {{{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", (setup.tmp / "missing.conf").string()}}, "[AUDIO] "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const ProgramResult r = tvn_test::RunDemo(setup, {"--no-vsync", "--render-scale", "0.5", "--max-frames", "5"},
                                                  row.env);
        ASSERT_EQ(r.exit_code, 0) << Describe(r);
        const auto silent = LinesWith(r.output, "silent");
        ASSERT_EQ(silent.size(), 1u) << r.output;
        EXPECT_EQ(silent[0].rfind(row.line, 0), 0u) << silent[0];  // SDL words the reason
        EXPECT_EQ(LinesWith(r.output, "[TVN] Reached stop limit (frame=5,").size(), 1u) << r.output;
        EXPECT_TRUE(LinesWith(r.output, "ALSA lib").empty()) << r.output;
    }
}

TEST(ShellRun, WithoutADisplayOneLineSaysWhatToDo) {
    DemoSetup setup;
    const ProgramResult r = tvn_test::RunProgram(
        {TVN_PC_BINARY, "--config", setup.ini.string(), "--play", "--max-frames", "5"},
        {{"XDG_RUNTIME_DIR", setup.tmp.str()}, {"SDL_AUDIODRIVER", "dummy"}}, false);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.output,
              "[TVN] No display: the game window needs a desktop session or xvfb-run (scripts/run.sh runs the demo "
              "without a display)\n");
}

TEST(ShellRun, HelpAndVersionNameEveryOptionAndEndWithZero) {
    tvn_test::TempDir tmp;
    const fs::path ini = tmp / "tvn_pc.ini";
    for (const char* help : {"--help", "-h"}) {
        const ProgramResult r = tvn_test::RunProgram({TVN_PC_BINARY, "--config", ini.string(), help}, {}, false);
        EXPECT_EQ(r.exit_code, 0) << Describe(r);
        for (const std::string& name : CommandLineOptionNames()) {
            if (name == "-h") continue;  // named in --help's line
            EXPECT_EQ(LinesWith(r.output, "  " + name + " ").size(), 1u) << name << "\n" << r.output;
        }
        for (const char* group : {"Run options:", "Window:", "Automation", "Diagnostics:"}) {
            EXPECT_EQ(LinesWith(r.output, group).size(), 1u) << group;
        }
        EXPECT_EQ(r.output, CommandLineHelp());
    }
    const ProgramResult version =
        tvn_test::RunProgram({TVN_PC_BINARY, "--config", ini.string(), "--version"}, {}, false);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, "tvn_pc " + std::string(kProgramVersion) + "\n");
    EXPECT_FALSE(fs::exists(ini)) << "help and version read no settings";
}

TEST(ShellRun, UnknownWordsAreNamedAndChangeNothing) {
    DemoSetup setup;
    const ProgramResult r = tvn_test::RunDemo(
        setup, {"--no-vsync", "--max-frames", "3", "--max-frame", "600", "--frobnicate", "--quality"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    const auto ignored = LinesWith(r.output, "[TVN] Ignoring");
    EXPECT_EQ(ignored, (std::vector<std::string>{
                           "[TVN] Ignoring unknown option --max-frame 600 (--help lists the options)",
                           "[TVN] Ignoring unknown option --frobnicate (--help lists the options)",
                           "[TVN] Ignoring --quality: --quality takes NAME"}))
        << r.output;
    EXPECT_EQ(LinesWith(r.output, "[TVN] Reached stop limit (frame=3,").size(), 1u) << r.output;
    EXPECT_EQ(LinesWith(r.output, "quality=Ultra").size(), 1u) << r.output;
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
