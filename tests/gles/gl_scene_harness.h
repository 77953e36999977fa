#pragma once
// The graphics bridge with the guest's entry points bound: a headless bridge on the CPU runtime
// of a guest harness, the gl_scene fixture loaded through the real loader, and checks of the
// frame it draws by region (a PNG of the frame is kept when a region is wrong).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gles_harness.h"
#include "guest_harness.h"

namespace tvn_test {

struct Rgba {
    int r, g, b, a;
};

// Rows from the top, as the frame is read back.
struct Frame {
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// A rectangle in GL window coordinates (from the bottom left), as the fixture takes it.
struct GlRect {
    int x, y, width, height;
    const int* data() const { return &x; }
};

// Memory of the game's mapped for a test: untouched pages take no room, so a 288 MB array
// costs only the vertices written; guard bytes after it are inaccessible.
class GuestMapping {
public:
    GuestMapping(size_t bytes, size_t guard) : bytes_(bytes), total_(bytes + guard) {
        base_ = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base_ == MAP_FAILED) base_ = nullptr;
        if (base_ != nullptr && guard > 0) mprotect(static_cast<char*>(base_) + bytes, guard, PROT_NONE);
    }
    ~GuestMapping() {
        if (base_ != nullptr) munmap(base_, total_);
    }
    GuestMapping(const GuestMapping&) = delete;
    GuestMapping& operator=(const GuestMapping&) = delete;
    bool ok() const { return base_ != nullptr; }
    template <typename T>
    T* End(size_t count) const {
        return reinterpret_cast<T*>(static_cast<char*>(base_) + bytes_) - count;
    }
    template <typename T>
    T* At(size_t index) const {
        return static_cast<T*>(base_) + index;
    }

private:
    size_t bytes_, total_;
    void* base_ = nullptr;
};

// One vertex of the fixture's interleaved client array: position, then colour (24 bytes).
struct Vertex {
    float x, y, r, g, b, a;
};

// A quad over the whole viewport as vertices first to first + 3 of the array.
inline void WriteQuad(Vertex* array, uint32_t first, Rgba colour) {
    static constexpr float kCorners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int v = 0; v < 4; ++v) {
        array[first + v] = {kCorners[v][0], kCorners[v][1], colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f,
                            colour.a / 255.0f};
    }
}

class GlSceneHarness {
public:
    GlSceneHarness() { PrepareGlEnvironment(); }

    // A headless bridge for a window of width x height (a reference height of 1 or more gives
    // the scale framebuffer), the entry points registered, then the fixture loaded and bound.
    void Boot(int width, int height, int reference_height = 0, const PcConfig& config = PcConfig{}) {
        NativeSurfaceTarget target;
        target.headless = true;
        ASSERT_TRUE(bridge.Init(target, width, height, config, reference_height));
        KeepGlDriverLoaded();
        bridge.RegisterSymbols(guest.loader);
        ASSERT_NE(guest.Load("gl_scene"), nullptr);
        std::vector<std::string> unresolved;
        guest.loader.ApplyRelocations(&unresolved);
        ASSERT_TRUE(unresolved.empty()) << unresolved.front();
        guest.loader.RunInitArrays();
    }

    // For tests that make the same calls on both kinds of framebuffer 0: booted with the scale
    // framebuffer standing in for it (a reference height of the window's) or with the host's
    // own, checked to be so.
    void BootFramebufferZero(int width, int height, bool scaled) {
        Boot(width, height, scaled ? height : 0);
        ASSERT_EQ(bridge.scale_fbo != 0, scaled);
    }
    static const char* FramebufferZeroLabel(bool scaled) { return scaled ? "scale framebuffer" : "host framebuffer 0"; }

    template <typename... Args>
    uint64_t Call(const std::string& name, Args... args) {
        return guest.cpu.CallGuest(guest.Sym(name), {AsWord(args)...});
    }

    // The entry point's load-time address called with exactly these registers; X0 afterwards.
    uint64_t Raw(const std::string& entry_point, std::array<uint64_t, 8> x, std::array<float, 4> s = {}) {
        const uint64_t fn = Call("load_time_address", entry_point.c_str());
        EXPECT_NE(fn, 0u) << entry_point;
        return Call("raw_call", fn, x.data(), s.data());
    }

    // The render-size image, or with presented the image as the window shows it.
    Frame ReadFrame(bool presented = false) {
        Frame frame;
        EXPECT_TRUE(bridge.ReadPixelsRgba(frame.rgba, frame.width, frame.height, presented));
        return frame;
    }

    GuestHarness guest;
    GlesBridge bridge{guest.cpu};

private:
    template <typename T>
    static uint64_t AsWord(T value) {
        if constexpr (std::is_null_pointer_v<T>) {
            return 0;
        } else if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<uint64_t>(value);
        } else {
            return static_cast<uint64_t>(value);
        }
    }
};

// Keeps the frame as a PNG in the temporary folder and answers its path.
std::string KeepFramePng(const Frame& frame, const std::string& label);

// Every pixel of the GL rectangle, two pixels in from its edges, within 2 of the colour.
::testing::AssertionResult RegionIs(const Frame& frame, const GlRect& rect, Rgba expected, const std::string& label);

// Every pixel of the GL rectangle within 2 of the pixel at the same place in the other one (of
// the same size).
::testing::AssertionResult RegionsMatch(const Frame& frame, const GlRect& rect, const GlRect& other,
                                        const std::string& label);

}  // namespace tvn_test
