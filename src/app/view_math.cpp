/*
 * Pure arithmetic for the shell: boot view sizes for the GUI tier, mouse positions in render
 * pixels and the frame-rate cap's sleep.
 */
#include "app/view_math.h"

#include <algorithm>
#include <cmath>

namespace {

// Clears the lowest bit, so 539 becomes 538.
int32_t Even(int32_t v) { return v & ~1; }
// Both conversions are the tier rules' own: a rounding of x + 0.5 toward zero, and the
// nearest integer with halves away from zero.
int32_t TruncHalfUp(double x) { return static_cast<int32_t>(x + 0.5); }
int32_t Nearest(double x) { return static_cast<int32_t>(std::lround(x)); }

// Scales to fit within limit_w by limit_h. For 1280x720 into 958x638: s is 0.7484, giving 958 by
// 538.
ViewSize Shrink(int32_t w, int32_t h, double limit_w, double limit_h, int32_t min_w, int32_t min_h) {
    const double s = std::min(limit_w / w, limit_h / h);
    const int32_t vw = std::max(Even(TruncHalfUp(w * s)), min_w);
    const int32_t vh = Even(TruncHalfUp(h * s));
    if (vh < vw) return {vw, std::max(vh, min_h)};
    // A result that is not wider than tall is widened past square by 16, as the drawable is.
    return {std::max(vh, min_h) + 16, vh};
}

// Keeps the aspect at the target width: 800x600 to 960 gives 960x720.
ViewSize Enlarge(double aspect, int32_t target_w) {
    const int32_t vh = Even(Nearest(target_w / aspect));
    if (vh < target_w) return {target_w, std::max(vh, 360)};
    return {std::max(vh, 360) + 16, vh};
}

}  // namespace

std::optional<ViewSize> ComputeBootView(int32_t w, int32_t h, std::string_view gui_tier) {
    if (w < 1 || h < 1) return std::nullopt;
    const double aspect = static_cast<double>(w) / h;
    if (gui_tier == "480x320") {
        if (w > 959 || h >= 640) return Shrink(w, h, 958, 638, 480, 320);
        return std::nullopt;
    }
    if (gui_tier == "2048x1536") {
        if (w <= 2047 && h <= 1535) return Enlarge(aspect, 2048);
        return std::nullopt;
    }
    // Any other tier: above 1920x1080 shrinks, 2560x1440 becoming 1920x1080; at or below 959x639
    // enlarges to width 960.
    if (w > 1920 || h > 1080) return Shrink(w, h, 1920, 1080, 640, 360);
    if (w <= 959 && h <= 639) return Enlarge(aspect, 960);
    return std::nullopt;
}

RenderPoint MapMouseToRender(float x, float y, int32_t points_width, int32_t points_height, int32_t drawable_width,
                             int32_t drawable_height, PixelRect rect, int32_t render_width, int32_t render_height) {
    const float px = x * static_cast<float>(drawable_width) / static_cast<float>(std::max(points_width, 1));
    const float py = y * static_cast<float>(drawable_height) / static_cast<float>(std::max(points_height, 1));
    // Clamped to 0..1, so points on the letterbox bars land on the image's nearest edge.
    const float fx = std::clamp((px - rect.x) / static_cast<float>(std::max(rect.width, 1)), 0.0f, 1.0f);
    const float fy = std::clamp((py - rect.y) / static_cast<float>(std::max(rect.height, 1)), 0.0f, 1.0f);
    return {fx * static_cast<float>(render_width), fy * static_cast<float>(render_height)};
}

FpsCapPlan PlanFpsCap(int32_t fps_cap, double frame_ms) {
    if (fps_cap < 1) return {};
    const double target = 1000.0 / fps_cap;
    if (frame_ms >= target) return {};
    const double remaining = target - frame_ms;
    // One millisecond is left for yielding: cap 60 and a 10 ms frame give target 16.667, remaining
    // 6.667 and sleep 5; 2 ms or less remaining sleeps nothing.
    const auto n = static_cast<int32_t>(remaining - 1);
    return {true, target, remaining > 2 && n >= 1 ? n : 0};
}
