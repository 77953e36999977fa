#pragma once
// The vertex state the game sets through the bridge's entry points, kept as it sets it, so
// that a draw of client arrays the bridge stages asks the host nothing: each vertex array
// object's attributes (format, client pointer or buffer and offset, divisor, enabled flag) and
// element buffer, the array buffer binding, the primitive-restart flag, and the size and
// mapping of each buffer of the game's. A call the host refuses changes nothing here either.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <bit>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct VertexAttribute {
    GLint size = 4;
    GLenum type = GL_FLOAT;
    GLboolean normalized = GL_FALSE;
    GLsizei stride = 0;
    GLuint buffer = 0;  // the game's buffer the attribute reads by name; 0 for any other source
    uintptr_t pointer = 0;  // the client pointer, or the offset into the buffer
    GLuint divisor = 0;
    // Where the host's attribute points in the bridge's staging buffer, for a client array the
    // bridge stages: the staging alone changes these, to leave an attribute already in place.
    mutable uint64_t staged_offset = 0;
    mutable uint32_t staged_generation = 0;

    // Bytes from one element to the next.
    uint64_t Step() const;
};

// One vertex array object. Each fact is kept once: what an attribute reads is its bit in
// client or orphaned, else its buffer name; an attribute with neither reads nothing the bridge
// could copy or bind: a null client pointer, or (pointer not null) an offset into a buffer
// deleted while this object was bound, which the game then reads as its own memory.
struct VertexArray {
    std::vector<VertexAttribute> attributes;
    uint64_t enabled = 0;   // one bit per attribute
    uint64_t client = 0;    // reads the game's memory at pointer
    uint64_t orphaned = 0;  // reads a buffer deleted while another object was bound: the host
                            // still reads it, but it has no name the bridge could bind
    GLuint element_buffer = 0;
    // The element buffer was deleted while another object was bound (element_buffer is then 0).
    bool element_orphaned = false;

    // Of the attributes in the mask, those for which test(attribute) holds.
    template <typename Test>
    uint64_t Where(uint64_t mask, Test test) const;
};

// Calls body with the number of each attribute in the mask, lowest first.
template <typename Body>
void ForEachAttribute(uint64_t mask, Body body) {
    for (; mask != 0; mask &= mask - 1) body(static_cast<GLuint>(std::countr_zero(mask)));
}

template <typename Test>
uint64_t VertexArray::Where(uint64_t mask, Test test) const {
    uint64_t selected = 0;
    ForEachAttribute(mask, [&](GLuint index) {
        if (test(attributes[index])) selected |= uint64_t{1} << index;
    });
    return selected;
}

// Bytes of one element of an attribute; 0 for a format no attribute takes.
uint64_t AttributeElementBytes(GLint size, GLenum type);

class VertexState {
public:
    // Attributes past the widest mask are not kept (no host has that many).
    static constexpr GLuint kMaxAttributes = 64;

    VertexState() { Reset(false, 0); }
    VertexState(const VertexState&) = delete;
    VertexState& operator=(const VertexState&) = delete;

    // A new context, with its default state, of attribute_count attributes; inactive, nothing
    // is kept.
    void Reset(bool active, GLuint attribute_count);
    bool active() const { return active_; }
    GLuint attribute_count() const { return attribute_count_; }
    // One bit for each attribute kept.
    uint64_t all_attributes() const {
        return attribute_count_ >= kMaxAttributes ? ~uint64_t{0} : (uint64_t{1} << attribute_count_) - 1;
    }

    void BufferBound(GLenum target, GLuint buffer);
    void BuffersDeleted(GLsizei count, const GLuint* buffers);
    void BufferData(GLenum target, GLsizeiptr size, GLenum usage);
    // After the host mapped (mapped) or unmapped the buffer of a target.
    void BufferMapped(GLenum target, bool mapped);
    void VertexArraysGenerated(GLsizei count, const GLuint* arrays);
    void VertexArrayBound(GLuint array);
    void VertexArraysDeleted(GLsizei count, const GLuint* arrays);
    void AttributeEnabled(GLuint index, bool enabled);
    void AttributeDivisor(GLuint index, GLuint divisor);
    // A glVertexAttribPointer the host took (the format valid, the index in range), of the
    // client memory at pointer or, with a buffer bound, an offset into it.
    void AttributePointed(GLuint index, const VertexAttribute& attribute);
    void CapabilitySet(GLenum capability, bool enabled);

    GLuint bound_name() const { return bound_name_; }
    const VertexArray& bound() const { return *bound_; }
    const VertexArray& zero() const { return arrays_.at(0); }
    GLuint array_buffer() const { return array_buffer_; }
    bool restart() const { return restart_; }
    // The size of a buffer's store and whether it is mapped; a buffer without a store has
    // size 0.
    struct Buffer {
        uint64_t size = 0;
        bool mapped = false;
    };
    Buffer buffer(GLuint name) const;

private:
    GLuint BoundTo(GLenum target) const;
    VertexArray NewVertexArray() const;

    bool active_ = false;
    GLuint attribute_count_ = 0;
    std::unordered_map<GLuint, VertexArray> arrays_;  // 0 is the default object
    GLuint bound_name_ = 0;
    VertexArray* bound_ = nullptr;
    GLuint array_buffer_ = 0;
    bool restart_ = false;
    std::unordered_map<GLuint, Buffer> buffers_;
};
