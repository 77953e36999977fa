#pragma once
// What start-up hands to the frame loop: the runtime objects (owned by RunShell for the whole
// run), the game's natives, the window and its mode, the boot view and the build verdict.

#include <SDL.h>

#include <cstdint>

#include "app/build_adjustments.h"
#include "app/command_line.h"
#include "settings/config.h"

class BionicRuntime;
class CpuRuntime;
class ElfLoader;
class FakeJvm;
class GlesBridge;
class OpenSlBridge;
class PcInput;
class VarnholtRuntime;

// Exported natives of the game library; 0 for an absent optional one.
struct GameNatives {
    uint64_t set_running_on_tv = 0;
    uint64_t on_create = 0;
    uint64_t on_start = 0;
    uint64_t on_resume = 0;
    uint64_t on_focus_changed = 0;
    uint64_t on_view_created = 0;
    uint64_t on_view_changed = 0;
    uint64_t on_view_render = 0;
    uint64_t on_touch_begin = 0;
    uint64_t on_touch_move = 0;
    uint64_t on_touch_end = 0;
};

struct ShellWindow {
    SDL_Window* window = nullptr;
    WindowMode mode = WindowMode::Windowed;
    // The windowed size asked for; 0 lets the safe geometry choose.
    int32_t request_width = 0;
    int32_t request_height = 0;
};

struct ShellRun {
    PcConfig* config = nullptr;
    CommandLine* cl = nullptr;
    ShellWindow window;
    CpuRuntime* cpu = nullptr;
    ElfLoader* loader = nullptr;
    BionicRuntime* bionic = nullptr;
    OpenSlBridge* audio = nullptr;
    GlesBridge* gles = nullptr;
    FakeJvm* jvm = nullptr;
    VarnholtRuntime* classes = nullptr;
    PcInput* input = nullptr;
    GameNatives natives;
    uint64_t env = 0;
    uint64_t activity = 0;
    // The drawable size last told to the graphics bridge.
    int32_t window_width = 0;
    int32_t window_height = 0;
    bool boot_view_pending = false;
    GameBuildKind build = GameBuildKind::Unknown;
    uint64_t bias = 0;
    GuiRestoreState restore;
    int64_t startup_ns = 0;  // when RunShell began, for the start-up time
    int32_t frame = 0;
    double t = 0;  // seconds since the loop started, at the pass start
};

// window_modes.cpp
// Puts the window into the mode with the safe geometry for its display.
void ApplyWindowMode(ShellWindow& window, WindowMode mode);
// The drawable size in pixels; false when SDL reports nothing usable.
bool ReadDrawableSize(SDL_Window* window, int32_t& width, int32_t& height);
// A new drawable size for the bridge; the game hears of it only when the render size changed.
void ApplyWindowResize(ShellRun& run, int32_t width, int32_t height, const char* reason);

// frame_loop.cpp: runs until the window closes, the game quits or a stop limit; never returns.
[[noreturn]] void RunFrameLoop(ShellRun& run, int64_t loop_start_ns);
int64_t MonotonicNanoseconds();

// frame_dump.cpp: the frame being presented as a PNG file, with its log line.
void DumpFramePng(ShellRun& run, const std::string& path);
