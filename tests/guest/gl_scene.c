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

static void UseQuadProgram(void) {
    if (!s_program) {
        s_program = glCreateProgram();
        glAttachShader(s_program, Shader(GL_VERTEX_SHADER, kVertexShader));
        glAttachShader(s_program, Shader(GL_FRAGMENT_SHADER, kFragmentShader));
        glBindAttribLocation(s_program, 0, "a_pos");
        glLinkProgram(s_program);
    }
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
// framebuffer 0 read back as 0; bit 2: the game's framebuffer complete.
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
    DrawTexture(rect);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return ((GLuint)bound_user == framebuffer) | (bound_zero == 0) << 1 | complete << 2;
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

// ---- Benchmark ----

// n calls of a cheap entry point; the sum of its answers keeps the loop honest.
uint64_t call_get_error(uint64_t n) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += glGetError();
    return sum;
}
