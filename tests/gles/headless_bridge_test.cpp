// The bridge on a headless surface: initialisation, the scale framebuffer and its fallback,
// resizing, shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <GLES3/gl31.h>

#include "gles_harness.h"

namespace {

using tvn_test::HeadlessBridge;

// A reference height of 1080 at unit scale fixes the render height at 1080, and the width keeps
// the window's aspect: 1280*1080/720 = 1920. That differs from the window, so Init builds the
// scale framebuffer and blit objects and leaves that framebuffer bound for the game to draw into.
TEST(HeadlessBridge, InitFixedModeBuildsScaleFramebuffer) {
    HeadlessBridge h;
    // Init reports itself on stdout in one line. The pattern pins its shape: the chosen anisotropy
    // over the maximum, then the scale and the render size.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(h.Init(1280, 720, PcConfig{}, 1080));
    const std::string out = testing::internal::GetCapturedStdout();
    GlesBridge& b = h.bridge;
    EXPECT_THAT(out, testing::MatchesRegex(
                         "\\[GLES\\] .+ EGL [0-9]+\\.[0-9]+ ready: .* \\| .* \\| OpenGL ES .*"
                         "\\(aniso=[0-9]+x/[0-9]+x, scale=1\\.00 -> 1920x1080\\)\n"));
    EXPECT_TRUE(b.IsInitialised());
    EXPECT_EQ(b.window_width, 1280);
    EXPECT_EQ(b.render_width, 1920);
    EXPECT_EQ(b.render_height, 1080);
    EXPECT_NE(b.scale_fbo, 0u);
    EXPECT_NE(b.scale_color_texture, 0u);
    EXPECT_NE(b.scale_depth_stencil, 0u);
    EXPECT_NE(b.blit_program, 0u);
    EXPECT_NE(b.blit_quad_buffer, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), b.scale_fbo);
    EXPECT_FALSE(b.gl_version.empty());
    EXPECT_GT(b.max_texture_size, 0);
    EXPECT_TRUE(b.host_has_s3tc);  // llvmpipe takes DXT
    EXPECT_GE(b.active_anisotropy, 1.0f);
    EXPECT_LE(b.active_anisotropy, b.max_anisotropy);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With no reference height, the render size follows the window with each side rounded down to even
// (1281x721 -> 1280x720). At unit scale no scale framebuffer or blit program is made.
TEST(HeadlessBridge, WindowFollowingAtUnitScaleDrawsStraightIntoTheWindow) {
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(1281, 721));
    EXPECT_EQ(h.bridge.render_width, 1280);
    EXPECT_EQ(h.bridge.render_height, 720);
    EXPECT_EQ(h.bridge.scale_fbo, 0u);
    EXPECT_EQ(h.bridge.blit_program, 0u);
}

// No config has 8 samples here: the choice is repeated without multisampling.
TEST(HeadlessBridge, MultisampleRequestFallsBackToNoSamples) {
    PcConfig config;
    config.msaa_samples = 8;
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(320, 200, config));
    GLint samples = -1;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 0);
}

// At scale 1.5 every window change rebuilds the scale framebuffer: 640x480 becomes 960x720, as the
// colour texture's own width confirms. A second Resize to the same size changes nothing and
// returns false.
TEST(HeadlessBridge, ScaledWindowFollowingRebuildsOnEveryResize) {
    PcConfig config;
    config.render_scale = 1.5f;
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(1001, 1001, config));
    GlesBridge& b = h.bridge;
    EXPECT_EQ(b.render_width, 1502);
    EXPECT_NE(b.scale_fbo, 0u);
    EXPECT_TRUE(b.Resize(640, 480));
    EXPECT_EQ(b.render_width, 960);
    EXPECT_EQ(b.render_height, 720);
    EXPECT_NE(b.scale_fbo, 0u);
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, b.scale_color_texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 960);
    EXPECT_FALSE(b.Resize(640, 480));
}

// Scale 4 on a reference of 5000 asks for 20000 rows, which the host framebuffer refuses. Init
// still succeeds: it logs the status on stderr, drops every scale object, binds framebuffer 0 and
// renders at the window size. fixed_render_height keeps 20000, so the next Resize tries it again.
TEST(HeadlessBridge, OversizeRenderHeightFallsBackToTheWindowSize) {
    PcConfig config;
    config.render_scale = 4.0f;
    HeadlessBridge h;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.Init(1280, 720, config, 5000));  // 20000 rows: above the host's limit
    const std::string err = testing::internal::GetCapturedStderr();
    GlesBridge& b = h.bridge;
    EXPECT_THAT(err, testing::HasSubstr("[GLES] Supersample FBO incomplete (0x"));
    EXPECT_THAT(err, testing::HasSubstr("); falling back to 1.0x\n"));
    EXPECT_EQ(b.render_width, 1280);
    EXPECT_EQ(b.render_height, 720);
    EXPECT_EQ(b.fixed_render_height, 20000);
    EXPECT_EQ(b.scale_fbo | b.scale_color_texture | b.scale_depth_stencil | b.blit_program | b.blit_quad_buffer, 0u);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(b.game_error.Take(), static_cast<GLenum>(GL_NO_ERROR)) << "the refused size is no error of the game's";

    // The next resize tries the fixed height again (and fails again the same way); an error the
    // game has not read yet is still there for it afterwards, and none of the bridge's.
    glEnable(0x1234);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(b.Resize(1280, 720));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Supersample FBO incomplete"));
    EXPECT_EQ(b.render_height, 720);
    // Take hands out the queued game error once; the second call finds none.
    EXPECT_EQ(b.game_error.Take(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(b.game_error.Take(), static_cast<GLenum>(GL_NO_ERROR));
}

// Shutdown may be called twice, and later calls that need a context do nothing. SetVsync still
// records the setting in config, ReadPixelsRgba fails without touching its outputs,
// UploadRgbaTexture returns texture 0, and SwapBuffers counts no frame.
TEST(HeadlessBridge, ShutdownTwiceAndOperationsAfterwardsAreHarmless) {
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(320, 240, PcConfig{}, 360));
    GlesBridge& b = h.bridge;
    b.Shutdown();
    EXPECT_FALSE(b.IsInitialised());
    b.Shutdown();
    b.SwapBuffers();
    b.SetVsync(false);
    EXPECT_FALSE(b.config.vsync);
    std::vector<uint8_t> rgba = {1, 2, 3};
    int width = -7, height = -7;
    EXPECT_FALSE(b.ReadPixelsRgba(rgba, width, height, true));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(width, -7);
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(b.UploadRgbaTexture(pixel, 1, 1, 1, 1, false), 0u);
    EXPECT_EQ(b.frames_presented, 0u);
}

}  // namespace
