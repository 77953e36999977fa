// Delivering recorded input to the game's controller and key natives: only what changed since
// the last delivery, looked up afresh each time so that a late export or class still works.
// Each native runs as the VM runs one, inside a local frame.
#include <cmath>

#include "guest/elf_loader.h"
#include "input/pc_input.h"
#include "jvm/fake_jvm.h"

namespace {

constexpr const char* kControllerClass = "com/varnholt/torvane/ControllerManager";
constexpr float kAxisEpsilon = 0.0001f;
constexpr uint64_t kConnectionFlags = 1023;

struct GameNatives {
    uint64_t clazz = 0;
    uint64_t connected = 0;
    uint64_t disconnected = 0;
    uint64_t axis = 0;
    uint64_t button = 0;
    uint64_t key_pressed = 0;
    uint64_t key_released = 0;

    bool CanAnnounce() const { return clazz != 0 && connected != 0; }
};

GameNatives LookUpNatives(ElfLoader& loader, FakeJvm& jvm) {
    GameNatives n;
    n.clazz = jvm.FindClassHandle(kControllerClass);
    n.connected = loader.FindExport("Java_com_varnholt_torvane_ControllerManager_ControllerConnectedJNI");
    n.disconnected = loader.FindExport("Java_com_varnholt_torvane_ControllerManager_ControllerDisconnectedJNI");
    n.axis = loader.FindExport("Java_com_varnholt_torvane_ControllerManager_SetJoystickValueJNI");
    n.button = loader.FindExport("Java_com_varnholt_torvane_ControllerManager_SetButtonValueJNI");
    n.key_pressed = loader.FindExport("Java_com_varnholt_torvane_MainActivity_onKeyPressed");
    n.key_released = loader.FindExport("Java_com_varnholt_torvane_MainActivity_onKeyReleased");
    return n;
}

uint64_t DeviceArg(int32_t device_id) { return static_cast<uint64_t>(static_cast<int64_t>(device_id)); }

// The two strings are local to the call: the game keeps what it needs as a global reference.
void Announce(FakeJvm& jvm, const GameNatives& n, const std::string& name, const std::string& id_text,
              int32_t device_id) {
    jvm.PushLocalFrame();
    const uint64_t name_string = jvm.NewStringUtf(name);
    const uint64_t id_string = jvm.NewStringUtf(id_text);
    jvm.CallGameNative(n.connected, {n.clazz, name_string, id_string, DeviceArg(device_id), kConnectionFlags});
    jvm.PopLocalFrame(0);
}

// One controller's axes and buttons, each only when it changed since the last delivery.
void SendChanges(FakeJvm& jvm, const GameNatives& n, int32_t device_id,
                 const std::array<float, PcInput::kAxisCount>& axes, std::array<float, PcInput::kAxisCount>& sent_axes,
                 const std::array<bool, PcInput::kButtonCount>& buttons,
                 std::array<bool, PcInput::kButtonCount>& sent_buttons) {
    if (n.clazz == 0) return;
    if (n.axis != 0) {
        for (int i = 0; i < PcInput::kAxisCount; ++i) {
            if (!(std::fabs(axes[i] - sent_axes[i]) > kAxisEpsilon)) continue;
            jvm.CallGameNative(n.axis, {n.clazz, DeviceArg(device_id), static_cast<uint64_t>(i)}, {axes[i]});
            sent_axes[i] = axes[i];
        }
    }
    if (n.button != 0) {
        for (int i = 0; i < PcInput::kButtonCount; ++i) {
            if (buttons[i] == sent_buttons[i]) continue;
            jvm.CallGameNative(n.button, {n.clazz, DeviceArg(device_id), buttons[i] ? 1u : 0u, static_cast<uint64_t>(i)});
            sent_buttons[i] = buttons[i];
        }
    }
}

}  // namespace

// The CPU runtime is the one the VM calls the natives on.
void PcInput::DispatchToGuest(CpuRuntime&, ElfLoader& loader, FakeJvm& jvm, uint64_t activity) {
    const GameNatives n = LookUpNatives(loader, jvm);
    if (!keyboard_announced && n.CanAnnounce()) {
        Announce(jvm, n, "PC Keyboard Controller", "pc-keyboard-virtual-0001", kKeyboardDeviceId);
        keyboard_announced = true;
    }
    SendChanges(jvm, n, kKeyboardDeviceId, KeyboardAxes(), sent_axes, keyboard_buttons, sent_buttons);
    if (n.clazz != 0 && n.disconnected != 0) {
        for (uint32_t device_id : pending_disconnects) {
            jvm.CallGameNative(n.disconnected, {n.clazz, DeviceArg(static_cast<int32_t>(device_id))});
        }
    }
    pending_disconnects.clear();
    for (auto& [instance_id, pad] : pads) {
        if (!pad.announced && n.CanAnnounce()) {
            Announce(jvm, n, pad.name, pad.guid, pad.device_id);
            pad.announced = true;
        }
        SendChanges(jvm, n, pad.device_id, pad.axes, pad.sent_axes, pad.buttons, pad.sent_buttons);
    }
    if (activity != 0) {
        for (const auto& [key_code, down] : key_events) {
            const uint64_t native = down ? n.key_pressed : n.key_released;
            if (native == 0) continue;
            jvm.CallGameNative(native, {activity, static_cast<uint64_t>(static_cast<int64_t>(key_code))});
            back_key_sent_down = down;
        }
    }
    key_events.clear();
}
