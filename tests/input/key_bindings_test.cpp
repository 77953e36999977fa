// The key-binding table built from the settings' key names.
#include <gtest/gtest.h>

#include <SDL.h>

#include "app/key_bindings.h"
#include "settings/config.h"

namespace {

// The struct's own defaults must equal what the default settings build, so a default has to be
// changed in both places together.
TEST(KeyBindings, DefaultsMatchTheDefaultSettings) {
    const KeyBindings defaults;
    EXPECT_EQ(BuildKeyBindings(PcConfig{}), defaults);
    EXPECT_EQ(defaults.throttle, SDLK_w);
    EXPECT_EQ(defaults.throttle_alt, SDLK_UP);
    EXPECT_EQ(defaults.brake_alt, SDLK_DOWN);
    EXPECT_EQ(defaults.steer_left_alt, SDLK_LEFT);
    EXPECT_EQ(defaults.steer_right_alt, SDLK_RIGHT);
    EXPECT_EQ(defaults.handbrake, SDLK_SPACE);
    EXPECT_EQ(defaults.confirm, SDLK_RETURN);
    EXPECT_EQ(defaults.back, SDLK_ESCAPE);
    // Escape drives both back and pause by default, so one key may have two actions.
    EXPECT_EQ(defaults.pause, SDLK_ESCAPE);
    EXPECT_EQ(defaults.pause_alt, SDLK_p);
    EXPECT_EQ(defaults.select, SDLK_TAB);
}

TEST(KeyBindings, NamesFromTheSettings) {
    struct Case {
        std::string PcConfig::*name;
        int32_t KeyBindings::*slot;
        const char* text;
        int32_t expected;
    };
    // Each case sets one name. Because the names are looked up by their spelling, a wrong or empty
    // name leaves that slot at its default instead of clearing it.
    const Case cases[] = {
        {&PcConfig::key_throttle, &KeyBindings::throttle, "Up", SDLK_UP},
        {&PcConfig::key_brake, &KeyBindings::brake, "k", SDLK_k},
        {&PcConfig::key_left, &KeyBindings::steer_left, "Left Shift", SDLK_LSHIFT},
        {&PcConfig::key_right, &KeyBindings::steer_right, "Keypad 6", SDLK_KP_6},
        {&PcConfig::key_handbrake, &KeyBindings::handbrake, "B", SDLK_b},
        {&PcConfig::key_camera, &KeyBindings::camera, "F2", SDLK_F2},
        {&PcConfig::key_rear_view, &KeyBindings::rear_view, "R", SDLK_r},
        {&PcConfig::key_confirm, &KeyBindings::confirm, "Keypad Enter", SDLK_KP_ENTER},
        {&PcConfig::key_back, &KeyBindings::back, "Backspace", SDLK_BACKSPACE},
        {&PcConfig::key_pause, &KeyBindings::pause, "Pause", SDLK_PAUSE},
        // A misspelt or empty name keeps the default.
        {&PcConfig::key_camera, &KeyBindings::camera, "Spcae", SDLK_c},
        {&PcConfig::key_throttle, &KeyBindings::throttle, "", SDLK_w},
        {&PcConfig::key_back, &KeyBindings::back, "NoSuchKey", SDLK_ESCAPE},
    };
    for (const Case& c : cases) {
        // A fresh config for each case, so an earlier case's name can't leak into a later one.
        PcConfig config;
        config.*c.name = c.text;
        const KeyBindings built = BuildKeyBindings(config);
        EXPECT_EQ(built.*c.slot, c.expected) << c.text;
        KeyBindings others = built;
        // The changed slot is reset to its default and the whole struct is compared, which shows
        // that no other slot moved. This needs KeyBindings' equality.
        others.*c.slot = KeyBindings{}.*c.slot;
        EXPECT_EQ(others, KeyBindings{}) << "only its own slot changes: " << c.text;
    }
}

// The same name in two settings binds both slots, with no rule that clears one.
TEST(KeyBindings, OneKeyMayDriveTwoActions) {
    PcConfig config;
    config.key_camera = "Q";
    config.key_rear_view = "Q";
    const KeyBindings built = BuildKeyBindings(config);
    EXPECT_EQ(built.camera, SDLK_q);
    EXPECT_EQ(built.rear_view, SDLK_q);
}

}  // namespace
