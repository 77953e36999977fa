#pragma once
// Uploads of tightly packed host buffers on the game's current GL context: sets the unpack state
// such a buffer needs and gives the game its own values back at the end of the scope.

#include <GLES2/gl2.h>

class GlUnpackGuard {
public:
    // Alignment 1; on OpenGL ES 3 also row length, skipped rows and pixels 0 and no unpack buffer,
    // which a game may have left set and which would make the upload read the buffer wrongly.
    GlUnpackGuard();
    ~GlUnpackGuard();
    GlUnpackGuard(const GlUnpackGuard&) = delete;
    GlUnpackGuard& operator=(const GlUnpackGuard&) = delete;

private:
    bool es3_ = false;
    GLint alignment_ = 4;
    GLint row_length_ = 0;
    GLint skip_rows_ = 0;
    GLint skip_pixels_ = 0;
    GLint unpack_buffer_ = 0;
};
