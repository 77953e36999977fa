/*
 * Returns the SDL window's native target only when describing it and querying its visual ID both
 * succeed.
 */
#include "app/launcher_native_window.h"

std::optional<NativeSurfaceTarget> TvnGetNativeWindowForSdlWindow(SDL_Window* window) {
    NativeSurfaceTarget target;
    unsigned long visual = 0;
    if (!DescribeSdlWindow(window, target) || !QueryWindowVisualId(target, visual)) return std::nullopt;
    return target;
}
