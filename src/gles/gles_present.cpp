// The scale framebuffer, its presentation in the window, buffer swaps, read-back and the RGBA
// texture upload of the graphics bridge.
#include "gles/gles_bridge.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gles/framebuffer_bindings.h"
#include "gles/gl_state.h"
#include "gles/program_in_use.h"
#include "gles/render_size.h"

namespace {

constexpr float kQuad[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
constexpr const char* kBlitVertexShader =
    "attribute vec2 aPos;\nvarying vec2 vUv;\nvoid main() { vUv = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, "
    "1.0); }\n";
constexpr const char* kBlitFragmentShader =
    "precision mediump float;\nvarying vec2 vUv;\nuniform sampler2D uTex;\nvoid main() { gl_FragColor = "
    "texture2D(uTex, vUv); }\n";

GLint GetAttrib0(GLenum pname) {
    GLint value = 0;
    glGetVertexAttribiv(0, pname, &value);
    return value;
}

GLuint CompileShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

}  // namespace

void GlesBridge::DestroyScaleFbo() {
    if (scale_fbo != 0) glDeleteFramebuffers(1, &scale_fbo);
    if (scale_color_texture != 0) glDeleteTextures(1, &scale_color_texture);
    if (scale_depth_stencil != 0) glDeleteRenderbuffers(1, &scale_depth_stencil);
    if (blit_program != 0) glDeleteProgram(blit_program);
    DestroyQuad();
    scale_fbo = scale_color_texture = scale_depth_stencil = blit_program = 0;
}

// The shaders go as soon as the program is linked, so that no shader name of the bridge's
// remains for the game to reach. Its sampler is 0 from the link on: it reads unit 0.
void GlesBridge::BuildBlitProgram() {
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, kBlitVertexShader);
    const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, kBlitFragmentShader);
    blit_program = glCreateProgram();
    glAttachShader(blit_program, vertex);
    glAttachShader(blit_program, fragment);
    glBindAttribLocation(blit_program, 0, "aPos");
    glLinkProgram(blit_program);
    glDetachShader(blit_program, vertex);
    glDetachShader(blit_program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

// The quad's buffer and, where the host has vertex array objects, one of the bridge's own
// that reads it at attribute 0, so that the blit never touches the game's vertex arrays.
void GlesBridge::BuildQuad(const ListedNames& listed) {
    const GLint array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    blit_quad_buffer = NewName(GlObjectKind::Buffer, listed);
    glBindBuffer(GL_ARRAY_BUFFER, blit_quad_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    if (bind_vertex_array_ != nullptr) {
        const GLint vertex_array = GetInt(GL_VERTEX_ARRAY_BINDING_OES);
        blit_vertex_array = NewName(GlObjectKind::VertexArray, listed);
        bind_vertex_array_(blit_vertex_array);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        bind_vertex_array_(static_cast<GLuint>(vertex_array));
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
}

void GlesBridge::DestroyQuad() {
    if (blit_vertex_array != 0) delete_vertex_arrays_(1, &blit_vertex_array);
    if (blit_quad_buffer != 0) glDeleteBuffers(1, &blit_quad_buffer);
    blit_vertex_array = blit_quad_buffer = 0;
}

// A colour texture, a depth-stencil renderbuffer and a framebuffer of the render size, under
// fresh names; all three are left bound. Answers the framebuffer's status.
GLenum GlesBridge::CreateScaleTargets(const ListedNames& listed) {
    // The game's unpack settings must not reach the storage allocation of the colour texture.
    {
        PixelStoreGuard unpack(PixelStoreGuard::Direction::Unpack, gl_caps);
        scale_color_texture = NewName(GlObjectKind::Texture, listed);
        glBindTexture(GL_TEXTURE_2D, scale_color_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, render_width, render_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    scale_depth_stencil = NewName(GlObjectKind::Renderbuffer, listed);
    glBindRenderbuffer(GL_RENDERBUFFER, scale_depth_stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, render_width, render_height);

    scale_fbo = NewName(GlObjectKind::Framebuffer, listed);
    glBindFramebuffer(GL_FRAMEBUFFER, scale_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scale_color_texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, scale_depth_stencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, scale_depth_stencil);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

// The game's bindings are taken before the old objects go: a binding of the old scale
// framebuffer is one of the game's framebuffer 0. An error the host raises for the new objects
// (a render size beyond its limits) is the bridge's, not the game's: the game's unread error is
// set aside first, and the bridge's dropped.
void GlesBridge::RebuildScaleFbo() {
    game_error.SetAside();
    const GameBindings game = SaveGameBindings();
    const GLuint replaced = scale_fbo;
    if (scale_fbo != 0) {
        glDeleteFramebuffers(1, &scale_fbo);
        glDeleteTextures(1, &scale_color_texture);
        glDeleteRenderbuffers(1, &scale_depth_stencil);
        scale_fbo = scale_color_texture = scale_depth_stencil = 0;
    }
    const GLenum status = CreateScaleTargets({});
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        ApplyFramebufferZeroDrawBuffer();
        if (blit_program == 0) {
            BuildBlitProgram();
            BuildQuad({});
        }
    } else {
        std::fprintf(stderr, "[GLES] Supersample FBO incomplete (0x%x); falling back to 1.0x\n", status);
        DestroyScaleFbo();
        render_width = window_width;
        render_height = window_height;
    }
    RestoreGameBindings(game, replaced);
    GameGlError::DrainHost();
}

// The presentation: the scale image in the present rectangle of the window, leaving nothing the
// game can query or draw with changed: what is changed is put back, and where the host has
// vertex array objects the game's are not touched. The image is drawn with the blit program
// (DrawScaledImage) when the host takes the program in use back afterwards: 0, or one whose
// last link succeeded. One whose relink failed may be in use, still running its last good
// executable: then the image is copied by a framebuffer blit (FramebufferBlitScaledImage),
// which uses no program. Only an ES 2 host, which has none, draws it anyway and leaves
// program 0 in use.
void GlesBridge::BlitScaleFboToBackbuffer() {
    if (scale_fbo == 0 || blit_program == 0) return;
    const bool es3 = gl_caps.major >= 3;
    static constexpr GLenum kCapabilities[] = {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE,
                                               GL_STENCIL_TEST, GL_RASTERIZER_DISCARD};
    const size_t capability_count = es3 ? std::size(kCapabilities) : std::size(kCapabilities) - 1;
    bool enabled[std::size(kCapabilities)] = {};
    for (size_t i = 0; i < capability_count; ++i) enabled[i] = glIsEnabled(kCapabilities[i]) == GL_TRUE;
    const FramebufferBindings framebuffers = FramebufferBindings::Save(gl_caps);
    GLfloat clear_color[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
    GLboolean color_mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, color_mask);
    // Read from the host, as everything else put back here, not taken from ProgramInUse: that
    // follows the game's calls, and host code besides them may set the program in use.
    const auto program = static_cast<GLuint>(GetInt(GL_CURRENT_PROGRAM));
    const bool usable_again = program == 0 || HostProgramLinked(program);

    const PresentRect rect = ComputePresentRect(window_width, window_height, render_width, render_height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (size_t i = 0; i < capability_count; ++i) glDisable(kCapabilities[i]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (rect.x > 0 || rect.y > 0 || rect.width < window_width || rect.height < window_height) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);  // the viewport does not bound a clear
        glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
    }
    if (usable_again || !es3) {
        DrawScaledImage(rect);
        glUseProgram(usable_again ? program : 0);
    } else {
        FramebufferBlitScaledImage(rect);
    }
    glColorMask(color_mask[0], color_mask[1], color_mask[2], color_mask[3]);
    for (size_t i = 0; i < capability_count; ++i) {
        if (enabled[i]) glEnable(kCapabilities[i]);
    }
    framebuffers.Restore(gl_caps);
}

// The scale image copied into the rectangle of framebuffer 0 by a framebuffer blit (ES 3),
// which uses no program; the read framebuffer binding is the caller's to put back.
void GlesBridge::FramebufferBlitScaledImage(const PresentRect& rect) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scale_fbo);
    glBlitFramebuffer(0, 0, render_width, render_height, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

// The scale image drawn into the rectangle of framebuffer 0 with the blit program, which is
// left in use; the viewport, texture unit 0 and the vertex arrays are put back.
void GlesBridge::DrawScaledImage(const PresentRect& rect) {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLint active_texture = GetInt(GL_ACTIVE_TEXTURE);
    glActiveTexture(GL_TEXTURE0);
    const GLint unit0_texture = GetInt(GL_TEXTURE_BINDING_2D);
    // A sampler object on unit 0 would override the colour texture's filters.
    const GLint unit0_sampler = gl_caps.major >= 3 ? GetInt(GL_SAMPLER_BINDING) : 0;
    glViewport(rect.x, rect.y, rect.width, rect.height);
    glUseProgram(blit_program);
    glBindTexture(GL_TEXTURE_2D, scale_color_texture);
    if (unit0_sampler != 0) glBindSampler(0, 0);
    if (blit_vertex_array != 0) {
        const GLint vertex_array = GetInt(GL_VERTEX_ARRAY_BINDING_OES);
        bind_vertex_array_(blit_vertex_array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        bind_vertex_array_(static_cast<GLuint>(vertex_array));
    } else {
        DrawQuadOnAttributeZero();
    }
    if (unit0_sampler != 0) glBindSampler(0, static_cast<GLuint>(unit0_sampler));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unit0_texture));
    glActiveTexture(static_cast<GLenum>(active_texture));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// Without vertex array objects the quad goes through attribute 0 of the only vertex array,
// which is put back as it was read: no buffer it names can have been deleted, for the host
// unbinds a deleted buffer from the only vertex array there is.
void GlesBridge::DrawQuadOnAttributeZero() {
    const GLint array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    const bool attrib_enabled = GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_ENABLED) != 0;
    const GLint attrib_size = GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_SIZE);
    const GLint attrib_type = GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_TYPE);
    const GLint attrib_normalized = GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_NORMALIZED);
    const GLint attrib_stride = GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_STRIDE);
    const GLint attrib_buffer = GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING);
    // A divisor left on attribute 0 would give every corner of the quad the first vertex.
    const GLint attrib_divisor = vertex_attrib_divisor_ != nullptr ? GetAttrib0(GL_VERTEX_ATTRIB_ARRAY_DIVISOR) : 0;
    void* attrib_pointer = nullptr;
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &attrib_pointer);

    glBindBuffer(GL_ARRAY_BUFFER, blit_quad_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (attrib_divisor != 0) vertex_attrib_divisor_(0, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(attrib_buffer));
    glVertexAttribPointer(0, attrib_size, static_cast<GLenum>(attrib_type), attrib_normalized != 0 ? GL_TRUE : GL_FALSE,
                          attrib_stride, attrib_pointer);
    if (attrib_divisor != 0) vertex_attrib_divisor_(0, static_cast<GLuint>(attrib_divisor));
    if (!attrib_enabled) glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
}

void GlesBridge::SwapBuffers() {
    if (display == EGL_NO_DISPLAY || surface == EGL_NO_SURFACE) return;
    if (scale_fbo != 0) BlitScaleFboToBackbuffer();
    eglSwapBuffers(display, surface);
    ++frames_presented;
    client_arrays.FrameEnded();
    if (scale_fbo == 0) return;
    // The game's next frame draws into the scale framebuffer; a framebuffer of the game's own
    // that it left bound stays bound, as a swap leaves bindings alone.
    FramebufferBindings bindings = FramebufferBindings::Save(gl_caps);
    bindings.Replace(0, scale_fbo);
    bindings.Restore(gl_caps);
}

bool GlesBridge::ReadPixelsRgba(std::vector<uint8_t>& rgba, int& width, int& height, bool presented) {
    if (context == EGL_NO_CONTEXT) return false;
    const FramebufferBindings framebuffers = FramebufferBindings::Save(gl_caps);
    int read_width = window_width;
    int read_height = window_height;
    if (presented && scale_fbo != 0) {
        BlitScaleFboToBackbuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, scale_fbo);
        if (scale_fbo != 0) {
            read_width = render_width;
            read_height = render_height;
        }
    }
    const size_t row_bytes = static_cast<size_t>(read_width) * 4;
    std::vector<uint8_t> bottom_up(row_bytes * static_cast<size_t>(read_height), 0);
    {
        // Every pack setting the game may have left (row length, skips, a bound pack buffer,
        // reversed rows) would make the host write past this buffer or elsewhere.
        PixelStoreGuard pack(PixelStoreGuard::Direction::Pack, gl_caps);
        glReadPixels(0, 0, read_width, read_height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    }
    framebuffers.Restore(gl_caps);
    width = read_width;
    height = read_height;
    rgba.resize(bottom_up.size());
    for (int row = 0; row < read_height; ++row) {
        std::memcpy(rgba.data() + static_cast<size_t>(row) * row_bytes,
                    bottom_up.data() + static_cast<size_t>(read_height - 1 - row) * row_bytes, row_bytes);
    }
    return true;
}

uint32_t GlesBridge::UploadRgbaTexture(const void* rgba, int width, int height, int texture_width,
                                       int texture_height, bool flip) {
    if (width <= 0 || height <= 0 || rgba == nullptr || context == EGL_NO_CONTEXT) return 0;
    const int full_width = std::max(width, texture_width);
    const int full_height = std::max(height, texture_height);
    // Refused before anything is allocated: the host could not hold a larger texture anyway.
    if (full_width > max_texture_size || full_height > max_texture_size) return 0;
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    const size_t full_row_bytes = static_cast<size_t>(full_width) * 4;
    std::vector<uint8_t> pixels(full_row_bytes * static_cast<size_t>(full_height), 0);
    const auto* source = static_cast<const uint8_t*>(rgba);
    for (int row = 0; row < height; ++row) {
        const int target_row = flip ? height - 1 - row : row;
        std::memcpy(pixels.data() + static_cast<size_t>(target_row) * full_row_bytes,
                    source + static_cast<size_t>(row) * row_bytes, row_bytes);
    }
    const GLint previous = GetInt(GL_TEXTURE_BINDING_2D);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    {
        PixelStoreGuard unpack(PixelStoreGuard::Direction::Unpack, gl_caps);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, full_width, full_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}
