#pragma once
// What EGL needs to draw into the game window: its platform, native display and native window.

#include <optional>

#include "gles/native_surface.h"

struct SDL_Window;

// The X11 display and window behind an SDL window, for the graphics bridge; none for a null
// window, a window of another video driver, or one whose visual the X server cannot tell
// (EGL needs it to pick a matching config).
std::optional<NativeSurfaceTarget> TvnGetNativeWindowForSdlWindow(SDL_Window* window);
