#pragma once
// Client-side vertex arrays inside vertex array objects, taken as an OpenGL ES 2.0 context
// takes them. An ES 3 context refuses a client pointer while a vertex array object is bound,
// so on such a host the bridge keeps the game's client arrays itself: the attribute reads a
// buffer of the bridge's, and before each draw the vertices that draw reads are copied there.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

class ClientArrays {
public:
    // Whether the current context refuses client arrays in vertex array objects (ES 3 and
    // later); until it is set nothing is kept.
    void SetHostRefusesClientArrays(bool refuses);

    // After the host bound or deleted vertex array objects.
    void VertexArrayBound(GLuint array);
    void VertexArraysDeleted(GLsizei count, const GLuint* arrays);
    // glVertexAttribPointer; false when the call is the host's to make as it is.
    bool VertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                             const void* pointer);
    // The game's client array of an attribute of the bound vertex array object, or null.
    const void* ClientPointer(GLuint index) const;

    // Before a draw of the bound vertex array object: its client arrays are copied for the
    // vertices and instances the draw reads.
    void BeforeDrawArrays(GLint first, GLsizei count, GLsizei instances) {
        if (bound_has_client_arrays_ && first >= 0 && count > 0 && instances > 0) {
            Stage(static_cast<uint32_t>(first), static_cast<uint32_t>(first) + static_cast<uint32_t>(count - 1),
                  static_cast<uint32_t>(instances));
        }
    }
    void BeforeDrawElements(GLsizei count, GLenum type, const void* indices, GLsizei instances) {
        if (bound_has_client_arrays_ && count > 0 && instances > 0) StageIndexed(count, type, indices, instances);
    }

    // The bridge's buffer (0 until the first client array); dropped when the game wants its
    // name, a new one is made when next needed.
    GLuint buffer() const { return buffer_; }
    void DropBuffer();

private:
    struct Array {
        GLint size;
        GLenum type;
        GLboolean normalized;
        GLsizei stride;
        uintptr_t pointer;
    };
    // One enabled client array, the guest bytes a draw reads of it and, once placed, the
    // attribute offset in the buffer.
    struct Piece {
        GLuint index;
        const Array* array;
        uintptr_t low;
        uintptr_t high;
        uint64_t offset;
    };
    // Guest bytes copied to a position in the buffer.
    struct Copy {
        uintptr_t low;
        uintptr_t high;
        uint64_t position;
    };

    void Stage(uint32_t first, uint32_t last, uint32_t instances);
    void StageIndexed(GLsizei count, GLenum type, const void* indices, GLsizei instances);
    void Forget(GLuint index);
    void EnsureBuffer();

    bool refuses_ = false;
    GLuint max_attribs_ = 0;
    GLuint bound_ = 0;
    bool bound_has_client_arrays_ = false;
    GLuint buffer_ = 0;
    std::unordered_map<GLuint, std::map<GLuint, Array>> arrays_;  // vertex array object -> attribute -> array
    // Kept between draws to spare allocations.
    std::vector<Piece> pieces_;
    std::vector<Copy> copies_;
};
