/*
 * Derives the render size and the on-screen placement of the render image from the window size,
 * the render scale and an optional reference height. With a reference height of 1 or more, the
 * render height is fixed and the width follows the window's aspect; otherwise both render sides
 * scale the window's. ComputePresentRect then fits that render image into the window. It fills the
 * whole window when the aspects nearly match, and is centred with bars otherwise.
 */
#include "gles/render_size.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kMinScale = 0.25f;
constexpr float kMaxScale = 4.0f;
constexpr int32_t kMinFixedHeight = 360;
constexpr int32_t kMaxRenderWidth = 4096;
constexpr double kAspectTolerance = 0.015;

// Halves away from zero, then bit 0 cleared.
int32_t EvenRound(float v) { return static_cast<int32_t>(std::lround(v)) & ~1; }
int32_t EvenRound(double v) { return static_cast<int32_t>(std::lround(v)) & ~1; }

// Every value below 2, including 0 and negatives, becomes 1; 1 stays 1, and 2 or more is
// unchanged.
int32_t AtLeastOne(int32_t v) { return v < 2 ? 1 : v; }

}  // namespace

float ClampRenderScale(float scale) { return std::clamp(scale, kMinScale, kMaxScale); }

bool IsUnitScale(float clamped_scale) { return std::fabs(clamped_scale - 1.0f) < 0.01f; }

int32_t ComputeFixedRenderWidth(int32_t window_width, int32_t window_height, int32_t fixed_render_height) {
    // Double precision here, single for the heights: the rounding of halves depends on it.
    const double aspect = static_cast<double>(AtLeastOne(window_width)) / AtLeastOne(window_height);
    // Example: a 1920x1080 window with fixed height 720 gives 1.7777 * 720 = 1280, which is
    // already even.
    int32_t width = EvenRound(aspect * fixed_render_height);
    // A portrait window raises the width: 1080x1920 at 720 gives 405, rounded to 404, raised to
    // 736. The 4096 cap comes last, so it wins for fixed heights above 4080.
    if (width < fixed_render_height + 16) width = fixed_render_height + 16;
    if (width > kMaxRenderWidth) width = kMaxRenderWidth;
    return width;
}

RenderSize ComputeRenderSize(int32_t width, int32_t height, float clamped_scale, int32_t reference_height) {
    RenderSize size;
    size.window_width = AtLeastOne(width);
    size.window_height = AtLeastOne(height);
    // A reference height of 0 or less selects window-following mode and leaves fixed_render_height
    // at 0.
    if (reference_height >= 1) {
        size.fixed_render_height =
            std::max(kMinFixedHeight, EvenRound(clamped_scale * static_cast<float>(reference_height)));
        size.render_height = size.fixed_render_height;
        size.render_width = ComputeFixedRenderWidth(size.window_width, size.window_height, size.fixed_render_height);
    } else {
        // Example: a 1366x768 window at scale 0.5 gives 683 rounded to 682, and 384. The floor of
        // 2 covers tiny windows, e.g. side 1 at scale 0.25 would give 0.
        size.render_width = std::max(2, EvenRound(clamped_scale * static_cast<float>(size.window_width)));
        size.render_height = std::max(2, EvenRound(clamped_scale * static_cast<float>(size.window_height)));
    }
    return size;
}

PresentRect ComputePresentRect(int32_t window_width, int32_t window_height, int32_t render_width,
                               int32_t render_height) {
    const int32_t w = std::max(window_width, 1);
    const int32_t h = std::max(window_height, 1);
    const double render_aspect = static_cast<double>(std::max(render_width, 1)) / std::max(render_height, 1);
    const double window_aspect = static_cast<double>(w) / h;
    // Within the tolerance the whole window is used, so near-equal aspects get no bar a pixel or
    // two wide.
    if (std::fabs(render_aspect - window_aspect) < kAspectTolerance) return {0, 0, w, h};
    // When the window is wider, the image is pillarboxed at full height and centred horizontally.
    // Example: 1920x1080 with a 1024x768 render gives shown 1440 and x 240.
    if (window_aspect > render_aspect) {
        const int32_t shown = std::clamp(static_cast<int32_t>(std::lround(render_aspect * h)), 1, w);
        return {(w - shown) / 2, 0, shown, h};
    }
    // When the window is taller, the image is letterboxed. Example: 1080x1920 with a 16:9 render
    // gives 607.5, rounded to 608, and y (1920 - 608) / 2 = 656. The clamps keep the shown side
    // within 1 .. window side.
    const int32_t shown = std::clamp(static_cast<int32_t>(std::lround(w / render_aspect)), 1, h);
    return {0, (h - shown) / 2, w, shown};
}
