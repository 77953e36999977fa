// The frame loop's routing of key and text events to the game's keyboard and text fields.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/text_routing.h"
#include "input/pc_input.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm_harness.h"
#include "settings/config.h"
#include "test_support.h"
#include "vfs/layered_vfs.h"

namespace {

// Brings SDL's video subsystem up for each test and down again in its destructor, so key and text
// events can be routed with no real display; cpu, loader and jvm come from the JvmHarness base.
struct RoutingHarness : tvn_test::JvmHarness {
    RoutingHarness() {
        // Set before SDL_Init, which picks the driver when it starts; the 1 overwrites any driver
        // already in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    ~RoutingHarness() { SDL_Quit(); }

    static SDL_Event KeyDown(SDL_Keycode key, uint16_t modifiers = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        e.key.keysym.mod = modifiers;
        return e;
    }
    static SDL_Event KeyUp(SDL_Keycode key) {
        SDL_Event e{};
        e.type = SDL_KEYUP;
        e.key.keysym.sym = key;
        return e;
    }
    static SDL_Event Text(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // SDL_strlcpy cuts the text to the event's fixed buffer and always ends it with a null
        // byte.
        SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
        return e;
    }

    tvn_test::TempDir temp;
    LayeredVfs vfs;
    PcConfig config;
    // Declared after vfs and config, so both are already constructed when the runtime is given
    // them.
    VarnholtRuntime runtime{cpu, loader, [] { return ScreenSize{}; }, jvm, vfs, config};
};

TEST(TextRouting, KeysAndTextReachTheRuntimeOnlyWhileItTakesInput) {
    RoutingHarness h;
    SDL_Event up{};
    up.type = SDL_KEYUP;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    // With neither the keyboard nor a text field open, text, key presses and releases are all left
    // for the input mapper.
    EXPECT_FALSE(RouteTextEvent(h.runtime, h.Text("x")));
    EXPECT_FALSE(RouteTextEvent(h.runtime, h.KeyDown(SDLK_BACKSPACE)));
    EXPECT_FALSE(RouteTextEvent(h.runtime, up));

    for (bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "text field");
        (keyboard ? h.runtime.keyboard_shown : h.runtime.text_field_active) = true;
        const std::string& text = keyboard ? h.runtime.keyboard_text : h.runtime.text_field_text;
        EXPECT_TRUE(RouteTextEvent(h.runtime, h.Text("hé")));
        EXPECT_EQ(text, "hé");
        // "é" is two bytes in UTF-8, yet one Backspace leaves "h": a whole character is removed,
        // not a single byte.
        EXPECT_TRUE(RouteTextEvent(h.runtime, h.KeyDown(SDLK_BACKSPACE)));
        EXPECT_EQ(text, "h");
        EXPECT_FALSE(RouteTextEvent(h.runtime, up)) << "key releases go to the input mapper";
        EXPECT_FALSE(RouteTextEvent(h.runtime, motion));
        EXPECT_FALSE(RouteTextEvent(h.runtime, h.KeyDown(SDLK_F10))) << "window modes stay with the shell";
        EXPECT_FALSE(RouteTextEvent(h.runtime, h.KeyDown(SDLK_F11)));
        EXPECT_TRUE(RouteTextEvent(h.runtime, h.KeyDown(SDLK_KP_ENTER)));
        EXPECT_FALSE(h.runtime.keyboard_shown || h.runtime.text_field_active);
        EXPECT_FALSE(RouteTextEvent(h.runtime, h.Text("x"))) << "finished: the input mapper has it again";
        EXPECT_EQ(text, "h");
    }
}

// As the frame loop routes them: what the text field does not take goes to the input mapper.
TEST(TextRouting, AKeyHeldAcrossATextFieldIsReleased) {
    RoutingHarness h;
    PcInput input;
    // Mirrors the frame loop: whatever RouteTextEvent does not take goes to PcInput.
    auto route = [&](const SDL_Event& e) {
        if (!RouteTextEvent(h.runtime, e)) input.ProcessEvent(e);
    };
    route(h.KeyDown(SDLK_w));
    input.UpdateFrame(0.01f);
    EXPECT_EQ(input.throttle, 1.0f);
    h.runtime.text_field_active = true;
    route(h.KeyDown(SDLK_x));
    route(h.Text("x"));
    route(h.KeyUp(SDLK_x));
    // Releases are never taken by the text field, so W's release reaches the mapper and the
    // throttle drops even though the field opened while W was held.
    route(h.KeyUp(SDLK_w));
    EXPECT_EQ(h.runtime.text_field_text, "x");
    input.UpdateFrame(0.01f);
    EXPECT_EQ(input.throttle, 0.0f) << "the throttle stayed down";
    EXPECT_FALSE(input.keyboard_buttons[7]);
    // Escape finishes the field; its release reaches the mapper, but the game never heard the
    // press, so no back-key release is queued.
    route(h.KeyDown(SDLK_ESCAPE));
    EXPECT_FALSE(h.runtime.text_field_active);
    route(h.KeyUp(SDLK_ESCAPE));
    EXPECT_TRUE(input.key_events.empty());
    EXPECT_FALSE(input.keyboard_buttons[13]);
}

}  // namespace
