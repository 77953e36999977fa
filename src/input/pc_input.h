#pragma once
// Turns the desktop keyboard and SDL game controllers into the game's controller calls. The
// keyboard is one more controller (device 1000) whose steering ramps like an analogue stick;
// each SDL game controller gets a device id from 2000 up, never reused. Recording input and
// delivering it are separate steps: only changes reach the game, as the latest state.
//
// Main thread only; no locks.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/key_bindings.h"
#include "settings/config.h"

class CpuRuntime;
class ElfLoader;
class FakeJvm;

class PcInput {
public:
    static constexpr int kAxisCount = 8;
    static constexpr int kButtonCount = 26;
    static constexpr int32_t kKeyboardDeviceId = 1000;
    static constexpr int32_t kFirstPadDeviceId = 2000;
    static constexpr int32_t kAndroidBackKey = 4;
    static constexpr float kStickDeadzone = 0.12f;

    // Flags of the held keys, by binding.
    enum HeldKey {
        kSteerLeft, kSteerLeftAlt, kSteerRight, kSteerRightAlt, kThrottle, kThrottleAlt,
        kBrake, kBrakeAlt, kHandbrake, kPause, kPauseAlt, kHeldKeyCount
    };

    struct PadState {
        SDL_GameController* controller = nullptr;
        int32_t instance_id = 0;
        int32_t device_id = 0;
        std::string name;
        std::string guid;
        std::string family;
        bool announced = false;
        std::array<float, kAxisCount> axes{};
        std::array<float, kAxisCount> sent_axes{};
        std::array<bool, kButtonCount> buttons{};
        std::array<bool, kButtonCount> sent_buttons{};
    };

    PcInput() = default;
    ~PcInput();
    PcInput(const PcInput&) = delete;
    PcInput& operator=(const PcInput&) = delete;

    void Init(const PcConfig& config);
    void OpenGamepad(int device_index);
    void CloseGamepad(int instance_id);
    static std::string DetectControllerFamily(const std::string& name, SDL_GameControllerType type);
    static float ApplyDeadzone(float value, float deadzone);
    std::vector<std::string> ConnectedGamepadNames() const;
    void ProcessEvent(const SDL_Event& event);
    void SetKeyState(int keycode, bool down);
    void UpdateFrame(float dt);
    void DispatchToGuest(CpuRuntime& cpu, ElfLoader& loader, FakeJvm& jvm, uint64_t activity);
    void ResetAllInputs();
    void Shutdown();

    PcConfig config;
    KeyBindings bindings;
    bool initialized = false;
    bool keyboard_announced = false;
    int32_t next_device_id = kFirstPadDeviceId;
    std::array<bool, kHeldKeyCount> key_down{};
    float steer = 0.0f;
    float throttle = 0.0f;
    float brake = 0.0f;
    std::array<float, kAxisCount> sent_axes{};
    std::array<bool, kButtonCount> keyboard_buttons{};
    std::array<bool, kButtonCount> sent_buttons{};
    std::vector<std::pair<int32_t, bool>> key_events;
    // The back key as last delivered to the game: focus loss releases it, and a release the game
    // would hear twice (or for a press it never heard, such as one typed into a text field) is
    // not queued.
    bool back_key_sent_down = false;
    std::vector<uint32_t> pending_disconnects;
    std::unordered_map<int32_t, PadState> pads;

private:
    void ProcessAxis(const SDL_ControllerAxisEvent& event);
    void ProcessButton(const SDL_ControllerButtonEvent& event, bool down);
    // The keyboard controller's axes, from the ramp and the pedals.
    std::array<float, kAxisCount> KeyboardAxes() const;
    // Whether the game will take the back key as held once the queued key events are delivered.
    bool BackKeyDownForGame() const;
};
