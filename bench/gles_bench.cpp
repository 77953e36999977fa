// The graphics bridge's benchmark: decode throughput of every compressed family on a 1024x1024
// image, with the independent decoders measured in the same run (libETC1 for ETC1, libsquish
// for DXT), the present of a 1920x1080 frame with and without the scale framebuffer (the
// presentation blit), the cost of one forwarded GL call (guest code calling glGetError
// through its entry point against host code calling it directly), and guest draws of client
// arrays that the bridge stages in a vertex array object against the same draws read by the
// host on vertex array 0, in interleaved rounds (single small draws, a frame of 256 quads, a
// frame of a 5 MiB draw and a small one). The present is timed headless and, when an X server is reachable (e.g. under
// xvfb-run -s "-screen 0 1920x1080x24"), on a real window.
#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <android/ETC1/etc1.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "bench_target.h"
#include "gles/gles_bridge.h"
#include "gles/texture_decode.h"
#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"

namespace {

using tvn::bench::Target;
using tvn::bench::TargetRow;
using Clock = std::chrono::steady_clock;
constexpr int kSide = 1024;
constexpr double kMegapixels = kSide * kSide / 1e6;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Megapixels per second of a decode run repeated for about half a second.
double Throughput(const std::function<void()>& decode) {
    decode();  // warm-up: allocation and caches
    int runs = 0;
    const auto start = Clock::now();
    do {
        decode();
        ++runs;
    } while (Seconds(Clock::now() - start) < 0.5);
    return runs * kMegapixels / Seconds(Clock::now() - start);
}

struct Family {
    const char* name;
    unsigned format;
    int bits_per_pixel;
    int squish_flags;  // 0: no libsquish counterpart
};

void BenchDecoders() {
    using namespace texture_format;
    const Family families[] = {
        {"DXT1", kDxt1Rgba, 4, squish::kDxt1},  {"DXT3", kDxt3, 8, squish::kDxt3},
        {"DXT5", kDxt5, 8, squish::kDxt5},      {"ATC RGB", kAtcRgb, 4, 0},
        {"ATC explicit alpha", kAtcExplicitAlpha, 8, 0},
        {"ATC interpolated alpha", kAtcInterpolatedAlpha, 8, 0},
        {"ETC1", kEtc1, 4, 0},                  {"PVRTC 4bpp", kPvrtcRgba4, 4, 0},
        {"PVRTC 2bpp", kPvrtcRgba2, 2, 0},
    };
    std::mt19937 random(42);
    std::printf("Decoding a %dx%d image (megapixels per second; the oracle in the same run):\n", kSide, kSide);
    for (const Family& family : families) {
        std::vector<uint8_t> data(static_cast<size_t>(kSide) * kSide * family.bits_per_pixel / 8);
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> rgba;
        const double ours = Throughput([&] {
            if (!DecodeCompressedToRgba(family.format, kSide, kSide, data.data(), static_cast<int>(data.size()), kSide,
                                        rgba)) {
                std::fprintf(stderr, "decode of %s failed\n", family.name);
                std::exit(1);
            }
        });
        std::printf("  %-24s %8.1f MP/s", family.name, ours);
        std::vector<uint8_t> theirs(static_cast<size_t>(kSide) * kSide * 4);
        if (family.squish_flags != 0) {
            const double squish_rate =
                Throughput([&] { squish::DecompressImage(theirs.data(), kSide, kSide, data.data(), family.squish_flags); });
            std::printf("   libsquish %8.1f MP/s   (%.2fx)", squish_rate, ours / squish_rate);
        } else if (family.format == kEtc1) {
            const double etc1_rate =
                Throughput([&] { etc1_decode_image(data.data(), theirs.data(), kSide, kSide, 3, kSide * 3); });
            std::printf("   libETC1   %8.1f MP/s   (%.2fx)", etc1_rate, ours / etc1_rate);
        }
        std::printf("\n");
    }
}

// The present of a frame, on average over 60 frames each drawn first (a clear) and finished:
// the host time of the SwapBuffers call (the blit's state handling and calls, the swap) and
// the time until the renderer has done its work too (glFinish), so that the software
// renderer's blit is counted.
struct PresentTimes {
    double call_us;
    double finished_ms;
};

PresentTimes TimePresents(GlesBridge& bridge) {
    constexpr int kFrames = 60;
    for (int i = 0; i < 5; ++i) bridge.SwapBuffers();
    glFinish();
    double call = 0, finished = 0;
    for (int i = 0; i < kFrames; ++i) {
        glClearColor(static_cast<float>(i % 2), 0.5f, 0.25f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        const auto start = Clock::now();
        bridge.SwapBuffers();
        call += Seconds(Clock::now() - start);
        glFinish();
        finished += Seconds(Clock::now() - start);
    }
    return {call * 1e6 / kFrames, finished * 1e3 / kFrames};
}

// Presents of a window of 1920x1080 pixels on the target, with the scale framebuffer (a
// reference height of 1080: the blit and the swap) and without (the render size following the
// window: the swap alone).
void BenchPresentsOn(CpuRuntime& cpu, const NativeSurfaceTarget& target, const char* surface) {
    PcConfig config;
    config.vsync = false;
    for (int reference_height : {1080, 0}) {
        GlesBridge bridge(cpu);
        if (!bridge.Init(target, 1920, 1080, config, reference_height)) return;
        const PresentTimes times = TimePresents(bridge);
        std::printf("  %s, render %dx%d, scale framebuffer %s:\n", surface, bridge.render_width, bridge.render_height,
                    bridge.scale_fbo != 0 ? "on" : "off");
        TargetRow("the SwapBuffers call", times.call_us, "us");
        TargetRow("until the frame is finished", times.finished_ms, "ms");
    }
}

void BenchPresents() {
    CpuRuntime cpu;
    std::printf("The present of a frame (averages of 60 frames):\n");
    NativeSurfaceTarget headless;
    headless.headless = true;
    BenchPresentsOn(cpu, headless, "headless pbuffer 1920x1080");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (getenv("DISPLAY") == nullptr || SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::printf("  X11 window: skipped (no X server)\n");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1920, 1080, SDL_WINDOW_SHOWN);
    NativeSurfaceTarget target;
    if (window != nullptr && DescribeSdlWindow(window, target)) BenchPresentsOn(cpu, target, "X11 window 1920x1080");
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
}

// Seconds of the fastest of five runs.
double BestSeconds(const std::function<void()>& run) {
    run();  // warm-up: translation, shaders, caches
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

// Nanoseconds per call of the fastest of five runs of a million calls.
double NsPerCall(const std::function<void(uint64_t)>& run) {
    constexpr uint64_t kCalls = 1000000;
    return BestSeconds([&] { run(kCalls); }) * 1e9 / kCalls;
}

// The gl_scene fixture bound to the given loader's host symbols: the address of one of its
// functions, 0 when it did not load.
uint64_t LoadGlScene(ElfLoader& loader, const char* function) {
    if (loader.LoadModule(std::string(TVN_GUEST_DIR) + "/libgl_scene.so") == nullptr) return 0;
    loader.ApplyRelocations();
    loader.RunInitArrays();
    return loader.FindExport(function);
}

// A headless bridge of 64x64 pixels with its entry points given to the loader, then the
// gl_scene fixture: the address of one of its functions, 0 when a step failed.
uint64_t BootGlScene(GlesBridge& bridge, ElfLoader& loader, const char* function) {
    NativeSurfaceTarget headless;
    headless.headless = true;
    if (!bridge.Init(headless, 64, 64, PcConfig{}, 0)) return 0;
    bridge.RegisterSymbols(loader);
    return LoadGlScene(loader, function);
}

// One guest call of glGetError through its entry point against the host calling it directly;
// for scale, the same guest loop bound to a host function that only answers 0 (the SVC stub's
// own cost, which every host function pays).
void BenchForwardedCall() {
    CpuRuntime cpu;
    ElfLoader loader(cpu);
    GlesBridge bridge(cpu);
    const uint64_t forwarded_loop = BootGlScene(bridge, loader, "call_get_error");
    CpuRuntime bare_cpu;
    ElfLoader bare_loader(bare_cpu);
    bare_loader.RegisterHostFunction("glGetError", [](CpuContext& ctx) { ctx.SetW(0, 0); });
    const uint64_t bare_loop = LoadGlScene(bare_loader, "call_get_error");
    if (forwarded_loop == 0 || bare_loop == 0) return;

    GLenum (*volatile host_get_error)() = glGetError;
    uint64_t sink = 0;
    const double native = NsPerCall([&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) sink += host_get_error();
    });
    const double guest = NsPerCall([&](uint64_t n) { sink += cpu.CallGuest(forwarded_loop, {n}); });
    const double bare = NsPerCall([&](uint64_t n) { sink += bare_cpu.CallGuest(bare_loop, {n}); });
    std::printf("A forwarded glGetError, per call (fastest of five runs of a million calls)%s:\n",
                sink != 0 ? " [errors seen]" : "");
    TargetRow("the host calling it directly", native, "ns");
    TargetRow("guest code through its entry point", guest, "ns");
    TargetRow("forwarding overhead", guest - native, "ns", Target::AtMost(15));
    TargetRow("an empty host function, same guest loop", bare, "ns");
}

// One vertex of the fixture's interleaved client array: position, then colour.
struct Vertex {
    float x, y, r, g, b, a;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One case: the draws of a frame (first vertex and count of each), the frames of one run,
// whether its figures are per frame (else per draw), and the target of the staged path against
// the host's (none: a figure to report).
struct DrawCase {
    const char* label;
    std::vector<GLint> draws;
    int frames;
    bool per_frame;
    Target target;
};

// Draws of a vertex list repeated count times.
std::vector<GLint> Repeated(GLint first, GLint vertices, int count, GLint step = 0) {
    std::vector<GLint> draws;
    for (int i = 0; i < count; ++i) draws.insert(draws.end(), {first + step * i, vertices});
    return draws;
}

// Guest draws of client arrays in a vertex array object, which the bridge copies into a buffer
// of its own (the host refuses client arrays there), beside the same draws on vertex array 0,
// where the host reads the client arrays itself. Each frame of draws is finished. The two paths
// run in turn, round after round (which goes first alternates), so that both see the machine
// alike; the figures are medians over the rounds, the ratio the median of each round's.
void BenchClientArrays() {
    CpuRuntime cpu;
    ElfLoader loader(cpu);
    GlesBridge bridge(cpu);
    const uint64_t draw_frames = BootGlScene(bridge, loader, "draw_frames");
    if (draw_frames == 0) return;
    constexpr GLint kFar = 60000;
    constexpr GLint kQuads = kFar + 1024;        // vertices 0 to here: quads over the viewport
    constexpr GLint kLarge = (5 << 20) / 24;     // 5 MiB of vertices, past them: all in one point
    std::vector<Vertex> array(kQuads + kLarge);
    static constexpr float kCorners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (size_t v = 0; v < array.size(); ++v) {
        const bool quad = v < static_cast<size_t>(kQuads);
        array[v] = {quad ? kCorners[v % 4][0] : 2.0f, quad ? kCorners[v % 4][1] : 2.0f, 0.2f, 0.6f, 1.0f, 1.0f};
    }
    const DrawCase cases[] = {
        {"a draw of 4 vertices at vertex 0", Repeated(0, 4, 500), 4, false, Target::AtMost(1.5, "x")},
        {"a draw of 4 vertices at vertex 60,000", Repeated(kFar, 4, 500), 4, false, Target::AtMost(1.5, "x")},
        {"a frame of 256 quads (draws of 4 vertices)", Repeated(0, 4, 256, 4), 8, true, Target::AtMost(1.3, "x")},
        {"a frame of a 5 MiB draw, then a draw of 4 vertices", {kQuads, kLarge, 0, 4}, 8, true, Target{}},
    };
    constexpr int kRounds = 15;
    std::printf("Client arrays, guest draws through the entry points (medians of %d interleaved rounds):\n", kRounds);
    for (const DrawCase& c : cases) {
        auto run = [&](bool in_vao) {
            const auto start = Clock::now();
            cpu.CallGuest(draw_frames, {reinterpret_cast<uint64_t>(array.data()),
                                        reinterpret_cast<uint64_t>(c.draws.data()), c.draws.size() / 2,
                                        static_cast<uint64_t>(c.frames), in_vao ? 1u : 0u});
            const double per = c.frames * (c.per_frame ? 1.0 : c.draws.size() / 2.0);
            return Seconds(Clock::now() - start) / per * (c.per_frame ? 1e3 : 1e6);
        };
        run(false);  // warm-up: translation, shaders, the staging store
        run(true);
        std::vector<double> host, staged, ratio;
        for (int round = 0; round < kRounds; ++round) {
            const bool staged_first = round % 2 != 0;
            const double first = run(staged_first);
            const double second = run(!staged_first);
            host.push_back(staged_first ? second : first);
            staged.push_back(staged_first ? first : second);
            ratio.push_back(staged.back() / host.back());
        }
        const char* unit = c.per_frame ? "ms" : "us";
        std::printf("  %s\n", c.label);
        TargetRow("vertex array 0, the host's client arrays", Median(host), unit);
        TargetRow("vertex array object, staged by the bridge", Median(staged), unit);
        TargetRow("staged against the host's", Median(ratio), "x", c.target);
    }
}

}  // namespace

// With names given (calls, client-arrays, decoders, presents), only those parts run, so that
// one part of two builds can be run in turn.
int main(int argc, char** argv) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    const std::pair<const char*, void (*)()> parts[] = {
        {"calls", BenchForwardedCall},
        {"client-arrays", BenchClientArrays},
        {"decoders", BenchDecoders},
        {"presents", BenchPresents},
    };
    for (const auto& [name, run] : parts) {
        if (argc < 2 || std::find_if(argv + 1, argv + argc, [&](const char* a) { return std::strcmp(a, name) == 0; }) !=
                            argv + argc) {
            run();
        }
    }
    return 0;
}
