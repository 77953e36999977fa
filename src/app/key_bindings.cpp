/*
 * Turns the settings' key names into SDL key codes for the ten configurable slots. Each slot
 * starts from the struct's default, and the alternative slots are never touched here.
 */
#include "app/key_bindings.h"

#include <SDL.h>

#include <string>

#include "settings/config.h"

namespace {

void BindByName(int32_t& slot, const std::string& name) {
    if (name.empty()) return;
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    // SDL gives SDLK_UNKNOWN for a name it cannot read, so such a name keeps the default.
    if (key != SDLK_UNKNOWN) slot = key;
}

}  // namespace

KeyBindings BuildKeyBindings(const PcConfig& config) {
    KeyBindings bindings;
    BindByName(bindings.throttle, config.key_throttle);
    BindByName(bindings.brake, config.key_brake);
    BindByName(bindings.steer_left, config.key_left);
    BindByName(bindings.steer_right, config.key_right);
    BindByName(bindings.handbrake, config.key_handbrake);
    BindByName(bindings.camera, config.key_camera);
    BindByName(bindings.rear_view, config.key_rear_view);
    BindByName(bindings.confirm, config.key_confirm);
    BindByName(bindings.back, config.key_back);
    BindByName(bindings.pause, config.key_pause);
    return bindings;
}
