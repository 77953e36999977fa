/*
 * Mirrors the game's vertex state from calls made after the host has accepted each one; while
 * inactive every update does nothing. arrays_ holds the vertex array objects by name, and Reset
 * always adds object 0. bound_ points at the bound object's node, which unordered_map keeps valid
 * across insertions. Buffer records are found through the name bound to a target: the array and
 * element bindings come from this mirror, other targets are asked of the host. Deleting buffers
 * walks every object, clearing names and marking orphans.
 */
#include "gles/vertex_state.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl32.h>

#include <algorithm>

#include "gles/gl_state.h"
#include "gles/name_list.h"

namespace {

// The index must be below 64; callers check it against attribute_count_, which is at most 64.
uint64_t Bit(GLuint index) { return uint64_t{1} << index; }

void SetBit(uint64_t& mask, GLuint index, bool on) { mask = on ? mask | Bit(index) : mask & ~Bit(index); }

// BufferData ignores a call with a usage outside these nine, so the buffer's record stays as it
// was.
bool IsBufferUsage(GLenum usage) {
    switch (usage) {
        case GL_STREAM_DRAW:
        case GL_STREAM_READ:
        case GL_STREAM_COPY:
        case GL_STATIC_DRAW:
        case GL_STATIC_READ:
        case GL_STATIC_COPY:
        case GL_DYNAMIC_DRAW:
        case GL_DYNAMIC_READ:
        case GL_DYNAMIC_COPY: return true;
        default: return false;
    }
}

// The binding query of a buffer target other than the two kept; 0 for a target the host has
// not.
GLenum BindingOf(GLenum target) {
    switch (target) {
        case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
        case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
        case GL_TRANSFORM_FEEDBACK_BUFFER: return GL_TRANSFORM_FEEDBACK_BUFFER_BINDING;
        case GL_UNIFORM_BUFFER: return GL_UNIFORM_BUFFER_BINDING;
        case GL_ATOMIC_COUNTER_BUFFER: return GL_ATOMIC_COUNTER_BUFFER_BINDING;
        case GL_DISPATCH_INDIRECT_BUFFER: return GL_DISPATCH_INDIRECT_BUFFER_BINDING;
        case GL_DRAW_INDIRECT_BUFFER: return GL_DRAW_INDIRECT_BUFFER_BINDING;
        case GL_SHADER_STORAGE_BUFFER: return GL_SHADER_STORAGE_BUFFER_BINDING;
        case GL_COPY_READ_BUFFER:   // each its own binding query
        case GL_COPY_WRITE_BUFFER:
        case GL_TEXTURE_BUFFER: return target;
        default: return 0;
    }
}

}  // namespace

uint64_t AttributeElementBytes(GLint size, GLenum type) {
    // Only sizes 1..4 are valid, and the packed types need size 4, giving 4 bytes in all. Example:
    // GL_FLOAT of size 3 gives 12.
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

uint64_t VertexAttribute::Step() const {
    // A stride of 0 means tightly packed, so the step is one element's size.
    return stride != 0 ? static_cast<uint64_t>(stride) : AttributeElementBytes(size, type);
}

void VertexState::Reset(bool active, GLuint attribute_count) {
    active_ = active;
    // Capping at kMaxAttributes keeps every index inside the 64-bit masks.
    attribute_count_ = std::min(attribute_count, kMaxAttributes);
    arrays_.clear();
    buffers_.clear();
    array_buffer_ = 0;
    restart_ = false;
    bound_name_ = 0;
    // bound_ must be set after clear(), which destroyed the node it pointed to.
    bound_ = &arrays_.emplace(0, NewVertexArray()).first->second;
}

VertexArray VertexState::NewVertexArray() const {
    VertexArray array;
    array.attributes.resize(attribute_count_);
    return array;
}

GLuint VertexState::BoundTo(GLenum target) const {
    if (target == GL_ARRAY_BUFFER) return array_buffer_;
    // The element binding belongs to the bound vertex array object; the array buffer binding
    // belongs to the context.
    if (target == GL_ELEMENT_ARRAY_BUFFER) return bound_->element_buffer;
    const GLenum binding = BindingOf(target);
    // Other targets are asked of the host; an unknown target gives name 0, which its callers
    // ignore.
    return binding != 0 ? static_cast<GLuint>(GetInt(binding)) : 0;
}

void VertexState::BufferBound(GLenum target, GLuint buffer) {
    if (!active_) return;
    if (target == GL_ARRAY_BUFFER) array_buffer_ = buffer;
    if (target == GL_ELEMENT_ARRAY_BUFFER) {
        bound_->element_buffer = buffer;
        // Binding any element buffer, including 0, clears an earlier orphaned mark.
        bound_->element_orphaned = false;
    }
}

// The host unbinds a deleted buffer from the bound vertex array object and the context; other
// objects keep the buffer without its name, which the bridge can then no longer bind.
void VertexState::BuffersDeleted(GLsizei count, const GLuint* buffers) {
    if (!active_ || buffers == nullptr || count <= 0) return;
    const NameList names(count, buffers);
    // Name 0 is never treated as deleted.
    auto deleted = [&names](GLuint name) { return name != 0 && names.Contains(name); };
    for (GLuint name : names.sorted()) buffers_.erase(name);
    if (deleted(array_buffer_)) array_buffer_ = 0;
    for (auto& [array_name, array] : arrays_) {
        const bool bound = &array == bound_;
        for (GLuint index = 0; index < attribute_count_; ++index) {
            VertexAttribute& attribute = array.attributes[index];
            if (!deleted(attribute.buffer)) continue;
            attribute.buffer = 0;
            // In the bound object the attribute is left with neither a buffer nor a bit, so it
            // reads nothing.
            if (!bound) array.orphaned |= Bit(index);
        }
        if (!deleted(array.element_buffer)) continue;
        array.element_buffer = 0;
        array.element_orphaned = !bound;
    }
}

void VertexState::BufferData(GLenum target, GLsizeiptr size, GLenum usage) {
    if (!active_ || size < 0 || !IsBufferUsage(usage)) return;
    const GLuint name = BoundTo(target);
    // Only a bound buffer is recorded. A new store resets mapped to false, and size 0 is recorded
    // as it is.
    if (name != 0) buffers_[name] = {static_cast<uint64_t>(size), false};
}

void VertexState::BufferMapped(GLenum target, bool mapped) {
    if (!active_) return;
    const GLuint name = BoundTo(target);
    // A buffer that never got data gets a record of size 0 here.
    if (name != 0) buffers_[name].mapped = mapped;
}

VertexState::Buffer VertexState::buffer(GLuint name) const {
    const auto it = buffers_.find(name);
    // An unknown name reads as size 0 and unmapped.
    return it != buffers_.end() ? it->second : Buffer{};
}

void VertexState::VertexArraysGenerated(GLsizei count, const GLuint* arrays) {
    if (!active_ || arrays == nullptr) return;
    for (GLsizei i = 0; i < count; ++i) {
        // try_emplace keeps an existing object's state; name 0 is skipped because the default
        // object always exists.
        if (arrays[i] != 0) arrays_.try_emplace(arrays[i], NewVertexArray());
    }
}

// The host binds only generated names that are not deleted.
void VertexState::VertexArrayBound(GLuint array) {
    if (!active_) return;
    const auto it = arrays_.find(array);
    // Names this state does not hold are ignored, leaving the binding unchanged.
    if (it == arrays_.end()) return;
    bound_name_ = array;
    bound_ = &it->second;
}

void VertexState::VertexArraysDeleted(GLsizei count, const GLuint* arrays) {
    if (!active_ || arrays == nullptr) return;
    for (GLsizei i = 0; i < count; ++i) {
        if (arrays[i] == 0) continue;
        // Rebinding before the erase keeps bound_ from pointing at a destroyed node.
        if (arrays[i] == bound_name_) VertexArrayBound(0);  // the host falls back to the default one
        arrays_.erase(arrays[i]);
    }
}

void VertexState::AttributeEnabled(GLuint index, bool enabled) {
    // An index at or beyond attribute_count_ is ignored, as in the two methods below.
    if (active_ && index < attribute_count_) SetBit(bound_->enabled, index, enabled);
}

void VertexState::AttributeDivisor(GLuint index, GLuint divisor) {
    if (active_ && index < attribute_count_) bound_->attributes[index].divisor = divisor;
}

void VertexState::AttributePointed(GLuint index, const VertexAttribute& attribute) {
    if (!active_ || index >= attribute_count_) return;
    VertexAttribute& kept = bound_->attributes[index];
    // The divisor is set only by AttributeDivisor, so a new pointer keeps it.
    const GLuint divisor = kept.divisor;
    kept = attribute;
    kept.divisor = divisor;
    // A null pointer without a buffer sets no client bit, so the attribute reads nothing.
    SetBit(bound_->client, index, attribute.buffer == 0 && attribute.pointer != 0);
    // A new pointer replaces whatever the orphaned buffer supplied.
    SetBit(bound_->orphaned, index, false);
}

void VertexState::CapabilitySet(GLenum capability, bool enabled) {
    // Of the capabilities, only primitive restart with a fixed index is kept.
    if (active_ && capability == GL_PRIMITIVE_RESTART_FIXED_INDEX) restart_ = enabled;
}
