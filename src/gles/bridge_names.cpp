// The bridge's own names: the objects it keeps in the game's namespaces get fresh names that no
// game call under way lists, and move to new ones, their content kept, when the game uses or
// deletes one of their names.
#include "gles/gles_bridge.h"

#include <GLES3/gl3.h>

#include <optional>
#include <vector>

namespace {

using GenNames = void (*)(GLsizei, GLuint*);
using DeleteNames = void (*)(GLsizei, const GLuint*);

// A fresh name from the host's generator that is none of the listed names. The host may hand
// out listed names the game never generated: those are passed over, held until a name outside
// the list comes, and given back.
GLuint GenerateOutside(GenNames generate, DeleteNames release, const NameList& listed) {
    GLuint name = 0;
    std::vector<GLuint> passed;
    for (generate(1, &name); name != 0 && listed.Contains(name); generate(1, &name)) passed.push_back(name);
    if (!passed.empty()) release(static_cast<GLsizei>(passed.size()), passed.data());
    return name;
}

}  // namespace

// A fresh name of the kind for an object of the bridge's, none of the names the game call under
// way lists when they are of that kind.
GLuint GlesBridge::NewName(GlObjectKind kind, const ListedNames& listed) {
    static const NameList kNone;
    const NameList& avoid = listed.kind == kind ? listed.names : kNone;
    switch (kind) {
        case GlObjectKind::Texture: return GenerateOutside(glGenTextures, glDeleteTextures, avoid);
        case GlObjectKind::Buffer: return GenerateOutside(glGenBuffers, glDeleteBuffers, avoid);
        case GlObjectKind::Renderbuffer: return GenerateOutside(glGenRenderbuffers, glDeleteRenderbuffers, avoid);
        case GlObjectKind::Framebuffer: return GenerateOutside(glGenFramebuffers, glDeleteFramebuffers, avoid);
        case GlObjectKind::VertexArray: return GenerateOutside(gen_vertex_arrays_, delete_vertex_arrays_, avoid);
        case GlObjectKind::Program: break;  // made by glCreateProgram, which takes no name
    }
    return 0;
}

// One loop for every deletion: once an object has moved its fresh name lies outside the list,
// so each object moves at most once.
void GlesBridge::ReleaseNames(GlObjectKind kind, GLsizei n, const GLuint* names) {
    if (names == nullptr || n < 1) return;
    std::optional<ListedNames> listed;  // sorted only for a call that lists a name of the bridge's
    for (GLsizei i = 0; i < n; ++i) {
        if (names[i] == 0 || !IsOwnName(kind, names[i])) continue;
        if (!listed) listed = ListedNames{kind, NameList(n, names)};
        MoveOwnObject(kind, names[i], *listed);
    }
}

void GlesBridge::MoveOwnObject(GlObjectKind kind, uint32_t name, const ListedNames& listed) {
    switch (kind) {
        case GlObjectKind::Texture:
        case GlObjectKind::Renderbuffer:
        case GlObjectKind::Framebuffer: MoveScaleFbo(listed); break;
        case GlObjectKind::Buffer:
            if (name == client_arrays.buffer()) {
                client_arrays.DropBuffer();  // refilled at every draw anyway
            } else {
                MoveQuad(listed);
            }
            break;
        case GlObjectKind::VertexArray: MoveQuad(listed); break;
        case GlObjectKind::Program: {
            const GLuint old = blit_program;
            BuildBlitProgram();
            glDeleteProgram(old);
            break;
        }
    }
}

// The quad's buffer and vertex array get fresh names together.
void GlesBridge::MoveQuad(const ListedNames& listed) {
    const GLuint old_buffer = blit_quad_buffer;
    const GLuint old_vertex_array = blit_vertex_array;
    BuildQuad(listed);
    if (old_vertex_array != 0) delete_vertex_arrays_(1, &old_vertex_array);
    glDeleteBuffers(1, &old_buffer);
}

// The three scale objects get fresh names together. What the game has drawn so far this frame
// is copied over (on ES 2 only the colour), then the game's draw buffer for its framebuffer 0
// applies to the new one, and the game's bindings of the old framebuffer follow to it.
void GlesBridge::MoveScaleFbo(const ListedNames& listed) {
    const GameBindings game = SaveGameBindings();
    GLuint old[3] = {scale_fbo, scale_color_texture, scale_depth_stencil};
    if (CreateScaleTargets(listed) == GL_FRAMEBUFFER_COMPLETE) {
        if (gl_caps.major >= 3) {
            const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
            if (scissor) glDisable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, old[0]);
            glBlitFramebuffer(0, 0, render_width, render_height, 0, 0, render_width, render_height,
                              GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
            if (scissor) glEnable(GL_SCISSOR_TEST);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, old[0]);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, render_width, render_height);
            glBindFramebuffer(GL_FRAMEBUFFER, scale_fbo);
        }
        ApplyFramebufferZeroDrawBuffer();
    }
    glDeleteFramebuffers(1, &old[0]);
    glDeleteTextures(1, &old[1]);
    glDeleteRenderbuffers(1, &old[2]);
    RestoreGameBindings(game, old[0]);
}
