#pragma once
// Client-side vertex arrays inside vertex array objects, taken as an OpenGL ES 2.0 context
// takes them. An ES 3 context refuses a client pointer while a vertex array object is bound,
// so on such a host the bridge keeps the game's client arrays itself: the attribute reads a
// buffer of the bridge's, and each draw copies there the vertices it reads of the arrays the
// program in use reads, from the lowest to the highest, and is moved so that the copy's first
// vertex is its vertex 0 (the game's shaders, of OpenGL ES 2.0, have no vertex number that
// would see the move). What a draw needs to know of the game's state is kept as the game sets
// it (vertex_state, program_inputs), so that a draw asks the host nothing.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "gles/game_gl_error.h"
#include "gles/gl_state.h"
#include "gles/program_inputs.h"
#include "gles/vertex_state.h"

class ClientArrays {
public:
    // error: the game's error, which the draws the bridge refuses raise.
    explicit ClientArrays(GameGlError& error) : error_(error) {}

    // Frames in a row in which the staging store was far larger than any draw needed, at the
    // end of the last of which it shrinks.
    static constexpr int kFramesBeforeShrink = 120;

    // A new context: whether it refuses client arrays in vertex array objects (ES 3 and later;
    // until then nothing is kept) and whether it draws with a base vertex.
    void SetHost(const GlCaps& caps);

    // glVertexAttribPointer; false when the call is the host's to make as it is.
    bool VertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                             const void* pointer);
    // The game's client array of an attribute of the bound vertex array object, which the
    // bridge stages; null when the attribute reads none.
    const void* StagedClientArray(GLuint index) const;

    // Whether a draw now reads client arrays the bridge stages: it then goes through
    // DrawArrays and DrawElements below instead of straight to the host.
    bool Keeps() const {
        const VertexArray& bound = vertex_state.bound();
        return (bound.client & bound.enabled & program_inputs.current()) != 0 && vertex_state.bound_name() != 0;
    }
    // The draw, instanced or not (one instance), with the client arrays it reads staged. A draw
    // that would stage more than the bridge allows is not made: the host checks it without
    // vertices, and unless it finds an error of its own the game's next glGetError gives
    // GL_OUT_OF_MEMORY; the first such draw prints a line naming it. A draw whose vertex range
    // the bridge cannot know is made on vertex array 0, where the host answers it as it answers
    // the game there; when vertex array 0 cannot take the arrays it reads, it is not made (the
    // first such draw prints a line naming it), and the game gets the error the host raises
    // for it.
    void DrawArrays(GLenum mode, GLint first, GLsizei count, GLsizei instances);
    void DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances);
    // Whether an indexed draw with a null indices pointer (which the caller checks first) would
    // read its indices at address 0, there being no element buffer: it is not made. The host
    // checks it by check_without_vertices (the same draw of no index), and unless it finds an
    // error of its own the game's next glGetError gives GL_INVALID_OPERATION.
    template <typename Check>
    bool RefusesNullIndices(GLsizei count, GLsizei instances, Check check_without_vertices) {
        if (count <= 0 || instances <= 0 || HasElementBuffer()) return false;  // reads no index, or none at 0
        check_without_vertices();
        error_.Raise(GL_INVALID_OPERATION);
        return true;
    }

    // The bridge's buffer (0 until the first client array); dropped when the game wants its
    // name, a new one is made when next needed.
    GLuint buffer() const { return buffer_; }
    void DropBuffer();
    // After each presented frame: the store shrinks only once it has been far too large for
    // kFramesBeforeShrink frames.
    void FrameEnded();

    VertexState vertex_state;
    ProgramInputs program_inputs;

private:
    // What a draw reads of one staged client array: the guest bytes from first_byte up to
    // end_byte, and lead, the bytes of the array from the element of the copies' vertex 0 up
    // to first_byte. Once placed, offset is the attribute's offset in the staging buffer.
    struct Piece {
        GLuint index;
        const VertexAttribute* attribute;
        uintptr_t first_byte;
        uintptr_t end_byte;
        uint64_t lead;
        uint64_t offset;
    };
    // Guest bytes from first_byte up to end_byte, copied to position in the staging buffer.
    struct Copy {
        uintptr_t first_byte;
        uintptr_t end_byte;
        uint64_t position;
    };
    // The vertices a draw reads per vertex (low to high), the vertex that becomes vertex 0 of
    // the copies, and its instance count.
    struct DrawRange {
        uint32_t low;
        uint32_t high;
        uint32_t base;
        uint32_t instances;
    };
    enum class IndexScan { Range, NoVertex, Unknown };

    uint64_t Reads() const { return vertex_state.bound().enabled & program_inputs.current(); }
    uint64_t PerVertex(uint64_t attributes) const;
    IndexScan IndexRange(GLsizei count, GLenum type, const void* indices, uint32_t& low, uint32_t& high);
    VertexState::Buffer ElementBuffer() const;
    std::optional<uint32_t> Stage(DrawRange range);
    bool CollectPieces(uint64_t staged, const DrawRange& range);
    std::optional<uint64_t> PlaceCopies();
    void Upload(uint64_t size);
    void MoveBufferAttributes(uint64_t reads, uint32_t base);
    void RestoreBufferAttributes();
    template <typename Draw>
    void DrawOnVertexArrayZero(GLsizei count, bool indexed, Draw draw);
    template <typename Draw>
    void Refuse(uint32_t low, uint32_t high, GLsizei instances, Draw draw);
    void ReportUnmade();
    bool HasElementBuffer() const;
    void EnsureBuffer();
    void ResizeStore(uint64_t capacity);

    bool refuses_ = false;
    GLuint buffer_ = 0;
    uint32_t generation_ = 0;  // counts the buffers made, so that attributes of a dropped one are re-pointed
    uint64_t capacity_ = 0;    // bytes of the buffer's store
    uint64_t frame_need_ = 0;  // the most one draw of this frame staged
    uint64_t run_need_ = 0;    // the most one draw staged in the frames since the store was last needed
    int oversized_frames_ = 0;
    GameGlError& error_;
    bool refusal_reported_ = false;
    bool unmade_reported_ = false;
    using DrawBaseVertex = void (*)(GLenum, GLsizei, GLenum, const void*, GLsizei, GLint);
    DrawBaseVertex draw_base_vertex_ = nullptr;
    // Kept between draws to spare allocations.
    std::vector<Piece> pieces_;
    std::vector<Copy> copies_;
    uint64_t moved_ = 0;  // the game's buffer attributes moved for the draw being made
};
