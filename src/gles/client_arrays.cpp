#include "gles/client_arrays.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "gles/gl_current_context.h"

namespace {

// More than this for one draw is no vertex data but indices or counts gone wrong: such a draw
// is refused rather than staged.
constexpr uint64_t kMaxStagedBytes = 256ull << 20;
constexpr uintptr_t kAlignment = 16;
// The buffer's store is made in powers of two from this size and grows with the largest
// draw; a store above kShrinkAbove shrinks once it has held over eight times what any draw
// needed for kFramesBeforeShrink frames.
constexpr uint64_t kMinCapacity = 64ull << 10;
constexpr uint64_t kShrinkAbove = 4ull << 20;

// The vertex count of a draw the bridge does not make: the host checks the call as it checks
// the game's (its enums, the program, the framebuffer) and draws nothing.
constexpr GLsizei kNoVertices = 0;
// The base vertex of a draw whose vertex numbers reach the host as the game gave them.
constexpr uint32_t kUnmoved = 0;

uint64_t IndexBytes(GLenum type) {
    switch (type) {
        case GL_UNSIGNED_BYTE: return 1;
        case GL_UNSIGNED_SHORT: return 2;
        case GL_UNSIGNED_INT: return 4;
        default: return 0;
    }
}

// The smallest and largest of count indices, the restart index left out when primitive
// restart is on; false when every index is a restart.
template <typename T>
bool ScanIndices(const uint8_t* data, GLsizei count, bool restart, uint32_t& low, uint32_t& high) {
    T least = std::numeric_limits<T>::max(), most = 0;
    bool any = false;
    for (GLsizei i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, data + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        if (restart && value == std::numeric_limits<T>::max()) continue;
        least = std::min(least, value);
        most = std::max(most, value);
        any = true;
    }
    low = least;
    high = most;
    return any;
}

bool ScanIndexRange(const void* data, GLsizei count, GLenum type, bool restart, uint32_t& low, uint32_t& high) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (type) {
        case GL_UNSIGNED_BYTE: return ScanIndices<uint8_t>(bytes, count, restart, low, high);
        case GL_UNSIGNED_SHORT: return ScanIndices<uint16_t>(bytes, count, restart, low, high);
        default: return ScanIndices<uint32_t>(bytes, count, restart, low, high);
    }
}

// The host's attribute as the game set it in the given object (applied to the bound one).
void ApplyAttribute(GLuint index, const VertexArray& from) {
    const VertexAttribute& a = from.attributes[index];
    glBindBuffer(GL_ARRAY_BUFFER, a.buffer);
    glVertexAttribPointer(index, a.size, a.type, a.normalized, a.stride, reinterpret_cast<const void*>(a.pointer));
    glVertexAttribDivisor(index, a.divisor);
    if ((from.enabled >> index) & 1) {
        glEnableVertexAttribArray(index);
    } else {
        glDisableVertexAttribArray(index);
    }
}

}  // namespace

void ClientArrays::SetHost(const GlCaps& caps) {
    refuses_ = caps.major >= 3;
    buffer_ = 0;
    capacity_ = 0;
    frame_need_ = run_need_ = 0;
    oversized_frames_ = 0;
    moved_ = 0;
    vertex_state.Reset(refuses_, refuses_ ? static_cast<GLuint>(GetInt(GL_MAX_VERTEX_ATTRIBS)) : 0);
    program_inputs.Reset(refuses_);
    draw_base_vertex_ = nullptr;
    if (refuses_ && caps.base_vertex_suffix != nullptr) {
        const std::string name = std::string("glDrawElementsInstancedBaseVertex") + caps.base_vertex_suffix;
        draw_base_vertex_ = reinterpret_cast<DrawBaseVertex>(eglGetProcAddress(name.c_str()));
    }
}

// Every call reaches the host, which checks it and keeps the format; a client pointer in a
// vertex array object reaches it as offset 0 of the staging buffer, the data following at
// each draw. The bridge keeps what the host took.
bool ClientArrays::VertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                       const void* pointer) {
    if (!vertex_state.active()) return false;
    const GLuint buffer = vertex_state.array_buffer();
    const bool staged = vertex_state.bound_name() != 0 && buffer == 0 && pointer != nullptr;
    if (staged) {
        EnsureBuffer();
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        glVertexAttribPointer(index, size, type, normalized, stride, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    } else {
        glVertexAttribPointer(index, size, type, normalized, stride, pointer);
    }
    if (index >= vertex_state.attribute_count() || AttributeElementBytes(size, type) == 0 || stride < 0) return true;
    VertexAttribute attribute;
    attribute.size = size;
    attribute.type = type;
    attribute.normalized = normalized;
    attribute.stride = stride;
    attribute.buffer = buffer;
    attribute.pointer = reinterpret_cast<uintptr_t>(pointer);
    attribute.staged_generation = generation_;
    vertex_state.AttributePointed(index, attribute);
    return true;
}

const void* ClientArrays::StagedClientArray(GLuint index) const {
    if (vertex_state.bound_name() == 0 || index >= vertex_state.attribute_count()) return nullptr;
    const VertexArray& bound = vertex_state.bound();
    return (bound.client >> index) & 1 ? reinterpret_cast<const void*>(bound.attributes[index].pointer) : nullptr;
}

void ClientArrays::EnsureBuffer() {
    if (buffer_ != 0) return;
    glGenBuffers(1, &buffer_);
    capacity_ = 0;
    ++generation_;
}

void ClientArrays::DropBuffer() {
    if (buffer_ != 0) glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
    capacity_ = 0;
}

// Of the attributes, those read per vertex (no divisor).
uint64_t ClientArrays::PerVertex(uint64_t attributes) const {
    return vertex_state.bound().Where(attributes, [](const VertexAttribute& a) { return a.divisor == 0; });
}

// A range past vertex INT_MAX has no vertex numbers the host can draw by; what it makes of
// one is its own answer. A count or instance count of 0 or less reads nothing: the draw goes
// to the host as it is.
void ClientArrays::DrawArrays(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
    auto draw = [&](GLint from, GLsizei n) { glDrawArraysInstanced(mode, from, n, instances); };
    if (first < 0 || count <= 0 || instances <= 0) return draw(first, count);
    if (int64_t{first} + count > std::numeric_limits<GLint>::max()) {
        return DrawOnVertexArrayZero(count, false, [&](GLsizei n) { draw(first, n); });
    }
    const auto low = static_cast<uint32_t>(first);
    const uint32_t high = low + static_cast<uint32_t>(count - 1);
    const std::optional<uint32_t> base = Stage({low, high, low, static_cast<uint32_t>(instances)});
    if (!base) return Refuse(low, high, instances, [&] { draw(first, kNoVertices); });
    draw(first - static_cast<GLint>(*base), count);
    RestoreBufferAttributes();
}

// The indices are scanned only when a per-vertex client array is read; without a base vertex
// the copies start at the game's vertex 0 as the indices address them.
void ClientArrays::DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances) {
    auto draw = [&](GLsizei n, uint32_t base) {
        if (base == kUnmoved) return glDrawElementsInstanced(mode, n, type, indices, instances);
        draw_base_vertex_(mode, n, type, indices, instances, -static_cast<GLint>(base));
    };
    if (count <= 0 || instances <= 0) return draw(count, kUnmoved);
    uint32_t low = 0, high = 0;
    if (PerVertex(Reads() & vertex_state.bound().client) != 0) {
        switch (IndexRange(count, type, indices, low, high)) {
            case IndexScan::Range: break;
            case IndexScan::NoVertex: return draw(count, kUnmoved);
            case IndexScan::Unknown:
                return DrawOnVertexArrayZero(count, true, [&](GLsizei n) { draw(n, kUnmoved); });
        }
    }
    const uint32_t base =
        draw_base_vertex_ != nullptr ? std::min<uint32_t>(low, std::numeric_limits<GLint>::max()) : kUnmoved;
    const std::optional<uint32_t> staged = Stage({low, high, base, static_cast<uint32_t>(instances)});
    if (!staged) return Refuse(low, high, instances, [&] { draw(kNoVertices, kUnmoved); });
    draw(count, *staged);
    RestoreBufferAttributes();
}

// The vertices an indexed draw reads, from its indices in guest memory or in the game's
// element buffer at that offset (read through a mapping). Unknown when the indices cannot be
// read: an unknown type, an element buffer mapped by the game or too short. (Null client
// indices never come here.)
ClientArrays::IndexScan ClientArrays::IndexRange(GLsizei count, GLenum type, const void* indices, uint32_t& low,
                                                 uint32_t& high) {
    const uint64_t index_bytes = IndexBytes(type);
    if (index_bytes == 0) return IndexScan::Unknown;
    const bool restart = vertex_state.restart();
    auto scan = [&](const void* data) {
        return ScanIndexRange(data, count, type, restart, low, high) ? IndexScan::Range : IndexScan::NoVertex;
    };
    const VertexArray& bound = vertex_state.bound();
    if (bound.element_buffer == 0 && !bound.element_orphaned) return scan(indices);
    const VertexState::Buffer elements = ElementBuffer();
    const uint64_t length = index_bytes * static_cast<uint64_t>(count);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(indices);
    if (elements.mapped || offset > elements.size || length > elements.size - offset) return IndexScan::Unknown;
    const void* data = glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(offset),
                                        static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT);
    if (data == nullptr) return IndexScan::Unknown;
    const IndexScan found = scan(data);
    glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    return found;
}

// The bound element buffer's size and mapping; one deleted under another object is known only
// to the host now.
VertexState::Buffer ClientArrays::ElementBuffer() const {
    const VertexArray& bound = vertex_state.bound();
    if (!bound.element_orphaned) return vertex_state.buffer(bound.element_buffer);
    GLint size = 0, mapped = GL_FALSE;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    return {static_cast<uint64_t>(size), mapped != GL_FALSE};
}

// Copies what the draw reads of the client arrays the program reads, vertex range.base
// becoming vertex 0 of the copies and of the game's own per-vertex buffer attributes. The base
// taken: kUnmoved when a per-vertex attribute read cannot be moved (its buffer, deleted under
// another object, has no name left to bind); none when the draw reads more than the bridge
// stages.
std::optional<uint32_t> ClientArrays::Stage(DrawRange range) {
    const VertexArray& bound = vertex_state.bound();
    const uint64_t reads = Reads();
    if (range.base != kUnmoved && PerVertex(reads & bound.orphaned) != 0) range.base = kUnmoved;
    if (!CollectPieces(reads & bound.client, range)) return std::nullopt;
    const std::optional<uint64_t> size = PlaceCopies();
    if (!size) return std::nullopt;
    Upload(*size);
    if (range.base != kUnmoved) MoveBufferAttributes(reads & ~bound.client & ~bound.orphaned, range.base);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_state.array_buffer());
    return range.base;
}

// For each staged client array, the guest bytes the draw reads of it. A per-vertex array reads
// elements range.low to range.high, a per-instance one (a divisor, unsigned, above 0) elements
// 0 to that of the last instance. With step the bytes from one element to the next, the draw
// reads span = (last - first) * step + one element's bytes from first_byte = pointer +
// first * step, and lead = (first - range.base) * step for a per-vertex array (0 for a
// per-instance one: instances do not move with the vertices). False when the span is more than
// the bridge stages or the bytes would run past the end of the address space (room is what
// lies between the pointer and that end).
bool ClientArrays::CollectPieces(uint64_t staged, const DrawRange& range) {
    pieces_.clear();
    const VertexArray& bound = vertex_state.bound();
    bool fits = true;
    ForEachAttribute(staged, [&](GLuint index) {
        const VertexAttribute& array = bound.attributes[index];
        const bool per_instance = array.divisor != 0;
        const uint64_t first = per_instance ? 0 : range.low;
        const uint64_t last = per_instance ? (range.instances - 1) / array.divisor : range.high;
        const uint64_t step = array.Step();
        const uint64_t span = (last - first) * step + AttributeElementBytes(array.size, array.type);
        const uint64_t room = std::numeric_limits<uintptr_t>::max() - array.pointer;
        if (span > kMaxStagedBytes || span > room || first * step > room - span) {
            fits = false;
            return;
        }
        const uintptr_t first_byte = array.pointer + first * step;
        const uint64_t lead = per_instance ? 0 : (first - range.base) * step;
        pieces_.push_back({index, &array, first_byte, first_byte + span, lead, 0});
    });
    return fits;
}

// Where each copy goes. Pieces that overlap in guest memory (attributes interleaved in one
// array) share one copy of the bytes they span together. A copy goes at the lowest position p
// of the staging buffer such that:
//   - p is at or past the end of the copy before it, so that copies never overlap;
//   - p has the alignment (modulo 16) of the copy's first guest byte, so that every attribute
//     keeps the alignment its data has in the game's memory;
//   - p + into >= lead for every piece of the copy, where into is how far into the copy the
//     piece's bytes start (its first_byte - the copy's first_byte).
// A piece's bytes then lie at p + into, and its attribute's offset, where the element of the
// copies' vertex 0 would lie, is p + into - lead: the last condition is what keeps every
// offset non-negative. The bytes the copies take; none when that is more than the bridge
// stages.
std::optional<uint64_t> ClientArrays::PlaceCopies() {
    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.first_byte < b.first_byte; });
    copies_.clear();
    uint64_t used = 0;
    for (size_t i = 0; i < pieces_.size();) {
        const uintptr_t first_byte = pieces_[i].first_byte;
        uintptr_t end_byte = pieces_[i].end_byte;
        size_t end = i + 1;
        for (; end < pieces_.size() && pieces_[end].first_byte <= end_byte; ++end) {
            end_byte = std::max(end_byte, pieces_[end].end_byte);
        }
        uint64_t position = used;
        for (size_t k = i; k < end; ++k) {
            const uint64_t into = pieces_[k].first_byte - first_byte;
            if (pieces_[k].lead > into) position = std::max(position, pieces_[k].lead - into);
        }
        position += (first_byte - position) & (kAlignment - 1);
        for (size_t k = i; k < end; ++k) {
            pieces_[k].offset = position + (pieces_[k].first_byte - first_byte) - pieces_[k].lead;
        }
        copies_.push_back({first_byte, end_byte, position});
        used = position + (end_byte - first_byte);
        if (used > kMaxStagedBytes) return std::nullopt;
        i = end;
    }
    return used;
}

// The copies into the bridge's buffer, left bound, and the staged attributes pointed at them.
// The store is kept between draws and frames, so that a draw costs no allocation of the
// host's; it grows with the largest draw.
void ClientArrays::Upload(uint64_t size) {
    EnsureBuffer();
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    frame_need_ = std::max(frame_need_, size);
    if (size > capacity_) ResizeStore(std::max(kMinCapacity, std::bit_ceil(size)));
    for (const Copy& copy : copies_) {
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(copy.position),
                        static_cast<GLsizeiptr>(copy.end_byte - copy.first_byte),
                        reinterpret_cast<const void*>(copy.first_byte));
    }
    for (const Piece& piece : pieces_) {
        const VertexAttribute& a = *piece.attribute;
        if (a.staged_generation == generation_ && a.staged_offset == piece.offset) continue;
        glVertexAttribPointer(piece.index, a.size, a.type, a.normalized, a.stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(piece.offset)));
        a.staged_offset = piece.offset;
        a.staged_generation = generation_;
    }
}

// A new store of capacity bytes for the bound staging buffer.
void ClientArrays::ResizeStore(uint64_t capacity) {
    capacity_ = capacity;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);
}

// A store far larger than the frames need shrinks to what they needed, at a frame's end and
// only after many frames in a row, so that a large draw now and then keeps it.
void ClientArrays::FrameEnded() {
    const bool oversized = capacity_ > kShrinkAbove && frame_need_ < capacity_ / 8;
    oversized_frames_ = oversized ? oversized_frames_ + 1 : 0;
    run_need_ = oversized ? std::max(run_need_, frame_need_) : 0;
    frame_need_ = 0;
    if (oversized_frames_ < kFramesBeforeShrink) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    ResizeStore(std::max(kMinCapacity, std::bit_ceil(run_need_)));
    glBindBuffer(GL_ARRAY_BUFFER, vertex_state.array_buffer());
    oversized_frames_ = 0;
    run_need_ = 0;
}

// The game's per-vertex buffer attributes among the given ones the draw reads (neither client
// arrays nor orphans: those with a buffer name) move by base vertices for the draw, so that
// they read what they would have read.
void ClientArrays::MoveBufferAttributes(uint64_t reads, uint32_t base) {
    const VertexArray& bound = vertex_state.bound();
    const uint64_t buffered =
        bound.Where(reads, [](const VertexAttribute& a) { return a.buffer != 0 && a.divisor == 0; });
    ForEachAttribute(buffered, [&](GLuint index) {
        const VertexAttribute& a = bound.attributes[index];
        glBindBuffer(GL_ARRAY_BUFFER, a.buffer);
        glVertexAttribPointer(index, a.size, a.type, a.normalized, a.stride,
                              reinterpret_cast<const void*>(a.pointer + base * a.Step()));
    });
    moved_ = buffered;
}

void ClientArrays::RestoreBufferAttributes() {
    if (moved_ == 0) return;
    const VertexArray& bound = vertex_state.bound();
    ForEachAttribute(moved_, [&](GLuint index) {
        const VertexAttribute& a = bound.attributes[index];
        glBindBuffer(GL_ARRAY_BUFFER, a.buffer);
        glVertexAttribPointer(index, a.size, a.type, a.normalized, a.stride, reinterpret_cast<const void*>(a.pointer));
    });
    glBindBuffer(GL_ARRAY_BUFFER, vertex_state.array_buffer());
    moved_ = 0;
}

// The draw made on vertex array 0, where the host reads the game's client arrays itself, with
// the arrays of the game's object that the program reads and, for an indexed draw, its element
// buffer; then vertex array 0 is put back as the game set it. Only what a draw reads moves: an
// attribute the game's object leaves disabled is only switched off there, and a draw of arrays
// leaves the element buffer alone. The draw cannot be made when an array it reads, or the
// element buffer of an indexed draw, is a buffer deleted while another object was bound (in
// the game's object the bridge cannot bind it, in vertex array 0 it could not bind it back),
// or when an array reads an offset into a buffer deleted under the game's object (the game's
// memory at that offset). The host then judges the draw without vertices: the game gets the
// error the host raises for it, and nothing is drawn.
template <typename Draw>
void ClientArrays::DrawOnVertexArrayZero(GLsizei count, bool indexed, Draw draw) {
    const VertexArray& game = vertex_state.bound();
    const VertexArray& zero = vertex_state.zero();
    const uint64_t reads = program_inputs.current() & vertex_state.all_attributes();
    const uint64_t fed = reads & game.enabled;
    const uint64_t dangling = game.Where(fed & ~game.client & ~game.orphaned, [](const VertexAttribute& a) {
        return a.buffer == 0 && a.pointer != 0;
    });
    if ((fed & (game.orphaned | zero.orphaned)) != 0 || dangling != 0 ||
        (indexed && (game.element_orphaned || zero.element_orphaned))) {
        ReportUnmade();
        return draw(kNoVertices);
    }
    const uint64_t switched_off = reads & ~game.enabled & zero.enabled;
    glBindVertexArray(0);
    ForEachAttribute(fed, [&](GLuint index) { ApplyAttribute(index, game); });
    ForEachAttribute(switched_off, glDisableVertexAttribArray);
    if (indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, game.element_buffer);
    draw(count);
    ForEachAttribute(fed, [&](GLuint index) { ApplyAttribute(index, zero); });
    ForEachAttribute(switched_off, glEnableVertexAttribArray);
    if (indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, zero.element_buffer);
    glBindVertexArray(vertex_state.bound_name());
    glBindBuffer(GL_ARRAY_BUFFER, vertex_state.array_buffer());
}

// The host checks the draw first, so that an error it finds in it comes before the bridge's.
template <typename Draw>
void ClientArrays::Refuse(uint32_t low, uint32_t high, GLsizei instances, Draw draw_without_vertices) {
    draw_without_vertices();
    error_.Raise(GL_OUT_OF_MEMORY);
    if (refusal_reported_) return;
    refusal_reported_ = true;
    std::fprintf(stderr,
                 "[GLES] %s of vertices %u to %u, %d instance(s), in vertex array %u not drawn: it reads more of "
                 "the game's client arrays than the %llu MiB the bridge stages (GL_OUT_OF_MEMORY)\n",
                 GuestCallName(), low, high, instances, vertex_state.bound_name(),
                 static_cast<unsigned long long>(kMaxStagedBytes >> 20));
}

void ClientArrays::ReportUnmade() {
    if (unmade_reported_) return;
    unmade_reported_ = true;
    std::fprintf(stderr,
                 "[GLES] %s in vertex array %u not drawn: the bridge cannot stage the vertices it reads, and vertex "
                 "array 0 cannot take the arrays it reads (a buffer they need was deleted)\n",
                 GuestCallName(), vertex_state.bound_name());
}

bool ClientArrays::HasElementBuffer() const {
    if (!vertex_state.active()) return GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING) != 0;
    const VertexArray& bound = vertex_state.bound();
    return bound.element_buffer != 0 || bound.element_orphaned;
}
