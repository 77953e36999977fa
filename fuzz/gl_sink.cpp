/*
 * Stands in for the OpenGL ES functions the code under test calls, keeping all state in the one
 * GlSink that Gl() returns. Every entry point counts itself in calls. glPixelStorei records the
 * unpack state and glBindTexture records the 2D binding. Both upload calls first run UploadError's
 * checks; if any fails, they set the error and return before touching pixels. An accepted upload
 * has each row checked by the address sanitizer against that unpack state, then counts in uploads,
 * and glTexImage2D records the size that later glTexSubImage2D rectangles must fit.
 */
#include "gl_sink.h"

#include <GLES3/gl3.h>
#include <sanitizer/asan_interface.h>

#include <string>

#include "fuzz_support.h"

namespace tvn_fuzz {

void GlSink::Reset() {
    calls = 0;
    uploads = 0;
    bound = 0;
    textures.clear();
    error = GL_NO_ERROR;
    unpack_alignment = 4;  // the context's initial unpack state: each input starts from it
    unpack_row_length = unpack_skip_rows = unpack_skip_pixels = 0;
}

void GlSink::SetError(GLenum e) {
    // Only the first error is kept until glGetError clears it: GL_INVALID_VALUE followed by
    // GL_INVALID_ENUM leaves GL_INVALID_VALUE.
    if (error == GL_NO_ERROR) error = e;
}

GlSink& Gl() {
    // Built on first use and shared by every sink function and the fuzz targets.
    static GlSink s_sink;
    return s_sink;
}

namespace {

// 0 for a format or type the sink does not take.
int64_t BytesPerPixel(GLenum format, GLenum type) {
    // Only unsigned bytes are taken, so each accepted format's pixel size is its channel count.
    if (type != GL_UNSIGNED_BYTE) return 0;
    switch (format) {
        case GL_RGBA:
            return 4;
        case GL_RGB:
            return 3;
        case GL_LUMINANCE_ALPHA:
            return 2;
        case GL_LUMINANCE:
        case GL_ALPHA:
            return 1;
        default:
            return 0;
    }
}

// Checks that every byte of a width x height upload under the current unpack state may be
// read, row by row, as a driver would read them.
void CheckReadable(GLsizei width, GLsizei height, int64_t bpp, const void* pixels) {
    const GlSink& gl = Gl();
    if (pixels == nullptr) return;
    const int64_t row_pixels = gl.unpack_row_length > 0 ? gl.unpack_row_length : width;
    // Rows start at multiples of the alignment: with no row length, width 5 RGB is 15 bytes,
    // rounded up to a stride of 16 at alignment 4. Skip rows and skip pixels move the start of the
    // first row.
    const int64_t stride = (row_pixels * bpp + gl.unpack_alignment - 1) / gl.unpack_alignment * gl.unpack_alignment;
    const auto* first = static_cast<const uint8_t*>(pixels) + gl.unpack_skip_rows * stride + gl.unpack_skip_pixels * bpp;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = first + y * stride;
        // Only width * bpp bytes of each row are checked, not the padding up to the stride; the
        // message gives the first poisoned byte's offset within the row.
        if (void* bad = __asan_region_is_poisoned(const_cast<uint8_t*>(row), static_cast<size_t>(width * bpp))) {
            Fail("an upload reads " + std::to_string(static_cast<const uint8_t*>(bad) - row) + " bytes into row " +
                 std::to_string(y) + " of " + std::to_string(width) + "x" + std::to_string(height) +
                 " pixels, past its buffer");
        }
    }
}

// The error of an upload GL refuses before reading anything; GL_NO_ERROR when it takes it.
GLenum UploadError(GLenum target, GLint level, GLsizei width, GLsizei height, GLenum format, GLenum type) {
    // The checks run in the order enum, value, then binding, so only the first kind that fails is
    // reported.
    if (target != GL_TEXTURE_2D || BytesPerPixel(format, type) == 0) return GL_INVALID_ENUM;
    if (level != 0 || width < 0 || height < 0 || width > kSinkMaxTextureSide || height > kSinkMaxTextureSide) {
        return GL_INVALID_VALUE;
    }
    // A binding of 0 means no texture is bound to receive the image.
    return Gl().bound == 0 ? GL_INVALID_OPERATION : GL_NO_ERROR;
}

}  // namespace
}  // namespace tvn_fuzz

using tvn_fuzz::Gl;

extern "C" {

void glGenTextures(GLsizei n, GLuint* textures) {
    ++Gl().calls;
    // Names come from a counter that only grows, so deleted names are never handed out again: n =
    // 3 from next_name 1 gives 1, 2, 3.
    for (GLsizei i = 0; i < n; ++i) textures[i] = Gl().next_name++;
}

void glDeleteTextures(GLsizei n, const GLuint* textures) {
    ++Gl().calls;
    // Forgetting the size makes a later glTexSubImage2D into this name fail as if it had no image.
    for (GLsizei i = 0; i < n; ++i) Gl().textures.erase(textures[i]);
}

void glBindTexture(GLenum target, GLuint texture) {
    ++Gl().calls;
    if (target == GL_TEXTURE_2D) Gl().bound = texture;
}

void glTexParameteri(GLenum, GLenum, GLint) { ++Gl().calls; }

void glBindBuffer(GLenum, GLuint) { ++Gl().calls; }

void glPixelStorei(GLenum pname, GLint param) {
    tvn_fuzz::GlSink& gl = Gl();
    ++gl.calls;
    switch (pname) {
        case GL_UNPACK_ALIGNMENT:
            // Any other value leaves the alignment unchanged, so CheckReadable never divides by
            // zero.
            if (param == 1 || param == 2 || param == 4 || param == 8) {
                gl.unpack_alignment = param;
            } else {
                gl.SetError(GL_INVALID_VALUE);
            }
            break;
        case GL_UNPACK_ROW_LENGTH:
            gl.unpack_row_length = param;
            break;
        case GL_UNPACK_SKIP_ROWS:
            gl.unpack_skip_rows = param;
            break;
        case GL_UNPACK_SKIP_PIXELS:
            gl.unpack_skip_pixels = param;
            break;
        default:
            break;
    }
}

void glGetIntegerv(GLenum pname, GLint* data) {
    const tvn_fuzz::GlSink& gl = Gl();
    ++Gl().calls;
    switch (pname) {
        case GL_TEXTURE_BINDING_2D:
            *data = static_cast<GLint>(gl.bound);
            break;
        case GL_MAX_TEXTURE_SIZE:
            *data = tvn_fuzz::kSinkMaxTextureSide;
            break;
        case GL_UNPACK_ALIGNMENT:
            *data = gl.unpack_alignment;
            break;
        case GL_UNPACK_ROW_LENGTH:
            *data = gl.unpack_row_length;
            break;
        case GL_UNPACK_SKIP_ROWS:
            *data = gl.unpack_skip_rows;
            break;
        case GL_UNPACK_SKIP_PIXELS:
            *data = gl.unpack_skip_pixels;
            break;
        default:
            *data = 0;
            break;
    }
}

// An OpenGL ES 3.0 context: the unpack state has row lengths and skips.
const GLubyte* glGetString(GLenum name) {
    ++Gl().calls;
    const char* text = name == GL_VERSION ? "OpenGL ES 3.0 fuzz sink" : "";
    return reinterpret_cast<const GLubyte*>(text);
}

GLenum glGetError() {
    ++Gl().calls;
    const GLenum error = Gl().error;
    // Clearing the error lets the next failure be recorded.
    Gl().error = GL_NO_ERROR;
    return error;
}

void glTexImage2D(GLenum target, GLint level, GLint, GLsizei width, GLsizei height, GLint border, GLenum format,
                  GLenum type, const void* pixels) {
    tvn_fuzz::GlSink& gl = Gl();
    ++gl.calls;
    GLenum error = tvn_fuzz::UploadError(target, level, width, height, format, type);
    // The border is checked only after UploadError passes, so UploadError's errors take
    // precedence.
    if (error == GL_NO_ERROR && border != 0) error = GL_INVALID_VALUE;
    if (error != GL_NO_ERROR) {
        gl.SetError(error);
        return;
    }
    tvn_fuzz::CheckReadable(width, height, tvn_fuzz::BytesPerPixel(format, type), pixels);
    // A second image for the same name replaces the recorded size.
    gl.textures[gl.bound] = {width, height};
    ++gl.uploads;
}

void glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, const void* pixels) {
    tvn_fuzz::GlSink& gl = Gl();
    ++gl.calls;
    GLenum error = tvn_fuzz::UploadError(target, level, width, height, format, type);
    auto it = gl.textures.find(gl.bound);
    // it is dereferenced below only while error is still GL_NO_ERROR, which here means a texture
    // was found.
    if (error == GL_NO_ERROR && it == gl.textures.end()) error = GL_INVALID_OPERATION;
    if (error == GL_NO_ERROR &&
        (x < 0 || y < 0 || int64_t{x} + width > it->second.width || int64_t{y} + height > it->second.height)) {
        error = GL_INVALID_VALUE;
    }
    if (error != GL_NO_ERROR) {
        gl.SetError(error);
        return;
    }
    tvn_fuzz::CheckReadable(width, height, tvn_fuzz::BytesPerPixel(format, type), pixels);
    // A sub-image upload leaves the recorded texture size unchanged.
    ++gl.uploads;
}

}  // extern "C"
