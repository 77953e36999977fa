// The bridge on a real SDL window under an X server (run by xvfb-run): window surface, the
// letterboxed presentation, resizing and the refused null window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <memory>

#include "gles_harness.h"
#include "test_support.h"

namespace {

// Runs once around the whole test binary, giving SDL an X11 video driver and a private runtime
// directory before any window is opened.
class X11Environment : public testing::Environment {
public:
    void SetUp() override {
        runtime_dir_ = std::make_unique<tvn_test::TempDir>();
        // The XDG base-directory rules require the runtime directory to be mode 0700, which a
        // fresh temp dir need not have.
        chmod(runtime_dir_->str().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_dir_->str().c_str(), 1);
        tvn_test::PrepareGlEnvironment();
        // The driver hint only takes effect if it is set before SDL_Init.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError() << " (needs an X server: run under xvfb-run)";
    }
    void TearDown() override { SDL_Quit(); }

private:
    std::unique_ptr<tvn_test::TempDir> runtime_dir_;
};

// Registering at static initialisation makes gtest run SetUp before the first test. gtest takes
// ownership of the environment.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new X11Environment);

// Destroys the window on every exit from a test, including the early return of a failed ASSERT.
struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;

WindowPtr OpenWindow(int width, int height) {
    return WindowPtr(SDL_CreateWindow("gles test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                      SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE));
}

// Allows 2 per channel, so 0.5 orange reads as 128 whether the driver rounds it to 127 or 128.
bool RowIs(const std::vector<uint8_t>& rgba, int width, int row, const std::vector<uint8_t>& colour) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = rgba.data() + (static_cast<size_t>(row) * width + x) * 4;
        for (int c = 0; c < 4; ++c) {
            if (std::abs(p[c] - colour[c]) > 2) return false;
        }
    }
    return true;
}

TEST(X11Bridge, LetterboxedPresentationOnTheWindow) {
    WindowPtr window = OpenWindow(200, 400);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    NativeSurfaceTarget target;
    ASSERT_TRUE(DescribeSdlWindow(window.get(), target));
    unsigned long visual = 0;
    EXPECT_TRUE(QueryWindowVisualId(target, visual));

    CpuRuntime cpu;
    GlesBridge bridge(cpu);
    ASSERT_TRUE(bridge.Init(target, 200, 400, PcConfig{}, 360));
    tvn_test::KeepGlDriverLoaded();
    EXPECT_EQ(bridge.render_width, 376);
    EXPECT_EQ(bridge.render_height, 360);
    int x = 0, y = 0, w = 0, h = 0;
    bridge.GetPresentRect(x, y, w, h);
    // The image fills the 200-wide window: its height is 200 * 360 / 376 = 191, and it is centred
    // with (400 - 191) / 2 = 104.
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 104, 200, 191}));

    // The game draws orange into its default framebuffer, which is the scale framebuffer.
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    // The rectangle's y counts from the bottom, as in GL. Rows 104..294 from the bottom are rows
    // 105..295 from the top, which is what the row checks expect.
    ASSERT_TRUE(bridge.ReadPixelsRgba(rgba, width, height, true));
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 400);
    const std::vector<uint8_t> black = {0, 0, 0, 255}, orange = {255, 128, 0, 255};
    EXPECT_TRUE(RowIs(rgba, width, 0, black));
    EXPECT_TRUE(RowIs(rgba, width, 104, black));
    EXPECT_TRUE(RowIs(rgba, width, 105, orange));
    EXPECT_TRUE(RowIs(rgba, width, 200, orange));
    EXPECT_TRUE(RowIs(rgba, width, 295, orange));
    EXPECT_TRUE(RowIs(rgba, width, 296, black));
    EXPECT_TRUE(RowIs(rgba, width, 399, black));
    bridge.SwapBuffers();
    EXPECT_EQ(bridge.frames_presented, 1u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A wider window: the render width follows the aspect and the image fills the window.
    SDL_SetWindowSize(window.get(), 400, 200);
    // SDL's window is resized first and the bridge told afterwards. The render width follows the
    // window's aspect: 360 * 400 / 200 = 720.
    EXPECT_TRUE(bridge.Resize(400, 200));
    EXPECT_EQ(bridge.render_width, 720);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(bridge.ReadPixelsRgba(rgba, width, height, true));
    ASSERT_EQ(width, 400);
    ASSERT_EQ(height, 200);
    EXPECT_TRUE(RowIs(rgba, width, 0, orange));
    EXPECT_TRUE(RowIs(rgba, width, 199, orange));
    bridge.Shutdown();
}

TEST(X11Bridge, NullWindowIsRefusedWithTheEglError) {
    WindowPtr window = OpenWindow(320, 240);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    NativeSurfaceTarget target;
    ASSERT_TRUE(DescribeSdlWindow(window.get(), target));
    target.x11_window = 0;  // never a made-up window id: Mesa crashes on one it cannot find

    CpuRuntime cpu;
    GlesBridge bridge(cpu);
    // Captures stderr so the test can check the failure line the bridge prints. 0x300b is
    // EGL_BAD_NATIVE_WINDOW.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bridge.Init(target, 320, 240, PcConfig{}, 360));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("[GLES] eglCreateWindowSurface failed (err=0x300b)\n"));
    EXPECT_FALSE(bridge.IsInitialised());
    EXPECT_EQ(bridge.surface, EGL_NO_SURFACE);
    EXPECT_EQ(bridge.context, EGL_NO_CONTEXT);
    // Called after a failed Init to show that both tolerate a bridge with no surface or context.
    bridge.SwapBuffers();
    bridge.Shutdown();
}

TEST(X11Bridge, DescribeRefusesWhatIsNoX11Window) {
    NativeSurfaceTarget target;
    // A null window fills nothing in, and the untouched target then gives no visual either.
    EXPECT_FALSE(DescribeSdlWindow(nullptr, target));
    unsigned long visual = 0;
    EXPECT_FALSE(QueryWindowVisualId(target, visual));
}

}  // namespace
