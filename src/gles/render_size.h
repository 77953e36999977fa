#pragma once
// The render-size rules of the graphics bridge: pure arithmetic, kept apart from EGL and GL so
// that every rounding rule can be checked on its own.

#include <cstdint>

struct RenderSize {
    int32_t window_width = 0;
    int32_t window_height = 0;
    int32_t render_width = 0;
    int32_t render_height = 0;
    int32_t fixed_render_height = 0;  // 0: the render size follows the window
};

struct PresentRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PresentRect&) const = default;
};

// The render scale bounded to 0.25 .. 4.0.
float ClampRenderScale(float scale);

// Whether a scale counts as 1.0 (the scale framebuffer and multisampling depend on it).
bool IsUnitScale(float clamped_scale);

// The sizes for a window of width x height pixels; a reference height of 1 or more fixes the
// render height (scaled, at least 360) and derives the width from the window's aspect.
RenderSize ComputeRenderSize(int32_t width, int32_t height, float clamped_scale, int32_t reference_height);

// The fixed-mode render width for a window: the aspect times the fixed height, even, bounded
// to fixed height + 16 .. 4096.
int32_t ComputeFixedRenderWidth(int32_t window_width, int32_t window_height, int32_t fixed_render_height);

// Where the render image is shown in the window, its aspect kept (letterbox or pillarbox)
// unless it is within 0.015 of the window's.
PresentRect ComputePresentRect(int32_t window_width, int32_t window_height, int32_t render_width,
                               int32_t render_height);
