#pragma once
// GL tests: the software renderer set up for quiet, repeatable runs, and a graphics bridge on a
// headless surface (Mesa's surfaceless platform, no display needed).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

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

// Mesa unloads its driver at eglTerminate, after which the leak checker cannot name the
// library of the driver's own leaks any more (and its suppressions cannot match them): one
// extra reference keeps every loaded driver for the rest of the test program.
inline void KeepGlDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "_dri.so") != nullptr) {
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
            }
            return 0;
        },
        nullptr);
}

// A linked program of two shader sources, attribute 0 bound to "p".
inline GLuint BuildProgram(const char* vertex_source, const char* fragment_source) {
    const GLuint program = glCreateProgram();
    for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vertex_source}, std::pair{GL_FRAGMENT_SHADER, fragment_source}}) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    return program;
}

// A bridge initialised headless for a window of the given size, its context current on the
// test thread.
class HeadlessBridge {
public:
    HeadlessBridge() { PrepareGlEnvironment(); }

    bool Init(int width, int height, const PcConfig& config = PcConfig{}, int reference_height = 0) {
        NativeSurfaceTarget target;
        target.headless = true;
        const bool ok = bridge.Init(target, width, height, config, reference_height);
        if (ok) KeepGlDriverLoaded();
        return ok;
    }

    CpuRuntime cpu;
    GlesBridge bridge{cpu};
};

}  // namespace tvn_test
