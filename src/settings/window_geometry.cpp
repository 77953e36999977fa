/*
 * Computes a window's client rectangle for a mode. Borderless and fullscreen take their rectangle
 * from the display. Windowed mode picks a work area (the usable rectangle, else the display) and
 * removes the frame borders. It then sizes the window with TargetSize, rounds each side down to
 * even and clamps it with FitSide, and centres it. Sums are done in 64 bits after display sizes
 * are raised to 640x360, and Pin brings each result back into 32 bits.
 */
#include "settings/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kMinWidth = 640;
constexpr int64_t kMinHeight = 360;
constexpr double kAspect16x9 = 16.0 / 9.0;

// Sums are taken in 64 bits so that extreme toolkit values cannot overflow; results that
// leave the 32-bit range are pinned to it.
int32_t Pin(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Clears the lowest bit: 1001 becomes 1000, and a negative odd value moves down, so -3 becomes -4.
int64_t EvenDown(int64_t value) { return value & ~int64_t{1}; }

int64_t Floor(double value) { return static_cast<int64_t>(std::floor(value)); }

struct Size {
    int64_t width;
    int64_t height;
};

// The size before rounding to even and clamping: the request (shrunk to fit, aspect kept)
// or, without a request, the largest 16:9 size inside 90 % of the available area.
Size TargetSize(int64_t requested_width, int64_t requested_height, int64_t avail_width, int64_t avail_height) {
    // A request is used only when both sides are positive; otherwise the 16:9 default below
    // applies.
    if (requested_width >= 1 && requested_height > 0) {
        if (requested_width <= avail_width && requested_height <= avail_height) {
            return {requested_width, requested_height};
        }
        // The smaller ratio keeps both sides inside: a 2560x1440 request in 1280x1000 gives scale
        // min(0.5, 0.694) = 0.5, so 1280x720.
        double scale = std::min(static_cast<double>(avail_width) / static_cast<double>(requested_width),
                                static_cast<double>(avail_height) / static_cast<double>(requested_height));
        return {Floor(scale * static_cast<double>(requested_width)),
                Floor(scale * static_cast<double>(requested_height))};
    }
    // Each side is 90 % of the available one but not below 640x360, and the 16:9 box is then cut
    // from whichever side is too long.
    double a = std::max(static_cast<double>(avail_width) * 0.9, static_cast<double>(kMinWidth));
    double b = std::max(static_cast<double>(avail_height) * 0.9, static_cast<double>(kMinHeight));
    if (a / b > kAspect16x9) {
        int64_t height = Floor(b);
        return {Floor(static_cast<double>(height) * kAspect16x9), height};
    }
    int64_t width = Floor(a);
    return {width, Floor(static_cast<double>(width) / kAspect16x9)};
}

// Both sides even, at least the minimum and at most the available size.
int64_t FitSide(int64_t value, int64_t minimum, int64_t available) {
    // For example, 1001 becomes 1000, 600 becomes the minimum 640, and 2000 with 1920 available
    // becomes 1920.
    int64_t even = EvenDown(value);
    return even < minimum ? minimum : std::min(available, even);
}

}  // namespace

WindowGeometry ComputeSafeWindowGeometry(WindowMode mode, int32_t requested_width, int32_t requested_height,
                                         int32_t display_x, int32_t display_y, int32_t display_width,
                                         int32_t display_height, int32_t usable_x, int32_t usable_y,
                                         int32_t usable_width, int32_t usable_height, int32_t border_top,
                                         int32_t border_left, int32_t border_bottom, int32_t border_right) {
    const int64_t display_w = std::max<int64_t>(display_width, kMinWidth);
    const int64_t display_h = std::max<int64_t>(display_height, kMinHeight);

    if (mode == WindowMode::Borderless || mode == WindowMode::Fullscreen) {
        if (display_height < display_w) return {display_x, display_y, Pin(display_w), Pin(display_h)};
        return {display_x, display_y, Pin(display_h + 16), display_height};
    }

    // Without a usable rectangle of positive size, the display rectangle, already raised to the
    // minimum, is the work area.
    const bool usable = usable_width > 0 && usable_height > 0;
    const int64_t work_x = usable ? usable_x : display_x;
    const int64_t work_y = usable ? usable_y : display_y;
    const int64_t work_w = usable ? usable_width : display_w;
    const int64_t work_h = usable ? usable_height : display_h;

    // Negative border values count as zero.
    const int64_t top = std::max(border_top, 0);
    const int64_t left = std::max(border_left, 0);
    const int64_t inner_w = work_w - left - std::max(border_right, 0);
    const int64_t inner_h = work_h - top - std::max(border_bottom, 0);
    // Frames thicker than the work area can leave the inner area below the minimum; the available
    // size is then raised to 640x360 and may exceed the inner area.
    const int64_t avail_w = std::max(inner_w, kMinWidth);
    const int64_t avail_h = std::max(inner_h, kMinHeight);

    Size target = TargetSize(requested_width, requested_height, avail_w, avail_h);
    int64_t width = FitSide(target.width, kMinWidth, avail_w);
    int64_t height = FitSide(target.height, kMinHeight, avail_h);
    if (width <= height) height = EvenDown(width) - 16;

    // Halves toward zero (C++ division), then never left of or above the work area.
    const int64_t dx = std::max<int64_t>((inner_w - width) / 2, 0);
    const int64_t dy = std::max<int64_t>((inner_h - height) / 2, 0);
    // The client origin lies inside the frame, so the left and top borders are added to the
    // work-area origin before the centring offset.
    return {Pin(work_x + left + dx), Pin(work_y + top + dy), Pin(width), Pin(height)};
}
