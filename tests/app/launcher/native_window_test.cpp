// What the graphics bridge is given for the game window: the X11 display and window behind an
// SDL window, and nothing for what is no X11 window.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/launcher_native_window.h"

namespace {

TEST(NativeWindow, AnSdlWindowOnX11GivesItsDisplayAndWindow) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("native window test", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const std::optional<NativeSurfaceTarget> target = TvnGetNativeWindowForSdlWindow(window);
    ASSERT_TRUE(target);
    EXPECT_NE(target->x11_display, nullptr);
    EXPECT_NE(target->x11_window, 0u);
    EXPECT_FALSE(target->headless);
    EXPECT_FALSE(TvnGetNativeWindowForSdlWindow(nullptr));
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
