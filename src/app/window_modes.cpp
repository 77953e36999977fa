#include <algorithm>
#include <cstdio>

#include "app/shell_state.h"
#include "gles/gles_bridge.h"
#include "guest/cpu_dynarmic.h"
#include "settings/window_geometry.h"

namespace {

struct Borders {
    int top = 31, left = 8, bottom = 8, right = 8;
};

// The frame's thickness as the window manager reports it; the usual frame when it cannot.
Borders ReadBorders(SDL_Window* window, WindowMode mode) {
    Borders b;
    if (mode != WindowMode::Windowed) return b;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return b;
    if (top <= 0 && left <= 0 && bottom <= 0 && right <= 0) return b;
    return {top, left, bottom, right};
}

}  // namespace

bool ReadDrawableSize(SDL_Window* window, int32_t& width, int32_t& height) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    if (w < 1 || h < 1) return false;
    width = w;
    height = h;
    return true;
}

void ApplyWindowMode(ShellWindow& sw, WindowMode mode) {
    SDL_Window* window = sw.window;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) display = 0;
    SDL_Rect bounds{0, 0, 1280, 720};
    SDL_Rect usable{0, 0, 1280, 720};
    SDL_GetDisplayBounds(display, &bounds);
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = bounds;

    if (mode == WindowMode::Windowed) {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowResizable(window, SDL_TRUE);
    }
    const Borders b = ReadBorders(window, mode);
    const WindowGeometry g = ComputeSafeWindowGeometry(
        mode, sw.request_width, sw.request_height, bounds.x, bounds.y, bounds.w, bounds.h, usable.x, usable.y,
        usable.w, usable.h, b.top, b.left, b.bottom, b.right);

    const Uint32 flags = SDL_GetWindowFlags(window);
    const bool resized_state = (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0;
    const bool hidden = (flags & SDL_WINDOW_HIDDEN) != 0;
    switch (mode) {
        case WindowMode::Borderless:
            SDL_SetWindowFullscreen(window, 0);
            if (resized_state) SDL_RestoreWindow(window);
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowResizable(window, SDL_FALSE);
            SDL_SetWindowSize(window, g.width, g.height);
            SDL_SetWindowPosition(window, g.x, g.y);
            if (hidden) SDL_ShowWindow(window);
            break;
        case WindowMode::Fullscreen: {
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowSize(window, g.width, g.height);
            SDL_SetWindowPosition(window, g.x, g.y);
            if (hidden) SDL_ShowWindow(window);
            SDL_RaiseWindow(window);
            SDL_DisplayMode desktop;
            if (SDL_GetDesktopDisplayMode(display, &desktop) == 0) SDL_SetWindowDisplayMode(window, &desktop);
            if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) {
                SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
            }
            break;
        }
        default:
            if (resized_state) SDL_RestoreWindow(window);
            SDL_SetWindowSize(window, g.width, g.height);
            SDL_SetWindowPosition(window, g.x, g.y);
            if (hidden) SDL_ShowWindow(window);
            break;
    }
    SDL_PumpEvents();
    sw.mode = mode;
    int32_t dw = g.width, dh = g.height;
    ReadDrawableSize(window, dw, dh);
    std::printf("[TVN] Display #%d: full=%dx%d usable=%dx%d -> mode=%s client=%dx%d at (%d,%d)\n", display, bounds.w,
                bounds.h, usable.w, usable.h, WindowModeToString(mode), dw, dh, g.x, g.y);
}

void ApplyWindowResize(ShellRun& run, int32_t width, int32_t height, const char* reason) {
    if (width < 1 || height < 1) return;
    run.window_width = width;
    run.window_height = height;
    GlesBridge& gles = *run.gles;
    const bool changed = gles.Resize(width, height);
    std::printf("[TVN] %s -> window=%dx%d (render=%dx%d, aspectChanged=%s)\n", reason, width, height,
                gles.render_width, gles.render_height, changed ? "YES" : "NO");
    if (!changed) return;
    if (IsRecognised(run.build)) ArmGuiRestore(SupportedBuildConfig(), run.bias, run.restore);
    run.cpu->CallGuest(run.natives.on_view_changed,
                       {run.env, run.activity, static_cast<uint64_t>(gles.render_width),
                        static_cast<uint64_t>(gles.render_height), 2, 0});
}
