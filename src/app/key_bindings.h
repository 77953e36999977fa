#pragma once
// The keyboard's driving and menu keys: ten come from the settings' key names, six are fixed
// alternatives. Built once at start-up and held by the input mapper for the whole run.

#include <cstdint>

struct PcConfig;

// SDL key codes; two slots may hold the same key, and the input mapper then applies both.
struct KeyBindings {
    int32_t throttle = 'w';
    int32_t throttle_alt = 1073741906;  // Up arrow
    int32_t brake = 's';
    int32_t brake_alt = 1073741905;  // Down arrow
    int32_t steer_left = 'a';
    int32_t steer_left_alt = 1073741904;  // Left arrow
    int32_t steer_right = 'd';
    int32_t steer_right_alt = 1073741903;  // Right arrow
    int32_t handbrake = ' ';
    int32_t camera = 'c';
    int32_t rear_view = 'v';
    int32_t confirm = '\r';
    int32_t back = 27;   // Escape
    int32_t pause = 27;  // Escape
    int32_t pause_alt = 'p';
    int32_t select = '\t';

    bool operator==(const KeyBindings&) const = default;
};

// Each configurable slot takes the key SDL names by the settings' key name; an empty name or
// one SDL does not know keeps the slot's default.
KeyBindings BuildKeyBindings(const PcConfig& config);
