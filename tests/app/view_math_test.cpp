/*
 * Table-driven checks of the three view_math helpers: the boot view chosen for a window size and
 * tier, the mapping of mouse points into render pixels, and the frame-cap sleep plan. Each test
 * walks a vector of rows, calls the helper once per row and compares each field of the result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/view_math.h"

namespace {

// Each row pairs a window size and tier string with the expected view, or nullopt where none is
// computed; an empty tier gives the same view as "auto" at 800x600, and a zero width gives none.
TEST(BootView, TierTable) {
    struct Row {
        int32_t w, h;
        std::string tier;
        std::optional<ViewSize> view;
    };
    const std::vector<Row> rows = {
        {1280, 720, "480x320", ViewSize{958, 538}},
        {1280, 720, "2048x1536", ViewSize{2048, 1152}},
        {1280, 720, "960x640", std::nullopt},
        {1280, 720, "auto", std::nullopt},
        {800, 600, "auto", ViewSize{960, 720}},
        {800, 600, "", ViewSize{960, 720}},
        {2560, 1440, "960x640", ViewSize{1920, 1080}},
        {3840, 1080, "auto", ViewSize{1920, 540}},
        {1296, 1280, "960x640", ViewSize{1094, 1080}},
        {720, 1280, "480x320", ViewSize{654, 638}},  // tall: vh >= vw gives vh + 16 wide
        {640, 400, "2048x1536", ViewSize{2048, 1280}},
        {1000, 1500, "2048x1536", ViewSize{3088, 3072}},    // portrait enlarges to a tall view
        {900, 600, "960x640", ViewSize{960, 640}},
        {480, 320, "480x320", std::nullopt},
        {959, 639, "480x320", std::nullopt},
        {959, 640, "480x320", ViewSize{956, 638}},
        {2048, 1536, "2048x1536", std::nullopt},
        {2047, 1535, "2048x1536", ViewSize{2048, 1536}},
        {0, 720, "auto", std::nullopt},
    };
    for (const Row& row : rows) {
        // The trace labels any failure with the row's size and tier.
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " " + row.tier);
        const auto view = ComputeBootView(row.w, row.h, row.tier);
        // ASSERT ends the test on a mismatch in presence, so row.view is dereferenced below only
        // when both sides hold a value.
        ASSERT_EQ(view.has_value(), row.view.has_value());
        if (view) {
            EXPECT_EQ(view->width, row.view->width);
            EXPECT_EQ(view->height, row.view->height);
        }
    }
}

// The rows fit scaling points to drawable pixels, offsetting by the image rect and clamping: at
// 1279,719 with a rect from x 160, 960 wide, into 1280x960, x gives (1279-160)/960*1280 ≈ 1492,
// clamped to 1280, and y gives 719/720*960 ≈ 958.67.
TEST(MouseMapping, ScalesPointsToPixelsAndClampsToTheImage) {
    struct Row {
        float x, y;
        int32_t points_w, points_h, drawable_w, drawable_h;
        PixelRect rect;
        int32_t render_w, render_h;
        float fx, fy;
    };
    const std::vector<Row> rows = {
        {640, 360, 1280, 720, 1280, 720, {0, 0, 1280, 720}, 1920, 1080, 960, 540},
        {640, 360, 1280, 720, 2560, 1440, {0, 0, 2560, 1440}, 1280, 720, 640, 360},  // high density
        {0, 0, 1280, 720, 1280, 720, {160, 0, 960, 720}, 1280, 960, 0, 0},          // left bar
        {1279, 719, 1280, 720, 1280, 720, {160, 0, 960, 720}, 1280, 960, 1280, 958.666f},
        {1200, 100, 1280, 720, 1280, 720, {160, 0, 960, 720}, 1280, 960, 1280, 133.333f},  // right bar
        {10, 10, 0, 0, 1280, 720, {0, 0, 0, 0}, 100, 100, 100, 100},  // nothing known: clamped
    };
    for (const Row& r : rows) {
        const RenderPoint p = MapMouseToRender(r.x, r.y, r.points_w, r.points_h, r.drawable_w, r.drawable_h, r.rect,
                                               r.render_w, r.render_h);
        EXPECT_NEAR(p.x, r.fx, 0.01f) << r.x << "," << r.y;
        EXPECT_NEAR(p.y, r.fy, 0.01f) << r.x << "," << r.y;
    }
}

TEST(FpsCap, SleepsWholeMillisecondsThenYieldsToTheTarget) {
    struct Row {
        int32_t cap;
        double frame_ms;
        bool pace;
        int32_t sleep_ms;
    };
    const std::vector<Row> rows = {
        {0, 5, false, 0},       {-1, 5, false, 0},     {60, 5, true, 10},   {60, 16.7, false, 0},
        {60, 14.0, true, 1},    {60, 14.7, true, 0},  // 1.97 ms left: yields only
        {60, 14.5, true, 1},    {30, 0, true, 32},     {1000, 0.1, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.cap) + " " + std::to_string(r.frame_ms));
        const FpsCapPlan plan = PlanFpsCap(r.cap, r.frame_ms);
        EXPECT_EQ(plan.pace, r.pace);
        EXPECT_EQ(plan.sleep_ms, r.sleep_ms);
        // The target is only checked when pacing.
        if (plan.pace) {
            EXPECT_DOUBLE_EQ(plan.target_ms, 1000.0 / r.cap);
        }
    }
}

}  // namespace
