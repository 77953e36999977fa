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

// Where the window is once the window system's news so far is read, in the window's points.
WindowGeometry PlacedGeometry(SDL_Window* window) {
    SDL_PumpEvents();
    WindowGeometry placed;
    SDL_GetWindowPosition(window, &placed.x, &placed.y);
    SDL_GetWindowSize(window, &placed.width, &placed.height);
    return placed;
}

// How long a borderless window is placed again while a window manager still moves it.
constexpr Uint64 kBorderlessSettleMs = 1000;

// A window manager removes the border only after SDL has placed the window by the border it
// still had, so the window lands off by the frame's offsets. Once SDL has heard that the border
// is gone the size and position are set again, until the window lies where it should or the
// time is up; the window's real place is returned.
WindowGeometry SettleBorderless(SDL_Window* window, const WindowGeometry& wanted) {
    const Uint64 deadline = SDL_GetTicks64() + kBorderlessSettleMs;
    WindowGeometry placed = PlacedGeometry(window);
    while (placed != wanted && SDL_GetTicks64() < deadline) {
        SDL_Delay(10);
        SDL_PumpEvents();
        SDL_SetWindowSize(window, wanted.width, wanted.height);
        SDL_SetWindowPosition(window, wanted.x, wanted.y);
        placed = PlacedGeometry(window);
    }
    return placed;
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
    WindowGeometry placed = g;
    switch (mode) {
        case WindowMode::Borderless:
            SDL_SetWindowFullscreen(window, 0);
            if (resized_state) SDL_RestoreWindow(window);
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowResizable(window, SDL_FALSE);
            SDL_SetWindowSize(window, g.width, g.height);
            SDL_SetWindowPosition(window, g.x, g.y);
            if (hidden) SDL_ShowWindow(window);
            placed = SettleBorderless(window, g);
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
    if (placed != g) {
        std::printf("[TVN] The window manager keeps the window at (%d,%d), %dx%d\n", placed.x, placed.y, placed.width,
                    placed.height);
    }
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
