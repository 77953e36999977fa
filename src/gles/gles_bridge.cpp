/*
 * Owns the EGL display, surface and context the game renders into, and works out what the game is
 * told about them. Init opens a display, picks a config and makes a surface and context current on
 * the calling thread. ReadHostContext then reads the host's strings and caps, builds the game's
 * extension list and resets the per-context trackers. Only after that is the bridge enlisted, so
 * that free functions can reach it through the current context. Resize keeps the render size and
 * the scale framebuffer in step with the window. Shutdown, also run by the destructor, undoes
 * Init.
 */
#include "gles/gles_bridge.h"

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gles/dynamic_procs.h"
#include "gles/gl_current_context.h"
#include "gles/render_size.h"
#include "gles/texture_decode.h"

namespace {

constexpr EGLint kMaxConfigs = 64;

// The initialised bridges (one in the program, several in turn in tests), for host code that
// reaches the bridge only through the current context.
std::mutex g_bridges_mutex;
// Guarded by g_bridges_mutex. It holds each bridge from Init's Enlist until Shutdown.
std::vector<GlesBridge*> g_bridges;

void Enlist(GlesBridge* bridge, bool enlisted) {
    std::lock_guard lock(g_bridges_mutex);
    // Removing first keeps each bridge in the list at most once, even when it is enlisted twice.
    g_bridges.erase(std::remove(g_bridges.begin(), g_bridges.end(), bridge), g_bridges.end());
    if (enlisted) g_bridges.push_back(bridge);
}

// The bridge whose context is current on the calling thread; null when none is.
GlesBridge* CurrentBridge() {
    const EGLContext current = eglGetCurrentContext();
    // Without a current context no bridge can match, so the lock is not taken.
    if (current == EGL_NO_CONTEXT) return nullptr;
    std::lock_guard lock(g_bridges_mutex);
    for (GlesBridge* bridge : g_bridges) {
        if (bridge->context == current) return bridge;
    }
    return nullptr;
}

// A null answer becomes empty text, so callers always get a valid C string.
const char* GlString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Matches substrings, so one part can match many names.
bool ContainsAny(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

void PrintEglFailure(const char* step) {
    std::fprintf(stderr, "[GLES] %s failed (err=0x%x)\n", step, static_cast<unsigned>(eglGetError()));
}

// Headless uses the surfaceless platform. With an X11 display the X11 platform is tried first; if
// that fails, or when neither applies, the default display is used.
EGLDisplay OpenDisplay(const NativeSurfaceTarget& target) {
    if (target.headless) {
        return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (target.x11_display != nullptr) {
        EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, target.x11_display, nullptr);
        if (dpy != EGL_NO_DISPLAY) return dpy;
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// The EGL implementation by its maker ("Mesa Project" for Mesa's).
const char* EglVendor(EGLDisplay dpy) {
    const char* vendor = eglQueryString(dpy, EGL_VENDOR);
    return vendor ? vendor : "unknown";
}

// A config for the target; on a window the one whose native visual is the window's, so that
// the surface matches it (a differing visual fails or shows the alpha channel).
bool ChooseConfig(EGLDisplay dpy, const NativeSurfaceTarget& target, int samples, EGLConfig& chosen) {
    std::vector<EGLint> attribs = {EGL_SURFACE_TYPE, target.headless ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT,
                                   EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                   EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8};
    // Sample attributes are added only for two samples or more.
    if (samples >= 2) attribs.insert(attribs.end(), {EGL_SAMPLE_BUFFERS, 1, EGL_SAMPLES, samples});
    attribs.push_back(EGL_NONE);
    EGLConfig configs[kMaxConfigs];
    EGLint count = 0;
    if (!eglChooseConfig(dpy, attribs.data(), configs, kMaxConfigs, &count) || count < 1) return false;
    // The first config is kept unless a later one's native visual matches the window's. Headless,
    // or when the window's visual cannot be read, the first config is used as is.
    chosen = configs[0];
    unsigned long visual = 0;
    if (target.headless || !QueryWindowVisualId(target, visual)) return true;
    for (EGLint i = 0; i < count; ++i) {
        EGLint id = 0;
        if (eglGetConfigAttrib(dpy, configs[i], EGL_NATIVE_VISUAL_ID, &id) && static_cast<unsigned long>(id) == visual) {
            chosen = configs[i];
            break;
        }
    }
    return true;
}

}  // namespace

// Splits on spaces, tabs, CR and LF. Runs of these, and leading or trailing ones, give no empty
// names.
std::vector<std::string> SplitExtensionList(const std::string& list) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t start = list.find_first_not_of(" \t\r\n", pos);
        if (start == std::string::npos) break;
        size_t end = list.find_first_of(" \t\r\n", start);
        if (end == std::string::npos) end = list.size();
        pos = end;
        names.push_back(list.substr(start, end - start));
    }
    return names;
}

// Drops every host compression extension except the DXT/S3TC names, and those stay only when
// gpu_format is kDxt. It then appends the names for the chosen format. For example, host
// "GL_EXT_texture_compression_s3tc GL_OES_depth24" with gpu_format 1 gives "GL_OES_depth24
// GL_OES_compressed_ETC1_RGB8_texture".
std::string BuildGuestExtensions(const std::string& host_extensions, int32_t gpu_format) {
    constexpr int32_t kDxt = 2;
    std::string list;
    for (const std::string& name : SplitExtensionList(host_extensions)) {
        if (ContainsAny(name, {"texture_compression_bptc", "texture_compression_rgtc", "texture_compression_astc",
                               "texture_compression_pvrtc", "compressed_ATC", "compressed_ETC"})) {
            continue;
        }
        if (gpu_format != kDxt && ContainsAny(name, {"texture_compression_dxt", "texture_compression_s3tc"})) continue;
        // Each appended name starts with a space. When no host name survives, this leaves a
        // leading space, which SplitExtensionList skips.
        if (!list.empty()) list += ' ';
        list += name;
    }
    switch (gpu_format) {
        case 0: list += " GL_AMD_compressed_ATC_texture GL_OES_compressed_ETC1_RGB8_texture"; break;
        case 1: list += " GL_OES_compressed_ETC1_RGB8_texture"; break;
        case kDxt:
            for (const char* name : {"GL_EXT_texture_compression_s3tc", "GL_EXT_texture_compression_dxt1",
                                     "GL_ANGLE_texture_compression_dxt3", "GL_ANGLE_texture_compression_dxt5"}) {
                // Under DXT, a name already kept from the host is not added twice.
                if (list.find(name) == std::string::npos) list += std::string(" ") + name;
            }
            list += " GL_OES_compressed_ETC1_RGB8_texture";
            break;
        case 3: list += " GL_IMG_texture_compression_pvrtc GL_OES_compressed_ETC1_RGB8_texture"; break;
        default: break;
    }
    return list;
}

// True for the single S3TC extension, or for all three of the DXT1, DXT3 and DXT5 names together.
bool HostListHasS3tc(const std::string& host_extensions) {
    auto has = [&](const char* name) { return host_extensions.find(name) != std::string::npos; };
    return has("GL_EXT_texture_compression_s3tc") ||
           (has("GL_EXT_texture_compression_dxt1") && has("GL_ANGLE_texture_compression_dxt3") &&
            has("GL_ANGLE_texture_compression_dxt5"));
}

// Name 0 is never released. Without a current bridge the call does nothing.
void ReleaseGameName(GlObjectKind kind, uint32_t name) {
    if (name == 0) return;
    if (GlesBridge* owner = CurrentBridge()) owner->ReleaseName(kind, name);
}

// With no bridge current, the host's flag is still cleared and its error dropped, so host code
// then reads only its own errors.
void SetAsideGameGlError() {
    if (GlesBridge* owner = CurrentBridge()) return owner->game_error.SetAside();
    GameGlError::DrainHost();
}

GlesBridge::GlesBridge(CpuRuntime& runtime) : runtime(runtime) {}

GlesBridge::~GlesBridge() { Shutdown(); }

bool GlesBridge::Init(const NativeSurfaceTarget& target, int width, int height, const PcConfig& settings,
                      int reference_height) {
    native_layer = target;
    config = settings;
    const float scale = ClampRenderScale(config.render_scale);
    const RenderSize size = ComputeRenderSize(width, height, scale, reference_height);
    window_width = size.window_width;
    window_height = size.window_height;
    render_width = size.render_width;
    render_height = size.render_height;
    fixed_render_height = size.fixed_render_height;

    EGLDisplay dpy = OpenDisplay(target);
    if (dpy == EGL_NO_DISPLAY) {
        PrintEglFailure("eglGetDisplay");
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dpy, &major, &minor)) {
        PrintEglFailure("eglInitialize");
        return false;
    }
    // Multisampling is used only at unit scale with no fixed render height. That is exactly the
    // case where no scale framebuffer is built below.
    const bool multisample = config.msaa_samples >= 2 && fixed_render_height == 0 && IsUnitScale(scale);
    if (!CreateSurfaceAndContext(dpy, multisample ? config.msaa_samples : 0)) return false;
    // Shutdown checks display, so it does nothing until this assignment.
    display = dpy;
    egl_major = major;
    egl_minor = minor;
    eglSwapInterval(display, config.vsync ? 1 : 0);

    // Every read here goes to the context just made current.
    ReadHostContext();
    // Enlisted only after ReadHostContext; from here on, CurrentBridge can find this bridge.
    Enlist(this, true);
    if (fixed_render_height > 0 || !IsUnitScale(scale)) RebuildScaleFbo();
    // On the game's platform both start at the size of its surface, which is the render size.
    glViewport(0, 0, render_width, render_height);
    glScissor(0, 0, render_width, render_height);
    std::printf("[GLES] %s EGL %d.%d ready: %s | %s | %s (aniso=%.0fx/%.0fx, scale=%.2f -> %dx%d)\n",
                EglVendor(display), egl_major, egl_minor, gl_vendor.c_str(), gl_renderer.c_str(), gl_version.c_str(),
                active_anisotropy, max_anisotropy, scale, render_width, render_height);
    return true;
}

// Config, surface and context made current; on failure whatever was made is released again
// and nothing is stored.
bool GlesBridge::CreateSurfaceAndContext(EGLDisplay dpy, int samples) {
    EGLConfig chosen = nullptr;
    // A multisample request that finds no config is retried once without samples. A request for 0
    // or 1 samples fails at once.
    if (!ChooseConfig(dpy, native_layer, samples, chosen) &&
        (samples < 2 || !ChooseConfig(dpy, native_layer, 0, chosen))) {
        PrintEglFailure("eglChooseConfig");
        return false;
    }
    EGLSurface surf = EGL_NO_SURFACE;
    if (native_layer.headless) {
        // Headless, the pbuffer takes the window size.
        const EGLint attribs[] = {EGL_WIDTH, window_width, EGL_HEIGHT, window_height, EGL_NONE};
        surf = eglCreatePbufferSurface(dpy, chosen, attribs);
        if (surf == EGL_NO_SURFACE) {
            PrintEglFailure("eglCreatePbufferSurface");
            return false;
        }
    } else {
        const EGLint attribs[] = {EGL_NONE};
        surf = eglCreateWindowSurface(dpy, chosen, static_cast<EGLNativeWindowType>(native_layer.x11_window), attribs);
        if (surf == EGL_NO_SURFACE) {
            PrintEglFailure("eglCreateWindowSurface");
            return false;
        }
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, chosen, EGL_NO_CONTEXT, context_attribs);
    if (ctx == EGL_NO_CONTEXT) {
        PrintEglFailure("eglCreateContext");
        eglDestroySurface(dpy, surf);
        return false;
    }
    // The result is kept so that ForgetGlContextState runs before it is checked. A failed attempt
    // therefore also clears the thread's cached answer.
    const bool current = eglMakeCurrent(dpy, surf, surf, ctx);
    ForgetGlContextState();
    if (!current) {
        PrintEglFailure("eglMakeCurrent");
        eglDestroyContext(dpy, ctx);
        eglDestroySurface(dpy, surf);
        return false;
    }
    // Handles are stored only on success, so a failure leaves the bridge's handles as they were.
    egl_config_ = chosen;
    surface = surf;
    context = ctx;
    return true;
}

void GlesBridge::ReadHostContext() {
    gl_vendor = GlString(GL_VENDOR);
    gl_renderer = GlString(GL_RENDERER);
    gl_version = GlString(GL_VERSION);
    host_extensions = GlString(GL_EXTENSIONS);
    host_has_s3tc = HostListHasS3tc(host_extensions);
    // Texture names tracked for the previous context are dropped.
    rgba_fallback_textures.clear();
    guest_extensions = BuildGuestExtensions(host_extensions, gpu_format);
    guest_extension_names = SplitExtensionList(guest_extensions);
    gl_caps = ReadGlCaps(gl_version, host_extensions);
    // Resets the trackers for the new context: the game's pending error, the client arrays' host
    // caps and the program in use.
    game_error.Reset();
    client_arrays.SetHost(gl_caps);
    program_in_use.Reset();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &max_cube_map_texture_size);

    max_anisotropy = 1.0f;
    active_anisotropy = 1.0f;
    // Without the extension both values stay 1, which TexParameteri treats as off. Otherwise the
    // active value is the configured one capped at the host's maximum, so config 16 on a host
    // maximum of 8 gives 8. Configs of 1 or less keep 1.
    if (host_extensions.find("GL_EXT_texture_filter_anisotropic") != std::string::npos) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
        if (config.anisotropy > 1) active_anisotropy = std::min(max_anisotropy, static_cast<float>(config.anisotropy));
    }

    // The bridge's own calls that the context may offer only through an extension, taken as the
    // game's are offered: the core name on ES 3, else the first name whose extension the host
    // lists (the host answers every gl name with something callable, so the name alone proves
    // nothing).
    auto offered = [&](std::initializer_list<const char*> names) {
        return FirstOfferedProc(names, host_extensions, gl_caps.major);
    };
    gen_vertex_arrays_ =
        reinterpret_cast<void (*)(GLsizei, GLuint*)>(offered({"glGenVertexArrays", "glGenVertexArraysOES"}));
    bind_vertex_array_ = reinterpret_cast<void (*)(GLuint)>(offered({"glBindVertexArray", "glBindVertexArrayOES"}));
    delete_vertex_arrays_ = reinterpret_cast<void (*)(GLsizei, const GLuint*)>(
        offered({"glDeleteVertexArrays", "glDeleteVertexArraysOES"}));
    vertex_attrib_divisor_ = reinterpret_cast<void (*)(GLuint, GLuint)>(offered({"glVertexAttribDivisor",
        "glVertexAttribDivisorANGLE", "glVertexAttribDivisorEXT", "glVertexAttribDivisorNV"}));
    draw_buffers_ = reinterpret_cast<void (*)(GLsizei, const GLenum*)>(
        offered({"glDrawBuffers", "glDrawBuffersEXT", "glDrawBuffersNV"}));
    // Framebuffer zero starts with GL_BACK as its draw buffer.
    framebuffer_zero_draw_buffer_ = GL_BACK;
}

bool GlesBridge::Resize(int width, int height) {
    // Sizes below 1 are refused and nothing changes.
    if (width < 1 || height < 1) return false;
    const bool window_changed = width != window_width || height != window_height;
    window_width = width;
    window_height = height;
    // Only the headless pbuffer is replaced, and only when the window size actually changed.
    if (window_changed && native_layer.headless && context != EGL_NO_CONTEXT) RecreateHeadlessSurface();
    const float scale = ClampRenderScale(config.render_scale);
    if (fixed_render_height >= 1) {
        // With a fixed render height, the height stays fixed and only the width follows the
        // window's shape.
        const int32_t bounded = ComputeFixedRenderWidth(window_width, window_height, fixed_render_height);
        // Small width changes are not worth a new framebuffer and a view change in the game.
        if (std::abs(bounded - render_width) <= 3 && render_height == fixed_render_height) return false;
        // Execution gets here with a width 4 or more away, for example 1280 to 1284, or with a
        // height not yet fixed. A width of 1283 would keep 1280.
        render_width = bounded;
        render_height = fixed_render_height;
        if (context != EGL_NO_CONTEXT) RebuildScaleFbo();
        return true;
    }
    const RenderSize size = ComputeRenderSize(width, height, scale, 0);
    const bool changed = size.render_width != render_width || size.render_height != render_height;
    render_width = size.render_width;
    render_height = size.render_height;
    // At unit scale no scale framebuffer is rebuilt; only whether the size changed is reported.
    if (IsUnitScale(scale)) return changed;
    // A scaled render size rebuilds the framebuffer even when the size is unchanged.
    if (context != EGL_NO_CONTEXT) RebuildScaleFbo();
    return changed;
}

// Headless the window is a pbuffer, which cannot grow: a new one of the window size replaces it.
bool GlesBridge::RecreateHeadlessSurface() {
    const EGLint attribs[] = {EGL_WIDTH, window_width, EGL_HEIGHT, window_height, EGL_NONE};
    EGLSurface surf = eglCreatePbufferSurface(display, egl_config_, attribs);
    if (surf == EGL_NO_SURFACE) {
        PrintEglFailure("eglCreatePbufferSurface");
        return false;
    }
    const bool current = eglMakeCurrent(display, surf, surf, context);
    ForgetGlContextState();
    if (!current) {
        PrintEglFailure("eglMakeCurrent");
        eglDestroySurface(display, surf);
        return false;
    }
    // The old surface is destroyed only once the new one is current, so after a failure the
    // context keeps its old surface.
    eglDestroySurface(display, surface);
    surface = surf;
    return true;
}

void GlesBridge::GetPresentRect(int& x, int& y, int& width, int& height) const {
    const PresentRect rect = ComputePresentRect(window_width, window_height, render_width, render_height);
    x = rect.x;
    y = rect.y;
    width = rect.width;
    height = rect.height;
}

void GlesBridge::SetVsync(bool on) {
    config.vsync = on;
    // Without a display, only config.vsync changes.
    if (display != EGL_NO_DISPLAY) eglSwapInterval(display, on ? 1 : 0);
}

void GlesBridge::Shutdown() {
    // display is reset at the end, so a second call, such as the destructor after an explicit
    // Shutdown, returns here.
    if (display == EGL_NO_DISPLAY) return;
    // Delisted first, so CurrentBridge on any thread no longer finds the bridge while it is torn
    // down.
    Enlist(this, false);
    // GL objects are deleted before the eglMakeCurrent below releases the context.
    DestroyScaleFbo();
    client_arrays.DropBuffer();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    ForgetGlContextState();
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglTerminate(display);
    display = EGL_NO_DISPLAY;
    // Cleared so that a later Init starts from no handles, and SetVsync sees no display.
    surface = EGL_NO_SURFACE;
    context = EGL_NO_CONTEXT;
}

bool GlesBridge::DecodeCompressedTextureToRgba(unsigned format, int width, int height, const uint8_t* data, int size,
                                               int max_side, std::vector<uint8_t>& rgba) {
    return DecodeCompressedToRgba(format, width, height, data, size, max_side, rgba);
}
