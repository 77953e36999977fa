#pragma once
// Client-side vertex arrays inside vertex array objects, taken as an OpenGL ES 2.0 context
// takes them. An ES 3 context refuses a client pointer while a vertex array object is bound,
// so on such a host the bridge keeps the game's client arrays itself: the attribute reads a
// buffer of the bridge's, and each draw copies there the vertices it reads, from the lowest to
// the highest, and is moved so that the copy's first vertex is its vertex 0 (the game's
// shaders, of OpenGL ES 2.0, have no vertex number that would see the move).
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gles/gl_state.h"

class ClientArrays {
public:
    // A new context: whether it refuses client arrays in vertex array objects (ES 3 and later;
    // until then nothing is kept) and whether it draws with a base vertex.
    void SetHost(const GlCaps& caps);

    // After the host bound or deleted vertex array objects.
    void VertexArrayBound(GLuint array);
    void VertexArraysDeleted(GLsizei count, const GLuint* arrays);
    // glVertexAttribPointer; false when the call is the host's to make as it is.
    bool VertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                             const void* pointer);
    // The game's client array of an attribute of the bound vertex array object, or null.
    const void* ClientPointer(GLuint index) const;

    // Whether the bound vertex array object has client arrays of the game's: its draws then go
    // through DrawArrays and DrawElements below instead of straight to the host.
    bool Keeps() const { return bound_has_client_arrays_; }
    // The draw, instanced or not (one instance), with the client arrays it reads staged. A draw
    // that would stage more than the bridge allows is not made: the game's next glGetError
    // gives GL_OUT_OF_MEMORY and the first such draw prints a line naming it.
    void DrawArrays(GLenum mode, GLint first, GLsizei count, GLsizei instances);
    void DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances);
    // The error the bridge holds for the game's glGetError (GL_NO_ERROR when none); taking it
    // clears it.
    GLenum TakeError() {
        const GLenum error = error_;
        error_ = GL_NO_ERROR;
        return error;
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
        // Where the attribute points in the bridge's buffer, so that an unchanged one is left.
        uint64_t staged_offset;
        uint32_t staged_generation;
    };
    struct VertexArray {
        std::map<GLuint, Array> client;  // attribute -> the game's client array
        uint64_t buffered = 0;           // attributes the game pointed into a buffer of its own
    };
    // One enabled client array: the guest bytes a draw reads of it, the bytes from its staged
    // attribute's offset to them and, once placed, that offset in the buffer.
    struct Piece {
        GLuint index;
        Array* array;
        uintptr_t low;
        uintptr_t high;
        uint64_t lead;
        uint64_t offset;
    };
    // Guest bytes copied to a position in the buffer.
    struct Copy {
        uintptr_t low;
        uintptr_t high;
        uint64_t position;
    };
    // An attribute of the game's buffer moved for one draw, with its own offset. Every attribute
    // the game points is a float one: it is given no glVertexAttribIPointer.
    struct Moved {
        GLuint index;
        GLuint buffer;
        GLint size;
        GLenum type;
        GLboolean normalized;
        GLsizei stride;
        const void* offset;
    };

    std::optional<uint32_t> Stage(uint32_t low, uint32_t high, uint32_t base, uint32_t instances);
    bool CollectPieces(VertexArray& vertex_array, uint32_t low, uint32_t high, uint32_t base, uint32_t instances);
    std::optional<uint64_t> PlaceCopies();
    void Upload(uint64_t size);
    void MoveBufferAttributes(uint64_t mask, uint32_t base);
    void RestoreBufferAttributes();
    void Refuse(uint32_t low, uint32_t high, GLsizei instances);
    void NoteBound();
    void Forget(GLuint index, bool buffered);
    void EnsureBuffer();

    bool refuses_ = false;
    GLuint max_attribs_ = 0;
    GLuint bound_ = 0;
    bool bound_has_client_arrays_ = false;
    GLuint buffer_ = 0;
    uint32_t generation_ = 0;  // counts the buffers made, so that attributes of a dropped one are re-pointed
    uint64_t capacity_ = 0;    // bytes of the buffer's store
    GLenum error_ = GL_NO_ERROR;
    bool refusal_reported_ = false;
    using DrawBaseVertex = void (*)(GLenum, GLsizei, GLenum, const void*, GLsizei, GLint);
    DrawBaseVertex draw_base_vertex_ = nullptr;
    std::unordered_map<GLuint, VertexArray> arrays_;  // vertex array object -> what the game pointed it at
    // Kept between draws to spare allocations.
    std::vector<Piece> pieces_;
    std::vector<Copy> copies_;
    std::vector<Moved> moved_;
    GLint saved_array_buffer_ = 0;
};
