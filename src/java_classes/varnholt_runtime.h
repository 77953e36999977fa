#pragma once
// The game-classes runtime: defines the game's own Java classes natively in the Java VM, owns the
// two objects standing for the Android activity and asset manager, carries the quit request and
// the text-input state the shell reads, and owns the queue of callbacks run on the render thread,
// the one way by which code on any thread has guest code called later on that thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CpuRuntime;
class ElfLoader;
class FakeJvm;
class LayeredVfs;
struct PcConfig;

// A callable queued for the render thread; it may be empty.
using GlCallback = std::function<void()>;

// The graphics bridge's current render size. The shell hands over the bridge's accessors; tests
// hand over a size of their own, so the classes need no GL context to answer.
struct ScreenSize {
    int32_t width = 0;
    int32_t height = 0;
};
using ScreenSizeFn = std::function<ScreenSize()>;

// Hands one checked web address to the desktop's opener. Replaceable, so tests record instead of
// starting a process.
using LinkOpenerFn = std::function<void(const std::string& address)>;

class VarnholtRuntime {
public:
    // The references must outlive the runtime.
    VarnholtRuntime(CpuRuntime& cpu, ElfLoader& loader, ScreenSizeFn render_size, FakeJvm& jvm, LayeredVfs& vfs,
                    const PcConfig& config);
    // Destroys the callbacks still queued without running them; touches neither the Java VM nor
    // guest memory.
    ~VarnholtRuntime();
    VarnholtRuntime(const VarnholtRuntime&) = delete;
    VarnholtRuntime& operator=(const VarnholtRuntime&) = delete;

    // Any thread, at any time, also from inside a running callback.
    void PostGlCallback(GlCallback callback);
    // Render thread only: runs what was queued before the call, in posting order; what is posted
    // meanwhile runs at the next pump. A callback that throws ends the pump: the callbacks after
    // it go back to the front of the queue, and the exception reaches the caller.
    void PumpGlCallbacks();

    // Main thread, once, after the Java VM's built-in classes and before the online services'
    // classes (which replace any class of the same name).
    void RegisterClasses();

    // Posts a call of the game's exported native `name` with (env, activity object, value), both
    // read when the call runs. False, posting nothing, when the game does not export it.
    bool PostActivityNative(const std::string& name, uint64_t value);
    // Whether the calling thread is the one that registered the classes (the main thread).
    bool OnMainThread() const;
    // Puts the text on the desktop's clipboard, which belongs to the main thread: from any other
    // thread the text goes through the render-thread queue.
    void SetClipboardText(std::string text);

    // Text input from the shell, main thread only (text_input.cpp). Text of one window-system
    // text event; one key-down (SDL key code and modifier mask); a focus loss or dismissal.
    void OnTextInput(const char* text);
    void OnTextKeyDown(int32_t keycode, uint16_t modifiers);
    void OnTextBlurOrDismiss();
    // Filters the keyboard text and reports it, or reports the text field's text.
    void FilterAndDispatchTextUpdate();
    // Ends the keyboard input with its done report, or else the text field's input silently.
    void FinishTextInput();
    // The window system's text input, on when an input state begins; off when one ends unless
    // the other state (`still_needed`) keeps taking text.
    void StartTextInput();
    void StopTextInputUnless(bool still_needed);
    // Makes `field` (0: none) the text field that takes the typed text. The runtime holds the
    // recorded field, whose callbacks name it, and lets go of the one it replaces.
    void RecordTextField(uint64_t field);

    CpuRuntime& cpu;
    ElfLoader& loader;
    ScreenSizeFn render_size;
    FakeJvm& jvm;
    LayeredVfs& vfs;
    const PcConfig& config;

    uint64_t activity_object = 0;       // MainActivity; pinned by RegisterClasses
    uint64_t asset_manager_object = 0;  // android/content/res/AssetManager; pinned by RegisterClasses
    // Raised by guest threads, read by the shell once a frame; never cleared.
    std::atomic<bool> quit_requested{false};

    // The text-input state, owned by the keyboard and text-field methods and the entry points
    // above; main thread only. The keyboard takes typed text when both inputs are active.
    bool keyboard_shown = false;
    bool cheat_input = false;
    uint64_t keyboard_callback = 0;
    int32_t keyboard_max_length = 0;
    bool keyboard_uppercase = false;
    bool keyboard_alnum_only = false;
    bool keyboard_alnum_space_only = false;
    std::string keyboard_text;
    bool text_field_active = false;
    uint64_t text_field_object = 0;  // set through RecordTextField
    uint64_t text_field_callback = 0;
    std::string text_field_text;
    bool replace_on_input = false;

    LinkOpenerFn open_link;  // the desktop's opener unless replaced

    std::mutex gl_queue_mutex;  // guards gl_queue only; never held while a callback runs
    std::vector<GlCallback> gl_queue;

private:
    std::thread::id main_thread_;
};
