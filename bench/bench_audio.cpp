// The audio pump's cost: CPU time of the pump thread per second of 44.1 kHz stereo playback,
// with a guest callback that fills and enqueues each buffer, on SDL's dummy driver (which drains
// at about real time); and the latency from the game's Enqueue call until the bytes are in the
// device queue.
#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/opensl_bridge.h"
#include "bench_target.h"
#include "bionic/bionic_libc.h"
#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "vfs/layered_vfs.h"

namespace {

using Clock = std::chrono::steady_clock;
using tvn::bench::Target;
using tvn::bench::TargetRow;
constexpr double kPlaySeconds = 5.0;
constexpr double kWarmUpSeconds = 1.0;
constexpr uint32_t kBufferBytes = 4096;  // 1024 stereo frames, 23.2 ms
constexpr int kLatencySamples = 2000;

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds(std::thread& thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
    return CpuSeconds(clock);
}

// The CPU share of a thread that does nothing but sleep 4 ms at a time, as the pump does while
// the device queue is full: the floor of the designed polling on this machine.
double PollingFloorPercent(double seconds) {
    const double cpu_before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto wall_before = Clock::now();
    while (Clock::now() - wall_before < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    return 100.0 * (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu_before) / wall;
}

uint64_t Export(ElfLoader& loader, const char* name) {
    const uint64_t address = loader.FindExport(name);
    if (address == 0) {
        std::fprintf(stderr, "fixture export %s missing\n", name);
        std::exit(1);
    }
    return address;
}

}  // namespace

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL audio: %s\n", SDL_GetError());
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("tvn_bench_audio_" + std::to_string(getpid()));
    CpuRuntime cpu;
    ElfLoader loader(cpu);
    LayeredVfs vfs;
    std::string message;
    if (!vfs.Initialize(folder / "readonly", folder / "userdata", message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    BionicRuntime libc(cpu, loader, vfs);
    libc.RegisterAll();
    libc.RegisterSdkStubs();
    OpenSlBridge bridge(cpu);
    bridge.Init();
    libc.dlsym_hook = [&](const std::string& library, const std::string& symbol) {
        return bridge.ResolveSymbol(library, symbol);
    };
    if (!loader.LoadModule(std::string(TVN_GUEST_DIR) + "/libopensl_player.so")) return 1;
    loader.ApplyRelocations();
    loader.RunInitArrays();

    if (cpu.CallGuest(Export(loader, "sl_open"), {44100000, 2, 16, 1}) != 0 || bridge.audio_device == 0) {
        std::fprintf(stderr, "no audio device\n");
        return 1;
    }
    const int buffers = static_cast<int>(kPlaySeconds * 44100 * 4 / kBufferBytes) + 8;
    cpu.CallGuest(Export(loader, "sl_configure"), {0, kBufferBytes, static_cast<uint64_t>(buffers)});
    const uint64_t enqueue_next = Export(loader, "sl_enqueue_next");
    for (int i = 0; i < 3; ++i) cpu.CallGuest(enqueue_next);
    // The first second warms the recompiler up on the pump thread; the next ones are measured.
    cpu.CallGuest(Export(loader, "sl_set_play_state"), {3});
    std::printf("... playing %.0f s of audio, then timing %d enqueues\n", kPlaySeconds, 2 * kLatencySamples);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    const uint64_t frames_before = bridge.frames_played;
    const double cpu_before = ThreadCpuSeconds(bridge.pump_thread);
    const auto wall_before = Clock::now();
    const double floor_percent = PollingFloorPercent(kPlaySeconds - kWarmUpSeconds - 0.5);
    const double cpu_used = ThreadCpuSeconds(bridge.pump_thread) - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    const double played = static_cast<double>(bridge.frames_played - frames_before) / 44100.0;
    cpu.CallGuest(Export(loader, "sl_set_play_state"), {2});

    // Enqueue to device queue: the game's call through its table into SDL's queue, paused so
    // the queue only grows; cleared now and then.
    std::vector<uint8_t> pcm(kBufferBytes, 1);
    const uint64_t enqueue_raw = Export(loader, "sl_enqueue_raw");
    const uint64_t clear = Export(loader, "sl_clear");
    std::vector<double> micros;
    for (int i = 0; i < kLatencySamples; ++i) {
        if (i % 64 == 0) cpu.CallGuest(clear);
        const auto t0 = Clock::now();
        cpu.CallGuest(enqueue_raw, {reinterpret_cast<uint64_t>(pcm.data()), kBufferBytes});
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    // The work of one callback without the pump around it: the guest fills a buffer and
    // enqueues it.
    std::vector<double> fill_micros;
    for (int i = 0; i < kLatencySamples; ++i) {
        if (i % 64 == 0) cpu.CallGuest(clear);
        const auto t0 = Clock::now();
        cpu.CallGuest(enqueue_next);
        fill_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(fill_micros.begin(), fill_micros.end());
    const double buffers_per_second = 44100.0 * 4 / kBufferBytes;
    bridge.Shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::filesystem::remove_all(folder);

    const double percent = 100.0 * cpu_used / wall;
    const double fill_median = fill_micros[fill_micros.size() / 2];
    std::printf("Audio pump benchmark (44.1 kHz stereo, %u-byte buffers, guest callback fills each)\n", kBufferBytes);
    TargetRow("audio played in the window", played, "s");
    TargetRow("  wall time of the window", wall, "s");
    TargetRow("pump thread CPU per second played", 1000.0 * cpu_used / std::max(played, 1e-9), "ms");
    TargetRow("pump thread CPU share of one core", percent, "%", Target::AtMost(2));
    TargetRow("4 ms sleep loop meanwhile (polling floor)", floor_percent, "%");
    TargetRow("enqueue -> device queue, median", micros[micros.size() / 2], "us");
    TargetRow("enqueue -> device queue, p99", micros[micros.size() * 99 / 100], "us");
    TargetRow("enqueue -> device queue, max", micros.back(), "us");
    TargetRow("one callback's work (fill+enqueue), median", fill_median, "us");
    TargetRow("  per second played", fill_median * buffers_per_second / 1000, "ms");
    TargetRow("queued ahead of the device", 3.0 * kBufferBytes / 4 / 44.1, "ms");
    return 0;
}
