#pragma once
// GL tests: the software renderer set up for quiet, repeatable runs, and a graphics bridge on a
// headless surface (Mesa's surfaceless platform, no display needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gles/gles_bridge.h"
#include "guest/cpu_dynarmic.h"

namespace tvn_test {

// Before the first EGL call of a test program: llvmpipe with two threads and no shader cache
// written to the home folder.
inline void PrepareGlEnvironment() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LP_NUM_THREADS", "2", 1);
}

// A bridge initialised headless for a window of the given size, its context current on the
// test thread.
class HeadlessBridge {
public:
    HeadlessBridge() { PrepareGlEnvironment(); }

    bool Init(int width, int height, const PcConfig& config = PcConfig{}, int reference_height = 0) {
        NativeSurfaceTarget target;
        target.headless = true;
        return bridge.Init(target, width, height, config, reference_height);
    }

    CpuRuntime cpu;
    GlesBridge bridge{cpu};
};

}  // namespace tvn_test
