#pragma once
// The window rectangle that fits a window mode on the current display.

#include <cstdint>

#include "settings/modes.h"

// Client position and size in the window toolkit's screen coordinates.
struct WindowGeometry {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const WindowGeometry&) const = default;
};

// The display rectangle is the whole display; the usable one excludes system bars (a
// usable rectangle without positive size falls back to the display); the borders are the
// window frame's thickness on each side. A requested width below 1 or height below 1
// asks for the largest 16:9 size within 90 % of the available area.
WindowGeometry ComputeSafeWindowGeometry(WindowMode mode, int32_t requested_width, int32_t requested_height,
                                         int32_t display_x, int32_t display_y, int32_t display_width,
                                         int32_t display_height, int32_t usable_x, int32_t usable_y,
                                         int32_t usable_width, int32_t usable_height, int32_t border_top,
                                         int32_t border_left, int32_t border_bottom, int32_t border_right);
