// Framebuffer 0 as the game sees it while the scale framebuffer stands in for it: its draw
// buffer, its attachments and its queries answer as the host's framebuffer 0 answers, and the
// game's bindings hold across a rebuild of the scale framebuffer.
#include "gles/gles_bridge.h"

#include <GLES3/gl3.h>

#include "gles/gl_state.h"

GlesBridge::GameBindings GlesBridge::SaveGameBindings() const {
    return {FramebufferBindings::Save(gl_caps), GetInt(GL_TEXTURE_BINDING_2D), GetInt(GL_RENDERBUFFER_BINDING)};
}

// The game's bindings put back once the scale objects are made anew, as a present leaves them:
// where the game had framebuffer 0 bound (the scale framebuffer replaced, or the host's 0
// before there was one), it is bound again as the framebuffer that stands in for it now;
// where the game had a framebuffer of its own bound, that stays bound.
void GlesBridge::RestoreGameBindings(GameBindings saved, GLuint replaced_scale_fbo) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved.texture));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(saved.renderbuffer));
    saved.framebuffers.Replace(replaced_scale_fbo, scale_fbo);
    saved.framebuffers.Replace(0, scale_fbo);
    saved.framebuffers.Restore(gl_caps);
}

// The game's choice for its framebuffer 0 on a new scale framebuffer, bound as the draw
// framebuffer: a new one draws into its colour attachment, as framebuffer 0 into GL_BACK.
void GlesBridge::ApplyFramebufferZeroDrawBuffer() {
    if (framebuffer_zero_draw_buffer_ == GL_BACK) return;
    const GLenum none = GL_NONE;
    draw_buffers_(1, &none);
}

// A target the context does not take reaches no framebuffer: the host refuses it with its own
// error.
bool GlesBridge::FramebufferZeroBound(GLenum target) const {
    if (scale_fbo == 0) return false;
    const bool es3 = gl_caps.major >= 3;
    GLenum binding = GL_FRAMEBUFFER_BINDING;
    if (es3 && target == GL_READ_FRAMEBUFFER) {
        binding = GL_READ_FRAMEBUFFER_BINDING;
    } else if (target != GL_FRAMEBUFFER && !(es3 && target == GL_DRAW_FRAMEBUFFER)) {
        return false;
    }
    return static_cast<GLuint>(GetInt(binding)) == scale_fbo;
}

// The binding a call on target reaches framebuffer 0 through, to be bound alone: through
// GL_FRAMEBUFFER a call reaches the draw binding, and a bind of it would set both.
GLenum GlesBridge::FramebufferZeroBinding(GLenum target) const {
    if (target == GL_READ_FRAMEBUFFER) return GL_READ_FRAMEBUFFER;
    return gl_caps.major >= 3 ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
}

// Framebuffer 0 takes a count beyond the host's draw buffers as no value, and anything but one
// buffer, GL_BACK or GL_NONE, as no operation; the game gets that error as from the host.
void GlesBridge::DrawBuffersOfFramebufferZero(GLsizei n, const GLenum* buffers) {
    if (n < 0 || n > GetInt(GL_MAX_DRAW_BUFFERS)) return game_error.Raise(GL_INVALID_VALUE);
    if (n != 1 || buffers == nullptr || (buffers[0] != GL_BACK && buffers[0] != GL_NONE)) {
        return game_error.Raise(GL_INVALID_OPERATION);
    }
    framebuffer_zero_draw_buffer_ = buffers[0];
    const GLenum attachment = buffers[0] == GL_BACK ? GL_COLOR_ATTACHMENT0 : GL_NONE;
    draw_buffers_(1, &attachment);
}

// The scale framebuffer, where it stands in for framebuffer 0, reads as framebuffer 0: as
// binding 0, and its colour attachment as the buffer GL_BACK.
void GlesBridge::ReadAsFramebufferZero(GLenum pname, GLint& value) const {
    if (scale_fbo == 0) return;
    if ((pname == GL_FRAMEBUFFER_BINDING || pname == GL_READ_FRAMEBUFFER_BINDING) &&
        static_cast<GLuint>(value) == scale_fbo) {
        value = 0;
    }
    if ((pname == GL_DRAW_BUFFER0 || pname == GL_READ_BUFFER) && value == GL_COLOR_ATTACHMENT0 &&
        FramebufferZeroBound(pname == GL_READ_BUFFER && gl_caps.major >= 3 ? GL_READ_FRAMEBUFFER : GL_FRAMEBUFFER)) {
        value = GL_BACK;
    }
}
