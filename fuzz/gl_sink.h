#pragma once
// OpenGL ES for the fuzz targets whose code under test makes textures: this program defines
// the GL functions that code calls, so they land here instead of in a driver. No context is
// needed, and for every upload GL would take the address sanitizer checks each byte it names,
// holding the caller's pixels to the size, row length and alignment the call and the unpack
// state claim. Uploads GL would refuse set its error instead, as a driver does.

#include <GLES2/gl2.h>

#include <cstdint>
#include <map>

namespace tvn_fuzz {

// The largest texture side the sink takes, as GL_MAX_TEXTURE_SIZE answers.
constexpr GLint kSinkMaxTextureSide = 8192;

struct GlSink {
    struct Texture {
        GLsizei width = 0;
        GLsizei height = 0;
    };
    int calls = 0;  // GL calls of any kind since the last Reset
    int uploads = 0;
    GLuint bound = 0;
    GLuint next_name = 1;
    std::map<GLuint, Texture> textures;  // level 0 of each texture given an image
    GLint unpack_alignment = 4;
    GLint unpack_row_length = 0;
    GLint unpack_skip_rows = 0;
    GLint unpack_skip_pixels = 0;
    GLenum error = GL_NO_ERROR;  // the first error since glGetError last answered

    void SetError(GLenum e);

    // Forgets the textures, counts and error of the last input and puts the pixel-store state
    // back to a new context's, so that each input starts from the same state.
    void Reset();
};

GlSink& Gl();

}  // namespace tvn_fuzz
