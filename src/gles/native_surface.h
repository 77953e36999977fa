#pragma once
// What the graphics bridge draws on: an X11 window of the game window, or, without a display,
// an off-screen surface of the window's size.

#include <cstdint>

struct SDL_Window;

struct NativeSurfaceTarget {
    void* x11_display = nullptr;  // the X11 Display* of the window's connection
    uintptr_t x11_window = 0;     // the X11 Window id; 0 = none
    bool headless = false;        // no window: Mesa's surfaceless platform with a pbuffer
};

// The X11 display and window behind an SDL window; false when SDL runs on another video
// driver or cannot tell.
bool DescribeSdlWindow(SDL_Window* window, NativeSurfaceTarget& target);

// The X11 visual id of the target's window; false without a window or when X cannot tell.
bool QueryWindowVisualId(const NativeSurfaceTarget& target, unsigned long& visual_id);
