#pragma once
// The framebuffer bindings, kept across the bridge's own work; on ES 3 the read and draw
// bindings may differ and are kept apart.

#include <GLES3/gl3.h>

#include "gles/gl_state.h"

struct FramebufferBindings {
    GLint draw = 0;
    GLint read = 0;

    static FramebufferBindings Save(const GlCaps& caps) {
        FramebufferBindings saved;
        saved.draw = GetInt(GL_FRAMEBUFFER_BINDING);
        saved.read = caps.major >= 3 ? GetInt(GL_READ_FRAMEBUFFER_BINDING) : saved.draw;
        return saved;
    }
    // Each binding of the framebuffer from binds to instead.
    void Replace(GLuint from, GLuint to) {
        if (draw == static_cast<GLint>(from)) draw = static_cast<GLint>(to);
        if (read == static_cast<GLint>(from)) read = static_cast<GLint>(to);
    }
    void Restore(const GlCaps& caps) const {
        if (caps.major >= 3 && read != draw) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(draw));
        }
    }
};
