#pragma once
// Keys and text for the game's on-screen keyboard and text fields. The game-classes runtime
// takes them once its text input exists; until then nothing is ever active and the calls are
// never made.

#include <cstdint>

template <typename Runtime>
bool TextInputActive(const Runtime& r) {
    return r.keyboard_shown || r.text_field_active;
}

template <typename Runtime>
void ForwardTextKey(Runtime& r, int32_t key, uint16_t modifiers) {
    if constexpr (requires { r.OnTextKeyDown(key, modifiers); }) r.OnTextKeyDown(key, modifiers);
}

template <typename Runtime>
void ForwardTextInput(Runtime& r, const char* text) {
    if constexpr (requires { r.OnTextInput(text); }) r.OnTextInput(text);
}
