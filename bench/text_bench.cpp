// Text throughput of the game's GlyphVector: layout plus createTexture of a 40-character line at
// 32 px, of a 500-character paragraph, and of one menu frame of 50 short labels, through the
// Java class methods as the game calls them. Textures are uploaded to a surfaceless GL context
// when one exists (Mesa), else only the host-side work is timed.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_target.h"
#include "guest/cpu_dynarmic.h"
#include "java_classes/font_classes.h"
#include "jvm/fake_jvm.h"
#include "vfs/layered_vfs.h"

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Makes a GLES 2 context current on Mesa's surfaceless platform, with no surface, so createTexture
// has somewhere to upload; false at the first step that fails. An existing
// MESA_SHADER_CACHE_DISABLE is kept, since the third argument of setenv is 0.
bool MakeSurfacelessContext() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // The platform-display entry point is an extension, so it is looked up at run time; null when
    // the EGL library lacks it.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) return false;
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Asks for at most one matching config; a count below 1 means none matched.
    if (!eglChooseConfig(display, config_attribs, &config, 1, &count) || count < 1) return false;
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

struct TextBench {
    CpuRuntime cpu;
    FakeJvm jvm{cpu};
    LayeredVfs vfs;
    uint64_t font = 0;
    bool gl = false;

    std::map<std::string, JniMethodFn> methods;  // looked up once, as a resolved method identifier is

    // The key is "class.method". On the first call, operator[] inserts an empty function, which is
    // then filled from the class definition (methods.at throws for an unknown method); later calls
    // skip the lookup.
    JniVal Call(const char* class_name, uint64_t receiver, const char* method, JniArgs args) {
        JniMethodFn& fn = methods[std::string(class_name) + "." + method];
        if (!fn) fn = jvm.FindClassDef(class_name)->methods.at(method);
        return fn(jvm, receiver, args);
    }

    // Layout and a texture of `text`, `count` times; seconds taken.
    double Run(const std::string& text, int count, bool paragraph) {
        // The timed loop includes creating and releasing the GlyphVector and string objects, not
        // only layout and texture creation.
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            uint64_t vector = jvm.NewObjectInstance(kGlyphVectorClassName);
            uint64_t string = jvm.NewStringUtf(text);
            if (paragraph) {
                Call(kGlyphVectorClassName, vector, "initWithParagraph",
                     {JniVal::FromHandle(font), JniVal::FromHandle(string), JniVal::FromFloat(600),
                      JniVal::FromFloat(0), JniVal::FromInt(0), JniVal::FromInt(0)});
            } else {
                Call(kGlyphVectorClassName, vector, "init", {JniVal::FromHandle(font), JniVal::FromHandle(string)});
            }
            if (gl) {
                Call(kGlyphVectorClassName, vector, "createTexture", {});
                // The texture name is read back from the object's texId field and deleted, so that
                // thousands of runs do not pile up textures.
                GLuint texture = static_cast<GLuint>(jvm.GetInstanceField(vector, "texId").l);
                glDeleteTextures(1, &texture);  // the game frees its labels' textures too
            }
            jvm.DeleteLocalRef(string);
            jvm.DeleteLocalRef(vector);
        }
        // Waits for the driver to finish the queued uploads, so their cost falls inside the
        // measured time.
        if (gl) glFinish();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Appends whole copies of unit until the length is reached, then cuts: the 45-character sentence
// is appended 12 times (540 characters) and cut to 500.
std::string Repeat(const std::string& unit, size_t length) {
    std::string out;
    while (out.size() < length) out += unit;
    return out.substr(0, length);
}

}  // namespace

int main() {
    if (!std::filesystem::exists(kFontPath)) {
        std::printf("text bench: %s is missing (fonts-dejavu-core)\n", kFontPath);
        return 1;
    }
    TextBench bench;
    bench.gl = MakeSurfacelessContext();
    // Both classes are registered before the Font object is created and initialised, since Call
    // looks methods up in the registered definitions.
    bench.jvm.RegisterJniClass(FontClassDef(bench.vfs));
    bench.jvm.RegisterJniClass(GlyphVectorClassDef());
    bench.font = bench.jvm.NewObjectInstance(kFontClassName);
    bench.Call(kFontClassName, bench.font, "init",
               {JniVal::FromHandle(bench.jvm.NewStringUtf(kFontPath)), {}, {}, JniVal::FromFloat(32),
                JniVal::FromFloat(1)});
    std::printf("text bench: DejaVu Sans at 32 px, %s\n",
                bench.gl ? "textures uploaded to a surfaceless GL context" : "no GL context: host-side work only");

    const std::string line = Repeat("Race results: lap 3 of 5, best 1:02.45 ", 40);
    const std::string paragraph = Repeat("The quick brown fox jumps over the lazy dog. ", 500);
    // The result of the warm-up is discarded.
    bench.Run(line, 20, false);  // warm-up: faces, caches
    const int line_runs = 2000, paragraph_runs = 50, frames = 40;
    double t = bench.Run(line, line_runs, false);
    // With 2000 labels taking 0.5 s, this prints 160,000 glyphs/s and 250.0 us per label.
    std::printf("  40-character line:       %8.0f glyphs/s (%.1f us per label)\n", 40.0 * line_runs / t,
                1e6 * t / line_runs);
    t = bench.Run(paragraph, paragraph_runs, true);
    std::printf("  500-character paragraph: %8.0f glyphs/s (%.2f ms per paragraph)\n", 500.0 * paragraph_runs / t,
                1e3 * t / paragraph_runs);
    const std::string label = "SETTINGS 12";
    // Fifty labels per frame over 40 frames gives 2000 runs; the row reports milliseconds per
    // frame (1e3 * t / frames) against a target of at most 5 ms.
    t = bench.Run(label, 50 * frames, false);
    const std::string what = "menu frame (50 labels of " + std::to_string(label.size()) + " characters)";
    tvn::bench::TargetRow(what.c_str(), 1e3 * t / frames, "ms", tvn::bench::Target::AtMost(5), 40);
    return 0;
}
