#include "app/sdl_startup.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kNoDisplayLine =
    "[TVN] No display: the game window needs a desktop session or xvfb-run "
    "(scripts/run.sh runs the demo without a display)\n";

using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own lines whenever a device cannot be opened (no sound card, no
// configuration for one), while SDL reports the failure itself. SDL loads the same library by
// the same name, so the handler set here is the one it gets; the library stays loaded.
void SilenceAlsaErrors() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    if (auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(IgnoreAlsaError);
    }
}

}  // namespace

bool StartSdlVideo() {
    // The game window is an X11 window (XWayland on a Wayland desktop); SDL_VIDEODRIVER still
    // wins over this.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0) return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fputs(kNoDisplayLine, stderr);
    } else {
        std::fprintf(stderr, "[TVN] SDL_Init failed: %s\n", SDL_GetError());
    }
    return false;
}

void StartSdlAudio() {
    SilenceAlsaErrors();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return;
    const std::string reason = SDL_GetError();
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    std::fprintf(stderr, "[AUDIO] No audio output (%s): the game runs silent\n", reason.c_str());
    // SDL's dummy driver always starts; should it not, the audio bridge reports its device.
    SDL_InitSubSystem(SDL_INIT_AUDIO);
}
