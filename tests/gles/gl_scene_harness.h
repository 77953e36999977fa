#pragma once
// The graphics bridge with the guest's entry points bound: a headless bridge on the CPU runtime
// of a guest harness, the gl_scene fixture loaded through the real loader, and checks of the
// frame it draws by region (a PNG of the frame is kept when a region is wrong).
#include <gtest/gtest.h>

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

}  // namespace tvn_test
