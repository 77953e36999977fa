/*
 * Finds the X11 display and window behind an SDL window, then the visual of that window;
 * QueryWindowVisualId works from the display and window that DescribeSdlWindow stored.
 */
#include "gles/native_surface.h"

#include <SDL2/SDL_syswm.h>

bool DescribeSdlWindow(SDL_Window* window, NativeSurfaceTarget& target) {
    if (window == nullptr) return false;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks the version set here and fails without it.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    // Cleared first, so headless is false and no earlier value stays.
    target = NativeSurfaceTarget{};
    target.x11_display = info.info.x11.display;
    target.x11_window = static_cast<uintptr_t>(info.info.x11.window);
    return target.x11_display != nullptr && target.x11_window != 0;
}

bool QueryWindowVisualId(const NativeSurfaceTarget& target, unsigned long& visual_id) {
    if (target.x11_display == nullptr || target.x11_window == 0) return false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(static_cast<Display*>(target.x11_display), static_cast<Window>(target.x11_window),
                             &attributes) == 0 ||
        attributes.visual == nullptr) {
        return false;
    }
    visual_id = XVisualIDFromVisual(attributes.visual);
    return true;
}
