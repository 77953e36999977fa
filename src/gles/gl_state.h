#pragma once
// What the host context offers beyond OpenGL ES 2.0, and guards that neutralise the game's
// pixel-store state around the host's own pixel transfers.

#include <GLES2/gl2.h>

#include <string>
#include <string_view>

// Capabilities of the current host context, from its version and extension strings.
struct GlCaps {
    int major = 2;                        // context major version (ES 3.x gives 3)
    int minor = 0;
    bool pack_subimage = false;           // GL_PACK_ROW_LENGTH and GL_PACK_SKIP_*
    bool unpack_subimage = false;         // GL_UNPACK_ROW_LENGTH and GL_UNPACK_SKIP_*
    bool pixel_buffer_objects = false;    // pack and unpack buffer bindings
    bool pack_reverse_row_order = false;  // GL_PACK_REVERSE_ROW_ORDER_ANGLE
    bool vertex_array_objects = false;    // core or OES vertex array objects
    bool instanced_arrays = false;        // per-attribute divisors
    // The suffix of the draws with a base vertex (glDrawElementsInstancedBaseVertex...): "" in
    // the core of ES 3.2, "OES" or "EXT" from an extension; null when the context has none.
    const char* base_vertex_suffix = nullptr;
};

struct GlesVersion {
    int major = 2;
    int minor = 0;
};

// One integer of the current context's state.
inline GLint GetInt(GLenum pname) {
    GLint value = 0;
    glGetIntegerv(pname, &value);
    return value;
}

// Whether a whitespace-separated extension list names the extension exactly.
bool HasGlExtension(std::string_view list, std::string_view name);

// The version in a GL_VERSION string such as "OpenGL ES 3.2 Mesa 22.3.6"; 2.0 when it cannot
// be read.
GlesVersion ParseGlesVersion(std::string_view version);

GlCaps ReadGlCaps(std::string_view version, std::string_view extensions);

// The capabilities of the context current on the calling thread.
GlCaps ReadCurrentGlCaps();

// Saves every pixel-store setting of one direction that the context has, sets tight rows
// (alignment 1, no row length, no skips, no pixel buffer bound, natural row order) and
// restores the game's values when it goes out of scope.
class PixelStoreGuard {
public:
    enum class Direction { Pack, Unpack };
    PixelStoreGuard(Direction direction, const GlCaps& caps);
    ~PixelStoreGuard();
    PixelStoreGuard(const PixelStoreGuard&) = delete;
    PixelStoreGuard& operator=(const PixelStoreGuard&) = delete;

private:
    struct Saved {
        GLenum pname;
        GLint value;
    };
    static constexpr int kMaxSettings = 8;
    Saved saved_[kMaxSettings];
    int count_ = 0;
    GLenum buffer_target_ = 0;  // 0: no pixel buffer binding on this context
    GLint saved_buffer_ = 0;
};
