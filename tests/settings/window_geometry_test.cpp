/*
 * Checks ComputeSafeWindowGeometry against a table of modes, requests, displays, work areas and
 * frame borders, plus extreme inputs. Compute spreads each case over the function's fifteen
 * arguments in their order. The three rectangle structs name the groups in each case's brace list.
 */
#include "settings/window_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

struct Display {
    int32_t x, y, width, height;
};
struct Usable {
    int32_t x, y, width, height;
};
struct Borders {
    int32_t top, left, bottom, right;
};

struct GeometryCase {
    std::string name;
    WindowMode mode;
    int32_t request_width;
    int32_t request_height;
    Display display;
    Usable usable;
    Borders borders;
    WindowGeometry expected;
};

WindowGeometry Compute(const GeometryCase& c) {
    return ComputeSafeWindowGeometry(c.mode, c.request_width, c.request_height, c.display.x, c.display.y,
                                     c.display.width, c.display.height, c.usable.x, c.usable.y, c.usable.width,
                                     c.usable.height, c.borders.top, c.borders.left, c.borders.bottom,
                                     c.borders.right);
}

const Display kHd{0, 0, 1920, 1080};
// A work area 25 below the display's top; kFrame has 31 at the top and 8 on the other sides.
const Usable kHdUsable{0, 25, 1920, 1055};
const Borders kFrame{31, 8, 8, 8};

TEST(SettingsWindowGeometry, Examples) {
    const auto W = WindowMode::Windowed, B = WindowMode::Borderless, F = WindowMode::Fullscreen;
    // Windowed mode centres the window in the work area less the frame: for 1280x720, x = (1920 -
    // 1280) / 2 = 320 and y = 25 + 31 + (1055 - 39 - 720) / 2 = 204. With negative borders taken
    // as zero, y = 25 + (1055 - 720) / 2 = 192. Sizes are made even and kept at least 640x360, so
    // 100x50 becomes 640x360 at 640,384. 3840x2160 shrinks to 1806x1016 at 57,56, keeping its
    // ratio. Borderless takes the display's rectangle as it is.
    const std::vector<GeometryCase> cases = {
        {"fullscreen 1080p", F, 0, 0, kHd, kHdUsable, kFrame, {0, 0, 1920, 1080}},
        {"borderless at the display's origin", B, 1280, 720, {1920, -200, 2560, 1440}, {}, {}, {1920, -200, 2560, 1440}},
        {"fullscreen portrait", F, 0, 0, {0, 0, 1080, 1920}, {}, {}, {0, 0, 1936, 1920}},
        {"fullscreen tiny display", F, 0, 0, {0, 0, 800, 300}, {}, {}, {0, 0, 800, 360}},
        {"fullscreen display below minimums", F, 0, 0, {0, 0, 100, 100}, {}, {}, {0, 0, 640, 360}},
        {"windowed automatic", W, 0, 0, kHd, kHdUsable, kFrame, {148, 107, 1624, 914}},
        {"windowed height alone is automatic", W, 0, 500, kHd, kHdUsable, kFrame, {148, 107, 1624, 914}},
        {"windowed width alone is automatic", W, 1280, 0, kHd, kHdUsable, kFrame, {148, 107, 1624, 914}},
        {"windowed request shrunk", W, 3840, 2160, kHd, kHdUsable, kFrame, {57, 56, 1806, 1016}},
        {"windowed tall request", W, 800, 1200, kHd, kHdUsable, kFrame, {622, 234, 676, 660}},
        {"windowed request fits", W, 1280, 720, kHd, kHdUsable, kFrame, {320, 204, 1280, 720}},
        {"windowed odd request made even", W, 1281, 721, kHd, kHdUsable, kFrame, {320, 204, 1280, 720}},
        {"windowed small request raised", W, 100, 50, kHd, kHdUsable, kFrame, {640, 384, 640, 360}},
        {"unusable work area uses the display", W, 1280, 720, {100, 50, 1920, 1080}, {0, 0, 0, 1055}, kFrame,
         {420, 241, 1280, 720}},
        {"negative borders count as zero", W, 1280, 720, kHd, kHdUsable, {-5, -5, -5, -5}, {320, 192, 1280, 720}},
        {"work area smaller than minimum", W, 0, 0, {0, 0, 600, 300}, {0, 0, 600, 300}, kFrame,
         {8, 31, 640, 360}},
        {"unknown mode is windowed", static_cast<WindowMode>(9), 1280, 720, kHd, kHdUsable, kFrame,
         {320, 204, 1280, 720}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Compute(c), c.expected);
    }
}

TEST(SettingsWindowGeometry, ExtremeValuesStayInRange) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Every input at the int32 limits: the size still meets the minimums, and x stays at kMax
    // rather than wrapping.
    WindowGeometry g = ComputeSafeWindowGeometry(WindowMode::Windowed, kMax, kMax, kMax, kMax, kMax, kMax, kMax,
                                                 kMax, kMax, kMax, kMax, kMax, kMin, kMin);
    EXPECT_GE(g.width, 640);
    EXPECT_GE(g.height, 360);
    EXPECT_EQ(g.x, kMax);
    // A fullscreen display of the largest size is returned unchanged.
    WindowGeometry f = ComputeSafeWindowGeometry(WindowMode::Fullscreen, 0, 0, 0, 0, kMax, kMax, 0, 0, 0, 0, 0, 0,
                                                 0, 0);
    EXPECT_EQ(f.width, kMax);
    EXPECT_EQ(f.height, kMax);
}

}  // namespace
