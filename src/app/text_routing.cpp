/*
 * While the game's keyboard or a text field is open, key-downs, except F10 and F11, and text input
 * go to the game classes.
 */
#include "app/text_routing.h"

#include "java_classes/varnholt_runtime.h"

bool RouteTextEvent(VarnholtRuntime& classes, const SDL_Event& e) {
    // With neither active, every event stays with the input mapper.
    if (!classes.keyboard_shown && !classes.text_field_active) return false;
    switch (e.type) {
        case SDL_KEYDOWN: {
            const SDL_Keycode key = e.key.keysym.sym;
            if (key == SDLK_F10 || key == SDLK_F11) return false;
            classes.OnTextKeyDown(key, e.key.keysym.mod);
            return true;
        }
        case SDL_TEXTINPUT:
            classes.OnTextInput(e.text.text);
            return true;
        default:
            return false;
    }
}
