#include "gles/client_arrays.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "gles/gl_state.h"

namespace {

// More than this, gaps included, is no vertex data but indices gone wrong: such a draw is left
// to the host as it is.
constexpr uint64_t kMaxStagedBytes = 256ull << 20;
constexpr uintptr_t kAlignment = 16;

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

bool IndexRange(const void* data, GLsizei count, GLenum type, bool restart, uint32_t& low, uint32_t& high) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (type) {
        case GL_UNSIGNED_BYTE: return ScanIndices<uint8_t>(bytes, count, restart, low, high);
        case GL_UNSIGNED_SHORT: return ScanIndices<uint16_t>(bytes, count, restart, low, high);
        default: return ScanIndices<uint32_t>(bytes, count, restart, low, high);
    }
}

}  // namespace

void ClientArrays::SetHostRefusesClientArrays(bool refuses) {
    refuses_ = refuses;
    bound_ = 0;
    bound_has_client_arrays_ = false;
    buffer_ = 0;
    arrays_.clear();
    max_attribs_ = refuses ? static_cast<GLuint>(GetInt(GL_MAX_VERTEX_ATTRIBS)) : 0;
}

void ClientArrays::VertexArrayBound(GLuint array) {
    if (!refuses_) return;
    bound_ = array;
    bound_has_client_arrays_ = arrays_.count(bound_) != 0;
}

void ClientArrays::VertexArraysDeleted(GLsizei count, const GLuint* arrays) {
    if (!refuses_ || arrays == nullptr) return;
    for (GLsizei i = 0; i < count; ++i) {
        arrays_.erase(arrays[i]);
        if (arrays[i] == bound_) bound_ = 0;  // the host falls back to the default one
    }
    bound_has_client_arrays_ = arrays_.count(bound_) != 0;
}

bool ClientArrays::VertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                       const void* pointer) {
    if (!refuses_ || bound_ == 0) return false;
    if (pointer == nullptr || GetInt(GL_ARRAY_BUFFER_BINDING) != 0) {
        Forget(index);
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
        Forget(index);
        return true;
    }
    arrays_[bound_][index] = {size, type, normalized, stride, reinterpret_cast<uintptr_t>(pointer)};
    bound_has_client_arrays_ = true;
    return true;
}

const void* ClientArrays::ClientPointer(GLuint index) const {
    if (!bound_has_client_arrays_) return nullptr;
    const auto& arrays = arrays_.at(bound_);
    const auto it = arrays.find(index);
    return it != arrays.end() ? reinterpret_cast<const void*>(it->second.pointer) : nullptr;
}

void ClientArrays::Forget(GLuint index) {
    const auto it = arrays_.find(bound_);
    if (it == arrays_.end()) return;
    it->second.erase(index);
    if (it->second.empty()) arrays_.erase(it);
    bound_has_client_arrays_ = arrays_.count(bound_) != 0;
}

void ClientArrays::EnsureBuffer() {
    if (buffer_ == 0) glGenBuffers(1, &buffer_);
}

void ClientArrays::DropBuffer() {
    if (buffer_ != 0) glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
}

// The vertex range comes from the indices: in the game's element buffer at that offset (read
// through a mapping) or in guest memory. Indices that cannot be read leave the draw to the
// host, which reports its error.
void ClientArrays::StageIndexed(GLsizei count, GLenum type, const void* indices, GLsizei instances) {
    const uint64_t index_bytes = IndexBytes(type);
    if (index_bytes == 0) return;
    const bool restart = glIsEnabled(GL_PRIMITIVE_RESTART_FIXED_INDEX) == GL_TRUE;
    const uint64_t length = index_bytes * static_cast<uint64_t>(count);
    uint32_t low = 0, high = 0;
    bool found = false;
    if (GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING) == 0) {
        if (indices == nullptr) return;
        found = IndexRange(indices, count, type, restart, low, high);
    } else {
        GLint size = 0, mapped = GL_FALSE;
        glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
        const uintptr_t offset = reinterpret_cast<uintptr_t>(indices);
        if (mapped != GL_FALSE || offset > static_cast<uint64_t>(size) || length > size - offset) return;
        const void* data = glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(offset),
                                            static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT);
        if (data == nullptr) return;
        found = IndexRange(data, count, type, restart, low, high);
        glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    }
    if (found) Stage(low, high, static_cast<uint32_t>(instances));
}

void ClientArrays::Stage(uint32_t first, uint32_t last, uint32_t instances) {
    const auto arrays = arrays_.find(bound_);
    if (arrays == arrays_.end()) return;
    pieces_.clear();
    for (const auto& [index, array] : arrays->second) {
        GLint enabled = 0, divisor = 0;
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (enabled == 0) continue;
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
        // A per-instance attribute reads one element for every divisor instances.
        const uint64_t from = divisor > 0 ? 0 : first;
        const uint64_t to = divisor > 0 ? (instances - 1) / static_cast<uint64_t>(divisor) : last;
        const uint64_t element = ElementBytes(array.size, array.type);
        const uint64_t step = array.stride != 0 ? static_cast<uint64_t>(array.stride) : element;
        pieces_.push_back({index, &array, array.pointer + from * step, array.pointer + to * step + element, 0});
    }
    if (pieces_.empty()) return;
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.low < b.low; });

    // Overlapping pieces (attributes interleaved in one array) share one copy. A copy lies at a
    // position with its guest address's alignment, and far enough into the buffer that every
    // attribute offset, which addresses the attribute's element 0, is not negative.
    copies_.clear();
    uint64_t size = 0;
    for (size_t i = 0; i < pieces_.size();) {
        size_t end = i + 1;
        uintptr_t high = pieces_[i].high;
        for (; end < pieces_.size() && pieces_[end].low <= high; ++end) high = std::max(high, pieces_[end].high);
        const uintptr_t low = pieces_[i].low;
        uint64_t position = size;
        for (size_t k = i; k < end; ++k) {
            if (low > pieces_[k].array->pointer) position = std::max<uint64_t>(position, low - pieces_[k].array->pointer);
        }
        position += (low - position) & (kAlignment - 1);
        for (size_t k = i; k < end; ++k) pieces_[k].offset = position - (low - pieces_[k].array->pointer);
        copies_.push_back({low, high, position});
        size = position + (high - low);
        i = end;
    }
    if (size > kMaxStagedBytes) return;

    EnsureBuffer();
    const GLint array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_DRAW);
    for (const Copy& copy : copies_) {
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(copy.position), static_cast<GLsizeiptr>(copy.high - copy.low),
                        reinterpret_cast<const void*>(copy.low));
    }
    for (const Piece& piece : pieces_) {
        const Array& a = *piece.array;
        glVertexAttribPointer(piece.index, a.size, a.type, a.normalized, a.stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(piece.offset)));
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
}
