#pragma once
// The shell's pure arithmetic: the boot view for the data's GUI tier, mouse positions in
// render pixels, and the frame-rate cap's pacing.

#include <cstdint>
#include <optional>
#include <string_view>

struct ViewSize {
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const ViewSize&) const = default;
};

// The view size the game is given first when the render size lies outside what the GUI
// tier (its folder name: "480x320", "960x640", "2048x1536"; anything else is automatic)
// suits; none when the render size suits it already.
std::optional<ViewSize> ComputeBootView(int32_t render_width, int32_t render_height, std::string_view gui_tier);

// A rectangle in drawable pixels.
struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct RenderPoint {
    float x = 0;
    float y = 0;
};

// A window position in points, scaled to drawable pixels, then to the render image shown in
// present_rect; clicks on the letterbox bars land on the nearest edge of the image.
RenderPoint MapMouseToRender(float x, float y, int32_t points_width, int32_t points_height, int32_t drawable_width,
                             int32_t drawable_height, PixelRect present_rect, int32_t render_width,
                             int32_t render_height);

// What the frame-rate cap does after a frame of frame_ms: sleep sleep_ms whole milliseconds,
// then yield until target_ms have passed since the pass start. No pacing without a cap of 1
// or more, or when the frame already took the target's time.
struct FpsCapPlan {
    bool pace = false;
    double target_ms = 0;
    int32_t sleep_ms = 0;
};
FpsCapPlan PlanFpsCap(int32_t fps_cap, double frame_ms);
