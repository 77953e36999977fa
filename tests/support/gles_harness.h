#pragma once
// GL tests: the software renderer set up for quiet, repeatable runs, and a graphics bridge on a
// headless surface (Mesa's surfaceless platform, no display needed).
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

inline GLuint BuildTexelCopyProgram() {
    const char* vs = "#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fs =
        "#version 300 es\nprecision highp float;\nuniform sampler2D t;\nout vec4 c;\n"
        "void main() { c = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }\n";
    return BuildProgram(vs, fs);
}

// Mesa's pixels of a compressed image, row 0 first: the image uploaded as it is and each texel
// fetched into an RGBA framebuffer. Needs a current ES 3 context.
inline std::vector<uint8_t> MesaDecode(unsigned format, int width, int height, const std::vector<uint8_t>& data) {
    GLuint texture = 0, target = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, static_cast<GLsizei>(data.size()), data.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "upload of format 0x" << std::hex << format;

    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);

    const GLuint program = BuildTexelCopyProgram();
    glUseProgram(program);
    glBindTexture(GL_TEXTURE_2D, texture);
    glViewport(0, 0, width, height);
    static const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glDisableVertexAttribArray(0);
    glUseProgram(0);
    glDeleteProgram(program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    glDeleteTextures(1, &target);
    return pixels;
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
