#pragma once
// The graphics bridge: one host EGL context on the game window, the render size the game is
// told, the scale framebuffer that stands in for the game's default framebuffer when the two
// sizes differ, its presentation in the window and read-back of frames.
//
// Everything here runs on the main thread, which holds the context.

#include <EGL/egl.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gles/client_arrays.h"
#include "gles/framebuffer_bindings.h"
#include "gles/game_gl_error.h"
#include "gles/gl_state.h"
#include "gles/name_list.h"
#include "gles/native_surface.h"
#include "gles/program_in_use.h"
#include "gles/render_size.h"
#include "settings/config.h"

class CpuRuntime;
class ElfLoader;

// The extension list the game sees: the host's without the compressed formats the host decodes
// or the game must not pick, then the names of the data's texture family (0 ATC, 1 ETC1,
// 2 DXT, 3 PVRTC).
std::string BuildGuestExtensions(const std::string& host_extensions, int32_t gpu_format);

// The names of a whitespace-separated extension list, in order.
std::vector<std::string> SplitExtensionList(const std::string& list);

// Whether a host extension list promises S3TC (DXT1, DXT3, DXT5) uploads.
bool HostListHasS3tc(const std::string& host_extensions);

// The kinds of object name the bridge holds in the game's namespaces.
enum class GlObjectKind { Texture, Buffer, Renderbuffer, Framebuffer, Program, VertexArray };

// The names of one kind that a game call lists. While the call runs none of the bridge's objects
// may take one of them: the host goes on to process every one.
struct ListedNames {
    GlObjectKind kind = GlObjectKind::Texture;
    NameList names;  // empty for a call of one name, which the bridge's object holds until it moves
};

// For host code that binds a name the game handed it (a game class drawing into the game's
// texture), before the bind: as for the game's own glBind* calls, a name of one of the objects
// of the bridge whose context is current moves that object to a fresh name first. Does nothing
// when no bridge's context is current on the calling thread.
void ReleaseGameName(GlObjectKind kind, uint32_t name);

// For host code that reads the host's error flag for its own calls (a game class checking its
// upload), before it does: the error pending for the game moves to the game's error owner of
// the bridge whose context is current, so that the game's next glGetError still gives it, and
// the host's flag is left clear. Without such a bridge there is no game to keep it for: it is
// dropped.
void SetAsideGameGlError();

class GlesBridge {
public:
    explicit GlesBridge(CpuRuntime& runtime);
    ~GlesBridge();
    GlesBridge(const GlesBridge&) = delete;
    GlesBridge& operator=(const GlesBridge&) = delete;

    // Opens EGL and GL on the window (or headless surface) of width x height pixels and makes
    // the context current on the calling thread. A reference height of 1 or more fixes the
    // render height (the display's height, scaled); below 1 the render size follows the
    // window. False, with a "[GLES]" line on standard error, leaves the bridge idle.
    bool Init(const NativeSurfaceTarget& native_layer, int width, int height, const PcConfig& config,
              int reference_height);
    void SetRendererOverride(const std::string& name) { renderer_override = name; }

    // A new window size; true when the render size the game was told has changed.
    bool Resize(int width, int height);
    void GetPresentRect(int& x, int& y, int& width, int& height) const;

    // Presents the frame: the scale framebuffer drawn into the window, then the buffer swap.
    void SwapBuffers();
    // The current frame as top-down RGBA rows: the render-size image, or with presented the
    // image as the window shows it. False without a context (outputs untouched).
    bool ReadPixelsRgba(std::vector<uint8_t>& rgba, int& width, int& height, bool presented);
    // A new GL texture of at least width x height from tightly packed RGBA rows; 0 on failure.
    uint32_t UploadRgbaTexture(const void* rgba, int width, int height, int texture_width, int texture_height,
                               bool flip);
    void SetVsync(bool on);
    static bool DecodeCompressedTextureToRgba(unsigned format, int width, int height, const uint8_t* data, int size,
                                              int max_side, std::vector<uint8_t>& rgba);
    // Binds the guest's 145 EGL and OpenGL ES 2.0 entry points: registered with the loader's
    // host symbols, once, after Init and before any guest library is loaded.
    void RegisterSymbols(ElfLoader& loader);
    // The guest address eglGetProcAddress answers for a name: a registered entry point, or a
    // stub of its own for an extension or OpenGL ES 3.0 procedure the host offers, or 0. Each
    // name is decided once. Thread-safe.
    uint64_t WrapDynamicProc(const char* name);
    // Releases the GL and EGL objects; later calls do nothing.
    void Shutdown();

    // OpenGL ES lets the game use a name it never generated. When the name is one of the
    // bridge's own objects, that object moves to a fresh name first (its content kept), so
    // that the game's name means an object of the game's.
    void ReleaseName(GlObjectKind kind, uint32_t name) {
        if (name != 0 && IsOwnName(kind, name)) MoveOwnObject(kind, name, {});
    }
    // The same for every name a game call lists (a deletion): the fresh names are none of them.
    void ReleaseNames(GlObjectKind kind, GLsizei n, const GLuint* names);

    // Whether the scale framebuffer, standing in for the game's framebuffer 0, is what a game
    // call on target reaches: the read framebuffer for GL_READ_FRAMEBUFFER, the draw framebuffer
    // for GL_DRAW_FRAMEBUFFER and GL_FRAMEBUFFER (on ES 2, with its one binding, GL_FRAMEBUFFER
    // alone).
    bool FramebufferZeroBound(GLenum target) const;
    // A game call on the attachments of the framebuffer that target reaches (a query or an
    // attachment). Where that is framebuffer 0, the call is made on the host's own framebuffer
    // 0, bound in the scale framebuffer's place for it: it answers and refuses as framebuffer 0
    // does, errors included, and never reaches the scale framebuffer's attachments.
    template <typename Call>
    void OnAttachmentsOf(GLenum target, Call call) {
        if (!FramebufferZeroBound(target)) return call();
        const GLenum binding = FramebufferZeroBinding(target);
        glBindFramebuffer(binding, 0);
        call();
        glBindFramebuffer(binding, scale_fbo);
    }
    // The game's glDrawBuffers while its framebuffer 0 is bound as the draw framebuffer: taken
    // and refused as framebuffer 0 takes it (one buffer, GL_BACK or GL_NONE), and what it
    // chose applied to the scale framebuffer's colour attachment, also after the scale
    // framebuffer is rebuilt or moves.
    void DrawBuffersOfFramebufferZero(GLsizei n, const GLenum* buffers);
    // The host's answer of an integer query, where the scale framebuffer shows through, as
    // framebuffer 0 gives it.
    void ReadAsFramebufferZero(GLenum pname, GLint& value) const;

    bool IsInitialised() const { return display != EGL_NO_DISPLAY; }

    CpuRuntime& runtime;
    NativeSurfaceTarget native_layer;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    PcConfig config;
    int32_t window_width = 0;
    int32_t window_height = 0;
    int32_t render_width = 0;
    int32_t render_height = 0;
    int32_t fixed_render_height = 0;  // 0: the render size follows the window
    uint32_t scale_fbo = 0;
    uint32_t scale_color_texture = 0;
    uint32_t scale_depth_stencil = 0;
    uint32_t blit_program = 0;
    uint32_t blit_quad_buffer = 0;
    uint32_t blit_vertex_array = 0;  // reads the quad; 0 on a host without vertex array objects
    std::string gl_vendor;
    std::string gl_renderer;
    std::string gl_version;
    std::string host_extensions;
    std::string guest_extensions;
    std::vector<std::string> guest_extension_names;  // guest_extensions one by one, for glGetStringi
    std::string renderer_override;  // empty: the host's renderer is reported
    int32_t gpu_format = 0;         // the data's texture family, set by the shell before Init
    bool host_has_s3tc = false;
    std::unordered_set<uint32_t> rgba_fallback_textures;  // textures whose DXT uploads are decoded
    float max_anisotropy = 1.0f;
    float active_anisotropy = 1.0f;
    uint64_t draw_calls = 0;
    uint64_t frames_presented = 0;
    std::mutex proc_mutex;                                  // guards the two maps below
    std::unordered_map<std::string, uint64_t> static_symbols;  // entry-point name -> guest address
    std::unordered_map<std::string, uint64_t> dynamic_procs;   // fetched name -> stub address, 0 = none
    // What the host context offers, and its size limits (textures above them are refused).
    GlCaps gl_caps;
    int32_t max_texture_size = 0;
    int32_t max_cube_map_texture_size = 0;
    int32_t egl_major = 0;
    int32_t egl_minor = 0;
    GameGlError game_error;
    ClientArrays client_arrays{game_error};
    ProgramInUse program_in_use{client_arrays.program_inputs};

private:
    bool CreateSurfaceAndContext(EGLDisplay dpy, int samples);
    bool RecreateHeadlessSurface();
    void ReadHostContext();
    // The game's bindings that making the scale objects changes: its draw and read framebuffers,
    // the active unit's 2D texture and its renderbuffer.
    struct GameBindings {
        FramebufferBindings framebuffers;
        GLint texture = 0;
        GLint renderbuffer = 0;
    };
    GameBindings SaveGameBindings() const;
    void RestoreGameBindings(GameBindings saved, GLuint replaced_scale_fbo);
    void RebuildScaleFbo();
    GLenum CreateScaleTargets(const ListedNames& listed);
    void ApplyFramebufferZeroDrawBuffer();
    GLenum FramebufferZeroBinding(GLenum target) const;
    void DestroyScaleFbo();
    void BuildBlitProgram();
    void BuildQuad(const ListedNames& listed);
    void DestroyQuad();
    void MoveQuad(const ListedNames& listed);
    GLuint NewName(GlObjectKind kind, const ListedNames& listed);
    void BlitScaleFboToBackbuffer();
    void DrawScaledImage(const PresentRect& rect);
    void FramebufferBlitScaledImage(const PresentRect& rect);
    void DrawQuadOnAttributeZero();
    bool IsOwnName(GlObjectKind kind, uint32_t name) const {
        switch (kind) {
            case GlObjectKind::Texture: return name == scale_color_texture;
            case GlObjectKind::Buffer: return name == blit_quad_buffer || name == client_arrays.buffer();
            case GlObjectKind::Renderbuffer: return name == scale_depth_stencil;
            case GlObjectKind::Framebuffer: return name == scale_fbo;
            case GlObjectKind::Program: return name == blit_program;
            case GlObjectKind::VertexArray: return name == blit_vertex_array;
        }
        return false;
    }
    void MoveOwnObject(GlObjectKind kind, uint32_t name, const ListedNames& listed);
    void MoveScaleFbo(const ListedNames& listed);

    EGLConfig egl_config_ = nullptr;
    // Entry points the context may offer only through extensions; null when it has none.
    void (*gen_vertex_arrays_)(GLsizei, GLuint*) = nullptr;
    void (*bind_vertex_array_)(GLuint) = nullptr;
    void (*delete_vertex_arrays_)(GLsizei, const GLuint*) = nullptr;
    void (*vertex_attrib_divisor_)(GLuint, GLuint) = nullptr;
    void (*draw_buffers_)(GLsizei, const GLenum*) = nullptr;
    // What the game chose for its framebuffer 0: GL_BACK or GL_NONE.
    GLenum framebuffer_zero_draw_buffer_ = GL_BACK;
};
