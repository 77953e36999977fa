// eglGetProcAddress for the guest: the names bound at load time give their own stubs, the
// extension and OpenGL ES 3.0 procedures below get a stub of their own on first request
// ("dyn:" and the name) when the host really offers them, every other name gives 0.
#include "gles/dynamic_procs.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "gles/gl_current_context.h"
#include "gles/gl_state.h"
#include "gles/gles_bridge.h"
#include "gles/guest_prototype.h"
#include "settings/verbose.h"

namespace {

using guest_prototype::Prototype;

// When a name counts as offered by the host.
enum class Gate {
    Es3,           // core in OpenGL ES 3.0
    GlExtension,   // one of two GL extensions listed
    EglExtension,  // an EGL extension listed
    Never,         // a desktop name the host's answer never stands behind
    Always,        // answered without the host: nothing of the host is needed
};

struct AliasName {
    std::string_view name;
    Gate gate = Gate::Never;
    std::string_view extension = {};
    std::string_view alternative = {};
};

constexpr AliasName Es3(std::string_view name) { return {name, Gate::Es3}; }
constexpr AliasName Gl(std::string_view name, std::string_view extension, std::string_view alternative = {}) {
    return {name, Gate::GlExtension, extension, alternative};
}
constexpr AliasName Egl(std::string_view name, std::string_view extension) {
    return {name, Gate::EglExtension, extension};
}
constexpr AliasName Never(std::string_view name) { return {name, Gate::Never}; }
constexpr AliasName Always(std::string_view name) { return {name, Gate::Always}; }

// Makes the host function of one row for the host procedure of the requested name.
using MakeProc = HostFunction (*)(GlesBridge& bridge, void* procedure);

struct AliasRow {
    std::array<AliasName, 6> names;  // an empty name ends the list
    MakeProc make;
};

// A GL procedure with behaviour of the bridge's own: body(procedure, arguments...) runs only
// on a thread with a current context.
template <typename Signature, typename Body>
HostFunction GlWrapped(void* procedure, Body body) {
    auto* fn = reinterpret_cast<Signature*>(procedure);
    return [fn, body](CpuContext& ctx) {
        if (!GlContextCurrent()) return Prototype<Signature>::ReturnZero(ctx);
        Prototype<Signature>::Call(ctx, [&](auto... args) { return body(fn, args...); });
    };
}

template <typename Signature>
HostFunction Plain(GlesBridge&, void* procedure) {
    return GlWrapped<Signature>(procedure, [](auto* fn, auto... args) { return fn(args...); });
}

// Argument I names an object of the given kind, which may be one of the bridge's own.
template <typename Signature, GlObjectKind K, size_t I>
HostFunction Named(GlesBridge& bridge, void* procedure) {
    return GlWrapped<Signature>(procedure, [&bridge](auto* fn, auto... args) {
        bridge.ReleaseName(K, static_cast<uint32_t>(std::get<I>(std::tie(args...))));
        return fn(args...);
    });
}

// A call on the attachments of the framebuffer its target reaches, which are never the scale
// framebuffer's; argument I names an object of the given kind.
template <typename Signature, GlObjectKind K, size_t I>
HostFunction Attach(GlesBridge& bridge, void* procedure) {
    return GlWrapped<Signature>(procedure, [&bridge](auto* fn, GLenum target, auto... args) {
        bridge.ReleaseName(K, static_cast<uint32_t>(std::get<I>(std::tie(target, args...))));
        bridge.OnAttachmentsOf(target, [&] { fn(target, args...); });
    });
}

// The procedures below change state a draw of staged client arrays depends on: the bridge
// keeps what the host took, so that the draw need not ask the host.

HostFunction GenVertexArrays(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLsizei, GLuint*)>(procedure, [&bridge](auto* fn, GLsizei n, GLuint* arrays) {
        fn(n, arrays);
        bridge.client_arrays.vertex_state.VertexArraysGenerated(n, arrays);
    });
}

// The bridge's own vertex array moves out of the way of a name the game binds, deletes or asks
// about, as its other objects do.
HostFunction BindVertexArray(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLuint)>(procedure, [&bridge](auto* fn, GLuint array) {
        bridge.ReleaseName(GlObjectKind::VertexArray, array);
        fn(array);
        bridge.client_arrays.vertex_state.VertexArrayBound(array);
    });
}

HostFunction DeleteVertexArrays(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLsizei, const GLuint*)>(procedure, [&bridge](auto* fn, GLsizei n, const GLuint* arrays) {
        bridge.ReleaseNames(GlObjectKind::VertexArray, n, arrays);
        fn(n, arrays);
        bridge.client_arrays.vertex_state.VertexArraysDeleted(n, arrays);
    });
}

// A mapping procedure of any form: the buffer of the target is mapped when it answers a
// pointer. A mapping the host refuses changes nothing: a second one leaves the buffer mapped.
template <typename... A>
HostFunction MapBuffer(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void*(GLenum, A...)>(procedure, [&bridge](auto* fn, GLenum target, A... args) {
        void* mapping = fn(target, args...);
        if (mapping != nullptr) bridge.client_arrays.vertex_state.BufferMapped(target, true);
        return mapping;
    });
}

HostFunction UnmapBuffer(GlesBridge& bridge, void* procedure) {
    return GlWrapped<GLboolean(GLenum)>(procedure, [&bridge](auto* fn, GLenum target) {
        const GLboolean intact = fn(target);
        bridge.client_arrays.vertex_state.BufferMapped(target, false);
        return intact;
    });
}

HostFunction VertexAttribDivisor(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLuint, GLuint)>(procedure, [&bridge](auto* fn, GLuint index, GLuint divisor) {
        fn(index, divisor);
        bridge.client_arrays.vertex_state.AttributeDivisor(index, divisor);
    });
}

// A program loaded from a binary is linked as by glLinkProgram.
HostFunction ProgramBinary(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLuint, GLenum, const void*, GLint)>(
        procedure, [&bridge](auto* fn, GLuint program, GLenum format, const void* binary, GLint length) {
            bridge.ReleaseName(GlObjectKind::Program, program);
            fn(program, format, binary, length);
            bridge.program_in_use.Linked(program);
        });
}

// The guest's default-framebuffer attachment names, while the scale framebuffer stands in for
// its framebuffer 0, become the scale framebuffer's attachment names in a local copy; in any
// other case the guest's own array is used.
const GLenum* TranslateAttachments(const GlesBridge& bridge, GLenum target, GLsizei count, const GLenum* attachments,
                                   GLenum (&local)[8]) {
    if (attachments == nullptr || count < 1 || count > 8 || !bridge.FramebufferZeroBound(target)) return attachments;
    for (GLsizei i = 0; i < count; ++i) {
        switch (attachments[i]) {
            case GL_COLOR_EXT: local[i] = GL_COLOR_ATTACHMENT0; break;
            case GL_DEPTH_EXT: local[i] = GL_DEPTH_ATTACHMENT; break;
            case GL_STENCIL_EXT: local[i] = GL_STENCIL_ATTACHMENT; break;
            default: local[i] = attachments[i]; break;
        }
    }
    return local;
}

HostFunction Discard(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLenum, GLsizei, const GLenum*)>(
        procedure, [&bridge](auto* fn, GLenum target, GLsizei count, const GLenum* attachments) {
            GLenum local[8];
            fn(target, count, TranslateAttachments(bridge, target, count, attachments, local));
        });
}

// The Mesa context rejects the default-framebuffer names on the scale framebuffer, so the
// sub-rectangle form is translated like the whole one.
HostFunction InvalidateSub(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLenum, GLsizei, const GLenum*, GLint, GLint, GLsizei, GLsizei)>(
        procedure, [&bridge](auto* fn, GLenum target, GLsizei count, const GLenum* attachments, GLint x, GLint y,
                             GLsizei width, GLsizei height) {
            GLenum local[8];
            fn(target, count, TranslateAttachments(bridge, target, count, attachments, local), x, y, width, height);
        });
}

// While the scale framebuffer stands in for the game's framebuffer 0, the game chooses among
// framebuffer 0's buffers, not the scale framebuffer's attachments.
HostFunction DrawBuffers(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLsizei, const GLenum*)>(procedure, [&bridge](auto* fn, GLsizei n, const GLenum* buffers) {
        if (!bridge.FramebufferZeroBound(GL_FRAMEBUFFER)) return fn(n, buffers);
        bridge.DrawBuffersOfFramebufferZero(n, buffers);
    });
}

// Instanced draws count as one draw call each, like the plain ones, and read client arrays
// kept by the bridge like them.
HostFunction DrawArraysInstanced(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLenum, GLint, GLsizei, GLsizei)>(
        procedure, [&bridge](auto* fn, GLenum mode, GLint first, GLsizei count, GLsizei instances) {
            ++bridge.draw_calls;
            if (bridge.client_arrays.Keeps()) return bridge.client_arrays.DrawArrays(mode, first, count, instances);
            fn(mode, first, count, instances);
        });
}

HostFunction DrawElementsInstanced(GlesBridge& bridge, void* procedure) {
    return GlWrapped<void(GLenum, GLsizei, GLenum, const void*, GLsizei)>(
        procedure, [&bridge](auto* fn, GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances) {
            ++bridge.draw_calls;
            ClientArrays& arrays = bridge.client_arrays;
            auto check_without_vertices = [&] { fn(mode, 0, type, nullptr, instances); };
            if (indices == nullptr && arrays.RefusesNullIndices(count, instances, check_without_vertices)) return;
            if (arrays.Keeps()) return arrays.DrawElements(mode, count, type, indices, instances);
            fn(mode, count, type, indices, instances);
        });
}

// The extension list read name by name is the one glGetString gives. An index past it gets the
// host's answer and error for an index past the host's own list.
HostFunction GetStringi(GlesBridge& bridge, void* procedure) {
    return GlWrapped<const GLubyte*(GLenum, GLuint)>(
        procedure, [&bridge](auto* fn, GLenum name, GLuint index) -> const GLubyte* {
            const std::vector<std::string>& names = bridge.guest_extension_names;
            if (name != GL_EXTENSIONS) return fn(name, index);
            if (index >= names.size()) return fn(name, std::numeric_limits<GLuint>::max());
            return reinterpret_cast<const GLubyte*>(names[index].c_str());
        });
}

// EGL sync procedures: a display of 0 means the bridge's own.
template <typename R, typename... A>
HostFunction OnBridgeDisplay(GlesBridge& bridge, void* procedure) {
    auto* fn = reinterpret_cast<R (*)(EGLDisplay, A...)>(procedure);
    return [&bridge, fn](CpuContext& ctx) {
        Prototype<R(EGLDisplay, A...)>::Call(ctx, [&](EGLDisplay display, A... args) {
            return fn(display != EGL_NO_DISPLAY ? display : bridge.display, args...);
        });
    };
}

// Debug markers cost a call into the host for nothing the game can see.
HostFunction Ignored(GlesBridge&, void*) {
    return [](CpuContext&) {};
}

constexpr std::string_view kOcclusionQuery = "GL_EXT_occlusion_query_boolean";
constexpr std::string_view kTimerQuery = "GL_EXT_disjoint_timer_query";

// Tested in this order; each name forwards to the host procedure of that very name.
const AliasRow kAliasRows[] = {
    {{Gl("glBindVertexArrayOES", "GL_OES_vertex_array_object"), Es3("glBindVertexArray")}, BindVertexArray},
    {{Gl("glGenVertexArraysOES", "GL_OES_vertex_array_object"), Es3("glGenVertexArrays")}, GenVertexArrays},
    {{Gl("glDeleteVertexArraysOES", "GL_OES_vertex_array_object"), Es3("glDeleteVertexArrays")},
     DeleteVertexArrays},
    {{Gl("glIsVertexArrayOES", "GL_OES_vertex_array_object"), Es3("glIsVertexArray")},
     Named<GLboolean(GLuint), GlObjectKind::VertexArray, 0>},
    {{Gl("glMapBufferOES", "GL_OES_mapbuffer"), Never("glMapBufferARB")}, MapBuffer<GLenum>},
    {{Gl("glUnmapBufferOES", "GL_OES_mapbuffer"), Es3("glUnmapBuffer"), Never("glUnmapBufferARB")}, UnmapBuffer},
    {{Gl("glMapBufferRangeEXT", "GL_EXT_map_buffer_range"), Es3("glMapBufferRange")},
     MapBuffer<GLintptr, GLsizeiptr, GLbitfield>},
    {{Gl("glFlushMappedBufferRangeEXT", "GL_EXT_map_buffer_range"), Es3("glFlushMappedBufferRange")},
     Plain<void(GLenum, GLintptr, GLsizeiptr)>},
    {{Es3("glBlitFramebuffer"), Gl("glBlitFramebufferANGLE", "GL_ANGLE_framebuffer_blit"),
      Gl("glBlitFramebufferNV", "GL_NV_framebuffer_blit"), Gl("glBlitFramebufferEXT", "GL_EXT_framebuffer_blit")},
     Plain<void(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum)>},
    {{Es3("glRenderbufferStorageMultisample"),
      Gl("glRenderbufferStorageMultisampleANGLE", "GL_ANGLE_framebuffer_multisample"),
      Gl("glRenderbufferStorageMultisampleEXT", "GL_EXT_multisampled_render_to_texture"),
      Gl("glRenderbufferStorageMultisampleIMG", "GL_IMG_multisampled_render_to_texture"),
      Gl("glRenderbufferStorageMultisampleNV", "GL_NV_framebuffer_multisample"),
      Gl("glRenderbufferStorageMultisampleAPPLE", "GL_APPLE_framebuffer_multisample")},
     Plain<void(GLenum, GLsizei, GLenum, GLsizei, GLsizei)>},
    {{Gl("glFramebufferTexture2DMultisampleEXT", "GL_EXT_multisampled_render_to_texture"),
      Gl("glFramebufferTexture2DMultisampleIMG", "GL_IMG_multisampled_render_to_texture")},
     Attach<void(GLenum, GLenum, GLenum, GLuint, GLint, GLsizei), GlObjectKind::Texture, 3>},
    {{Gl("glDiscardFramebufferEXT", "GL_EXT_discard_framebuffer"), Es3("glInvalidateFramebuffer")}, Discard},
    {{Es3("glInvalidateSubFramebuffer")}, InvalidateSub},
    {{Es3("glDrawArraysInstanced"), Gl("glDrawArraysInstancedANGLE", "GL_ANGLE_instanced_arrays"),
      Gl("glDrawArraysInstancedEXT", "GL_EXT_draw_instanced", "GL_EXT_instanced_arrays"),
      Gl("glDrawArraysInstancedNV", "GL_NV_draw_instanced")},
     DrawArraysInstanced},
    {{Es3("glDrawElementsInstanced"), Gl("glDrawElementsInstancedANGLE", "GL_ANGLE_instanced_arrays"),
      Gl("glDrawElementsInstancedEXT", "GL_EXT_draw_instanced", "GL_EXT_instanced_arrays"),
      Gl("glDrawElementsInstancedNV", "GL_NV_draw_instanced")},
     DrawElementsInstanced},
    {{Es3("glVertexAttribDivisor"), Gl("glVertexAttribDivisorANGLE", "GL_ANGLE_instanced_arrays"),
      Gl("glVertexAttribDivisorEXT", "GL_EXT_instanced_arrays"),
      Gl("glVertexAttribDivisorNV", "GL_NV_instanced_arrays")},
     VertexAttribDivisor},
    {{Gl("glTexStorage2DEXT", "GL_EXT_texture_storage"), Es3("glTexStorage2D")},
     Plain<void(GLenum, GLsizei, GLenum, GLsizei, GLsizei)>},
    {{Gl("glDrawBuffersEXT", "GL_EXT_draw_buffers"), Es3("glDrawBuffers"), Gl("glDrawBuffersNV", "GL_NV_draw_buffers")},
     DrawBuffers},
    {{Gl("glGetProgramBinaryOES", "GL_OES_get_program_binary"), Es3("glGetProgramBinary")},
     Named<void(GLuint, GLsizei, GLsizei*, GLenum*, void*), GlObjectKind::Program, 0>},
    {{Gl("glProgramBinaryOES", "GL_OES_get_program_binary"), Es3("glProgramBinary")}, ProgramBinary},
    {{Es3("glFenceSync"), Gl("glFenceSyncAPPLE", "GL_APPLE_sync")}, Plain<GLsync(GLenum, GLbitfield)>},
    {{Es3("glDeleteSync"), Gl("glDeleteSyncAPPLE", "GL_APPLE_sync")}, Plain<void(GLsync)>},
    {{Es3("glClientWaitSync"), Gl("glClientWaitSyncAPPLE", "GL_APPLE_sync")},
     Plain<GLenum(GLsync, GLbitfield, GLuint64)>},
    {{Es3("glWaitSync"), Gl("glWaitSyncAPPLE", "GL_APPLE_sync")}, Plain<void(GLsync, GLbitfield, GLuint64)>},
    {{Egl("eglCreateSyncKHR", "EGL_KHR_fence_sync")}, OnBridgeDisplay<EGLSyncKHR, EGLenum, const EGLint*>},
    {{Egl("eglDestroySyncKHR", "EGL_KHR_fence_sync")}, OnBridgeDisplay<EGLBoolean, EGLSyncKHR>},
    {{Egl("eglClientWaitSyncKHR", "EGL_KHR_fence_sync")}, OnBridgeDisplay<EGLint, EGLSyncKHR, EGLint, EGLTimeKHR>},
    {{Always("glInsertEventMarkerEXT"), Always("glPushGroupMarkerEXT"), Always("glPopGroupMarkerEXT")}, Ignored},
    {{Gl("glGenQueriesEXT", kOcclusionQuery, kTimerQuery), Es3("glGenQueries")}, Plain<void(GLsizei, GLuint*)>},
    {{Gl("glDeleteQueriesEXT", kOcclusionQuery, kTimerQuery), Es3("glDeleteQueries")},
     Plain<void(GLsizei, const GLuint*)>},
    {{Gl("glBeginQueryEXT", kOcclusionQuery, kTimerQuery), Es3("glBeginQuery")}, Plain<void(GLenum, GLuint)>},
    {{Gl("glEndQueryEXT", kOcclusionQuery, kTimerQuery), Es3("glEndQuery")}, Plain<void(GLenum)>},
    {{Gl("glGetQueryObjectuivEXT", kOcclusionQuery, kTimerQuery), Es3("glGetQueryObjectuiv")},
     Plain<void(GLuint, GLenum, GLuint*)>},
    {{Es3("glGetStringi")}, GetStringi},
};

struct AliasMatch {
    const AliasRow* row = nullptr;
    const AliasName* name = nullptr;
};

AliasMatch FindAlias(std::string_view name) {
    for (const AliasRow& row : kAliasRows) {
        for (const AliasName& alias : row.names) {
            if (alias.name.empty()) break;
            if (alias.name == name) return {&row, &alias};
        }
    }
    return {};
}

bool Offered(const AliasName& alias, std::string_view gl_extensions, std::string_view egl_extensions, int gl_major) {
    switch (alias.gate) {
        case Gate::Es3: return gl_major >= 3;
        case Gate::GlExtension:
            return HasGlExtension(gl_extensions, alias.extension) || HasGlExtension(gl_extensions, alias.alternative);
        case Gate::EglExtension: return HasGlExtension(egl_extensions, alias.extension);
        case Gate::Never: return false;
        case Gate::Always: return true;
    }
    return false;
}

// Whether the host libraries themselves export the name (only for the verbose line: the
// host's eglGetProcAddress knows every gl name).
bool HostExports(const std::string& name) { return dlsym(RTLD_DEFAULT, name.c_str()) != nullptr; }

}  // namespace

bool IsProcOffered(std::string_view name, std::string_view gl_extensions, std::string_view egl_extensions,
                   int gl_major) {
    const AliasMatch match = FindAlias(name);
    return match.name != nullptr && Offered(*match.name, gl_extensions, egl_extensions, gl_major);
}

void* FirstOfferedProc(std::initializer_list<const char*> names, std::string_view gl_extensions, int gl_major) {
    for (const char* name : names) {
        if (IsProcOffered(name, gl_extensions, {}, gl_major)) return reinterpret_cast<void*>(eglGetProcAddress(name));
    }
    return nullptr;
}

uint64_t GlesBridge::WrapDynamicProc(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    const std::string key(name);
    // Held for the whole answer: two threads asking for one new name get one stub.
    std::lock_guard<std::mutex> lock(proc_mutex);
    if (auto it = static_symbols.find(key); it != static_symbols.end()) return it->second;
    if (auto it = dynamic_procs.find(key); it != dynamic_procs.end()) return it->second;
    uint64_t answer = 0;
    void* procedure = reinterpret_cast<void*>(eglGetProcAddress(name));
    const AliasMatch match = FindAlias(key);
    if (procedure != nullptr && match.row != nullptr) {
        const char* egl_extensions = display != EGL_NO_DISPLAY ? eglQueryString(display, EGL_EXTENSIONS) : nullptr;
        if (Offered(*match.name, host_extensions, egl_extensions != nullptr ? egl_extensions : "", gl_caps.major)) {
            answer = runtime.AllocateSvcStub("dyn:" + key, match.row->make(*this, procedure));
        }
    } else if (procedure != nullptr && IsVerboseLogging() && HostExports(key)) {
        std::fprintf(stderr, "[GLES] Unwrapped eglGetProcAddress('%s') -> returning NULL\n", name);
    }
    dynamic_procs.emplace(key, answer);
    return answer;
}
