// Render-size, hysteresis, present-rectangle and extension-list rules, without a GL context.
#include <gtest/gtest.h>

#include "gles/gl_state.h"
#include "gles/gles_bridge.h"
#include "gles/render_size.h"
#include "guest/cpu_dynarmic.h"

namespace {

// One row of the size table: window size, requested scale and reference height in, expected render
// size and fixed height out. A reference of 0 means the render size follows the window, and then
// the fixed height stays 0.
struct SizeCase {
    int width, height;
    float scale;
    int reference;
    int render_width, render_height, fixed_height;
};

// In fixed mode the height is reference times scale, and the width keeps the window's aspect
// between fixed height + 16 and 4096. For example, 5000x500 at 1080 gives 10800, cut to 4096.
// Following mode scales both window sides with no width bound. Every side ends even.
TEST(RenderSize, FixedAndWindowFollowingRules) {
    const SizeCase cases[] = {
        {1280, 720, 1.0f, 1080, 1920, 1080, 1080},
        {1000, 1000, 1.0f, 1080, 1096, 1080, 1080},  // bounded below: fixed height + 16
        {5000, 500, 1.0f, 1080, 4096, 1080, 1080},   // bounded above
        {720, 1280, 1.0f, 1080, 1096, 1080, 1080},
        {1280, 720, 0.1f, 1080, 640, 360, 360},      // scale clamped to 0.25, height at least 360
        {1281, 720, 1.0f, 1080, 1922, 1080, 1080},   // 1921.5 rounds away from zero
        {1283, 720, 1.0f, 1080, 1924, 1080, 1080},   // 1924.5 -> 1925 -> even 1924
        {1280, 720, 4.0f, 5000, 4096, 20000, 20000},
        {1281, 721, 1.0f, 0, 1280, 720, 0},          // following: even sizes
        {1001, 1001, 1.5f, 0, 1502, 1502, 0},        // 1501.5 in single precision rounds up
        {1, 1, 0.25f, 0, 2, 2, 0},
        {0, -5, 1.0f, 0, 2, 2, 0},                   // window sizes below 2 count as 1
        {1000, 1000, 1.005f, 0, 1004, 1004, 0},
        {1280, 720, 9.0f, 0, 5120, 2880, 0},         // scale clamped to 4.0; no width bound
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale << " ref " << c.reference);
        // The scale goes through ClampRenderScale first, so the 0.1 and 9.0 rows also check the
        // clamp to 0.25 and 4.0.
        const RenderSize size = ComputeRenderSize(c.width, c.height, ClampRenderScale(c.scale), c.reference);
        EXPECT_EQ(size.render_width, c.render_width);
        EXPECT_EQ(size.render_height, c.render_height);
        EXPECT_EQ(size.fixed_render_height, c.fixed_height);
    }
}

// Scales in a small band around 1 count as unit: 1.005 and 0.991 do, 1.02 does not. 0.1 is clamped
// to 0.25 first, far outside the band.
TEST(RenderSize, UnitScaleTolerance) {
    EXPECT_TRUE(IsUnitScale(ClampRenderScale(1.005f)));
    EXPECT_TRUE(IsUnitScale(ClampRenderScale(0.991f)));
    EXPECT_FALSE(IsUnitScale(ClampRenderScale(1.02f)));
    EXPECT_FALSE(IsUnitScale(ClampRenderScale(0.1f)));
}

// The render aspect is fitted inside the window and centred, with the fitted side rounded to
// nearest and the offset rounded down. For 2000x1000 against 1096x1080: 1000*1096/1080 = 1014.8 ->
// 1015, and (2000-1015)/2 = 492.5 -> 492. For 200x400 against 376x360: 191.49 -> 191, and the
// offset is 104.
TEST(PresentRect, LetterboxAndPillarbox) {
    struct Case {
        int window_width, window_height, render_width, render_height;
        PresentRect expected;
    };
    const Case cases[] = {
        {2000, 1000, 1096, 1080, {492, 0, 1015, 1000}},
        {1000, 1000, 1096, 1080, {0, 0, 1000, 1000}},  // aspect gap 0.0148 < 0.015: stretched
        {3000, 300, 4096, 720, {646, 0, 1707, 300}},
        {200, 400, 376, 360, {0, 104, 200, 191}},
        {1280, 720, 1920, 1080, {0, 0, 1280, 720}},
        {0, 0, 1920, 1080, {0, 0, 1, 1}},  // window sizes of 0 count as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window_width << "x" << c.window_height);
        EXPECT_EQ(ComputePresentRect(c.window_width, c.window_height, c.render_width, c.render_height), c.expected);
    }
}

// Resize without a context keeps to the size rules; the hysteresis only applies in fixed mode.
TEST(RenderSize, ResizeHysteresis) {
    // With no context, the fields are set by hand to a fixed-mode state: a 1280x720 window
    // rendering at 1920x1080.
    CpuRuntime cpu;
    GlesBridge bridge(cpu);
    bridge.window_width = 1280;
    bridge.window_height = 720;
    bridge.render_width = 1920;
    bridge.render_height = 1080;
    bridge.fixed_render_height = 1080;

    // The new window size is recorded, but a render width change of 2 (1922 against 1920) stays
    // below the threshold, so the render size is kept and Resize returns false.
    EXPECT_FALSE(bridge.Resize(1281, 720));  // 1922: a change of 2
    EXPECT_EQ(bridge.window_width, 1281);
    EXPECT_EQ(bridge.render_width, 1920);
    EXPECT_TRUE(bridge.Resize(1283, 720));  // 1924: a change of 4
    EXPECT_EQ(bridge.render_width, 1924);
    EXPECT_EQ(bridge.render_height, 1080);
    // A zero window side is refused outright, and the stored window size stays as it was.
    EXPECT_FALSE(bridge.Resize(0, 720));
    EXPECT_FALSE(bridge.Resize(1283, 0));
    EXPECT_EQ(bridge.window_width, 1283);

    // After a fallback to the window size the same width is taken again.
    bridge.render_height = 720;
    // The width is unchanged here, but the height differs from the 1080 the rules give, so the
    // resize is taken and 1080 returns.
    EXPECT_TRUE(bridge.Resize(1283, 720));
    EXPECT_EQ(bridge.render_height, 1080);

    // Clearing fixed_render_height switches to following mode, where any change is taken without
    // the threshold: 801x601 becomes 800x600, and the same size again returns false.
    bridge.fixed_render_height = 0;
    EXPECT_TRUE(bridge.Resize(801, 601));
    EXPECT_EQ(bridge.render_width, 800);
    EXPECT_EQ(bridge.render_height, 600);
    EXPECT_FALSE(bridge.Resize(800, 600));
}

// The second argument chooses which compressed formats the guest is told about. Host compressed
// names are dropped unless that choice keeps them, the choice's own names are appended, and ETC1
// is moved to the end of every list except the one for 7.
TEST(GuestExtensions, FamilyRules) {
    const std::string host =
        "GL_OES_rgb8_rgba8 GL_EXT_texture_compression_s3tc GL_EXT_texture_compression_dxt1 "
        "GL_KHR_texture_compression_astc_ldr GL_OES_compressed_ETC1_RGB8_texture GL_EXT_texture_compression_rgtc "
        "GL_EXT_texture_compression_bptc GL_EXT_texture_compression_s3tc_srgb GL_OES_compressed_ETC2_RGB8_texture "
        "GL_OES_vertex_array_object";
    EXPECT_EQ(BuildGuestExtensions(host, 0),
              "GL_OES_rgb8_rgba8 GL_OES_vertex_array_object GL_AMD_compressed_ATC_texture "
              "GL_OES_compressed_ETC1_RGB8_texture");
    EXPECT_EQ(BuildGuestExtensions(host, 1), "GL_OES_rgb8_rgba8 GL_OES_vertex_array_object GL_OES_compressed_ETC1_RGB8_texture");
    EXPECT_EQ(BuildGuestExtensions(host, 2),
              "GL_OES_rgb8_rgba8 GL_EXT_texture_compression_s3tc GL_EXT_texture_compression_dxt1 "
              "GL_EXT_texture_compression_s3tc_srgb GL_OES_vertex_array_object GL_ANGLE_texture_compression_dxt3 "
              "GL_ANGLE_texture_compression_dxt5 GL_OES_compressed_ETC1_RGB8_texture");
    EXPECT_EQ(BuildGuestExtensions(host, 3),
              "GL_OES_rgb8_rgba8 GL_OES_vertex_array_object GL_IMG_texture_compression_pvrtc "
              "GL_OES_compressed_ETC1_RGB8_texture");
    EXPECT_EQ(BuildGuestExtensions(host, 7), "GL_OES_rgb8_rgba8 GL_OES_vertex_array_object");
    // An empty or whitespace-only host list leaves one leading space before the appended names.
    // With 2 and no host S3TC names, s3tc and dxt1 are appended, but the sRGB name is not.
    EXPECT_EQ(BuildGuestExtensions("", 1), " GL_OES_compressed_ETC1_RGB8_texture");
    EXPECT_EQ(BuildGuestExtensions("  \n", 2),
              " GL_EXT_texture_compression_s3tc GL_EXT_texture_compression_dxt1 GL_ANGLE_texture_compression_dxt3 "
              "GL_ANGLE_texture_compression_dxt5 GL_OES_compressed_ETC1_RGB8_texture");
}

// S3TC counts as present with the s3tc name alone, or with all three of dxt1, dxt3 and dxt5; dxt1
// and dxt5 without dxt3 are not enough.
TEST(GuestExtensions, HostS3tc) {
    EXPECT_TRUE(HostListHasS3tc("GL_A GL_EXT_texture_compression_s3tc"));
    EXPECT_TRUE(HostListHasS3tc(
        "GL_EXT_texture_compression_dxt1 GL_ANGLE_texture_compression_dxt3 GL_ANGLE_texture_compression_dxt5"));
    EXPECT_FALSE(HostListHasS3tc("GL_EXT_texture_compression_dxt1 GL_ANGLE_texture_compression_dxt5"));
    EXPECT_FALSE(HostListHasS3tc(""));
}

TEST(GlCaps, VersionAndExtensions) {
    struct Row {
        const char* text;
        int major, minor;
    };
    // A string that does not parse reads as 2.0, and a missing or unreadable minor number reads as
    // 0.
    for (const Row& row : {Row{"OpenGL ES 3.2 Mesa 22.3.6", 3, 2}, Row{"OpenGL ES 2.0 Mesa 22.3.6", 2, 0},
                           Row{"OpenGL ES 3", 3, 0}, Row{"OpenGL ES 3.x", 3, 0}, Row{"garbage", 2, 0},
                           Row{"OpenGL ES ", 2, 0}}) {
        const GlesVersion version = ParseGlesVersion(row.text);
        EXPECT_EQ(version.major, row.major) << row.text;
        EXPECT_EQ(version.minor, row.minor) << row.text;
    }

    // ES 3.2 brings every core capability checked here, and base-vertex draws under their core
    // names, shown by the empty suffix. Reverse row order still needs its extension.
    const GlCaps es3 = ReadGlCaps("OpenGL ES 3.2", "");
    EXPECT_TRUE(es3.pack_subimage && es3.unpack_subimage && es3.pixel_buffer_objects && es3.instanced_arrays &&
                es3.vertex_array_objects);
    EXPECT_FALSE(es3.pack_reverse_row_order);
    ASSERT_NE(es3.base_vertex_suffix, nullptr);
    EXPECT_STREQ(es3.base_vertex_suffix, "");
    // Before 3.2 only an extension brings draws with a base vertex.
    EXPECT_EQ(ReadGlCaps("OpenGL ES 3.1", "GL_EXT_base_vertex").base_vertex_suffix, nullptr);
    // When both base-vertex extensions are listed, the OES suffix is chosen over EXT.
    EXPECT_STREQ(ReadGlCaps("OpenGL ES 3.0", "GL_EXT_draw_elements_base_vertex").base_vertex_suffix, "EXT");
    EXPECT_STREQ(ReadGlCaps("OpenGL ES 3.1", "GL_EXT_draw_elements_base_vertex GL_OES_draw_elements_base_vertex")
                     .base_vertex_suffix,
                 "OES");

    const GlCaps es2 = ReadGlCaps("OpenGL ES 2.0", "GL_NV_pack_subimage GL_EXT_instanced_arrays_x GL_ANGLE_pack_reverse_row_order");
    EXPECT_TRUE(es2.pack_subimage);
    EXPECT_TRUE(es2.pack_reverse_row_order);
    EXPECT_FALSE(es2.unpack_subimage);
    EXPECT_FALSE(es2.instanced_arrays);  // names match whole, never as a prefix
    EXPECT_FALSE(es2.pixel_buffer_objects);
}

}  // namespace
