// Guest side of the graphics bridge: scenes drawn with the EGL and OpenGL ES imports only, raw
// register-level calls of single entry points, and procedures fetched at run time.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>
#include <stdint.h>

// ---- Raw calls: registers set exactly as given, X0 read back as it is ----

typedef struct {
    const char* name;
    void* fn;
} Entry;

// Addresses the load-time imports were bound to.
static const Entry kEntries[] = {
    {"eglGetDisplay", (void*)eglGetDisplay},
    {"glBindTexture", (void*)glBindTexture},
    {"glCheckFramebufferStatus", (void*)glCheckFramebufferStatus},
    {"glClearColor", (void*)glClearColor},
    {"glColorMask", (void*)glColorMask},
    {"glDeleteTextures", (void*)glDeleteTextures},
    {"glDepthMask", (void*)glDepthMask},
    {"glDepthRangef", (void*)glDepthRangef},
    {"glDrawArrays", (void*)glDrawArrays},
    {"glFlush", (void*)glFlush},
    {"glGetAttribLocation", (void*)glGetAttribLocation},
    {"glGetError", (void*)glGetError},
    {"glIsEnabled", (void*)glIsEnabled},
    {"glSampleCoverage", (void*)glSampleCoverage},
    {"glTexParameterf", (void*)glTexParameterf},
    {"glTexParameteri", (void*)glTexParameteri},
    {"glUniform2f", (void*)glUniform2f},
    {"glVertexAttrib4f", (void*)glVertexAttrib4f},
};

static int SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

void* load_time_address(const char* name) {
    for (unsigned i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
        if (SameText(kEntries[i].name, name)) return kEntries[i].fn;
    }
    return 0;
}

// Calls fn with X0-X7 and S0-S7 from the arrays and answers X0 after the call.
uint64_t raw_call(void* fn, const uint64_t* x, const float* s) {
    register uint64_t x0 __asm__("x0") = x[0];
    register uint64_t x1 __asm__("x1") = x[1];
    register uint64_t x2 __asm__("x2") = x[2];
    register uint64_t x3 __asm__("x3") = x[3];
    register uint64_t x4 __asm__("x4") = x[4];
    register uint64_t x5 __asm__("x5") = x[5];
    register uint64_t x6 __asm__("x6") = x[6];
    register uint64_t x7 __asm__("x7") = x[7];
    register float s0 __asm__("s0") = s[0];
    register float s1 __asm__("s1") = s[1];
    register float s2 __asm__("s2") = s[2];
    register float s3 __asm__("s3") = s[3];
    register void* target __asm__("x9") = fn;
    __asm__ volatile("blr %[target]"
                     : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3), "+r"(x4), "+r"(x5), "+r"(x6), "+r"(x7), "+w"(s0),
                       "+w"(s1), "+w"(s2), "+w"(s3), [target] "+r"(target)
                     :
                     : "x8", "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x30", "v4", "v5", "v6",
                       "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28",
                       "v29", "v30", "v31", "memory", "cc");
    return x0;
}

// The boolean as clang passes it: the add leaves bits above the low byte in W0.
void depth_mask_plus_seven(unsigned x) { glDepthMask((GLboolean)(x + 7)); }

// ---- Scenes ----

static const char kVertexShader[] =
    "attribute vec2 a_pos;\n"
    "varying vec2 v_uv;\n"
    "void main() { v_uv = a_pos * 0.5 + 0.5; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
static const char kFragmentShader[] =
    "precision mediump float;\n"
    "uniform sampler2D u_tex;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(u_tex, v_uv); }\n";
static const GLfloat kQuad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
static GLuint s_program;

static GLuint Shader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, 0);
    glCompileShader(shader);
    return shader;
}

// A linked program: attribute 0 the position "a_pos", attribute 1 the colour "a_colour" and
// attribute 2 "a_extra" where the shader has them.
static GLuint Program(const char* vertex_source, const char* fragment_source) {
    GLuint program = glCreateProgram();
    glAttachShader(program, Shader(GL_VERTEX_SHADER, vertex_source));
    glAttachShader(program, Shader(GL_FRAGMENT_SHADER, fragment_source));
    glBindAttribLocation(program, 0, "a_pos");
    glBindAttribLocation(program, 1, "a_colour");
    glBindAttribLocation(program, 2, "a_extra");
    glLinkProgram(program);
    return program;
}

static void UseQuadProgram(void) {
    if (!s_program) s_program = Program(kVertexShader, kFragmentShader);
    glUseProgram(s_program);
    glUniform1i(glGetUniformLocation(s_program, "u_tex"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
}

static GLuint NewTexture(void) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// The bound texture over rect = {x, y, width, height} (GL window coordinates) of the bound
// framebuffer.
static void DrawTexture(const int* rect) {
    UseQuadProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void clear_scene(float r, float g, float b, float a) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

// An RGBA texture from guest memory: the pixel pointer is glTexImage2D's ninth argument, the
// first one passed on the stack.
GLenum draw_rgba_texture(const uint8_t* pixels, int width, int height, const int* rect) {
    GLuint texture = NewTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    DrawTexture(rect);
    glDeleteTextures(1, &texture);
    return glGetError();
}

// A compressed image of side x side texels, drawn over rect; with sub, that data replaces the
// whole image as a sub-image (whose data pointer is the ninth argument, on the stack).
GLenum draw_compressed(GLenum format, const void* data, int size, int side, const int* rect, const void* sub) {
    GLuint texture = NewTexture();
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, side, side, 0, size, data);
    GLenum error = glGetError();
    if (sub) glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, format, size, sub);
    if (error == GL_NO_ERROR) error = glGetError();
    DrawTexture(rect);
    glDeleteTextures(1, &texture);
    return error;
}

// One compressed upload into the bound texture: the error the host reports.
GLenum upload_compressed(GLenum target, int level, GLenum format, int width, int height, const void* data, int size) {
    glCompressedTexImage2D(target, level, format, width, height, 0, size, data);
    return glGetError();
}

GLenum upload_compressed_sub(GLenum target, int level, GLenum format, int width, int height, const void* data,
                             int size) {
    glCompressedTexSubImage2D(target, level, 0, 0, width, height, format, size, data);
    return glGetError();
}

// A decoded upload and a draw while the game's unpack state would misplace a tight buffer.
GLenum draw_compressed_with_row_length(GLenum format, const void* data, int size, int side, const int* rect,
                                       int row_length) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 5);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    GLenum error = draw_compressed(format, data, size, side, rect, 0);
    GLint kept = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &kept);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return error != GL_NO_ERROR ? error : (kept == row_length ? 0 : 0xBAD);
}

// The compressed data taken from a pixel-unpack buffer: the data pointer is an offset there.
GLenum draw_compressed_from_unpack_buffer(GLenum format, const void* data, int size, int side, const int* rect) {
    static const uint8_t kPadding[16];
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16 + size, 0, GL_STATIC_DRAW);
    glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, 16, kPadding);
    glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 16, size, data);
    GLuint texture = NewTexture();
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, side, side, 0, size, (const void*)16);
    GLenum error = glGetError();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    DrawTexture(rect);
    glDeleteTextures(1, &texture);
    return error;
}

// A framebuffer of the game's own filled with colour, then its texture drawn into
// framebuffer 0 over rect. Bit 0: the game's framebuffer read back as bound; bit 1:
// framebuffer 0 read back as 0; bit 2: the game's framebuffer complete; bits 3 and 4:
// framebuffer 0 read back as 0 through the float and the boolean query.
uint32_t user_framebuffer_round_trip(const int* rect, const float* colour) {
    GLuint texture = NewTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const uint32_t complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    GLint bound_user = -1, bound_zero = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_user);
    glViewport(0, 0, 16, 16);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_zero);
    GLfloat bound_float = -1;
    GLboolean bound_boolean = GL_TRUE;
    glGetFloatv(GL_FRAMEBUFFER_BINDING, &bound_float);
    glGetBooleanv(GL_FRAMEBUFFER_BINDING, &bound_boolean);
    DrawTexture(rect);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return ((GLuint)bound_user == framebuffer) | (bound_zero == 0) << 1 | complete << 2 | (bound_float == 0) << 3 |
           (bound_boolean == GL_FALSE) << 4;
}

// ---- Procedures fetched at run time ----

void* proc_address(const char* name) { return (void*)eglGetProcAddress(name); }

typedef void (*BlitFn)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);

// The game's framebuffer, filled with colour, blitted into rect of framebuffer 0 by the fetched
// glBlitFramebuffer, whose mask and filter are the ninth and tenth arguments (on the stack).
GLenum blit_with_fetched(const int* rect, const float* colour) {
    BlitFn blit = (BlitFn)eglGetProcAddress("glBlitFramebuffer");
    if (!blit) return 0xDEAD;
    GLuint renderbuffer = 0, framebuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 8);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glViewport(0, 0, 8, 8);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    blit(0, 0, 8, 8, rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const GLenum error = glGetError();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    return error;
}

typedef void (*DiscardFn)(GLenum, GLsizei, const GLenum*);

// Discards the default framebuffer's colour and depth through the fetched procedure: the
// error the host reports afterwards.
GLenum discard_default(GLenum* attachments, int count) {
    DiscardFn discard = (DiscardFn)eglGetProcAddress("glDiscardFramebufferEXT");
    if (!discard) return 0xDEAD;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    discard(GL_FRAMEBUFFER, count, attachments);
    return glGetError();
}

typedef EGLSyncKHR (*CreateSyncFn)(EGLDisplay, EGLenum, const EGLint*);
typedef EGLint (*ClientWaitSyncFn)(EGLDisplay, EGLSyncKHR, EGLint, EGLTimeKHR);
typedef EGLBoolean (*DestroySyncFn)(EGLDisplay, EGLSyncKHR);

// A fence on display 0 waited for: the wait's result, or 0 when a step failed.
EGLint egl_fence_on_display_zero(void) {
    CreateSyncFn create = (CreateSyncFn)eglGetProcAddress("eglCreateSyncKHR");
    ClientWaitSyncFn wait = (ClientWaitSyncFn)eglGetProcAddress("eglClientWaitSyncKHR");
    DestroySyncFn destroy = (DestroySyncFn)eglGetProcAddress("eglDestroySyncKHR");
    if (!create || !wait || !destroy) return 0;
    EGLSyncKHR sync = create(0, EGL_SYNC_FENCE_KHR, 0);
    if (!sync) return 0;
    const EGLint result = wait(0, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR);
    return destroy(0, sync) == EGL_TRUE ? result : 0;
}

const char* gl_string(GLenum name) { return (const char*)glGetString(name); }

const char* egl_string(EGLint name) { return eglQueryString(0, name); }

// ---- What the game is told against what it gets ----

static const char kColourVertexShader[] =
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_colour;\n"
    "varying vec4 v_colour;\n"
    "void main() { v_colour = a_colour; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
static const char kColourFragmentShader[] =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "void main() { gl_FragColor = v_colour; }\n";
static GLuint s_colour_program;

static void UseColourProgram(void) {
    if (!s_colour_program) s_colour_program = Program(kColourVertexShader, kColourFragmentShader);
    glUseProgram(s_colour_program);
}

typedef void (*GenVertexArraysFn)(GLsizei, GLuint*);
typedef void (*BindVertexArrayFn)(GLuint);
typedef void (*DeleteVertexArraysFn)(GLsizei, const GLuint*);
typedef GLboolean (*IsVertexArrayFn)(GLuint);
typedef void (*DrawArraysInstancedFn)(GLenum, GLint, GLsizei, GLsizei);
typedef void (*VertexAttribDivisorFn)(GLuint, GLuint);

// One vertex of the interleaved client array: position, then colour.
typedef struct {
    GLfloat x, y;
    GLfloat r, g, b, a;
} Vertex;

enum ClientArrayCase {
    kInterleavedDrawArrays,   // one interleaved client array, drawn from vertex 3 on
    kSeparateClientIndices,   // float positions and byte colours apart, client indices from 5 to 8
    kElementBuffer,           // the same arrays, indices at an offset of the game's element buffer
    kMixedWithBuffer,         // positions in the game's buffer, colours a client array
    kInstancedColour,         // a per-instance client colour, the second of two instances shown
    kMixedIndexed,            // positions in the game's buffer, colours a client array, client indices 5 to 8
};

// A quad of colour over rect, drawn through a vertex array object of the game's whose
// attributes are client arrays (as an ES 2.0 context with vertex array objects takes them).
// Bit 0: no GL error; bit 1: the colour attribute reads back the client pointer and no buffer,
// and positions in the game's buffer read back their buffer and offset 0 after the draw;
// bit 2: after the object is deleted, attribute 1 of the default object reads back as before.
uint32_t draw_client_arrays_in_vao(int which, const int* rect, const float* colour) {
    GenVertexArraysFn gen = (GenVertexArraysFn)eglGetProcAddress("glGenVertexArraysOES");
    BindVertexArrayFn bind = (BindVertexArrayFn)eglGetProcAddress("glBindVertexArrayOES");
    DeleteVertexArraysFn del = (DeleteVertexArraysFn)eglGetProcAddress("glDeleteVertexArraysOES");
    DrawArraysInstancedFn draw_instanced = (DrawArraysInstancedFn)eglGetProcAddress("glDrawArraysInstanced");
    VertexAttribDivisorFn divisor = (VertexAttribDivisorFn)eglGetProcAddress("glVertexAttribDivisor");
    if (!gen || !bind || !del || !draw_instanced || !divisor) return 0xDEAD;
    const GLfloat junk = 7.0f;
    Vertex interleaved[7];
    GLfloat positions[18];
    GLubyte colours[36];
    GLfloat instance_colours[8];
    static const GLfloat kCorners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    for (int v = 0; v < 7; ++v) {
        const int corner = v - 3;  // vertices 3 to 6 are the quad, the ones before are junk
        interleaved[v].x = corner >= 0 ? kCorners[2 * corner] : junk;
        interleaved[v].y = corner >= 0 ? kCorners[2 * corner + 1] : junk;
        interleaved[v].r = corner >= 0 ? colour[0] : 0.5f;
        interleaved[v].g = corner >= 0 ? colour[1] : 0.5f;
        interleaved[v].b = corner >= 0 ? colour[2] : 0.5f;
        interleaved[v].a = 1.0f;
    }
    for (int v = 0; v < 9; ++v) {
        const int corner = v - 5;  // vertices 5 to 8
        positions[2 * v] = corner >= 0 ? kCorners[2 * corner] : junk;
        positions[2 * v + 1] = corner >= 0 ? kCorners[2 * corner + 1] : junk;
        for (int c = 0; c < 3; ++c) colours[4 * v + c] = corner >= 0 ? (GLubyte)(colour[c] * 255.0f + 0.5f) : 128;
        colours[4 * v + 3] = 255;
    }
    for (int c = 0; c < 4; ++c) {
        instance_colours[c] = 0.5f;  // instance 0, drawn over by instance 1
        instance_colours[4 + c] = c < 3 ? colour[c] : 1.0f;
    }
    static const GLubyte kClientIndices[4] = {5, 6, 7, 8};
    static const GLushort kBufferIndices[6] = {0xFFFF, 0xFFFF, 5, 6, 7, 8};

    UseColourProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    GLuint vao = 0, buffers[2] = {0, 0};
    gen(1, &vao);
    bind(vao);
    glGenBuffers(2, buffers);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const void* colour_pointer = 0;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    switch (which) {
        case kInterleavedDrawArrays:
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), &interleaved[0].x);
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), &interleaved[0].r);
            colour_pointer = &interleaved[0].r;
            glDrawArrays(GL_TRIANGLE_STRIP, 3, 4);
            break;
        case kSeparateClientIndices:
        case kElementBuffer:
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, colours);
            colour_pointer = colours;
            if (which == kSeparateClientIndices) {
                glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, kClientIndices);
            } else {
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
                glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kBufferIndices, kBufferIndices, GL_STATIC_DRAW);
                glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, (const void*)(2 * sizeof(GLushort)));
            }
            break;
        case kMixedWithBuffer:
        case kMixedIndexed:
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, 0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, colours);
            colour_pointer = colours;
            if (which == kMixedWithBuffer) {
                glDrawArrays(GL_TRIANGLE_STRIP, 5, 4);
            } else {
                glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, kClientIndices);
            }
            break;
        case kInstancedColour:
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, instance_colours);
            divisor(1, 1);
            colour_pointer = instance_colours;
            draw_instanced(GL_TRIANGLE_STRIP, 0, 4, 2);
            divisor(1, 0);
            break;
    }
    uint32_t result = glGetError() == GL_NO_ERROR;
    void* read_pointer = 0;
    GLint read_buffer = -1;
    glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &read_pointer);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &read_buffer);
    const int mixed = which == kMixedWithBuffer || which == kMixedIndexed;
    void* position_offset = 0;
    GLint position_buffer = -1;
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &position_offset);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &position_buffer);
    const int position_kept = !mixed || (position_offset == 0 && (GLuint)position_buffer == buffers[0]);
    result |= (read_pointer == colour_pointer && read_buffer == 0 && position_kept) << 1;
    bind(0);
    del(1, &vao);
    glDeleteBuffers(2, buffers);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &read_pointer);
    result |= (read_pointer != colour_pointer) << 2;
    return result;
}

// ---- Client arrays read far into the game's array ----

typedef void (*DrawElementsInstancedFn)(GLenum, GLsizei, GLenum, const void*, GLsizei);

// Attributes 0 (position) and 1 (colour) of the interleaved array, in a vertex array object of
// the game's or on vertex array 0 (where the host reads client arrays itself). Answers the
// object made, 0 on vertex array 0 or when the procedures are missing.
static GLuint PointAtInterleaved(const Vertex* array, int in_vao) {
    GLuint vao = 0;
    if (in_vao) {
        GenVertexArraysFn gen = (GenVertexArraysFn)eglGetProcAddress("glGenVertexArraysOES");
        BindVertexArrayFn bind = (BindVertexArrayFn)eglGetProcAddress("glBindVertexArrayOES");
        if (!gen || !bind) return 0;
        gen(1, &vao);
        bind(vao);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), &array[0].x);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), &array[0].r);
    return vao;
}

// Back to vertex array 0 with its attributes off; the object made is deleted.
static void DropVertexArray(GLuint vao) {
    if (vao) {
        BindVertexArrayFn bind = (BindVertexArrayFn)eglGetProcAddress("glBindVertexArrayOES");
        DeleteVertexArraysFn del = (DeleteVertexArraysFn)eglGetProcAddress("glDeleteVertexArraysOES");
        bind(0);
        del(1, &vao);
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
}

// Vertices first to first + 3 of the interleaved array as a strip over rect: by glDrawArrays,
// or by 32-bit client indices with instances > 0 (through glDrawElementsInstanced when it is
// above 1). The error the host reports.
GLenum draw_quad_of_array(const Vertex* array, GLuint first, int indexed, int in_vao, const int* rect) {
    UseColourProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    const GLuint vao = PointAtInterleaved(array, in_vao);
    if (in_vao && !vao) return 0xDEAD;
    const GLuint indices[4] = {first, first + 1, first + 2, first + 3};
    if (!indexed) {
        glDrawArrays(GL_TRIANGLE_STRIP, (GLint)first, 4);
    } else if (indexed == 1) {
        glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_INT, indices);
    } else {
        DrawElementsInstancedFn draw = (DrawElementsInstancedFn)eglGetProcAddress("glDrawElementsInstanced");
        if (!draw) return 0xDEAD;
        draw(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_INT, indices, indexed);
    }
    const GLenum error = glGetError();
    DropVertexArray(vao);
    return error;
}

// A strip over rect by count 32-bit client indices of the interleaved array: the first error
// the host reports, and in *second the error a second glGetError reports.
GLenum draw_indexed_strip(const Vertex* array, const GLuint* indices, int count, const int* rect, GLenum* second) {
    UseColourProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    const GLuint vao = PointAtInterleaved(array, 1);
    if (!vao) return 0xDEAD;
    glDrawElements(GL_TRIANGLE_STRIP, count, GL_UNSIGNED_INT, indices);
    const GLenum error = glGetError();
    *second = glGetError();
    DropVertexArray(vao);
    return error;
}

// A quad over rect whose colour is a per-instance client array read with the given divisor,
// drawn twice over (two instances), in a vertex array object or on vertex array 0. The error
// the host reports.
GLenum draw_instanced_colour(const GLfloat* colours, GLuint divisor, int in_vao, const int* rect) {
    static const GLfloat kCorners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    GenVertexArraysFn gen = (GenVertexArraysFn)eglGetProcAddress("glGenVertexArraysOES");
    BindVertexArrayFn bind = (BindVertexArrayFn)eglGetProcAddress("glBindVertexArrayOES");
    DrawArraysInstancedFn draw_instanced = (DrawArraysInstancedFn)eglGetProcAddress("glDrawArraysInstanced");
    VertexAttribDivisorFn set_divisor = (VertexAttribDivisorFn)eglGetProcAddress("glVertexAttribDivisor");
    if (!gen || !bind || !draw_instanced || !set_divisor) return 0xDEAD;
    UseColourProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    GLuint vao = 0;
    if (in_vao) {
        gen(1, &vao);
        bind(vao);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, colours);
    set_divisor(1, divisor);
    draw_instanced(GL_TRIANGLE_STRIP, 0, 4, 2);
    const GLenum error = glGetError();
    set_divisor(1, 0);
    DropVertexArray(vao);
    return error;
}

// ---- Client arrays beside the same draws on vertex array 0 ----

typedef void* (*MapBufferRangeFn)(GLenum, GLintptr, GLsizeiptr, GLbitfield);
typedef GLboolean (*UnmapBufferFn)(GLenum);

static const char kExtraVertexShader[] =
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_extra;\n"
    "varying vec4 v_colour;\n"
    "void main() { v_colour = a_extra; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";

// A program that colours from "a_extra" at the given location (positions at 0).
static GLuint ExtraProgram(GLuint location) {
    GLuint program = glCreateProgram();
    glAttachShader(program, Shader(GL_VERTEX_SHADER, kExtraVertexShader));
    glAttachShader(program, Shader(GL_FRAGMENT_SHADER, kColourFragmentShader));
    glBindAttribLocation(program, 0, "a_pos");
    glBindAttribLocation(program, location, "a_extra");
    glLinkProgram(program);
    return program;
}

enum ProgramCase {
    kUnreadByDrawArrays,    // attribute 2 enabled on an unmapped page, read by no program in use
    kUnreadByDrawElements,  // the same, drawn by client indices
    kSwitchedProgram,       // then a program reading 0 and 2 is used: attribute 1 goes to the page
    kRelinkedProgram,       // the program in use, relinked, reads its colour at 1 instead of 2
    kDeletedProgram,        // a deleted program reading 2 cannot be used: the one in use stays
};

// Vertices 0 to 3 of the interleaved array as a strip over rect, in a vertex array object or
// on vertex array 0, while an enabled attribute points at an unmapped page and the program in
// use changes as the case says; colours holds four more colours for attribute 2. The first
// error of the host after the last draw.
GLenum draw_program_case(int which, const Vertex* array, const GLfloat* colours, const void* unmapped, int in_vao,
                         const int* rect) {
    static const GLubyte kIndices[4] = {0, 1, 2, 3};
    UseColourProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    const GLuint vao = PointAtInterleaved(array, in_vao);
    if (in_vao && !vao) return 0xDEAD;
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 0, unmapped);
    GLuint program = 0;
    switch (which) {
        case kUnreadByDrawArrays: glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); break;
        case kUnreadByDrawElements: glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, kIndices); break;
        case kSwitchedProgram:
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            program = ExtraProgram(2);
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, unmapped);
            glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 0, colours);
            glUseProgram(program);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            break;
        case kRelinkedProgram:
            program = ExtraProgram(2);
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, unmapped);
            glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 0, colours);
            glUseProgram(program);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glBindAttribLocation(program, 1, "a_extra");
            glLinkProgram(program);
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), &array[0].r);
            glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 0, unmapped);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            break;
        case kDeletedProgram:
            program = ExtraProgram(2);
            glDeleteProgram(program);
            glUseProgram(program);
            program = 0;
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            break;
    }
    const GLenum error = glGetError();
    glDisableVertexAttribArray(2);
    DropVertexArray(vao);
    if (program) glDeleteProgram(program);
    UseColourProgram();
    return error;
}

static const char kRangeVertexShader[] =
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_colour;\n"
    "attribute vec4 a_extra;\n"
    "varying vec4 v_colour;\n"
    "void main() { v_colour = vec4(a_colour.rgb + a_extra.rgb, a_colour.a); gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
static GLuint s_range_program;

// The colour program with a third input, "a_extra" at 2, added to the colour: with the
// attribute disabled it adds its current value, (0, 0, 0) unless the game sets another.
static void UseRangeProgram(void) {
    if (!s_range_program) s_range_program = Program(kRangeVertexShader, kColourFragmentShader);
    glUseProgram(s_range_program);
}

enum RangeCase {
    kFirstPastIntMax,           // glDrawArrays from vertex 2,147,483,645: first + count past INT_MAX
    kLastAtIntMax,              // glDrawArrays of vertices 2,147,483,644 to 2,147,483,647
    kInstancedPastIntMax,       // glDrawArraysInstanced from vertex 2,147,483,645, two instances
    kMappedElementBuffer,       // indices 4 to 7 of the game's element buffer while it is mapped
    kIndicesPastElementBuffer,  // four indices from byte 4 of an element buffer of four
    kMappedTwice,               // the same mapped, then mapped again (refused), then drawn
    kNullIndices,               // glDrawElements of indices at address 0, no element buffer bound
    kNullIndicesInstanced,      // the same by glDrawElementsInstanced
};

// A draw of the eight-vertex interleaved array over rect whose range the bridge cannot stage
// as it stands, in a vertex array object or on vertex array 0, after a draw of vertices 0 to
// before - 1 into the bottom-left pixel (whose vertices a stale staging would show). The
// program reads a third attribute, left disabled. The host's first error afterwards.
GLenum draw_range_case(int which, const Vertex* array, int in_vao, const int* rect, int before) {
    static const GLushort kIndices[4] = {4, 5, 6, 7};
    MapBufferRangeFn map = (MapBufferRangeFn)eglGetProcAddress("glMapBufferRange");
    UnmapBufferFn unmap = (UnmapBufferFn)eglGetProcAddress("glUnmapBuffer");
    DrawArraysInstancedFn draw_instanced = (DrawArraysInstancedFn)eglGetProcAddress("glDrawArraysInstanced");
    DrawElementsInstancedFn draw_elements_instanced =
        (DrawElementsInstancedFn)eglGetProcAddress("glDrawElementsInstanced");
    if (!map || !unmap || !draw_instanced || !draw_elements_instanced) return 0xDEAD;
    UseRangeProgram();
    const GLuint vao = PointAtInterleaved(array, in_vao);
    if (in_vao && !vao) return 0xDEAD;
    GLuint elements = 0;
    glGenBuffers(1, &elements);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
    glViewport(0, 0, 1, 1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, before);
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    GLenum error = GL_NO_ERROR;
    switch (which) {
        case kFirstPastIntMax: glDrawArrays(GL_TRIANGLE_STRIP, 2147483645, 4); break;
        case kLastAtIntMax: glDrawArrays(GL_TRIANGLE_STRIP, 2147483644, 4); break;
        case kInstancedPastIntMax: draw_instanced(GL_TRIANGLE_STRIP, 2147483645, 4, 2); break;
        case kMappedElementBuffer:
        case kMappedTwice:
            if (!map(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof kIndices, GL_MAP_READ_BIT)) return 0xBAD;
            if (which == kMappedTwice) {
                if (map(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof kIndices, GL_MAP_READ_BIT)) return 0xBAD;
                if (glGetError() != GL_INVALID_OPERATION) return 0xBAD;
            }
            glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, 0);
            error = glGetError();
            unmap(GL_ELEMENT_ARRAY_BUFFER);
            break;
        case kIndicesPastElementBuffer: glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, (const void*)4); break;
        case kNullIndices:
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, 0);
            break;
        case kNullIndicesInstanced:
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            draw_elements_instanced(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, 0, 2);
            break;
    }
    if (error == GL_NO_ERROR) error = glGetError();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &elements);
    DropVertexArray(vao);
    return error;
}

enum ZeroHolding {
    kHoldsNothing,
    kHoldsDisabledAttribute,  // attribute 2 (disabled) reads a buffer deleted under another object
    kHoldsElementBuffer,      // the element buffer was deleted under another object
    kHoldsColourAttribute,    // attribute 1 (disabled) reads a buffer deleted under another object
};

// Deletes the buffer while a vertex array object of its own is bound: vertex array 0 keeps
// reading what it read of it, but it has no name left. False when the procedures are missing.
static int DeleteUnderAnotherVertexArray(GLuint buffer) {
    GenVertexArraysFn gen = (GenVertexArraysFn)eglGetProcAddress("glGenVertexArraysOES");
    BindVertexArrayFn bind = (BindVertexArrayFn)eglGetProcAddress("glBindVertexArrayOES");
    DeleteVertexArraysFn del = (DeleteVertexArraysFn)eglGetProcAddress("glDeleteVertexArraysOES");
    if (!gen || !bind || !del) return 0;
    GLuint vao = 0;
    gen(1, &vao);
    bind(vao);
    glDeleteBuffers(1, &buffer);
    bind(0);
    del(1, &vao);
    return 1;
}

// Leaves in vertex array 0 a buffer the game deleted while another vertex array object was
// bound, as holding says: vertex array 0 still reads it, but it has no name left. The error
// of the host afterwards.
GLenum hold_deleted_buffer_in_vertex_array_zero(int holding) {
    static const GLfloat kData[16] = {0};
    if (holding == kHoldsNothing) return glGetError();
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (holding == kHoldsElementBuffer) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kData, kData, GL_STATIC_DRAW);
    } else {
        const GLuint index = holding == kHoldsDisabledAttribute ? 2 : 1;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof kData, kData, GL_STATIC_DRAW);
        glVertexAttribPointer(index, 4, GL_FLOAT, GL_FALSE, 0, 0);
        glDisableVertexAttribArray(index);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (!DeleteUnderAnotherVertexArray(buffer)) return 0xDEAD;
    return glGetError();
}

// Vertex array 0 without any buffer the game deleted: no element buffer, attributes 1 and 2
// as client arrays of no memory.
void release_vertex_array_zero(void) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, 0);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 0, 0);
}

// After a draw of vertices 0 to 3 into the bottom-left pixel, in a vertex array object or on
// vertex array 0: the answers of glGetVertexAttribiv and glGetVertexAttribfv for attribute 1
// (the colour of the interleaved array) to each of count names, and its pointer.
void query_colour_attribute(const Vertex* array, int in_vao, const GLenum* names, int count, GLint* ints,
                            GLfloat* floats, void** pointer) {
    UseColourProgram();
    const GLuint vao = PointAtInterleaved(array, in_vao);
    if (in_vao && !vao) return;
    glViewport(0, 0, 1, 1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (int i = 0; i < count; ++i) {
        glGetVertexAttribiv(1, names[i], &ints[i]);
        glGetVertexAttribfv(1, names[i], &floats[i]);
    }
    glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, pointer);
    DropVertexArray(vao);
}

// count vertices from first of the interleaved array as a strip over rect, in a vertex array
// object or on vertex array 0: the host's error.
GLenum draw_strip_of_array(const Vertex* array, GLint first, GLsizei count, int in_vao, const int* rect) {
    UseColourProgram();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    const GLuint vao = PointAtInterleaved(array, in_vao);
    if (in_vao && !vao) return 0xDEAD;
    glDrawArrays(GL_TRIANGLE_STRIP, first, count);
    const GLenum error = glGetError();
    DropVertexArray(vao);
    return error;
}

// ---- Errors of draws the bridge does not make ----

enum ErrorCase {
    kErrorNullIndices,           // glDrawElements of indices at address 0, no element buffer bound
    kErrorNullIndicesInstanced,  // the same by glDrawElementsInstanced
    kErrorTooLargeArrays,        // glDrawArrays of 12,000,000 vertices (288 MB of the array)
    kErrorTooLargeIndices,       // client indices spanning 12,000,000 vertices
    kErrorAfterHostError,        // glEnable of no capability, then glDrawElements of null indices
};

// A draw the bridge does not make as the case says, with the bad enum given in the place of
// GL_TRIANGLE_STRIP (bad_mode) and of the index type (bad_type) where they are not 0, in a
// vertex array object or on vertex array 0; then glGetError twice into errors.
void draw_error_case(int which, GLenum bad_mode, GLenum bad_type, const Vertex* array, int in_vao, GLenum* errors) {
    static const GLuint kFarIndices[4] = {0, 1, 2, 11999999};
    DrawElementsInstancedFn draw_elements_instanced =
        (DrawElementsInstancedFn)eglGetProcAddress("glDrawElementsInstanced");
    if (!draw_elements_instanced) return;
    const GLenum mode = bad_mode ? bad_mode : GL_TRIANGLE_STRIP;
    UseRangeProgram();
    glViewport(0, 0, 1, 1);
    const GLuint vao = PointAtInterleaved(array, in_vao);
    if (in_vao && !vao) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glGetError();
    switch (which) {
        case kErrorNullIndices: glDrawElements(mode, 4, bad_type ? bad_type : GL_UNSIGNED_SHORT, 0); break;
        case kErrorNullIndicesInstanced:
            draw_elements_instanced(mode, 4, bad_type ? bad_type : GL_UNSIGNED_SHORT, 0, 2);
            break;
        case kErrorTooLargeArrays: glDrawArrays(mode, 0, 12000000); break;
        case kErrorTooLargeIndices: glDrawElements(mode, 4, bad_type ? bad_type : GL_UNSIGNED_INT, kFarIndices); break;
        case kErrorAfterHostError:
            glEnable(0xBAD);
            glDrawElements(mode, 4, bad_type ? bad_type : GL_UNSIGNED_SHORT, 0);
            break;
    }
    errors[0] = glGetError();
    errors[1] = glGetError();
    DropVertexArray(vao);
}

// ---- The program in use across a present ----

static const char kPositionVertexShader[] =
    "attribute vec2 a_pos;\n"
    "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
static const char kUniformColourFragmentShader[] =
    "precision mediump float;\n"
    "uniform vec4 u_colour;\n"
    "void main() { gl_FragColor = u_colour; }\n";

enum PresentCase {
    kProgramDeletedInUse,       // the program in use, deleted
    kProgramRelinkFailed,       // the program in use, relinked with a link that fails
    kProgramRelinkFailedDeleted,  // the same, then deleted
    kBufferDeletedUnderAnother,   // attribute 0 of vertex array 0 reads a quad in a buffer deleted
                                  // while another vertex array object was bound
};

// A program of one colour in use, then the game's state before a present as the case says: the
// name of the program, or of the buffer, the case is about.
GLuint prepare_present_case(int which, const float* colour) {
    const GLuint program = Program(kPositionVertexShader, kUniformColourFragmentShader);
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "u_colour"), colour[0], colour[1], colour[2], colour[3]);
    switch (which) {
        case kProgramRelinkFailed:
        case kProgramRelinkFailedDeleted: {
            GLuint shaders[2];
            GLsizei count = 0;
            glGetAttachedShaders(program, 2, &count, shaders);
            for (GLsizei i = 0; i < count; ++i) glDetachShader(program, shaders[i]);
            glLinkProgram(program);  // no shader left to link
            if (which == kProgramRelinkFailed) return program;
            glDeleteProgram(program);
            return program;
        }
        case kProgramDeletedInUse: glDeleteProgram(program); return program;
        case kBufferDeletedUnderAnother: {
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, 0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            if (!DeleteUnderAnotherVertexArray(buffer)) return 0;
            return buffer;
        }
    }
    return 0;
}

// A quad over rect as the game draws it after the case's preparation: with the program in use
// on a client array, or on vertex array 0 as it stands. out: [0] the error before the draw,
// [1] the error after it; for a program, [2] GL_CURRENT_PROGRAM, [3] GL_DELETE_STATUS of it,
// [4] glIsProgram; after glUseProgram(0), [5] glIsProgram and [6] the error. For the buffer,
// [2] glIsBuffer, [3] attribute 0's buffer binding, [4] whether a program is in use, [5] 0 and
// [6] the error after vertex array 0 lets the buffer go. What the case left is undone.
void draw_after_present_case(int which, GLuint name, const int* rect, GLint* out) {
    out[0] = (GLint)glGetError();
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    glEnableVertexAttribArray(0);
    if (which != kBufferDeletedUnderAnother) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    out[1] = (GLint)glGetError();
    glDisableVertexAttribArray(0);
    if (which == kBufferDeletedUnderAnother) {
        out[2] = glIsBuffer(name);
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &out[3]);
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        out[4] = program != 0;
        out[5] = 0;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
        glUseProgram(0);
        glDeleteProgram((GLuint)program);
        out[6] = (GLint)glGetError();
        return;
    }
    glGetIntegerv(GL_CURRENT_PROGRAM, &out[2]);
    glGetProgramiv(name, GL_DELETE_STATUS, &out[3]);
    out[4] = glIsProgram(name);
    glUseProgram(0);
    out[5] = glIsProgram(name);
    out[6] = (GLint)glGetError();
    glDeleteProgram(name);
    glGetError();  // a name already gone
}

// The given names used without being generated (texture, buffer, renderbuffer, framebuffer,
// program, vertex array). Bits 0 to 3: the texture, buffer, renderbuffer and framebuffer are
// objects of the game's afterwards; bit 4: no error on the way; bits 5 and 6: the program and
// the vertex array names, never made, are refused (and the vertex array is none).
static uint32_t UseNamesNeverGenerated(const GLuint* names) {
    static const uint8_t kPixels[16] = {255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255};
    static const uint8_t kJunk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IsVertexArrayFn is_vertex_array = (IsVertexArrayFn)eglGetProcAddress("glIsVertexArrayOES");
    BindVertexArrayFn bind_vertex_array = (BindVertexArrayFn)eglGetProcAddress("glBindVertexArrayOES");
    if (!is_vertex_array || !bind_vertex_array) return 0;
    bind_vertex_array(names[5]);
    const uint32_t vertex_array_refused = glGetError() == GL_INVALID_OPERATION && !is_vertex_array(names[5]);
    glBindTexture(GL_TEXTURE_2D, names[0]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, kPixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, names[1]);
    glBufferData(GL_ARRAY_BUFFER, sizeof kJunk, kJunk, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, names[2]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 2, 2);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, names[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint32_t clean = glGetError() == GL_NO_ERROR;
    uint32_t result = glIsTexture(names[0]) | glIsBuffer(names[1]) << 1 | glIsRenderbuffer(names[2]) << 2 |
                      glIsFramebuffer(names[3]) << 3 | clean << 4;
    glUseProgram(names[4]);
    result |= (glGetError() == GL_INVALID_VALUE) << 5;
    glDeleteProgram(names[4]);
    glGetError();
    return result | vertex_array_refused << 6;
}

// The game uses the given names without generating them (texture, buffer, renderbuffer,
// framebuffer, program, vertex array), then clears its frame blue with a red left half.
uint32_t frame_after_names_never_generated(const GLuint* names, int width, int height) {
    const uint32_t result = UseNamesNeverGenerated(names);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, width / 2, height);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return result;
}

// The viewport and scissor box as the context starts (out[0..3], out[4..7]), then a quad of
// colour drawn in that viewport and cleared in that scissor box: the clear with the scissor
// test on, the quad over it with the right half blue.
void draw_with_default_viewport(int* out, const float* colour) {
    glGetIntegerv(GL_VIEWPORT, out);
    glGetIntegerv(GL_SCISSOR_BOX, out + 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    static const GLfloat kRightHalf[8] = {0, -1, 1, -1, 0, 1, 1, 1};
    UseColourProgram();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kRightHalf);
    glDisableVertexAttribArray(1);
    glVertexAttrib4f(1, 0, 0, 1, 1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
}

// A framebuffer of the game's bound and deleted, then a clear with colour: bit 0 when the
// binding reads back as 0 afterwards.
uint32_t clear_after_deleting_bound_framebuffer(const float* colour) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glDeleteFramebuffers(1, &framebuffer);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    return bound == 0;
}

typedef const GLubyte* (*GetStringiFn)(GLenum, GLuint);

// The extension list as glGetStringi gives it, joined by spaces into out (of capacity bytes):
// the count, or -1 when a name did not fit or a step failed. The index past the last name must
// answer null with GL_INVALID_VALUE.
int extensions_by_index(char* out, int capacity) {
    GetStringiFn get = (GetStringiFn)eglGetProcAddress("glGetStringi");
    if (!get) return -1;
    GLint count = -1;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    int used = 0;
    for (GLint i = 0; i < count; ++i) {
        const char* name = (const char*)get(GL_EXTENSIONS, (GLuint)i);
        if (!name) return -1;
        if (i > 0) {
            if (used + 1 >= capacity) return -1;
            out[used++] = ' ';
        }
        while (*name) {
            if (used + 1 >= capacity) return -1;
            out[used++] = *name++;
        }
    }
    out[used] = 0;
    if (get(GL_EXTENSIONS, (GLuint)count) != 0 || glGetError() != GL_INVALID_VALUE) return -1;
    return count;
}

// A GL call that writes its output: *name as glGenTextures left it.
GLuint gen_texture(GLuint preset) {
    GLuint name = preset;
    glGenTextures(1, &name);
    return name;
}

// Calls that change the bridge's records when a context is current: a draw, a deletion of the
// given texture names, a bind of the given (bridge) texture name, n times.
void churn(uint64_t n, const GLuint* textures, GLuint bridge_texture) {
    for (uint64_t i = 0; i < n; ++i) {
        glDrawArrays(GL_POINTS, 0, 0);
        glDeleteTextures(2, textures);
        glBindTexture(GL_TEXTURE_2D, bridge_texture);
    }
}

// ---- Deletions that list the names of the bridge's objects ----

enum DeletionKind { kDeleteTextures, kDeleteBuffers, kDeleteRenderbuffers, kDeleteFramebuffers, kDeleteVertexArrays };

// Every name from high down to 1 of the kind, deleted in one call of the game's entry point: the
// error afterwards, 0xDEAD when the entry point is missing or high too large.
GLenum delete_high_to_low(int kind, GLuint high) {
    GLuint names[64];
    if (high > 64) return 0xDEAD;
    for (GLuint i = 0; i < high; ++i) names[i] = high - i;
    switch (kind) {
        case kDeleteTextures: glDeleteTextures((GLsizei)high, names); break;
        case kDeleteBuffers: glDeleteBuffers((GLsizei)high, names); break;
        case kDeleteRenderbuffers: glDeleteRenderbuffers((GLsizei)high, names); break;
        case kDeleteFramebuffers: glDeleteFramebuffers((GLsizei)high, names); break;
        case kDeleteVertexArrays: {
            DeleteVertexArraysFn del = (DeleteVertexArraysFn)eglGetProcAddress("glDeleteVertexArraysOES");
            if (!del) return 0xDEAD;
            del((GLsizei)high, names);
            break;
        }
    }
    return glGetError();
}

static const char kDepthVertexShader[] =
    "attribute vec3 a_pos;\n"
    "void main() { gl_Position = vec4(a_pos, 1.0); }\n";
static GLuint s_depth_program;

// A frame of framebuffer 0 that needs its colour and its depth: cleared green at depth 0.25,
// a red quad over the left half in front of that depth, one over the right half behind it,
// which the depth test hides. The error afterwards.
GLenum draw_depth_frame(int width, int height) {
    static const GLfloat kLeftInFront[12] = {-1, -1, -0.9f, 0, -1, -0.9f, -1, 1, -0.9f, 0, 1, -0.9f};
    static const GLfloat kRightBehind[12] = {0, -1, 0, 1, -1, 0, 0, 1, 0, 1, 1, 0};
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0, 1, 0, 1);
    glClearDepthf(0.25f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!s_depth_program) s_depth_program = Program(kDepthVertexShader, kUniformColourFragmentShader);
    glUseProgram(s_depth_program);
    glUniform4f(glGetUniformLocation(s_depth_program, "u_colour"), 1, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, kLeftInFront);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, kRightBehind);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisable(GL_DEPTH_TEST);
    return glGetError();
}

// ---- Framebuffer 0's draw buffer ----

typedef void (*DrawBuffersFn)(GLsizei, const GLenum*);

// Framebuffer 0 bound, the fetched glDrawBuffers of count buffers, then framebuffer 0 cleared
// with colour. out[0]: the error of the call; out[1] and out[2]: GL_DRAW_BUFFER0 and
// GL_READ_BUFFER by glGetIntegerv, out[3] GL_DRAW_BUFFER0 by glGetFloatv; out[4]: the error
// after the clear.
void draw_buffers_then_clear(GLsizei count, const GLenum* buffers, const float* colour, GLint* out) {
    DrawBuffersFn draw_buffers = (DrawBuffersFn)eglGetProcAddress("glDrawBuffers");
    if (!draw_buffers) {
        out[0] = 0xDEAD;
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    draw_buffers(count, buffers);
    out[0] = (GLint)glGetError();
    glGetIntegerv(GL_DRAW_BUFFER0, &out[1]);
    glGetIntegerv(GL_READ_BUFFER, &out[2]);
    GLfloat as_float = -1;
    glGetFloatv(GL_DRAW_BUFFER0, &as_float);
    out[3] = (GLint)as_float;
    glDisable(GL_SCISSOR_TEST);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    out[4] = (GLint)glGetError();
}

// Framebuffer 0 bound, the game attaches a texture and a renderbuffer of its own to it, which
// framebuffer 0 refuses, then clears it with colour. out[0] and out[1]: the errors of the two
// attachments; out[2]: the error of the clear. The texture and renderbuffer are deleted.
void attach_to_framebuffer_zero(const float* colour, GLint* out) {
    GLuint texture = NewTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 16, 16);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetError();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    out[0] = (GLint)glGetError();
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    out[1] = (GLint)glGetError();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    out[2] = (GLint)glGetError();
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteTextures(1, &texture);
}

// ---- The game's bindings across a resize ----

// What a pass of the game's leaves bound: its framebuffer of a 16x16 texture filled with cyan,
// bound for drawing (binds 1), for reading (2) or both (3, as GL_FRAMEBUFFER), framebuffer 0
// in the other binding; a renderbuffer of its own; texture unit 2, left active, with a texture
// of its own. names: the framebuffer, its texture, the renderbuffer, unit 2's texture.
void bind_own_objects(int binds, GLuint* names) {
    glActiveTexture(GL_TEXTURE0);
    names[1] = NewTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    glGenFramebuffers(1, &names[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, names[0]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, names[1], 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (binds != 3) glBindFramebuffer(binds == 1 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, names[0]);
    if (binds == 3) glBindFramebuffer(GL_FRAMEBUFFER, names[0]);
    glGenRenderbuffers(1, &names[2]);
    glBindRenderbuffer(GL_RENDERBUFFER, names[2]);
    glActiveTexture(GL_TEXTURE2);
    names[3] = NewTexture();
}

// The pixel at (0, 0) of the read framebuffer as 0xRRGGBBAA.
static GLint ReadPixel(void) {
    uint8_t p[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return (GLint)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

// The game's next pass after a resize, binding nothing first. out[0..4]: the draw and (on ES 3)
// read framebuffer bindings, the renderbuffer binding, the active unit and its 2D texture;
// out[5]: the pixel the read framebuffer gives; then the pass clears its draw framebuffer with
// magenta; out[6]: the pixel of the game's framebuffer afterwards. The objects of
// bind_own_objects are deleted, unit 0 made active and framebuffer 0 bound.
void pass_after_resize(const GLuint* names, int es3, GLint* out) {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &out[0]);
    if (es3) glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &out[1]);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &out[2]);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &out[3]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &out[4]);
    out[5] = ReadPixel();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, names[0]);
    out[6] = ReadPixel();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &names[0]);
    glDeleteRenderbuffers(1, &names[2]);
    glDeleteTextures(1, &names[3]);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &names[1]);
}

// ---- Framebuffer 0's attachments ----

// With a framebuffer of the game's, of a colour texture, bound as own says (0: none; 1: for
// drawing, framebuffer 0 for reading; 2: for reading, framebuffer 0 for drawing), count queries
// glGetFramebufferAttachmentParameteriv(target, attachments[i], pnames[i]): out[2i] what the
// query wrote (-7 when it wrote nothing), out[2i + 1] its error; then out[2 count] and, on ES 3,
// out[2 count + 1] the draw and read framebuffer bindings. Answers the texture's name (0 when
// own is 0); the framebuffer and texture are deleted and framebuffer 0 bound again.
GLuint framebuffer_attachment_queries(int own, GLenum target, int count, const GLenum* attachments,
                                      const GLenum* pnames, int es3, GLint* out) {
    GLuint framebuffer = 0, texture = 0;
    if (own) {
        texture = NewTexture();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindFramebuffer(own == 1 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, framebuffer);
    }
    glGetError();
    for (int i = 0; i < count; ++i) {
        out[2 * i] = -7;
        glGetFramebufferAttachmentParameteriv(target, attachments[i], pnames[i], &out[2 * i]);
        out[2 * i + 1] = (GLint)glGetError();
    }
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &out[2 * count]);
    if (es3) glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &out[2 * count + 1]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    return texture;
}

// ---- Benchmark ----

// frames x the draws of the list (pairs of first vertex and vertex count) as strips of the
// interleaved array, each frame finished; in a vertex array object or on vertex array 0.
void draw_frames(const Vertex* array, const GLint* draws, int draw_count, int frames, int in_vao) {
    UseColourProgram();
    glViewport(0, 0, 16, 16);
    const GLuint vao = PointAtInterleaved(array, in_vao);
    for (int f = 0; f < frames; ++f) {
        for (int d = 0; d < draw_count; ++d) glDrawArrays(GL_TRIANGLE_STRIP, draws[2 * d], draws[2 * d + 1]);
        glFinish();
    }
    DropVertexArray(vao);
}

// n calls of a cheap entry point; the sum of its answers keeps the loop honest.
uint64_t call_get_error(uint64_t n) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += glGetError();
    return sum;
}
