// The guest's EGL and OpenGL ES 2.0 entry points bound at load time. Each is derived from the
// host prototype of its name; those with behaviour of their own take the bridge first. The GL
// ones do nothing on a thread without a current context.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "gles/compressed_upload.h"
#include "gles/gl_current_context.h"
#include "gles/gl_state.h"
#include "gles/gles_bridge.h"
#include "gles/guest_prototype.h"
#include "guest/elf_loader.h"

namespace {

using guest_prototype::Prototype;

// The game was made for this context version, whatever the host's is, and reads the shading
// language version that goes with it.
constexpr char kGuestGlVersion[] = "OpenGL ES 2.0 (ANGLE Metal)";
constexpr char kGuestShadingLanguageVersion[] = "OpenGL ES GLSL ES 1.00 (ANGLE Metal)";

template <typename R, typename... A>
auto GuestSignature(R (*)(GlesBridge&, A...)) -> R (*)(A...);

// A wrapped EGL entry point: F takes the bridge, then the guest's arguments.
template <auto F>
void CallWrapped(GlesBridge& bridge, CpuContext& ctx) {
    using Signature = std::remove_pointer_t<decltype(GuestSignature(F))>;
    Prototype<Signature>::Call(ctx, [&bridge](auto... args) { return F(bridge, args...); });
}

// A wrapped GL entry point: on a thread without a context it does nothing, not even to the
// bridge's state.
template <auto F>
void CallGlWrapped(GlesBridge& bridge, CpuContext& ctx) {
    using Signature = std::remove_pointer_t<decltype(GuestSignature(F))>;
    if (!GlContextCurrent()) return Prototype<Signature>::ReturnZero(ctx);
    Prototype<Signature>::Call(ctx, [&bridge](auto... args) { return F(bridge, args...); });
}

// F, whose argument I names an object of the given kind; the name may be one of the
// bridge's own, which then moves out of the game's way first.
template <auto F, GlObjectKind K, size_t I, typename Signature = std::remove_pointer_t<decltype(F)>>
struct Named;

template <auto F, GlObjectKind K, size_t I, typename R, typename... A>
struct Named<F, K, I, R(A...)> {
    static R Call(GlesBridge& bridge, A... args) {
        bridge.ReleaseName(K, static_cast<uint32_t>(std::get<I>(std::tie(args...))));
        return F(args...);
    }
};

// F, a call on the attachments of the framebuffer its target (argument 0) reaches, which are
// never the scale framebuffer's; argument I, when above 0, names an object of kind K.
template <auto F, size_t I = 0, GlObjectKind K = GlObjectKind::Texture,
          typename Signature = std::remove_pointer_t<decltype(F)>>
struct Attachments;

template <auto F, size_t I, GlObjectKind K, typename... A>
struct Attachments<F, I, K, void(GLenum, A...)> {
    static void Call(GlesBridge& bridge, GLenum target, A... args) {
        if constexpr (I > 0) bridge.ReleaseName(K, static_cast<uint32_t>(std::get<I>(std::tie(target, args...))));
        bridge.OnAttachmentsOf(target, [&] { F(target, args...); });
    }
};

// A deletion of names of one kind.
template <auto F, GlObjectKind K>
void DeleteNamed(GlesBridge& bridge, GLsizei n, const GLuint* names) {
    bridge.ReleaseNames(K, n, names);
    F(n, names);
}

EGLDisplay GetDisplay(GlesBridge& bridge, EGLNativeDisplayType) { return bridge.display; }

const char* QueryString(GlesBridge& bridge, EGLDisplay display, EGLint name) {
    return eglQueryString(display != EGL_NO_DISPLAY ? display : bridge.display, name);
}

uint64_t GetProcAddress(GlesBridge& bridge, const char* name) { return bridge.WrapDynamicProc(name); }

// The scale framebuffer stands in for the game's default framebuffer, and is reported as 0.
void BindFramebuffer(GlesBridge& bridge, GLenum target, GLuint framebuffer) {
    bridge.ReleaseName(GlObjectKind::Framebuffer, framebuffer);
    glBindFramebuffer(target, framebuffer == 0 ? bridge.scale_fbo : framebuffer);
}

// Deleting a bound framebuffer leaves framebuffer 0 bound, which is the scale framebuffer.
void DeleteFramebuffers(GlesBridge& bridge, GLsizei n, const GLuint* framebuffers) {
    bridge.ReleaseNames(GlObjectKind::Framebuffer, n, framebuffers);
    glDeleteFramebuffers(n, framebuffers);
    if (bridge.scale_fbo == 0) return;
    const bool es3 = bridge.gl_caps.major >= 3;
    if (GetInt(GL_FRAMEBUFFER_BINDING) == 0) glBindFramebuffer(es3 ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER, bridge.scale_fbo);
    if (es3 && GetInt(GL_READ_FRAMEBUFFER_BINDING) == 0) glBindFramebuffer(GL_READ_FRAMEBUFFER, bridge.scale_fbo);
}

// The queries whose answers the bridge gives itself rather than the host's.
bool AnswersItself(GLenum pname) {
    return pname == GL_NUM_EXTENSIONS || pname == GL_FRAMEBUFFER_BINDING || pname == GL_READ_FRAMEBUFFER_BINDING ||
           pname == GL_DRAW_BUFFER0 || pname == GL_READ_BUFFER;
}

void GetIntegerv(GlesBridge& bridge, GLenum pname, GLint* params) {
    if (pname == GL_NUM_EXTENSIONS && params != nullptr) {
        *params = static_cast<GLint>(bridge.guest_extension_names.size());
        return;
    }
    glGetIntegerv(pname, params);
    if (params != nullptr) bridge.ReadAsFramebufferZero(pname, *params);
}

// The same answers through the float and boolean queries, converted as GL converts integers.
template <typename T, auto F>
void GetAs(GlesBridge& bridge, GLenum pname, T* params) {
    if (params == nullptr || !AnswersItself(pname)) {
        F(pname, params);
        return;
    }
    GLint value = 0;
    GetIntegerv(bridge, pname, &value);
    if constexpr (std::is_same_v<T, GLboolean>) {
        *params = value != 0 ? GL_TRUE : GL_FALSE;
    } else {
        *params = static_cast<T>(value);
    }
}

const GLubyte* GetString(GlesBridge& bridge, GLenum name) {
    auto text = [](const std::string& s) { return reinterpret_cast<const GLubyte*>(s.c_str()); };
    switch (name) {
        case GL_EXTENSIONS: return bridge.guest_extensions.empty() ? glGetString(name) : text(bridge.guest_extensions);
        case GL_VERSION: return reinterpret_cast<const GLubyte*>(kGuestGlVersion);
        case GL_SHADING_LANGUAGE_VERSION: return reinterpret_cast<const GLubyte*>(kGuestShadingLanguageVersion);
        case GL_RENDERER: return bridge.renderer_override.empty() ? glGetString(name) : text(bridge.renderer_override);
        default: return glGetString(name);
    }
}

void DrawArrays(GlesBridge& bridge, GLenum mode, GLint first, GLsizei count) {
    ++bridge.draw_calls;
    if (bridge.client_arrays.Keeps()) return bridge.client_arrays.DrawArrays(mode, first, count, 1);
    glDrawArrays(mode, first, count);
}

void DrawElements(GlesBridge& bridge, GLenum mode, GLsizei count, GLenum type, const void* indices) {
    ++bridge.draw_calls;
    ClientArrays& arrays = bridge.client_arrays;
    auto check_without_vertices = [&] { glDrawElements(mode, 0, type, nullptr); };
    if (indices == nullptr && arrays.RefusesNullIndices(count, 1, check_without_vertices)) return;
    if (arrays.Keeps()) return arrays.DrawElements(mode, count, type, indices, 1);
    glDrawElements(mode, count, type, indices);
}

// A draw the bridge refused leaves an error of the bridge's own among the host's.
GLenum GetError(GlesBridge& bridge) { return bridge.game_error.Take(); }

// The calls below change state a draw of staged client arrays depends on: the bridge keeps
// what the host took, so that the draw need not ask the host.

void BindBuffer(GlesBridge& bridge, GLenum target, GLuint buffer) {
    bridge.ReleaseName(GlObjectKind::Buffer, buffer);
    glBindBuffer(target, buffer);
    bridge.client_arrays.vertex_state.BufferBound(target, buffer);
}

void BufferData(GlesBridge& bridge, GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    glBufferData(target, size, data, usage);
    bridge.client_arrays.vertex_state.BufferData(target, size, usage);
}

void DeleteBuffers(GlesBridge& bridge, GLsizei n, const GLuint* buffers) {
    bridge.ReleaseNames(GlObjectKind::Buffer, n, buffers);
    glDeleteBuffers(n, buffers);
    bridge.client_arrays.vertex_state.BuffersDeleted(n, buffers);
}

// glEnable and glDisable, of a capability or of a vertex attribute array: the host's call,
// then the bridge's note of the switch.
template <auto F, auto Note, bool On, typename T>
void Switch(GlesBridge& bridge, T what) {
    F(what);
    (bridge.client_arrays.vertex_state.*Note)(what, On);
}

void VertexAttribPointer(GlesBridge& bridge, GLuint index, GLint size, GLenum type, GLboolean normalized,
                         GLsizei stride, const void* pointer) {
    if (!bridge.client_arrays.VertexAttribPointer(index, size, type, normalized, stride, pointer)) {
        glVertexAttribPointer(index, size, type, normalized, stride, pointer);
    }
}

GLuint CreateProgram(GlesBridge& bridge) {
    const GLuint program = glCreateProgram();
    bridge.program_in_use.Created(program);
    return program;
}

void LinkProgram(GlesBridge& bridge, GLuint program) {
    bridge.ReleaseName(GlObjectKind::Program, program);
    glLinkProgram(program);
    bridge.program_in_use.Linked(program);
}

void UseProgram(GlesBridge& bridge, GLuint program) {
    bridge.ReleaseName(GlObjectKind::Program, program);
    glUseProgram(program);
    bridge.program_in_use.Used(program);
}

// The program in use reaches the host's deletion only once the game stops using it.
void DeleteProgram(GlesBridge& bridge, GLuint program) {
    bridge.ReleaseName(GlObjectKind::Program, program);
    bridge.program_in_use.Delete(program);
}

// A program the game deleted while using it reads back as deleted, as GL has it.
void GetProgramiv(GlesBridge& bridge, GLuint program, GLenum pname, GLint* params) {
    bridge.ReleaseName(GlObjectKind::Program, program);
    glGetProgramiv(program, pname, params);
    if (pname == GL_DELETE_STATUS && params != nullptr && bridge.program_in_use.DeletedInUse(program)) {
        *params = GL_TRUE;
    }
}

// A client array the bridge stages reads as the game set it, through every query form: its
// pointer, and no buffer.
void GetVertexAttribPointerv(GlesBridge& bridge, GLuint index, GLenum pname, void** pointer) {
    const void* client = bridge.client_arrays.StagedClientArray(index);
    if (pname == GL_VERTEX_ATTRIB_ARRAY_POINTER && pointer != nullptr && client != nullptr) {
        *pointer = const_cast<void*>(client);
        return;
    }
    glGetVertexAttribPointerv(index, pname, pointer);
}

template <typename T, auto F>
void GetVertexAttrib(GlesBridge& bridge, GLuint index, GLenum pname, T* params) {
    F(index, pname, params);
    if (pname == GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING && params != nullptr &&
        bridge.client_arrays.StagedClientArray(index) != nullptr) {
        *params = 0;
    }
}

// A deleted name may come back for a texture whose DXT data the host takes as it is.
void DeleteTextures(GlesBridge& bridge, GLsizei n, const GLuint* textures) {
    bridge.ReleaseNames(GlObjectKind::Texture, n, textures);
    if (textures != nullptr && n > 0 && !bridge.rgba_fallback_textures.empty()) {
        for (GLsizei i = 0; i < n; ++i) bridge.rgba_fallback_textures.erase(textures[i]);
    }
    glDeleteTextures(n, textures);
}

void TexParameterf(GlesBridge& bridge, GLenum target, GLenum pname, GLfloat param) {
    if (pname == GL_TEXTURE_MAX_ANISOTROPY_EXT) param = std::max(param, bridge.active_anisotropy);
    glTexParameterf(target, pname, param);
}

// Mipmapped 2D textures get the anisotropy setting the game itself never asks for.
void TexParameteri(GlesBridge& bridge, GLenum target, GLenum pname, GLint param) {
    glTexParameteri(target, pname, param);
    const bool mipmapped_linear =
        param == GL_LINEAR_MIPMAP_NEAREST || param == GL_NEAREST_MIPMAP_LINEAR || param == GL_LINEAR_MIPMAP_LINEAR;
    if (target == GL_TEXTURE_2D && pname == GL_TEXTURE_MIN_FILTER && mipmapped_linear &&
        bridge.active_anisotropy > 1.0f) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, bridge.active_anisotropy);
    }
}

struct EntryPoint {
    const char* name;
    HostFunction (*make)(GlesBridge& bridge);
};

// A plain pass-through.
template <void (*Forward)(CpuContext&)>
HostFunction Plain(GlesBridge&) {
    return Forward;
}

// With behaviour of the bridge's own, called straight from the host function.
template <void (*Call)(GlesBridge&, CpuContext&)>
HostFunction OnBridge(GlesBridge& bridge) {
    return [&bridge](CpuContext& ctx) { Call(bridge, ctx); };
}

// The name is written once, so an entry cannot forward to another name's function.
#define TVN_PASS(fn) {#fn, &Plain<&ForwardGl<&fn>>}
#define TVN_EGL(fn, with) {#fn, &OnBridge<&CallWrapped<&with>>}
#define TVN_WRAP(fn, with) {#fn, &OnBridge<&CallGlWrapped<&with>>}
#define TVN_NAMED(fn, kind, argument) {#fn, &OnBridge<&CallGlWrapped<&Named<&fn, GlObjectKind::kind, argument>::Call>>}
#define TVN_DELETE(fn, kind) {#fn, &OnBridge<&CallGlWrapped<&DeleteNamed<&fn, GlObjectKind::kind>>>}
#define TVN_ATTACHMENTS(fn) {#fn, &OnBridge<&CallGlWrapped<&Attachments<&fn>::Call>>}
#define TVN_ATTACH(fn, kind, argument) \
    {#fn, &OnBridge<&CallGlWrapped<&Attachments<&fn, argument, GlObjectKind::kind>::Call>>}

// In the order the game's libraries have always seen them registered.
const EntryPoint kEntryPoints[] = {
    TVN_EGL(eglGetDisplay, GetDisplay),
    TVN_EGL(eglQueryString, QueryString),
    TVN_EGL(eglGetProcAddress, GetProcAddress),
    TVN_PASS(glActiveTexture),
    TVN_NAMED(glAttachShader, Program, 0),
    TVN_NAMED(glBindAttribLocation, Program, 0),
    TVN_WRAP(glBindBuffer, BindBuffer),
    TVN_WRAP(glBindFramebuffer, BindFramebuffer),
    TVN_NAMED(glBindRenderbuffer, Renderbuffer, 1),
    TVN_NAMED(glBindTexture, Texture, 1),
    TVN_PASS(glBlendColor),
    TVN_PASS(glBlendEquation),
    TVN_PASS(glBlendEquationSeparate),
    TVN_PASS(glBlendFunc),
    TVN_PASS(glBlendFuncSeparate),
    TVN_WRAP(glBufferData, BufferData),
    TVN_PASS(glBufferSubData),
    TVN_PASS(glCheckFramebufferStatus),
    TVN_PASS(glClear),
    TVN_PASS(glClearColor),
    TVN_PASS(glClearDepthf),
    TVN_PASS(glClearStencil),
    TVN_PASS(glColorMask),
    TVN_PASS(glCompileShader),
    TVN_WRAP(glCompressedTexImage2D, GuestCompressedTexImage2D),
    TVN_WRAP(glCompressedTexSubImage2D, GuestCompressedTexSubImage2D),
    TVN_PASS(glCopyTexImage2D),
    TVN_PASS(glCopyTexSubImage2D),
    TVN_WRAP(glCreateProgram, CreateProgram),
    TVN_PASS(glCreateShader),
    TVN_PASS(glCullFace),
    TVN_WRAP(glDeleteBuffers, DeleteBuffers),
    TVN_WRAP(glDeleteFramebuffers, DeleteFramebuffers),
    TVN_WRAP(glDeleteProgram, DeleteProgram),
    TVN_DELETE(glDeleteRenderbuffers, Renderbuffer),
    TVN_PASS(glDeleteShader),
    TVN_WRAP(glDeleteTextures, DeleteTextures),
    TVN_PASS(glDepthFunc),
    TVN_PASS(glDepthMask),
    TVN_PASS(glDepthRangef),
    TVN_NAMED(glDetachShader, Program, 0),
    TVN_WRAP(glDisable, (Switch<glDisable, &VertexState::CapabilitySet, false, GLenum>)),
    TVN_WRAP(glDisableVertexAttribArray,
             (Switch<glDisableVertexAttribArray, &VertexState::AttributeEnabled, false, GLuint>)),
    TVN_WRAP(glDrawArrays, DrawArrays),
    TVN_WRAP(glDrawElements, DrawElements),
    TVN_WRAP(glEnable, (Switch<glEnable, &VertexState::CapabilitySet, true, GLenum>)),
    TVN_WRAP(glEnableVertexAttribArray,
             (Switch<glEnableVertexAttribArray, &VertexState::AttributeEnabled, true, GLuint>)),
    TVN_PASS(glFinish),
    TVN_PASS(glFlush),
    TVN_ATTACH(glFramebufferRenderbuffer, Renderbuffer, 3),
    TVN_ATTACH(glFramebufferTexture2D, Texture, 3),
    TVN_PASS(glFrontFace),
    TVN_PASS(glGenBuffers),
    TVN_PASS(glGenFramebuffers),
    TVN_PASS(glGenRenderbuffers),
    TVN_PASS(glGenTextures),
    TVN_PASS(glGenerateMipmap),
    TVN_NAMED(glGetActiveAttrib, Program, 0),
    TVN_NAMED(glGetActiveUniform, Program, 0),
    TVN_NAMED(glGetAttachedShaders, Program, 0),
    TVN_NAMED(glGetAttribLocation, Program, 0),
    TVN_WRAP(glGetBooleanv, (GetAs<GLboolean, glGetBooleanv>)),
    TVN_PASS(glGetBufferParameteriv),
    TVN_WRAP(glGetError, GetError),
    TVN_WRAP(glGetFloatv, (GetAs<GLfloat, glGetFloatv>)),
    TVN_ATTACHMENTS(glGetFramebufferAttachmentParameteriv),
    TVN_WRAP(glGetIntegerv, GetIntegerv),
    TVN_NAMED(glGetProgramInfoLog, Program, 0),
    TVN_WRAP(glGetProgramiv, GetProgramiv),
    TVN_PASS(glGetRenderbufferParameteriv),
    TVN_PASS(glGetShaderInfoLog),
    TVN_PASS(glGetShaderPrecisionFormat),
    TVN_PASS(glGetShaderSource),
    TVN_PASS(glGetShaderiv),
    TVN_WRAP(glGetString, GetString),
    TVN_PASS(glGetTexParameterfv),
    TVN_PASS(glGetTexParameteriv),
    TVN_NAMED(glGetUniformLocation, Program, 0),
    TVN_NAMED(glGetUniformfv, Program, 0),
    TVN_NAMED(glGetUniformiv, Program, 0),
    TVN_WRAP(glGetVertexAttribPointerv, GetVertexAttribPointerv),
    TVN_WRAP(glGetVertexAttribfv, (GetVertexAttrib<GLfloat, glGetVertexAttribfv>)),
    TVN_WRAP(glGetVertexAttribiv, (GetVertexAttrib<GLint, glGetVertexAttribiv>)),
    TVN_PASS(glHint),
    TVN_NAMED(glIsBuffer, Buffer, 0),
    TVN_PASS(glIsEnabled),
    TVN_NAMED(glIsFramebuffer, Framebuffer, 0),
    TVN_NAMED(glIsProgram, Program, 0),
    TVN_NAMED(glIsRenderbuffer, Renderbuffer, 0),
    TVN_PASS(glIsShader),
    TVN_NAMED(glIsTexture, Texture, 0),
    TVN_PASS(glLineWidth),
    TVN_WRAP(glLinkProgram, LinkProgram),
    TVN_PASS(glPixelStorei),
    TVN_PASS(glPolygonOffset),
    TVN_PASS(glReadPixels),
    TVN_PASS(glReleaseShaderCompiler),
    TVN_PASS(glRenderbufferStorage),
    TVN_PASS(glSampleCoverage),
    TVN_PASS(glScissor),
    TVN_PASS(glShaderBinary),
    TVN_PASS(glShaderSource),
    TVN_PASS(glStencilFunc),
    TVN_PASS(glStencilFuncSeparate),
    TVN_PASS(glStencilMask),
    TVN_PASS(glStencilMaskSeparate),
    TVN_PASS(glStencilOp),
    TVN_PASS(glStencilOpSeparate),
    TVN_PASS(glTexImage2D),
    TVN_WRAP(glTexParameterf, TexParameterf),
    TVN_PASS(glTexParameterfv),
    TVN_WRAP(glTexParameteri, TexParameteri),
    TVN_PASS(glTexParameteriv),
    TVN_PASS(glTexSubImage2D),
    TVN_PASS(glUniform1f),
    TVN_PASS(glUniform1fv),
    TVN_PASS(glUniform1i),
    TVN_PASS(glUniform1iv),
    TVN_PASS(glUniform2f),
    TVN_PASS(glUniform2fv),
    TVN_PASS(glUniform2i),
    TVN_PASS(glUniform2iv),
    TVN_PASS(glUniform3f),
    TVN_PASS(glUniform3fv),
    TVN_PASS(glUniform3i),
    TVN_PASS(glUniform3iv),
    TVN_PASS(glUniform4f),
    TVN_PASS(glUniform4fv),
    TVN_PASS(glUniform4i),
    TVN_PASS(glUniform4iv),
    TVN_PASS(glUniformMatrix2fv),
    TVN_PASS(glUniformMatrix3fv),
    TVN_PASS(glUniformMatrix4fv),
    TVN_WRAP(glUseProgram, UseProgram),
    TVN_NAMED(glValidateProgram, Program, 0),
    TVN_PASS(glVertexAttrib1f),
    TVN_PASS(glVertexAttrib1fv),
    TVN_PASS(glVertexAttrib2f),
    TVN_PASS(glVertexAttrib2fv),
    TVN_PASS(glVertexAttrib3f),
    TVN_PASS(glVertexAttrib3fv),
    TVN_PASS(glVertexAttrib4f),
    TVN_PASS(glVertexAttrib4fv),
    TVN_WRAP(glVertexAttribPointer, VertexAttribPointer),
    TVN_PASS(glViewport),
};

#undef TVN_PASS
#undef TVN_EGL
#undef TVN_WRAP
#undef TVN_NAMED
#undef TVN_DELETE
#undef TVN_ATTACHMENTS
#undef TVN_ATTACH

static_assert(std::size(kEntryPoints) == 145);

}  // namespace

void GlesBridge::RegisterSymbols(ElfLoader& loader) {
    // Stubs are allocated under the CPU runtime's lock, always inside this one.
    std::lock_guard<std::mutex> lock(proc_mutex);
    for (const EntryPoint& entry : kEntryPoints) {
        static_symbols[entry.name] = loader.RegisterHostFunction(entry.name, entry.make(*this));
    }
}
