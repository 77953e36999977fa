#include "gles/client_arrays.h"

#include <EGL/egl.h>
#include <GLES2/gl2ext.h>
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
// The buffer's store is made in powers of two from this size, and only made again when a draw
// needs more, or far less than a store above kShrinkAbove holds.
constexpr uint64_t kMinCapacity = 64ull << 10;
constexpr uint64_t kShrinkAbove = 4ull << 20;

// Bytes of one element of an attribute; 0 for a format no attribute has.
uint64_t ElementBytes(GLint size, GLenum type) {
    if (size < 1 || size > 4) return 0;
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return size;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT:
        case GL_HALF_FLOAT_OES: return 2ull * size;
        case GL_FIXED:
        case GL_FLOAT:
        case GL_INT:
        case GL_UNSIGNED_INT: return 4ull * size;
        case GL_INT_2_10_10_10_REV:
        case GL_UNSIGNED_INT_2_10_10_10_REV: return size == 4 ? 4 : 0;
        default: return 0;
    }
}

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

// The vertices an indexed draw reads, from its indices in the game's element buffer at that
// offset (read through a mapping) or in guest memory. False when the indices cannot be read:
// the draw is then the host's to report.
bool IndexRange(GLsizei count, GLenum type, const void* indices, uint32_t& low, uint32_t& high) {
    const uint64_t index_bytes = IndexBytes(type);
    if (index_bytes == 0) return false;
    const bool restart = glIsEnabled(GL_PRIMITIVE_RESTART_FIXED_INDEX) == GL_TRUE;
    if (GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING) == 0) {
        return indices != nullptr && ScanIndexRange(indices, count, type, restart, low, high);
    }
    const uint64_t length = index_bytes * static_cast<uint64_t>(count);
    GLint size = 0, mapped = GL_FALSE;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(indices);
    if (mapped != GL_FALSE || offset > static_cast<uint64_t>(size) || length > size - offset) return false;
    const void* data = glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(offset),
                                        static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT);
    if (data == nullptr) return false;
    const bool found = ScanIndexRange(data, count, type, restart, low, high);
    glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    return found;
}

GLint Attribute(GLuint index, GLenum pname) {
    GLint value = 0;
    glGetVertexAttribiv(index, pname, &value);
    return value;
}

}  // namespace

void ClientArrays::SetHost(const GlCaps& caps) {
    refuses_ = caps.major >= 3;
    bound_ = 0;
    bound_has_client_arrays_ = false;
    buffer_ = 0;
    capacity_ = 0;
    error_ = GL_NO_ERROR;
    arrays_.clear();
    max_attribs_ = refuses_ ? static_cast<GLuint>(GetInt(GL_MAX_VERTEX_ATTRIBS)) : 0;
    draw_base_vertex_ = nullptr;
    if (refuses_ && caps.base_vertex_suffix != nullptr) {
        const std::string name = std::string("glDrawElementsInstancedBaseVertex") + caps.base_vertex_suffix;
        draw_base_vertex_ = reinterpret_cast<DrawBaseVertex>(eglGetProcAddress(name.c_str()));
    }
}

void ClientArrays::VertexArrayBound(GLuint array) {
    if (!refuses_) return;
    bound_ = array;
    NoteBound();
}

void ClientArrays::NoteBound() {
    const auto it = arrays_.find(bound_);
    bound_has_client_arrays_ = it != arrays_.end() && !it->second.client.empty();
}

void ClientArrays::VertexArraysDeleted(GLsizei count, const GLuint* arrays) {
    if (!refuses_ || arrays == nullptr) return;
    for (GLsizei i = 0; i < count; ++i) {
        arrays_.erase(arrays[i]);
        if (arrays[i] == bound_) bound_ = 0;  // the host falls back to the default one
    }
    NoteBound();
}

bool ClientArrays::VertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                       const void* pointer) {
    if (!refuses_ || bound_ == 0) return false;
    const bool buffered = GetInt(GL_ARRAY_BUFFER_BINDING) != 0;
    if (pointer == nullptr || buffered) {
        Forget(index, buffered);
        return false;
    }
    // A bind of a name the host refused left the earlier object bound; the host's answer is
    // asked here, on the rare client-array path, instead of at every bind.
    VertexArrayBound(static_cast<GLuint>(GetInt(GL_VERTEX_ARRAY_BINDING)));
    if (bound_ == 0) return false;
    // The host checks the arguments and keeps the format; the data follows at each draw.
    EnsureBuffer();
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glVertexAttribPointer(index, size, type, normalized, stride, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (ElementBytes(size, type) == 0 || stride < 0 || index >= max_attribs_) {
        Forget(index, false);
        return true;
    }
    VertexArray& vertex_array = arrays_[bound_];
    vertex_array.client[index] = {size, type, normalized, stride, reinterpret_cast<uintptr_t>(pointer), 0, generation_};
    if (index < 64) vertex_array.buffered &= ~(uint64_t{1} << index);
    bound_has_client_arrays_ = true;
    return true;
}

const void* ClientArrays::ClientPointer(GLuint index) const {
    if (!bound_has_client_arrays_) return nullptr;
    const auto& arrays = arrays_.at(bound_).client;
    const auto it = arrays.find(index);
    return it != arrays.end() ? reinterpret_cast<const void*>(it->second.pointer) : nullptr;
}

// The attribute no longer reads a client array; buffered: it reads a buffer of the game's.
void ClientArrays::Forget(GLuint index, bool buffered) {
    const uint64_t bit = index < 64 ? uint64_t{1} << index : 0;
    auto it = arrays_.find(bound_);
    if (it == arrays_.end()) {
        if (!buffered || bit == 0) return;
        it = arrays_.emplace(bound_, VertexArray{}).first;
    }
    VertexArray& vertex_array = it->second;
    vertex_array.client.erase(index);
    vertex_array.buffered = buffered ? vertex_array.buffered | bit : vertex_array.buffered & ~bit;
    if (vertex_array.client.empty() && vertex_array.buffered == 0) arrays_.erase(it);
    NoteBound();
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

void ClientArrays::DrawArrays(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
    if (first < 0 || count <= 0 || instances <= 0) return glDrawArraysInstanced(mode, first, count, instances);
    const auto low = static_cast<uint32_t>(first);
    const uint32_t high = low + static_cast<uint32_t>(count - 1);
    const std::optional<uint32_t> base = Stage(low, high, low, static_cast<uint32_t>(instances));
    if (!base) return Refuse(low, high, instances);
    glDrawArraysInstanced(mode, first - static_cast<GLint>(*base), count, instances);
    RestoreBufferAttributes();
}

// Without a base vertex the copies start at the game's vertex 0 as the indices address them.
void ClientArrays::DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances) {
    uint32_t low = 0, high = 0;
    if (count <= 0 || instances <= 0 || !IndexRange(count, type, indices, low, high)) {
        return glDrawElementsInstanced(mode, count, type, indices, instances);
    }
    const uint32_t base =
        draw_base_vertex_ != nullptr ? std::min<uint32_t>(low, std::numeric_limits<GLint>::max()) : 0;
    const std::optional<uint32_t> staged = Stage(low, high, base, static_cast<uint32_t>(instances));
    if (!staged) return Refuse(low, high, instances);
    if (*staged == 0) {
        glDrawElementsInstanced(mode, count, type, indices, instances);
    } else {
        draw_base_vertex_(mode, count, type, indices, instances, -static_cast<GLint>(*staged));
    }
    RestoreBufferAttributes();
}

// Copies what a draw of vertices low to high reads of the enabled client arrays, vertex base
// becoming vertex 0 of the copies and of the game's own per-vertex buffer attributes. The
// base taken (0 when nothing was staged); none when the draw reads more than the bridge stages.
std::optional<uint32_t> ClientArrays::Stage(uint32_t low, uint32_t high, uint32_t base, uint32_t instances) {
    moved_.clear();
    const auto it = arrays_.find(bound_);
    if (it == arrays_.end()) return 0u;
    if (!CollectPieces(it->second, low, high, base, instances)) return std::nullopt;
    if (pieces_.empty()) return 0u;
    const std::optional<uint64_t> size = PlaceCopies();
    if (!size) return std::nullopt;
    saved_array_buffer_ = GetInt(GL_ARRAY_BUFFER_BINDING);
    Upload(*size);
    if (base > 0) MoveBufferAttributes(it->second.buffered, base);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved_array_buffer_));
    return base;
}

// The guest bytes each enabled client array gives the draw: per vertex from vertex low to
// high, per instance (a divisor, unsigned, above 0) from element 0 to the last instance's.
// False when one array alone is more than the bridge stages or runs past the address space.
bool ClientArrays::CollectPieces(VertexArray& vertex_array, uint32_t low, uint32_t high, uint32_t base,
                                 uint32_t instances) {
    pieces_.clear();
    for (auto& [index, array] : vertex_array.client) {
        if (Attribute(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED) == 0) continue;
        const auto divisor = static_cast<uint32_t>(Attribute(index, GL_VERTEX_ATTRIB_ARRAY_DIVISOR));
        const uint64_t from = divisor != 0 ? 0 : low;
        const uint64_t to = divisor != 0 ? (instances - 1) / divisor : high;
        const uint64_t lead_elements = divisor != 0 ? 0 : low - base;
        const uint64_t element = ElementBytes(array.size, array.type);
        const uint64_t step = array.stride != 0 ? static_cast<uint64_t>(array.stride) : element;
        const uint64_t span = (to - from) * step + element;
        const uint64_t room = std::numeric_limits<uintptr_t>::max() - array.pointer;
        if (span > kMaxStagedBytes || span > room || from * step > room - span) return false;
        const uintptr_t start = array.pointer + from * step;
        pieces_.push_back({index, &array, start, start + span, lead_elements * step, 0});
    }
    return true;
}

// Overlapping pieces (attributes interleaved in one array) share one copy. A copy lies at a
// position with its guest address's alignment, and far enough into the buffer that no
// attribute offset is negative. The bytes the copies take; none when that is more than the
// bridge stages.
std::optional<uint64_t> ClientArrays::PlaceCopies() {
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.low < b.low; });
    copies_.clear();
    uint64_t size = 0;
    for (size_t i = 0; i < pieces_.size();) {
        size_t end = i + 1;
        uintptr_t high = pieces_[i].high;
        for (; end < pieces_.size() && pieces_[end].low <= high; ++end) high = std::max(high, pieces_[end].high);
        const uintptr_t low = pieces_[i].low;
        uint64_t position = size;
        for (size_t k = i; k < end; ++k) {
            const uint64_t into = pieces_[k].low - low;
            if (pieces_[k].lead > into) position = std::max(position, pieces_[k].lead - into);
        }
        position += (low - position) & (kAlignment - 1);
        for (size_t k = i; k < end; ++k) pieces_[k].offset = position + (pieces_[k].low - low) - pieces_[k].lead;
        copies_.push_back({low, high, position});
        size = position + (high - low);
        if (size > kMaxStagedBytes) return std::nullopt;
        i = end;
    }
    return size;
}

// The copies into the bridge's buffer, left bound, and the staged attributes pointed at them.
// The store is kept between draws, so that a draw costs no allocation of the host's.
void ClientArrays::Upload(uint64_t size) {
    EnsureBuffer();
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    if (size > capacity_ || (capacity_ > kShrinkAbove && size < capacity_ / 8)) {
        capacity_ = std::max(kMinCapacity, std::bit_ceil(size));
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);
    }
    for (const Copy& copy : copies_) {
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(copy.position), static_cast<GLsizeiptr>(copy.high - copy.low),
                        reinterpret_cast<const void*>(copy.low));
    }
    for (const Piece& piece : pieces_) {
        Array& a = *piece.array;
        if (a.staged_generation == generation_ && a.staged_offset == piece.offset) continue;
        glVertexAttribPointer(piece.index, a.size, a.type, a.normalized, a.stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(piece.offset)));
        a.staged_offset = piece.offset;
        a.staged_generation = generation_;
    }
}

// The game's enabled per-vertex attributes of its own buffers (those in mask) move by base
// vertices for the draw, so that they read what they would have read.
void ClientArrays::MoveBufferAttributes(uint64_t mask, uint32_t base) {
    for (GLuint index = 0; mask != 0; ++index, mask >>= 1) {
        if ((mask & 1) == 0 || Attribute(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED) == 0 ||
            Attribute(index, GL_VERTEX_ATTRIB_ARRAY_DIVISOR) != 0) {
            continue;
        }
        const auto buffer = static_cast<GLuint>(Attribute(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING));
        if (buffer == 0) continue;
        Moved moved{index,
                    buffer,
                    Attribute(index, GL_VERTEX_ATTRIB_ARRAY_SIZE),
                    static_cast<GLenum>(Attribute(index, GL_VERTEX_ATTRIB_ARRAY_TYPE)),
                    static_cast<GLboolean>(Attribute(index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED) != 0),
                    Attribute(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE),
                    nullptr};
        void* offset = nullptr;
        glGetVertexAttribPointerv(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
        moved.offset = offset;
        const uint64_t step = moved.stride != 0 ? static_cast<uint64_t>(moved.stride) : ElementBytes(moved.size, moved.type);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glVertexAttribPointer(index, moved.size, moved.type, moved.normalized, moved.stride,
                              static_cast<const char*>(offset) + base * step);
        moved_.push_back(moved);
    }
}

void ClientArrays::RestoreBufferAttributes() {
    if (moved_.empty()) return;
    for (const Moved& m : moved_) {
        glBindBuffer(GL_ARRAY_BUFFER, m.buffer);
        glVertexAttribPointer(m.index, m.size, m.type, m.normalized, m.stride, m.offset);
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved_array_buffer_));
    moved_.clear();
}

void ClientArrays::Refuse(uint32_t low, uint32_t high, GLsizei instances) {
    error_ = GL_OUT_OF_MEMORY;
    if (refusal_reported_) return;
    refusal_reported_ = true;
    std::fprintf(stderr,
                 "[GLES] %s of vertices %u to %u, %d instance(s), in vertex array %u not drawn: it reads more of "
                 "the game's client arrays than the %llu MiB the bridge stages (GL_OUT_OF_MEMORY)\n",
                 GuestCallName(), low, high, instances, bound_, static_cast<unsigned long long>(kMaxStagedBytes >> 20));
}
