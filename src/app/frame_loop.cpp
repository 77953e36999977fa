/*
 * Drives the game after start-up. RunFrameLoop repeats one pass per frame until SDL quits, a stop
 * limit is reached or the guest asks to quit. Shutdown then prints summaries, tears down input,
 * audio, GL and SDL, and exits the process. Each pass turns SDL events into touches, keys and mode
 * switches, replays scripted events, applies the build's per-frame byte and calls the game's
 * render native. It then steps the interface restore, writes due dumps, presents, paces to the fps
 * cap and updates the title. ShellRun carries the shared state, and LoopState holds what only the
 * loop needs.
 */
#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/benchmark_report.h"
#include "app/shell_state.h"
#include "app/text_routing.h"
#include "app/view_math.h"
#include "audio/opensl_bridge.h"
#include "gles/gles_bridge.h"
#include "guest/cpu_dynarmic.h"
#include "input/pc_input.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"

namespace {

// A scripted tap's finger lifts on the first pass at or after 80 ms past its press.
constexpr double kTapReleaseDelay = 0.08;
// Input reaches the guest only once five frames have been rendered; earlier passes still update
// the host input state.
constexpr int32_t kInputDispatchFrame = 5;
// On the pass after the 12th render call, the boot view is promoted to the real render size.
constexpr int32_t kBootPromotionFrame = 12;
// --profile-slow reports only frames of 200 ms or more, and never the first 19 frames.
constexpr int32_t kProfileFromFrame = 20;
constexpr double kSlowFrameMs = 200.0;

// Sign-extends a 32-bit value into a 64-bit guest argument: -1 becomes all ones, 1920 stays 1920.
uint64_t Arg(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// With TVN_FRAME_SPLIT set, where each steady frame's time went: the game's render call, the
// present, and the host's own work around them, plus the time from start-up to the first frame.
struct FrameSplit {
    // Read once, when the LoopState is built.
    bool enabled = std::getenv("TVN_FRAME_SPLIT") != nullptr;
    int64_t frames = 0;
    double render_ms = 0;
    double present_ms = 0;
    double host_ms = 0;
    double first_frame_ms = -1;

    void Add(int32_t frame, double render, double present, double total) {
        // Add gets the count after the render, so frames 1 to 60 stay out of the steady averages.
        if (!enabled || frame < 61) return;
        ++frames;
        render_ms += render;
        present_ms += present;
        // Host time is the remainder of the pass, before pacing: 16.7 ms total with 10 ms render
        // and 4 ms present gives 2.7 ms host.
        host_ms += total - render - present;
    }
    void Print() const {
        if (!enabled) return;
        // Divides by 1 when no steady frame was counted, so the averages print as 0 instead of
        // dividing by zero.
        const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
        std::printf("[PROF] Frame split (%lld steady frames): host=%.3f ms render=%.3f ms present=%.3f ms; "
                    "first frame %.1f ms after start-up began\n",
                    static_cast<long long>(frames), host_ms / n, render_ms / n, present_ms / n, first_frame_ms);
    }
};

// touching is true from a left press that reached on_touch_begin until its release, so mouse
// motion becomes touch moves only while dragging.
struct LoopState {
    bool running = true;
    bool touching = false;
    bool mode_switch_done = false;
    bool resize_done = false;
    int32_t title_frames = 0;
    int64_t title_time_ns = 0;
    std::vector<double> samples;
    FrameSplit split;
};

// Combines the window size in points (mouse coordinates) with the bridge's pixel size and present
// rectangle, so MapMouseToRender can undo both display scaling and the image's offset in the
// window.
RenderPoint MouseToRender(ShellRun& run, int x, int y) {
    int points_w = run.window_width, points_h = run.window_height;
    SDL_GetWindowSize(run.window.window, &points_w, &points_h);
    PixelRect rect;
    run.gles->GetPresentRect(rect.x, rect.y, rect.width, rect.height);
    return MapMouseToRender(static_cast<float>(x), static_cast<float>(y), points_w, points_h, run.gles->window_width,
                            run.gles->window_height, rect, run.gles->render_width, run.gles->render_height);
}

// Passes env, activity and 0 as integers and the point as two floats; a touch end adds a fourth
// integer, 1.
void Touch(ShellRun& run, uint64_t native, bool end, float x, float y) {
    if (end) {
        run.cpu->CallGuestWithF32(native, {run.env, run.activity, 0, 1}, {x, y});
    } else {
        run.cpu->CallGuestWithF32(native, {run.env, run.activity, 0}, {x, y});
    }
}

// A mode change by key or automation: remembers the windowed size for a later return to it.
void SwitchMode(ShellRun& run, WindowMode target) {
    // Only a windowed size is written to request_width and request_height, so a fullscreen or
    // borderless size never overwrites it.
    if (run.window.mode == WindowMode::Windowed) {
        SDL_GetWindowSize(run.window.window, &run.window.request_width, &run.window.request_height);
    }
    ApplyWindowMode(run.window, target);
}

// Resizes only when the drawable pixel size really changed, so repeated events for one size cost
// nothing; a failed read changes nothing.
void ResizeToDrawableIfChanged(ShellRun& run, const char* reason) {
    int32_t w = 0, h = 0;
    if (!ReadDrawableSize(run.window.window, w, h)) return;
    if (w != run.window_width || h != run.window_height) ApplyWindowResize(run, w, h, reason);
}

void HandleKeyDown(ShellRun& run, const SDL_Event& e) {
    const SDL_Keycode key = e.key.keysym.sym;
    // Repeats go straight to the input layer, so holding F11 or F10 switches the mode only once.
    if (e.key.repeat != 0) {
        run.input->ProcessEvent(e);
        return;
    }
    const bool alt_return = key == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT) != 0;
    if (key == SDLK_F11 || alt_return) {
        // F11 and Alt+Enter toggle between windowed and fullscreen; from borderless they go to
        // windowed.
        SwitchMode(run, run.window.mode == WindowMode::Windowed ? WindowMode::Fullscreen : WindowMode::Windowed);
        // The drawable size is read right after the switch, so the render size follows within the
        // same pass.
        ResizeToDrawableIfChanged(run, "Mode toggled");
    } else if (key == SDLK_F10) {
        // F10 cycles windowed, then borderless, then fullscreen, then back to windowed.
        const WindowMode next = run.window.mode == WindowMode::Windowed     ? WindowMode::Borderless
                                : run.window.mode == WindowMode::Borderless ? WindowMode::Fullscreen
                                                                            : WindowMode::Windowed;
        SwitchMode(run, next);
        ResizeToDrawableIfChanged(run, "Mode cycled");
    } else {
        run.input->ProcessEvent(e);
    }
}

void HandleWindowEvent(ShellRun& run, LoopState& s, const SDL_Event& e) {
    switch (e.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The boot view's promotion applies whatever size the window has by then.
            if (!run.boot_view_pending) ResizeToDrawableIfChanged(run, "Window resized");
            break;
        // Losing focus releases every held input and ends a mouse drag (without a touch end), so
        // later motion is not sent as a touch move.
        case SDL_WINDOWEVENT_FOCUS_LOST:
            run.input->ResetAllInputs();
            s.touching = false;
            break;
        default:
            run.input->ProcessEvent(e);
    }
}

void PollEvents(ShellRun& run, LoopState& s) {
    const GameNatives& n = run.natives;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                s.running = false;
                break;
            case SDL_WINDOWEVENT:
                HandleWindowEvent(run, s, e);
                break;
            case SDL_MOUSEBUTTONDOWN:
                // Only the left button becomes a touch, and only when the game provides a
                // touch-begin native; any other press goes to the input layer.
                if (e.button.button == SDL_BUTTON_LEFT && n.on_touch_begin) {
                    const RenderPoint p = MouseToRender(run, e.button.x, e.button.y);
                    Touch(run, n.on_touch_begin, false, p.x, p.y);
                    s.touching = true;
                } else {
                    run.input->ProcessEvent(e);
                }
                break;
            case SDL_MOUSEMOTION:
                if (s.touching && n.on_touch_move) {
                    const RenderPoint p = MouseToRender(run, e.motion.x, e.motion.y);
                    Touch(run, n.on_touch_move, false, p.x, p.y);
                } else {
                    run.input->ProcessEvent(e);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                // Requires touching, so a release with no touch begin of its own goes to the input
                // layer instead.
                if (e.button.button == SDL_BUTTON_LEFT && s.touching && n.on_touch_end) {
                    const RenderPoint p = MouseToRender(run, e.button.x, e.button.y);
                    Touch(run, n.on_touch_end, true, p.x, p.y);
                    s.touching = false;
                } else {
                    run.input->ProcessEvent(e);
                }
                break;
            case SDL_KEYDOWN:
                // When RouteTextEvent takes the event, neither the mode keys nor the input layer
                // see it.
                if (!RouteTextEvent(*run.classes, e)) HandleKeyDown(run, e);
                break;
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
                if (!RouteTextEvent(*run.classes, e)) run.input->ProcessEvent(e);
                break;
            default:
                run.input->ProcessEvent(e);
        }
    }
}

void RunTimedTaps(ShellRun& run) {
    const GameNatives& n = run.natives;
    for (TimedTap& tap : run.cl->timed_taps) {
        // Fractions are scaled by the current render size on every pass: 0.5, 0.5 at 1920x1080
        // lands at (960, 540).
        const float x = tap.x * static_cast<float>(run.gles->render_width);
        const float y = tap.y * static_cast<float>(run.gles->render_height);
        // A tap moves from 0 to 1 to 2, at most one step per pass: a tap at 2.0 s is released on
        // the first pass at or after 2.08 s. Without the native, it waits in its state.
        if (tap.state == 1 && run.t >= tap.seconds + kTapReleaseDelay && n.on_touch_end) {
            Touch(run, n.on_touch_end, true, x, y);
            tap.state = 2;
        } else if (tap.state == 0 && run.t >= tap.seconds && n.on_touch_begin) {
            std::printf("[TVN] Auto-tap DOWN at %.1fs (%.0f, %.0f)\n", run.t, x, y);
            Touch(run, n.on_touch_begin, false, x, y);
            tap.state = 1;
        }
    }
}

void RunTimedKeys(ShellRun& run) {
    for (TimedKey& key : run.cl->timed_keys) {
        // One step per pass, so a key with zero duration is pressed on one pass and released on
        // the next, and the game sees it down for at least one frame.
        if (key.state == 0 && run.t >= key.press_seconds) {
            run.input->SetKeyState(key.key, true);
            key.state = 1;
        } else if (key.state == 1 && run.t >= key.release_seconds) {
            run.input->SetKeyState(key.key, false);
            key.state = 2;
        }
    }
}

void RunTimedModeAndResize(ShellRun& run, LoopState& s) {
    const CommandLine& cl = *run.cl;
    // Fires once, and only for a time above 0.
    if (!s.mode_switch_done && cl.switch_mode_seconds > 0 && run.t >= cl.switch_mode_seconds) {
        SwitchMode(run, cl.switch_mode_target);
        int32_t w = 0, h = 0;
        if (ReadDrawableSize(run.window.window, w, h)) ApplyWindowResize(run, w, h, "Automated mode switch");
        s.mode_switch_done = true;
    }
    // The frame trigger matches one exact frame, so it fires once by itself. Both triggers set
    // resize_done, so a frame trigger also disarms the time trigger.
    const bool by_frame = cl.resize_frame >= 1 && run.frame == cl.resize_frame;
    const bool by_time = !s.resize_done && cl.resize_seconds > 0 && run.t >= cl.resize_seconds;
    if (!by_frame && !by_time) return;
    s.resize_done = true;
    // A width or height under 1 disarms the resize without touching the window.
    if (cl.resize_width < 1 || cl.resize_height < 1) return;
    SDL_SetWindowSize(run.window.window, cl.resize_width, cl.resize_height);
    int w = 0, h = 0;
    // The pixel size can differ from the requested size on scaled displays; a read of 0 falls back
    // to the requested value.
    SDL_GetWindowSizeInPixels(run.window.window, &w, &h);
    ApplyWindowResize(run, w > 0 ? w : cl.resize_width, h > 0 ? h : cl.resize_height, "Automated resize");
}

// The promotion applies the window's size of now, so a resize dropped meanwhile is not lost.
void PromoteBootView(ShellRun& run) {
    // Cleared first, so window events from now on resize directly.
    run.boot_view_pending = false;
    int32_t w = 0, h = 0;
    if (ReadDrawableSize(run.window.window, w, h) && (w != run.window_width || h != run.window_height)) {
        ApplyWindowResize(run, w, h, "Window resized");
    }
    std::printf("[TVN] Post-boot promote -> render=%dx%d\n", run.gles->render_width, run.gles->render_height);
    // The restore is armed only for recognised builds, and before the game is told the new view
    // size.
    if (IsRecognised(run.build)) ArmGuiRestore(SupportedBuildConfig(), run.bias, run.restore);
    run.cpu->CallGuest(run.natives.on_view_changed, {run.env, run.activity, Arg(run.gles->render_width),
                                                     Arg(run.gles->render_height), 2, 0});
}

void RunDueDumps(ShellRun& run) {
    for (const FrameDump& d : run.cl->frame_dumps) {
        // Compared with the count after ++frame, so "--dump-frame 1" writes the image of the first
        // render call, before it is presented; an empty path is skipped.
        if (d.frame == run.frame && !d.path.empty()) DumpFramePng(run, d.path);
    }
    for (TimedDump& d : run.cl->timed_dumps) {
        // Fires once, on the first pass at or after its time, however far that pass overshoots.
        if (!d.done && run.t >= d.seconds) {
            d.done = true;
            DumpFramePng(run, d.path);
        }
    }
}

// Returns the frame time after pacing, or the measured time when the plan does not pace. A coarse
// sleep of sleep_ms covers most of the wait, then sched_yield spins until target_ms after
// pass_start.
double PaceToCap(int32_t fps_cap, int64_t pass_start, double frame_ms) {
    const FpsCapPlan plan = PlanFpsCap(fps_cap, frame_ms);
    if (!plan.pace) return frame_ms;
    if (plan.sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan.sleep_ms));
    while ((MonotonicNanoseconds() - pass_start) / 1e6 < plan.target_ms) sched_yield();
    return (MonotonicNanoseconds() - pass_start) / 1e6;
}

void UpdateTitle(ShellRun& run, LoopState& s, int64_t now) {
    ++s.title_frames;
    const double elapsed = (now - s.title_time_ns) / 1e9;
    if (elapsed < 1.0) return;
    const double fps = s.title_frames / elapsed;
    char title[192];
    std::snprintf(title, sizeof title, "Torvane PC [%s] | %dx%d | %.1f FPS | Pads:%zu | F10:Mode F11:FS",
                  WindowModeToString(run.window.mode), run.gles->render_width, run.gles->render_height, fps,
                  run.input->pads.size());
    SDL_SetWindowTitle(run.window.window, title);
    if (run.config->verbose_logs) {
        std::printf("[TVN] t=%.1fs frame=%d fps=%.1f drawCalls=%llu\n", run.t, run.frame, fps,
                    static_cast<unsigned long long>(run.gles->draw_calls));
    }
    s.title_frames = 0;
    s.title_time_ns = now;
}

// Prints the benchmark line (only with samples), the frame split and the audio counters, then
// tears down input, audio, GL, the window and SDL.
[[noreturn]] void Shutdown(ShellRun& run, const LoopState& s) {
    if (!s.samples.empty()) std::fputs(FormatBenchmarkLine(s.samples).c_str(), stdout);
    s.split.Print();
    std::printf("[TVN] Audio summary: OpenSL framesPlayed=%llu enqueues=%llu (%dHz %dch)\n",
                static_cast<unsigned long long>(run.audio->frames_played.load()),
                static_cast<unsigned long long>(run.audio->enqueues.load()), run.audio->sample_rate,
                run.audio->channels);
    run.input->Shutdown();
    run.audio->Shutdown();
    run.gles->Shutdown();
    SDL_DestroyWindow(run.window.window);
    SDL_Quit();
    // Every stream, the guest's files among them: _Exit flushes nothing.
    std::fflush(nullptr);
    // _Exit runs no static destructors or atexit handlers, so nothing runs after this teardown.
    std::_Exit(0);
}

}  // namespace

// Monotonic nanoseconds, unaffected by wall-clock changes; every timing in the loop uses this
// clock.
int64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void RunFrameLoop(ShellRun& run, int64_t loop_start_ns) {
    LoopState s;
    s.title_time_ns = loop_start_ns;
    const CommandLine& cl = *run.cl;
    const SupportedBuild& build = SupportedBuildConfig();
    const bool recognised = IsRecognised(run.build);
    int64_t previous_start = loop_start_ns;
    // A quit requested during start-up ends the run before the first frame, still printing the
    // summaries.
    if (run.classes->quit_requested) Shutdown(run, s);
    for (;;) {
        const int64_t pass_start = MonotonicNanoseconds();
        // run.t is seconds since the loop began and drives scripted events, dumps and the time
        // limit; dt counts from the previous pass start, or from loop_start_ns on the first pass.
        run.t = (pass_start - loop_start_ns) / 1e9;
        const float dt = static_cast<float>((pass_start - previous_start) / 1e9);

        PollEvents(run, s);
        RunTimedTaps(run);
        RunTimedKeys(run);
        RunTimedModeAndResize(run, s);
        if (recognised) TouchPerFrameByte(build, run.bias);
        if (run.frame == kBootPromotionFrame && run.boot_view_pending) PromoteBootView(run);
        run.input->UpdateFrame(dt);
        if (run.frame >= kInputDispatchFrame) run.input->DispatchToGuest(*run.cpu, *run.loader, *run.jvm, run.activity);
        run.classes->PumpGlCallbacks();
        // Profiling is re-armed on every pass, so the counts cover only this pass's render.
        if (cl.profile_slow) {
            run.cpu->profile_enabled = 1;
            run.cpu->ResetSvcProfile();
        }
        // Reset before the render, so the dumps and the title report this frame's draw calls only.
        run.gles->draw_calls = 0;
        const int64_t render_start = MonotonicNanoseconds();
        run.cpu->CallGuest(run.natives.on_view_render, {run.env, run.activity, 2, 0});
        const int64_t render_end = MonotonicNanoseconds();
        if (recognised && run.restore.pending) {
            StepGuiRestore(build, run.bias, *run.cpu, run.restore, run.gles->render_width, run.gles->render_height);
        }
        // frame becomes 1 after the first render call; dumps, the split, the profile and the frame
        // limit all use this count.
        ++run.frame;
        RunDueDumps(run);
        const int64_t present_start = MonotonicNanoseconds();
        run.gles->SwapBuffers();
        const int64_t present_end = MonotonicNanoseconds();
        // Counts from run.startup_ns, so the first-frame time includes loading, not just the loop.
        if (run.frame == 1) s.split.first_frame_ms = (present_end - run.startup_ns) / 1e6;

        // Measured before pacing, so the split and the slow-frame profile see work time, while
        // benchmark samples get the paced time.
        double frame_ms = (present_end - pass_start) / 1e6;
        s.split.Add(run.frame, (render_end - render_start) / 1e6, (present_end - present_start) / 1e6, frame_ms);
        if (cl.profile_slow && frame_ms >= kSlowFrameMs && run.frame >= kProfileFromFrame) {
            run.cpu->DumpTopSvcs(run.frame, frame_ms, 8);
        }
        frame_ms = PaceToCap(run.config->fps_cap, pass_start, frame_ms);
        if (IsBenchmarkSample(run.frame, frame_ms)) s.samples.push_back(frame_ms);
        UpdateTitle(run, s, MonotonicNanoseconds());

        // Stops after exactly max_frames render calls, or on the first pass at or after
        // max_seconds; a value of 0 or -1 sets no limit here.
        if ((cl.max_frames >= 1 && run.frame >= cl.max_frames) || (cl.max_seconds > 0 && run.t >= cl.max_seconds)) {
            std::printf("[TVN] Reached stop limit (frame=%d, t=%.1fs), exiting cleanly.\n", run.frame, run.t);
            break;
        }
        if (!s.running || run.classes->quit_requested) break;
        // Kept for the next pass's dt.
        previous_start = pass_start;
    }
    // Every way out of the loop passes through Shutdown, which never returns.
    Shutdown(run, s);
}
