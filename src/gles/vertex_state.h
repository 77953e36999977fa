#pragma once
// The vertex state the game sets through the bridge's entry points, kept as it sets it, so
// that a draw of client arrays the bridge stages asks the host nothing: each vertex array
// object's attributes (format, client pointer or buffer and offset, divisor, enabled flag) and
// element buffer, the array buffer binding, the primitive-restart flag, and the size and
// mapping of each buffer of the game's. A call the host refuses changes nothing here either.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

// What one attribute reads.
enum class AttributeSource : uint8_t {
    None,    // nothing the bridge can name: a null client pointer, or a buffer deleted since
    Client,  // the game's memory at pointer
    Buffer,  // a buffer of the game's at offset pointer
};

struct VertexAttribute {
    GLint size = 4;
    GLenum type = GL_FLOAT;
    GLboolean normalized = GL_FALSE;
    GLsizei stride = 0;
    AttributeSource source = AttributeSource::None;
    GLuint buffer = 0;
    uintptr_t pointer = 0;
    GLuint divisor = 0;
    // Where the host's attribute points in the bridge's staging buffer, for a client array the
    // bridge stages: the staging alone changes these, to leave an attribute already in place.
    mutable uint64_t staged_offset = 0;
    mutable uint32_t staged_generation = 0;

    // Bytes from one element to the next.
    uint64_t Step() const;
};

struct VertexArray {
    std::vector<VertexAttribute> attributes;
    uint64_t enabled = 0;  // one bit per attribute
    uint64_t client = 0;   // attributes whose source is a client array
    uint64_t none = 0;     // attributes without a source the bridge can name
    uint64_t orphaned = 0;  // of those, attributes still reading a buffer deleted under another object
    GLuint element_buffer = 0;
    // The element buffer was deleted while another object was bound: the host still reads it,
    // but it has no name the bridge could bind.
    bool element_orphaned = false;
};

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
    // A glVertexAttribPointer the host took (the format valid, the index in range).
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
