// Recording input: controllers coming and going, their events, the keyboard's bound keys and
// the steering ramp.
#include "input/pc_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace {

// Trigger readings below this fraction of full travel are stored as zero on the trigger axes (4
// and 5).
constexpr float kTriggerFloor = 0.05f;
// A trigger past this fraction of full travel also holds its digital trigger button.
constexpr float kTriggerButtonAt = 0.25f;
// A stick past half travel either way holds that direction's button, judged on the raw value
// before the deadzone.
constexpr float kStickButtonAt = 0.5f;
// UpdateFrame clamps dt to this, so after a long stall the steering moves by at most 0.1 seconds'
// worth of its rate.
constexpr float kMaxFrameSeconds = 0.1f;

// Button indices in the game's order.
enum GameButton {
    // These values index the buttons arrays. The stick direction buttons from FindStickAxis take
    // 16 to 19 and 21 to 24, on either side of the stick clicks at 20 and 25.
    kButtonA = 0, kButtonB = 1, kButtonX = 2, kButtonY = 3, kRightShoulder = 4, kLeftShoulder = 5,
    kLeftTrigger = 6, kRightTrigger = 7, kDpadLeft = 8, kDpadRight = 9, kDpadUp = 10, kDpadDown = 11,
    kButtonBack = 12, kButtonStart = 13, kLeftStick = 20, kRightStick = 25,
};

// Per stick axis: the game's axis and its two direction buttons (below -0.5, above 0.5).
struct StickAxis {
    int axis;
    int below;
    int above;
};

// The left stick maps to game axes 0 and 1 with buttons 16 to 19, and the right stick to axes 2
// and 3 with buttons 21 to 24. Triggers return false, so ProcessAxis handles them separately.
bool FindStickAxis(uint8_t sdl_axis, StickAxis& out) {
    switch (sdl_axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: out = {0, 16, 17}; return true;
    case SDL_CONTROLLER_AXIS_LEFTY: out = {1, 18, 19}; return true;
    case SDL_CONTROLLER_AXIS_RIGHTX: out = {2, 21, 22}; return true;
    case SDL_CONTROLLER_AXIS_RIGHTY: out = {3, 23, 24}; return true;
    default: return false;
    }
}

// Returns -1 for an unmapped button, and ProcessButton ignores that value.
int GameButtonOf(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_CONTROLLER_BUTTON_A: return kButtonA;
    case SDL_CONTROLLER_BUTTON_B: return kButtonB;
    case SDL_CONTROLLER_BUTTON_X: return kButtonX;
    case SDL_CONTROLLER_BUTTON_Y: return kButtonY;
    case SDL_CONTROLLER_BUTTON_BACK: return kButtonBack;
    case SDL_CONTROLLER_BUTTON_START: return kButtonStart;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return kLeftStick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return kRightStick;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return kLeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return kRightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return kDpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return kDpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return kDpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return kDpadRight;
    default: return -1;  // the Guide button and anything newer
    }
}

// The match is a case-sensitive substring search, so DetectControllerFamily lowercases the name
// before calling it.
bool Contains(const std::string& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles) {
        if (text.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Moves `value` towards `target` by at most `step`, never past it.
float MoveTowards(float value, float target, float step) {
    // For example, value 0.9, target 1 and step 0.2 give 1.0, not 1.1. When value equals target,
    // the max branch returns target.
    if (value < target) return std::min(value + step, target);
    return std::max(value - step, target);
}

}  // namespace

// Shutdown closes every open controller, so the destructor never leaks a handle.
PcInput::~PcInput() { Shutdown(); }

// Only controllers already present at this point are opened here; any plugged in later arrive
// through SDL_CONTROLLERDEVICEADDED in ProcessEvent. Joysticks that SDL does not treat as game
// controllers are skipped.
void PcInput::Init(const PcConfig& settings) {
    config = settings;
    initialized = true;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_IsGameController(index)) OpenGamepad(index);
    }
}

void PcInput::OpenGamepad(int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) return;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    // An instance id of -1 stands for no joystick behind the controller, and the check below
    // rejects it like a duplicate.
    const SDL_JoystickID instance_id = joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
    // Opening an open controller again hands back the same reference-counted handle: closing
    // the duplicate keeps the first entry, its device id and its announcement.
    if (instance_id < 0 || pads.count(instance_id) != 0) {
        SDL_GameControllerClose(controller);
        return;
    }
    PadState pad;
    pad.controller = controller;
    pad.instance_id = instance_id;
    // Device ids only ever count up, so a controller that reconnects gets a new id rather than its
    // old one.
    pad.device_id = next_device_id++;
    const char* name = SDL_GameControllerName(controller);
    pad.name = name != nullptr ? name : "PC Gamepad";
    char guid[64] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof(guid));
    pad.guid = guid;
    pad.family = DetectControllerFamily(pad.name, SDL_GameControllerGetType(controller));
    std::printf("[INPUT] Gamepad connected: '%s' [%s] (devId=%d, guid=%s)\n", pad.name.c_str(),
                pad.family.c_str(), pad.device_id, pad.guid.c_str());
    // Pads are keyed by instance id, because that is what the `which` field of axis, button and
    // removal events carries.
    pads.emplace(instance_id, std::move(pad));
}

void PcInput::CloseGamepad(int instance_id) {
    auto it = pads.find(instance_id);
    if (it == pads.end()) return;
    PadState& pad = it->second;
    std::printf("[INPUT] Gamepad disconnected: '%s' (devId=%d)\n", pad.name.c_str(), pad.device_id);
    // Only a pad whose announced flag is set has its device id queued as a disconnect.
    if (pad.announced) pending_disconnects.push_back(static_cast<uint32_t>(pad.device_id));
    if (pad.controller != nullptr) SDL_GameControllerClose(pad.controller);
    pads.erase(it);
}

// The type SDL reports wins; the name is inspected only for other types. DualSense is tested
// before DualShock, so a name containing "ps5" never falls through to the "ps4" check.
std::string PcInput::DetectControllerFamily(const std::string& name, SDL_GameControllerType type) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE: return "Xbox/XInput";
    case SDL_CONTROLLER_TYPE_PS4: return "DualShock 4";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "Switch Pro";
    case SDL_CONTROLLER_TYPE_PS5: return "DualSense";
    default: break;
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Contains(lower, {"dualsense", "ps5"})) return "DualSense";
    if (Contains(lower, {"dualshock", "ps4"})) return "DualShock 4";
    if (Contains(lower, {"switch", "pro controller"})) return "Switch Pro";
    if (Contains(lower, {"xbox", "xinput"})) return "Xbox/XInput";
    return "Gamepad";
}

// The remaining range is rescaled to start at zero. For example, deadzone 0.2 and value -0.6 give
// magnitude 0.6, then (0.6 - 0.2) / 0.8 = 0.5, returned as -0.5.
float PcInput::ApplyDeadzone(float value, float deadzone) {
    const float magnitude = std::fabs(value);
    if (magnitude < deadzone) return 0.0f;
    const float scaled = std::clamp((magnitude - deadzone) / (1.0f - deadzone), 0.0f, 1.0f);
    return value < 0.0f ? -scaled : scaled;
}

std::vector<std::string> PcInput::ConnectedGamepadNames() const {
    std::vector<std::string> names;
    for (const auto& [instance_id, pad] : pads) names.push_back(pad.name + " [" + pad.family + "]");
    return names;
}

void PcInput::ProcessEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
        // Auto-repeat key-downs are dropped, so holding a key sets its state once.
        if (event.key.repeat == 0) SetKeyState(event.key.keysym.sym, true);
        break;
    case SDL_KEYUP: SetKeyState(event.key.keysym.sym, false); break;
    case SDL_CONTROLLERAXISMOTION: ProcessAxis(event.caxis); break;
    case SDL_CONTROLLERBUTTONDOWN: ProcessButton(event.cbutton, true); break;
    case SDL_CONTROLLERBUTTONUP: ProcessButton(event.cbutton, false); break;
    case SDL_CONTROLLERDEVICEADDED: OpenGamepad(event.cdevice.which); break;
    // For SDL2, `which` is a device index on the added event but an instance id on the removed
    // event, which is why the two calls take different kinds of number.
    case SDL_CONTROLLERDEVICEREMOVED: CloseGamepad(event.cdevice.which); break;
    default: break;
    }
}

void PcInput::ProcessAxis(const SDL_ControllerAxisEvent& event) {
    auto it = pads.find(event.which);
    if (it == pads.end()) return;
    PadState& pad = it->second;
    // A raw value of -32768 gives slightly less than -1. ApplyDeadzone clamps the magnitude to 1,
    // and triggers are clamped below.
    const float v = static_cast<float>(event.value) / 32767.0f;
    StickAxis stick;
    if (FindStickAxis(event.axis, stick)) {
        pad.axes[stick.axis] = ApplyDeadzone(v, kStickDeadzone);
        pad.buttons[stick.below] = v < -kStickButtonAt;
        pad.buttons[stick.above] = v > kStickButtonAt;
        return;
    }
    int axis;
    int button;
    if (event.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) {
        axis = 4;
        button = kLeftTrigger;
    } else if (event.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
        axis = 5;
        button = kRightTrigger;
    } else {
        return;
    }
    const float clamped = std::clamp(v, 0.0f, 1.0f);
    // The left trigger drives axis 4 and the right trigger axis 5. KeyboardAxes puts the
    // keyboard's brake and throttle on the same slots.
    pad.axes[axis] = clamped < kTriggerFloor ? 0.0f : clamped;
    pad.buttons[button] = clamped > kTriggerButtonAt;
}

void PcInput::ProcessButton(const SDL_ControllerButtonEvent& event, bool down) {
    auto it = pads.find(event.which);
    if (it == pads.end()) return;
    const int button = GameButtonOf(event.button);
    // A button that is up or down here overwrites only this pad's flag; the keyboard's flags live
    // separately in keyboard_buttons.
    if (button >= 0) it->second.buttons[button] = down;
}

void PcInput::SetKeyState(int keycode, bool down) {
    // Sets the held flag of every binding of a group that the key matches; when any matched,
    // the group's buttons become the OR of its flags.
    auto apply_group = [&](std::initializer_list<std::pair<int32_t, HeldKey>> group,
                           std::initializer_list<int> buttons) {
        bool matched = false;
        bool any_held = false;
        for (const auto& [binding, flag] : group) {
            if (binding == keycode) {
                key_down[flag] = down;
                matched = true;
            }
            any_held = any_held || key_down[flag];
        }
        if (matched) {
            for (int button : buttons) keyboard_buttons[button] = any_held;
        }
        return matched;
    };
    const KeyBindings& b = bindings;
    apply_group({{b.steer_left, kSteerLeft}, {b.steer_left_alt, kSteerLeftAlt}}, {kDpadLeft});
    apply_group({{b.steer_right, kSteerRight}, {b.steer_right_alt, kSteerRightAlt}}, {kDpadRight});
    // The Up arrow, when it is one of the throttle keys, also sets D-pad up directly from this key
    // alone, not as the OR over the group.
    if (apply_group({{b.throttle, kThrottle}, {b.throttle_alt, kThrottleAlt}}, {kRightTrigger}) &&
        keycode == SDLK_UP) {
        keyboard_buttons[kDpadUp] = down;
    }
    // Brake, alternate brake and handbrake share the left trigger and X. Releasing one of them
    // while another is held keeps both buttons down.
    if (apply_group({{b.brake, kBrake}, {b.brake_alt, kBrakeAlt}, {b.handbrake, kHandbrake}},
                    {kLeftTrigger, kButtonX}) &&
        keycode == SDLK_DOWN) {
        keyboard_buttons[kDpadDown] = down;
    }
    if (keycode == b.camera) keyboard_buttons[kButtonY] = down;
    if (keycode == b.rear_view) keyboard_buttons[kRightShoulder] = down;
    if (keycode == b.confirm) keyboard_buttons[kButtonA] = down;
    apply_group({{b.pause, kPause}, {b.pause_alt, kPauseAlt}}, {kButtonStart});
    // The back key is queued only when it changes the state the game will have after the queue
    // drains. A second down without an up in between is therefore dropped, as is an up the game
    // never saw pressed.
    if (keycode == b.back && down != BackKeyDownForGame()) key_events.emplace_back(kAndroidBackKey, down);
    if (keycode == b.select) keyboard_buttons[kButtonBack] = down;
}

void PcInput::UpdateFrame(float dt) {
    // A negative dt is clamped to zero, so the steering never moves backwards in time.
    dt = std::clamp(dt, 0.0f, kMaxFrameSeconds);
    const float left = (key_down[kSteerLeft] || key_down[kSteerLeftAlt]) ? 1.0f : 0.0f;
    const float right = (key_down[kSteerRight] || key_down[kSteerRightAlt]) ? 1.0f : 0.0f;
    const float target = right - left;
    if (target == 0.0f) {
        steer = MoveTowards(steer, 0.0f, dt * config.steer_return_rate);
    } else {
        float rate = config.steer_ramp_rate;
        // Reversing direction adds the return rate to the ramp rate. For example, steer 0.5,
        // target -1, ramp 2, return 3 and dt 0.1 give a step of 0.5, so steer reaches 0.0 this
        // frame.
        if (target * steer < 0.0f) rate += config.steer_return_rate;
        steer = MoveTowards(steer, target, dt * rate);
    }
    // Throttle and brake are all or nothing; only steering ramps.
    throttle = (key_down[kThrottle] || key_down[kThrottleAlt]) ? 1.0f : 0.0f;
    brake = (key_down[kBrake] || key_down[kBrakeAlt] || key_down[kHandbrake]) ? 1.0f : 0.0f;
}

// All other axes stay zero, including the right stick and axis 1.
std::array<float, PcInput::kAxisCount> PcInput::KeyboardAxes() const {
    std::array<float, kAxisCount> axes{};
    axes[0] = steer;
    axes[4] = brake;
    axes[5] = throttle;
    return axes;
}

// Only the back key is ever queued.
bool PcInput::BackKeyDownForGame() const { return key_events.empty() ? back_key_sent_down : key_events.back().second; }

void PcInput::ResetAllInputs() {
    // When the game would otherwise be left seeing back held, a release is queued. The
    // back_key_sent_down flag is not touched here.
    if (BackKeyDownForGame()) key_events.emplace_back(kAndroidBackKey, false);
    steer = 0.0f;
    throttle = 0.0f;
    brake = 0.0f;
    // The keyboard's held flags are cleared as well, so the next UpdateFrame targets a steer of 0
    // even if a key is still physically down.
    key_down.fill(false);
    keyboard_buttons.fill(false);
    for (auto& [instance_id, pad] : pads) {
        pad.axes.fill(0.0f);
        pad.buttons.fill(false);
    }
}

void PcInput::Shutdown() {
    for (auto& [instance_id, pad] : pads) {
        if (pad.controller != nullptr) SDL_GameControllerClose(pad.controller);
    }
    // After the clear, a second call from the destructor finds no pads and only resets the flag.
    pads.clear();
    initialized = false;
}
