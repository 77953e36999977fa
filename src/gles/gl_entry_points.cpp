// The guest's EGL and OpenGL ES 2.0 entry points bound at load time. Each is derived from the
// host prototype of its name; the few with behaviour of their own take the bridge first.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <mutex>

#include "gles/compressed_upload.h"
#include "gles/gles_bridge.h"
#include "gles/guest_prototype.h"
#include "guest/elf_loader.h"

namespace {

using guest_prototype::Forward;
using guest_prototype::Prototype;

// The game was made for this context version, whatever the host's is.
constexpr char kGuestGlVersion[] = "OpenGL ES 2.0 (ANGLE Metal)";

template <typename R, typename... A>
auto GuestSignature(R (*)(GlesBridge&, A...)) -> R (*)(A...);

// A wrapped entry point: F takes the bridge, then the guest's arguments.
template <auto F>
void CallWrapped(GlesBridge& bridge, CpuContext& ctx) {
    using Signature = std::remove_pointer_t<decltype(GuestSignature(F))>;
    Prototype<Signature>::Call(ctx, [&bridge](auto... args) { return F(bridge, args...); });
}

EGLDisplay GetDisplay(GlesBridge& bridge, EGLNativeDisplayType) { return bridge.display; }

const char* QueryString(GlesBridge& bridge, EGLDisplay display, EGLint name) {
    return eglQueryString(display != EGL_NO_DISPLAY ? display : bridge.display, name);
}

uint64_t GetProcAddress(GlesBridge& bridge, const char* name) { return bridge.WrapDynamicProc(name); }

// The scale framebuffer stands in for the game's default framebuffer, and is reported as 0.
void BindFramebuffer(GlesBridge& bridge, GLenum target, GLuint framebuffer) {
    glBindFramebuffer(target, framebuffer == 0 ? bridge.scale_fbo : framebuffer);
}

void GetIntegerv(GlesBridge& bridge, GLenum pname, GLint* params) {
    glGetIntegerv(pname, params);
    if (pname == GL_FRAMEBUFFER_BINDING && params != nullptr && bridge.scale_fbo != 0 &&
        static_cast<GLuint>(*params) == bridge.scale_fbo) {
        *params = 0;
    }
}

const GLubyte* GetString(GlesBridge& bridge, GLenum name) {
    auto text = [](const std::string& s) { return reinterpret_cast<const GLubyte*>(s.c_str()); };
    switch (name) {
        case GL_EXTENSIONS: return bridge.guest_extensions.empty() ? glGetString(name) : text(bridge.guest_extensions);
        case GL_VERSION: return reinterpret_cast<const GLubyte*>(kGuestGlVersion);
        case GL_RENDERER: return bridge.renderer_override.empty() ? glGetString(name) : text(bridge.renderer_override);
        default: return glGetString(name);
    }
}

void DrawArrays(GlesBridge& bridge, GLenum mode, GLint first, GLsizei count) {
    ++bridge.draw_calls;
    glDrawArrays(mode, first, count);
}

void DrawElements(GlesBridge& bridge, GLenum mode, GLsizei count, GLenum type, const void* indices) {
    ++bridge.draw_calls;
    glDrawElements(mode, count, type, indices);
}

// A deleted name may come back for a texture whose DXT data the host takes as it is.
void DeleteTextures(GlesBridge& bridge, GLsizei n, const GLuint* textures) {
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
    void (*forward)(CpuContext&);               // a plain pass-through
    void (*wrapped)(GlesBridge&, CpuContext&);  // with behaviour of the bridge's own
};

// The name is written once, so an entry cannot forward to another name's function.
#define TVN_PASS(fn) {#fn, &Forward<&fn>, nullptr}
#define TVN_WRAP(fn, with) {#fn, nullptr, &CallWrapped<&with>}

// In the order the game's libraries have always seen them registered.
const EntryPoint kEntryPoints[] = {
    TVN_WRAP(eglGetDisplay, GetDisplay),
    TVN_WRAP(eglQueryString, QueryString),
    TVN_WRAP(eglGetProcAddress, GetProcAddress),
    TVN_PASS(glActiveTexture),
    TVN_PASS(glAttachShader),
    TVN_PASS(glBindAttribLocation),
    TVN_PASS(glBindBuffer),
    TVN_WRAP(glBindFramebuffer, BindFramebuffer),
    TVN_PASS(glBindRenderbuffer),
    TVN_PASS(glBindTexture),
    TVN_PASS(glBlendColor),
    TVN_PASS(glBlendEquation),
    TVN_PASS(glBlendEquationSeparate),
    TVN_PASS(glBlendFunc),
    TVN_PASS(glBlendFuncSeparate),
    TVN_PASS(glBufferData),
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
    TVN_PASS(glCreateProgram),
    TVN_PASS(glCreateShader),
    TVN_PASS(glCullFace),
    TVN_PASS(glDeleteBuffers),
    TVN_PASS(glDeleteFramebuffers),
    TVN_PASS(glDeleteProgram),
    TVN_PASS(glDeleteRenderbuffers),
    TVN_PASS(glDeleteShader),
    TVN_WRAP(glDeleteTextures, DeleteTextures),
    TVN_PASS(glDepthFunc),
    TVN_PASS(glDepthMask),
    TVN_PASS(glDepthRangef),
    TVN_PASS(glDetachShader),
    TVN_PASS(glDisable),
    TVN_PASS(glDisableVertexAttribArray),
    TVN_WRAP(glDrawArrays, DrawArrays),
    TVN_WRAP(glDrawElements, DrawElements),
    TVN_PASS(glEnable),
    TVN_PASS(glEnableVertexAttribArray),
    TVN_PASS(glFinish),
    TVN_PASS(glFlush),
    TVN_PASS(glFramebufferRenderbuffer),
    TVN_PASS(glFramebufferTexture2D),
    TVN_PASS(glFrontFace),
    TVN_PASS(glGenBuffers),
    TVN_PASS(glGenFramebuffers),
    TVN_PASS(glGenRenderbuffers),
    TVN_PASS(glGenTextures),
    TVN_PASS(glGenerateMipmap),
    TVN_PASS(glGetActiveAttrib),
    TVN_PASS(glGetActiveUniform),
    TVN_PASS(glGetAttachedShaders),
    TVN_PASS(glGetAttribLocation),
    TVN_PASS(glGetBooleanv),
    TVN_PASS(glGetBufferParameteriv),
    TVN_PASS(glGetError),
    TVN_PASS(glGetFloatv),
    TVN_PASS(glGetFramebufferAttachmentParameteriv),
    TVN_WRAP(glGetIntegerv, GetIntegerv),
    TVN_PASS(glGetProgramInfoLog),
    TVN_PASS(glGetProgramiv),
    TVN_PASS(glGetRenderbufferParameteriv),
    TVN_PASS(glGetShaderInfoLog),
    TVN_PASS(glGetShaderPrecisionFormat),
    TVN_PASS(glGetShaderSource),
    TVN_PASS(glGetShaderiv),
    TVN_WRAP(glGetString, GetString),
    TVN_PASS(glGetTexParameterfv),
    TVN_PASS(glGetTexParameteriv),
    TVN_PASS(glGetUniformLocation),
    TVN_PASS(glGetUniformfv),
    TVN_PASS(glGetUniformiv),
    TVN_PASS(glGetVertexAttribPointerv),
    TVN_PASS(glGetVertexAttribfv),
    TVN_PASS(glGetVertexAttribiv),
    TVN_PASS(glHint),
    TVN_PASS(glIsBuffer),
    TVN_PASS(glIsEnabled),
    TVN_PASS(glIsFramebuffer),
    TVN_PASS(glIsProgram),
    TVN_PASS(glIsRenderbuffer),
    TVN_PASS(glIsShader),
    TVN_PASS(glIsTexture),
    TVN_PASS(glLineWidth),
    TVN_PASS(glLinkProgram),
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
    TVN_PASS(glUseProgram),
    TVN_PASS(glValidateProgram),
    TVN_PASS(glVertexAttrib1f),
    TVN_PASS(glVertexAttrib1fv),
    TVN_PASS(glVertexAttrib2f),
    TVN_PASS(glVertexAttrib2fv),
    TVN_PASS(glVertexAttrib3f),
    TVN_PASS(glVertexAttrib3fv),
    TVN_PASS(glVertexAttrib4f),
    TVN_PASS(glVertexAttrib4fv),
    TVN_PASS(glVertexAttribPointer),
    TVN_PASS(glViewport),
};

#undef TVN_PASS
#undef TVN_WRAP

static_assert(std::size(kEntryPoints) == 145);

}  // namespace

void GlesBridge::RegisterSymbols(ElfLoader& loader) {
    // Stubs are allocated under the CPU runtime's lock, always inside this one.
    std::lock_guard<std::mutex> lock(proc_mutex);
    for (const EntryPoint& entry : kEntryPoints) {
        HostFunction fn = entry.forward != nullptr
                              ? HostFunction(entry.forward)
                              : HostFunction([this, wrapped = entry.wrapped](CpuContext& ctx) { wrapped(*this, ctx); });
        static_symbols[entry.name] = loader.RegisterHostFunction(entry.name, std::move(fn));
    }
}
