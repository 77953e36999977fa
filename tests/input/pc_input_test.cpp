// The input mapper against a guest fixture that records the game's controller and key natives:
// synthetic keyboard events, SDL virtual game controllers, delivery of changes only.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_ptr.h"
#include "guest_harness.h"
#include "input/pc_input.h"
#include "jvm/fake_jvm.h"

namespace {

enum Native { kConnected = 1, kDisconnected, kAxis, kButton, kKeyPressed, kKeyReleased };

// The fixture's record, as laid out by the guest compiler.
struct InputRecord {
    // Which native was called, as a Native code.
    int32_t native;
    // Raw bits of the call's float argument, read back through Value(); axis calls carry their
    // value here.
    int32_t float_bits;
    // Integer arguments in call order. Axis calls hold the device in args[0] and the axis in
    // args[1]; button calls hold the device in args[0], the state in args[1] and the button in
    // args[2]; key calls hold the key code in args[0].
    int64_t args[4];
    // Handle the native was invoked on: the controller class for controller calls, the activity
    // for key calls.
    uint64_t receiver;
    char name[64];
    char id_text[64];

    // Reinterprets the stored bits through memcpy, which avoids an aliasing cast, so a value such
    // as 0.75f comes back exactly as the guest wrote it.
    float Value() const {
        float v;
        std::memcpy(&v, &float_bits, sizeof v);
        return v;
    }
};

// Couples the guest harness, a fake JVM running on the same CPU and a fresh PcInput, so a test
// feeds events into `input` and reads back what the game's natives received.
struct InputHarness : tvn_test::GuestHarness {
    // Initialised after the base, so `cpu` already exists when the JVM is built from it.
    FakeJvm jvm{cpu};
    // Stays 0 when the controller class is left unregistered, as in
    // MissingExportsDeferTheBookkeeping.
    uint64_t clazz = 0;
    uint64_t activity = 0;
    PcInput input;

    // Registers the optional controller class and the activity class, creates the activity
    // instance the key natives are called on, then boots the recording guest module.
    explicit InputHarness(bool with_controller_class = true) {
        if (with_controller_class) {
            JniClassDef controller_class;
            controller_class.name = "com/varnholt/torvane/ControllerManager";
            clazz = jvm.RegisterJniClass(controller_class);
        }
        JniClassDef activity_class;
        activity_class.name = "com/varnholt/torvane/MainActivity";
        jvm.RegisterJniClass(activity_class);
        activity = jvm.NewObjectInstance("com/varnholt/torvane/MainActivity");
        Boot({"input_natives"});
    }

    // The calls the game received since the last look, which are then forgotten.
    std::vector<InputRecord> Take() {
        // Both symbols live in guest memory, so the count and the records are read and reset in
        // place.
        auto* count = GuestPtr<int32_t>(Sym("input_record_count"));
        auto* records = GuestPtr<InputRecord>(Sym("input_records"));
        // Copies exactly `*count` records; zeroing the count afterwards makes the next Take return
        // only newer calls.
        std::vector<InputRecord> out(records, records + *count);
        *count = 0;
        return out;
    }

    // One delivery: PcInput pushes its pending changes into the guest, and the recorder's contents
    // are returned and cleared.
    std::vector<InputRecord> Dispatch(uint64_t activity_handle) {
        input.DispatchToGuest(cpu, loader, jvm, activity_handle);
        return Take();
    }
    std::vector<InputRecord> Dispatch() { return Dispatch(activity); }

    // Builds a bare SDL key event; a nonzero `repeat` marks it as auto-repeat, which the mapper
    // ignores, as BackAndPauseShareEscape shows.
    void Key(SDL_Keycode key, bool down, int repeat = 0) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.sym = key;
        event.key.repeat = static_cast<uint8_t>(repeat);
        input.ProcessEvent(event);
    }
};

// Keeps the records of one native, in call order, so tests can check axes and buttons separately
// from connections and keys.
std::vector<InputRecord> Only(const std::vector<InputRecord>& records, int native) {
    std::vector<InputRecord> out;
    for (const InputRecord& r : records) {
        if (r.native == native) out.push_back(r);
    }
    return out;
}

// (device, button) -> state of every button call, in order.
std::vector<std::array<int64_t, 3>> Buttons(const std::vector<InputRecord>& records) {
    // Turns every button call into (device, button, state) so expected lists read naturally.
    std::vector<std::array<int64_t, 3>> out;
    // The button native carries the state in args[1] and the button in args[2], hence the swapped
    // indices.
    for (const InputRecord& r : Only(records, kButton)) out.push_back({r.args[0], r.args[2], r.args[1]});
    return out;
}

// With a 0.12 deadzone, magnitudes up to 0.12 become 0 (3900/32767 ≈ 0.119 and 0.12 itself), the
// rest is rescaled over the remaining 0.88, so 0.56 gives (0.56-0.12)/0.88 = 0.5, and results
// clamp to ±1 (2.0 → 1, -32768/32767 → -1).
TEST(PcInputPure, Deadzone) {
    struct Case {
        float value;
        float expected;
    } cases[] = {{3900.0f / 32767, 0.0f}, {0.11f, 0.0f}, {-0.11f, 0.0f}, {1.0f, 1.0f}, {-32768.0f / 32767, -1.0f},
                 {0.56f, 0.5f}, {-0.56f, -0.5f}, {0.12f, 0.0f}, {2.0f, 1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(PcInput::ApplyDeadzone(c.value, 0.12f), c.expected, 1e-6) << c.value;
}

// A known SDL type decides the family first. Otherwise the name is searched without regard to
// case, and the DualSense/PS5 test comes before DualShock. Types such as PS3, VIRTUAL or LUNA fall
// back to the name, and an empty name gives "Gamepad".
TEST(PcInputPure, ControllerFamily) {
    struct Case {
        const char* name;
        SDL_GameControllerType type;
        const char* family;
    } cases[] = {
        {"Anything", SDL_CONTROLLER_TYPE_XBOX360, "Xbox/XInput"},
        {"PS5 lookalike", SDL_CONTROLLER_TYPE_XBOXONE, "Xbox/XInput"},  // the type wins over the name
        {"x", SDL_CONTROLLER_TYPE_PS4, "DualShock 4"},
        {"x", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, "Switch Pro"},
        {"x", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, "Switch Pro"},
        {"x", SDL_CONTROLLER_TYPE_PS5, "DualSense"},
        {"Sony DualSense Wireless", SDL_CONTROLLER_TYPE_UNKNOWN, "DualSense"},
        {"PS4 Pad", SDL_CONTROLLER_TYPE_VIRTUAL, "DualShock 4"},
        {"DualShock PS5 mix", SDL_CONTROLLER_TYPE_PS3, "DualSense"},  // name tests in order
        {"Nintendo Switch Left Joy-Con", SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, "Switch Pro"},
        {"Generic Pro Controller", SDL_CONTROLLER_TYPE_UNKNOWN, "Switch Pro"},
        {"XBOX Wireless", SDL_CONTROLLER_TYPE_UNKNOWN, "Xbox/XInput"},
        {"my xinput pad", SDL_CONTROLLER_TYPE_AMAZON_LUNA, "Xbox/XInput"},
        {"Luna Controller", SDL_CONTROLLER_TYPE_AMAZON_LUNA, "Gamepad"},
        {"", SDL_CONTROLLER_TYPE_UNKNOWN, "Gamepad"},
    };
    for (const Case& c : cases) EXPECT_EQ(PcInput::DetectControllerFamily(c.name, c.type), c.family) << c.name;
}

// The expectations imply a steering ramp of 4.5 per second toward a held direction (10/60 s →
// 0.75) and a return of 7 per second toward 0 when no single direction is held (1.0 minus 0.1 s ×
// 7 = 0.3). Frame times are clamped at 0.1 s, and a negative time changes nothing.
TEST(PcInputPure, SteeringRamp) {
    struct Step {
        SDL_Keycode key;  // 0: no key change
        bool down;
        int frames;
        float dt;
        float expected;
    };
    struct Case {
        const char* what;
        float start;
        std::vector<Step> steps;
    } cases[] = {
        {"right held 10 frames at 1/60", 0.0f, {{SDLK_d, true, 10, 1.0f / 60, 0.75f}}},
        {"full lock is the limit", 0.0f, {{SDLK_RIGHT, true, 30, 1.0f / 60, 1.0f}}},
        {"released, back at the return rate", 1.0f, {{SDLK_d, false, 6, 1.0f / 60, 0.3f}, {0, false, 10, 1.0f / 60, 0.0f}}},
        {"both held return to 0", -1.0f, {{SDLK_a, true, 0, 0, -1.0f}, {SDLK_d, true, 6, 1.0f / 60, -0.3f}}},
        {"reversing adds the return rate while negative", -1.0f,
         {{SDLK_d, true, 6, 1.0f / 60, -1.0f + 11.5f * 0.1f}, {0, false, 1, 0.05f, 0.15f + 4.5f * 0.05f}}},
        {"a long frame counts as 0.1 s", 0.0f, {{SDLK_a, true, 1, 0.5f, -0.45f}}},
        {"a negative frame time changes nothing", 0.4f, {{SDLK_LEFT, true, 1, -0.5f, 0.4f}}},
    };
    // Each case gets a fresh PcInput seeded with `start`. Steps run in sequence, and each Step's
    // key change stays in force for the steps after it.
    for (const Case& c : cases) {
        PcInput input;
        input.steer = c.start;
        for (const Step& s : c.steps) {
            if (s.key != 0) input.SetKeyState(s.key, s.down);
            for (int i = 0; i < s.frames; ++i) input.UpdateFrame(s.dt);
            EXPECT_NEAR(input.steer, s.expected, 1e-4) << c.what;
        }
    }
}

// The first delivery announces the keyboard as device 1000 on the controller class. The handle
// count must match afterward, so the name and id strings are released within the call.
TEST(PcInputKeyboard, AnnouncementAxisInS0AndChangesOnly) {
    InputHarness h;
    const size_t handles = h.jvm.LiveHandleCount();
    auto first = h.Dispatch();
    EXPECT_EQ(h.jvm.LiveHandleCount(), handles) << "the connection's strings live only for the call";
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].native, kConnected);
    EXPECT_EQ(first[0].receiver, h.clazz);
    EXPECT_STREQ(first[0].name, "PC Keyboard Controller");
    EXPECT_STREQ(first[0].id_text, "pc-keyboard-virtual-0001");
    EXPECT_EQ(first[0].args[0], 1000);
    EXPECT_EQ(first[0].args[1], 1023);

    // D and W held for 10 frames give steer 0.75 on axis 0 and full throttle 1.0 on axis 5, plus
    // buttons 7 (W) and 9 (D).
    h.Key(SDLK_d, true);
    h.Key(SDLK_w, true);
    for (int i = 0; i < 10; ++i) h.input.UpdateFrame(1.0f / 60);
    auto calls = h.Dispatch();
    auto axes = Only(calls, kAxis);
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].args[0], 1000);
    EXPECT_EQ(axes[0].args[1], 0);
    EXPECT_NEAR(axes[0].Value(), 0.75f, 1e-4);
    EXPECT_EQ(axes[1].args[1], 5);
    EXPECT_EQ(axes[1].Value(), 1.0f);
    EXPECT_EQ(Buttons(calls), (std::vector<std::array<int64_t, 3>>{{1000, 7, 1}, {1000, 9, 1}}));

    // A steering change below 0.0001 is not sent; nothing at all while idle.
    h.input.steer += 0.00005f;
    // steer moved by only 0.00005, below the 0.0001 threshold, so every delivery stays empty.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(h.Dispatch().empty());
}

// Escape pressed and released between deliveries queues both key events, addressed to the activity
// with code 4. Button 13 ends where it started, so no button call is sent.
TEST(PcInputKeyboard, BackAndPauseShareEscape) {
    InputHarness h;
    h.Dispatch();
    h.Key(SDLK_ESCAPE, true);
    h.Key(SDLK_ESCAPE, false);
    auto calls = h.Dispatch();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].native, kKeyPressed);
    EXPECT_EQ(calls[0].args[0], 4);
    EXPECT_EQ(calls[0].receiver, h.activity);
    EXPECT_EQ(calls[1].native, kKeyReleased);
    EXPECT_EQ(calls[1].args[0], 4);

    // Held across a delivery, Escape both sets button 13 and queues one key-pressed event.
    h.Key(SDLK_ESCAPE, true);
    calls = h.Dispatch();
    EXPECT_EQ(Buttons(calls), (std::vector<std::array<int64_t, 3>>{{1000, 13, 1}}));
    EXPECT_EQ(Only(calls, kKeyPressed).size(), 1u);
    // A repeat changes nothing; the matching key-up is processed.
    h.Key(SDLK_ESCAPE, true, 1);
    EXPECT_TRUE(h.Dispatch().empty());
    h.Key(SDLK_ESCAPE, false);
    calls = h.Dispatch();
    EXPECT_EQ(Buttons(calls), (std::vector<std::array<int64_t, 3>>{{1000, 13, 0}}));
    EXPECT_EQ(Only(calls, kKeyReleased).size(), 1u);

    // Without an activity the queued key events are dropped.
    h.Key(SDLK_ESCAPE, true);
    EXPECT_TRUE(Only(h.Dispatch(0), kKeyPressed).empty());
    EXPECT_TRUE(h.input.key_events.empty());
}

// ResetAllInputs acts like a released Escape: one key release with code 4 and button 13 back to 0.
TEST(PcInputKeyboard, FocusLossReleasesAHeldBackKey) {
    InputHarness h;
    h.Dispatch();
    h.Key(SDLK_ESCAPE, true);
    EXPECT_EQ(Only(h.Dispatch(), kKeyPressed).size(), 1u);
    h.input.ResetAllInputs();
    auto calls = h.Dispatch();
    ASSERT_EQ(Only(calls, kKeyReleased).size(), 1u);
    EXPECT_EQ(Only(calls, kKeyReleased)[0].args[0], 4);
    EXPECT_EQ(Buttons(calls), (std::vector<std::array<int64_t, 3>>{{1000, 13, 0}}));
    // The key-up SDL still sends for the held key is not a second release.
    h.Key(SDLK_ESCAPE, false);
    // The held key was already released by the reset, so the real key-up must not produce a second
    // release.
    EXPECT_TRUE(h.Dispatch().empty());

    // Pressed and focus lost between two deliveries: the game hears both.
    h.Key(SDLK_ESCAPE, true);
    h.input.ResetAllInputs();
    calls = h.Dispatch();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].native, kKeyPressed);
    EXPECT_EQ(calls[1].native, kKeyReleased);
    // Nothing held: focus loss sends nothing.
    h.input.ResetAllInputs();
    EXPECT_TRUE(h.Dispatch().empty());
}

// Each case uses a fresh harness whose first Dispatch consumes the keyboard announcement. Expected
// buttons are listed in ascending number, the order in which deliveries report them.
TEST(PcInputKeyboard, ButtonGroups) {
    struct Case {
        const char* what;
        std::vector<std::pair<SDL_Keycode, bool>> keys;
        std::vector<std::array<int64_t, 3>> buttons;  // device, button, state
    } cases[] = {
        {"W and Up, W released: throttle stays, Up sets the D-pad",
         {{SDLK_w, true}, {SDLK_UP, true}, {SDLK_w, false}},
         {{1000, 7, 1}, {1000, 10, 1}}},
        {"W alone leaves the D-pad", {{SDLK_w, true}}, {{1000, 7, 1}}},
        {"brake keys press X and the left trigger, Down the D-pad",
         {{SDLK_DOWN, true}, {SDLK_SPACE, true}, {SDLK_DOWN, false}},
         {{1000, 2, 1}, {1000, 6, 1}}},
        {"camera, rear view, confirm, select, pause_alt",
         {{SDLK_c, true}, {SDLK_v, true}, {SDLK_RETURN, true}, {SDLK_TAB, true}, {SDLK_p, true}},
         {{1000, 0, 1}, {1000, 3, 1}, {1000, 4, 1}, {1000, 12, 1}, {1000, 13, 1}}},
        {"left keys", {{SDLK_a, true}, {SDLK_LEFT, true}, {SDLK_a, false}}, {{1000, 8, 1}}},
    };
    for (const Case& c : cases) {
        InputHarness h;
        h.Dispatch();
        for (const auto& [key, down] : c.keys) h.Key(key, down);
        EXPECT_EQ(Buttons(h.Dispatch()), c.buttons) << c.what;
    }
}

// Binding one key to camera and rear view makes that key press both mapped buttons, 3 and 4.
TEST(PcInputKeyboard, OneKeyBoundToTwoActions) {
    InputHarness h;
    PcConfig config;
    config.key_camera = "Q";
    config.key_rear_view = "Q";
    h.input.bindings = BuildKeyBindings(config);
    h.Dispatch();
    h.Key(SDLK_q, true);
    EXPECT_EQ(Buttons(h.Dispatch()), (std::vector<std::array<int64_t, 3>>{{1000, 3, 1}, {1000, 4, 1}}));
}

// With no controller class, Dispatch sends nothing and also leaves keyboard_announced and
// sent_buttons unset. Once the class appears, the announcement and the still-held W (button 7)
// both go out.
TEST(PcInputKeyboard, MissingExportsDeferTheBookkeeping) {
    InputHarness h(false);  // the controller class is not known yet
    PcInput& input = h.input;
    input.SetKeyState(SDLK_w, true);
    input.UpdateFrame(0.016f);
    input.DispatchToGuest(h.cpu, h.loader, h.jvm, h.activity);
    EXPECT_TRUE(h.Take().empty());
    EXPECT_FALSE(input.keyboard_announced);
    EXPECT_FALSE(input.sent_buttons[7]);

    JniClassDef controller_class;
    controller_class.name = "com/varnholt/torvane/ControllerManager";
    h.jvm.RegisterJniClass(controller_class);
    auto calls = h.Dispatch();
    EXPECT_EQ(Only(calls, kConnected).size(), 1u);
    EXPECT_EQ(Buttons(calls), (std::vector<std::array<int64_t, 3>>{{1000, 7, 1}}));
}

// SDL virtual game controllers with the game-controller subsystem only (no video, no window).
class PcInputPads : public ::testing::Test {
protected:
    // The hint lets joystick events arrive without a focused window; only the game-controller
    // subsystem is started.
    void SetUp() override {
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    // PcInput closes its controllers before the virtual devices are detached and SDL shuts down.
    void TearDown() override {
        h.input.Shutdown();
        // `attached` holds instance IDs, which stay fixed, so each is converted back to its
        // current device index.
        for (int index : attached) SDL_JoystickDetachVirtual(FindIndex(index));
        SDL_Quit();
    }

    // Attaches a pad whose vendor and product make SDL call it an Xbox 360 controller.
    int Attach(const char* name) {
        // The virtual device exposes every SDL controller axis and button, so controller enums can
        // be used directly as its axis and button indices.
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x045e;
        desc.product_id = 0x028e;
        desc.name = name;
        // Returns the new device index, or -1 on failure.
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // Device indices shift when other devices are removed, so the stable instance ID is stored
        // instead.
        attached.push_back(SDL_JoystickGetDeviceInstanceID(index));
        return index;
    }

    // Linear scan over the current device list; -1 when the instance is no longer attached.
    int FindIndex(SDL_JoystickID instance) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
        }
        return -1;
    }

    void Detach(SDL_JoystickID instance) {
        SDL_JoystickDetachVirtual(FindIndex(instance));
        // Dropping the ID here keeps TearDown from detaching the device a second time.
        std::erase(attached, instance);
    }

    // Hands every queued SDL event to the mapper, including device added and removed events, so
    // pad changes take effect only after a Pump.
    void Pump() {
        SDL_Event event;
        SDL_PumpEvents();
        while (SDL_PollEvent(&event)) h.input.ProcessEvent(event);
    }

    SDL_Joystick* Joystick(SDL_JoystickID instance) {
        // `at` throws if the mapper has not opened this instance.
        return SDL_GameControllerGetJoystick(h.input.pads.at(instance).controller);
    }

    // Sets a raw joystick axis and lets SDL turn it into controller events.
    void SetAxis(SDL_JoystickID instance, SDL_GameControllerAxis axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(Joystick(instance), axis, value);
        Pump();
    }

    // Controller triggers map the joystick's full range onto 0..32767.
    void SetTrigger(SDL_JoystickID instance, SDL_GameControllerAxis axis, int trigger) {
        // The joystick's -32768..32767 range maps onto the controller's 0..32767, so raw = 2t −
        // 32768: t = 9000 gives -14768, and t = 0 gives -32768.
        SetAxis(instance, axis, static_cast<int16_t>(2 * trigger - 32768));
    }

    InputHarness h;
    std::vector<SDL_JoystickID> attached;
};

// Attaching before Init checks that Init opens the pad and the later ADDED event does not add it
// twice.
TEST_F(PcInputPads, DeadzoneAndTriggerTablesInS0) {
    Attach("Test Pad");
    h.input.Init(PcConfig{});
    Pump();  // the queued ADDED of the pad Init opened keeps it
    ASSERT_EQ(h.input.pads.size(), 1u);
    const SDL_JoystickID id = h.input.pads.begin()->first;
    EXPECT_EQ(h.input.pads.at(id).family, "Xbox/XInput");
    // connect[0] is the keyboard announcement; the pad follows as device 2000, with its GUID as
    // the id text.
    auto connect = Only(h.Dispatch(), kConnected);
    ASSERT_EQ(connect.size(), 2u);
    EXPECT_EQ(connect[1].args[0], 2000);
    EXPECT_STREQ(connect[1].id_text, h.input.pads.at(id).guid.c_str());
    EXPECT_EQ(h.input.next_device_id, 2001);

    // Starting from 0, each step's axis value is sent only when the deadzoned result changes.
    // Stick direction buttons 16 and 17 are reported on change only.
    struct StickCase {
        int16_t value;
        std::vector<float> axis_values;  // empty: no axis call
        std::vector<std::array<int64_t, 3>> buttons;
    } sticks[] = {
        {3900, {}, {}},
        {32767, {1.0f}, {{2000, 17, 1}}},
        {-32768, {-1.0f}, {{2000, 16, 1}, {2000, 17, 0}}},
        {-16384, {(16384.0f / 32767 - 0.12f) / -0.88f}, {}},
        {0, {0.0f}, {{2000, 16, 0}}},
    };
    for (const StickCase& c : sticks) {
        SetAxis(id, SDL_CONTROLLER_AXIS_LEFTX, c.value);
        auto calls = h.Dispatch();
        auto axes = Only(calls, kAxis);
        ASSERT_EQ(axes.size(), c.axis_values.size()) << c.value;
        for (size_t i = 0; i < axes.size(); ++i) {
            EXPECT_EQ(axes[i].args[0], 2000);
            EXPECT_EQ(axes[i].args[1], 0);
            EXPECT_NEAR(axes[i].Value(), c.axis_values[i], 1e-4) << c.value;
        }
        EXPECT_EQ(Buttons(calls), c.buttons) << c.value;
    }

    // Triggers report on game axes 4 and 5. The 1e-3 tolerance absorbs the round trip through
    // SetTrigger's conversion.
    struct TriggerCase {
        SDL_GameControllerAxis axis;
        int value;
        int game_axis;
        std::vector<float> axis_values;
        std::vector<std::array<int64_t, 3>> buttons;
    } triggers[] = {
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1500, 4, {}, {}},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 9000, 4, {9000.0f / 32767}, {{2000, 6, 1}}},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 8000, 4, {8000.0f / 32767}, {{2000, 6, 0}}},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 5, {1.0f}, {{2000, 7, 1}}},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1000, 5, {0.0f}, {{2000, 7, 0}}},
    };
    for (const TriggerCase& c : triggers) {
        SetTrigger(id, c.axis, c.value);
        auto calls = h.Dispatch();
        auto axes = Only(calls, kAxis);
        ASSERT_EQ(axes.size(), c.axis_values.size()) << c.value;
        for (size_t i = 0; i < axes.size(); ++i) {
            EXPECT_EQ(axes[i].args[1], c.game_axis);
            EXPECT_NEAR(axes[i].Value(), c.axis_values[i], 1e-3) << c.value;
        }
        EXPECT_EQ(Buttons(calls), c.buttons) << c.value;
    }

    // Only the right shoulder appears, as button 4; the guide button produces no button call.
    SDL_JoystickSetVirtualButton(Joystick(id), SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    SDL_JoystickSetVirtualButton(Joystick(id), SDL_CONTROLLER_BUTTON_GUIDE, 1);
    Pump();
    EXPECT_EQ(Buttons(h.Dispatch()), (std::vector<std::array<int64_t, 3>>{{2000, 4, 1}}));
}

// Init runs before Attach here, so the pad arrives only through Pump's ADDED event.
TEST_F(PcInputPads, DeviceIdsAreNeverReused) {
    h.input.Init(PcConfig{});
    Attach("Pad One");
    Pump();
    ASSERT_EQ(h.input.pads.size(), 1u);
    const SDL_JoystickID first = h.input.pads.begin()->first;

    // Removed before any delivery: never announced, so the game hears nothing of it.
    Detach(first);
    Pump();
    EXPECT_TRUE(h.input.pads.empty());
    EXPECT_TRUE(Only(h.Dispatch(), kDisconnected).empty());

    Attach("Pad One");
    Pump();
    ASSERT_EQ(h.input.pads.size(), 1u);
    const SDL_JoystickID second = h.input.pads.begin()->first;
    EXPECT_NE(second, first);
    auto connects = Only(h.Dispatch(), kConnected);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].args[0], 2001);
    EXPECT_STREQ(connects[0].name, "Pad One");

    Detach(second);
    Pump();
    auto calls = h.Dispatch();
    auto disconnects = Only(calls, kDisconnected);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].args[0], 2001);
    // After the disconnect has been delivered, nothing further is reported for that pad.
    EXPECT_TRUE(h.Dispatch().empty());

    Attach("Pad One");
    Pump();
    connects = Only(h.Dispatch(), kConnected);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].args[0], 2002);
}

// Keyboard and pad inputs are held together, so one ResetAllInputs must release both devices.
TEST_F(PcInputPads, FocusLossReleasesEverything) {
    Attach("Test Pad");
    h.input.Init(PcConfig{});
    Pump();
    const SDL_JoystickID id = h.input.pads.begin()->first;
    h.Dispatch();
    SetAxis(id, SDL_CONTROLLER_AXIS_RIGHTY, 30000);
    SetTrigger(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
    SDL_JoystickSetVirtualButton(Joystick(id), SDL_CONTROLLER_BUTTON_A, 1);
    Pump();
    h.Key(SDLK_a, true);
    h.Key(SDLK_SPACE, true);
    // One 0.1 s frame with A held moves steer to -0.45, giving a nonzero steering axis to reset.
    h.input.UpdateFrame(0.1f);
    auto pressed = h.Dispatch();
    EXPECT_EQ(Only(pressed, kAxis).size(), 4u);  // steer, brake, right stick Y, right trigger

    // Every held button returns to 0 and every nonzero axis, steering included, is sent as exactly
    // 0 at once rather than ramping back. The delivery after that is empty.
    h.input.ResetAllInputs();
    auto released = h.Dispatch();
    std::vector<std::array<int64_t, 3>> expected_buttons = {
        {1000, 2, 0}, {1000, 6, 0}, {1000, 8, 0}, {2000, 0, 0}, {2000, 7, 0}, {2000, 24, 0}};
    EXPECT_EQ(Buttons(released), expected_buttons);
    auto axes = Only(released, kAxis);
    ASSERT_EQ(axes.size(), 4u);
    for (const InputRecord& r : axes) EXPECT_EQ(r.Value(), 0.0f);
    EXPECT_TRUE(h.Dispatch().empty());
}

}  // namespace
