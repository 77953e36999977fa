/*
 * Saves and overrides the GL pixel unpack state for the lifetime of a GlUnpackGuard. The
 * constructor reads each value before setting the tightly packed one, and the destructor writes
 * the saved values back. Whether the ES 3 state is touched is decided once from the version
 * string, so construction and destruction always agree.
 */
#include "java_classes/gl_unpack_guard.h"

#include <GLES3/gl3.h>

#include <cstdio>

namespace {

bool ContextIsEs3() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    // Any string that does not parse as "OpenGL ES" followed by a major version of 3 or more
    // counts as not ES 3, and only alignment is handled.
    return version && std::sscanf(version, "OpenGL ES %d", &major) == 1 && major >= 3;
}

}  // namespace

GlUnpackGuard::GlUnpackGuard() : es3_(ContextIsEs3()) {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!es3_) return;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

GlUnpackGuard::~GlUnpackGuard() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    if (!es3_) return;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows_);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer_));
}
