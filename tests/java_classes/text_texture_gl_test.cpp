// GlyphVector's texture methods on a real GL context (Mesa's surfaceless platform, no display),
// textures read back through a framebuffer.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "font_harness.h"

using namespace tvn_test;

namespace {

// An OpenGL ES context current on the calling thread, without any surface.
class SurfacelessContext {
public:
    // Each step returns early when it fails, so ready_ stays false and the fixture skips. The
    // setenv calls pass 0 as the overwrite flag, so a value already set in the environment wins.
    // llvmpipe is Mesa's software rasterizer, so no GPU is needed.
    SurfacelessContext() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // eglGetPlatformDisplayEXT is an extension entry point and must be fetched at run time. If
        // it is null, no display is opened.
        auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!get_display) return;
        display_ = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                         EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // A call can succeed yet match no config, so count is checked as well as the return value.
        if (!eglChooseConfig(display_, config_attribs, &config, 1, &count) || count < 1) return;
        const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attribs);
        // The context is made current with no draw or read surface, so every read goes through a
        // framebuffer object, as in ReadTexture.
        ready_ = context_ != EGL_NO_CONTEXT && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
    // Teardown runs in reverse order: the context is released from the thread before it is
    // destroyed, and the display is terminated last.
    ~SurfacelessContext() {
        if (display_ == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        eglTerminate(display_);
    }
    bool ready() const { return ready_; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    bool ready_ = false;
};

// RGBA rows of a texture, bottom row first, as the framebuffer reads them.
std::vector<uint8_t> ReadTexture(GLuint texture, int width, int height) {
    // The texture is attached to a temporary framebuffer, and ReadPixels then takes it as RGBA
    // bytes. Afterwards the default framebuffer 0 is bound, not whatever was bound before.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint pack = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // A pack alignment of 1 makes the rows exactly width * 4 bytes, whatever alignment the code
    // under test left set. The old value is put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

// glGetIntegerv leaves the value unchanged for a name it rejects, so -1 marks a failed query.
GLint Integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// Members are built in declaration order: the context comes first, then the harness, font and
// vector. So they already exist when SetUp skips for lack of a context.
struct TextTextureTest : ::testing::Test {
    SurfacelessContext gl;
    FontHarness h;
    uint64_t font = h.NewFont(kGameFont, 125);
    uint64_t vector = h.NewVector();

    void SetUp() override {
        if (!gl.ready()) GTEST_SKIP() << "no surfaceless EGL";
    }
    // Returns true only when the call returns 1.
    bool Render(GLuint texture, int width, int height, float scale = 1) {
        return h.VectorCall(vector, "renderToTexture",
                            {JniVal::FromInt(texture), JniVal::FromInt(width), JniVal::FromInt(height),
                             JniVal::FromFloat(scale)})
                   .l == 1;
    }
    // The new texture is left bound to GL_TEXTURE_2D, and callers rely on that. Its storage is
    // uninitialised.
    GLuint Texture(GLenum format, int width, int height) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
        return texture;
    }
};

TEST_F(TextTextureTest, CreateTextureMakesANewWhiteCoverageTextureEachCall) {
    h.InitParagraph(vector, font, "HHH\nH", 0, 0, 0, 2);
    GLuint before = Texture(GL_RGBA, 4, 4);
    // These unpack settings would skew an upload that used them. createTexture must upload under
    // its own settings and then restore the row length.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    ASSERT_EQ(h.VectorCall(vector, "createTexture").l, 1);
    const GLuint first = static_cast<GLuint>(h.Int(vector, "texId"));
    ASSERT_EQ(h.VectorCall(vector, "createTexture").l, 1);
    const GLuint second = static_cast<GLuint>(h.Int(vector, "texId"));
    // Two different names show that each call makes a fresh texture instead of reusing texId.
    EXPECT_NE(first, second);
    EXPECT_TRUE(glIsTexture(first));  // the earlier texture stays the game's
    EXPECT_EQ(h.Int(vector, "texWidth"), 256);
    EXPECT_EQ(h.Int(vector, "texHeight"), 256);
    // The game's binding and unpack state are back, but for the alignment: left at 1.
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(before));
    EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_EQ(Integer(GL_UNPACK_ROW_LENGTH), 7);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<uint8_t> pixels = ReadTexture(second, 256, 256);
    // Rows are bottom-up as read and 4 bytes per texel. For example, texel (30, 40) starts at byte
    // (40 * 256 + 30) * 4 = 41080.
    auto texel = [&](int x, int row) { return &pixels[(size_t(row) * 256 + x) * 4]; };
    // Uploaded top row first: line 0 in the low rows, the centred second H near row 180.
    EXPECT_EQ(texel(30, 40)[3], 255);
    // Red is 255 where alpha is 255: the coverage is white.
    EXPECT_EQ(texel(30, 40)[0], 255);
    EXPECT_EQ(texel(100, 180)[3], 255);
    // Column 70 is clear on the row where column 100 is inked, so the second line does not start
    // at the left edge.
    EXPECT_EQ(texel(70, 180)[3], 0);
    EXPECT_EQ(texel(240, 240)[0], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextTextureTest, RenderToTextureDrawsTheFirstLineUpright) {
    h.InitParagraph(vector, font, "H\nI", 0, 0);
    GLuint target = Texture(GL_RGBA, 128, 256);
    // The binding is set to 0 before the call, so the check after it shows that 0 was restored.
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(Render(target, 128, 256));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 1);
    std::vector<uint8_t> pixels = ReadTexture(target, 128, 256);
    auto alpha = [&](int x, int row) { return pixels[(size_t(row) * 128 + x) * 4 + 3]; };
    // The ink sits near row 250 of 256, not at row 100. This is the opposite end from
    // createTexture's top-row-first layout.
    EXPECT_EQ(alpha(60, 250), 255);
    EXPECT_EQ(alpha(60, 100), 0);
    // Column 20 on the same row is clear, so the ink starts to the right of it.
    EXPECT_EQ(alpha(20, 250), 0);
}

TEST_F(TextTextureTest, RenderToTextureRetriesLuminanceAndReportsFailures) {
    h.InitLine(vector, font, "H");
    GLuint luminance = Texture(GL_LUMINANCE, 64, 64);
    EXPECT_TRUE(Render(luminance, 64, 64, 0.5f));
    // The luminance texture takes the text. The clean glGetError shows that no error from a
    // refused upload is left for the caller.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // A name without storage takes neither upload.
    GLuint empty = 0;
    glGenTextures(1, &empty);
    EXPECT_FALSE(Render(empty, 64, 64));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Sides beyond the largest texture are refused before any buffer is made.
    GLuint target = Texture(GL_RGBA, 16, 16);
    // 1000000 exceeds GL_MAX_TEXTURE_SIZE, so both sides are checked separately.
    EXPECT_FALSE(Render(target, 1000000, 16));
    EXPECT_FALSE(Render(target, 16, 1000000));
    EXPECT_TRUE(Render(target, -5, 0));  // taken as 1 x 1
    // With only one argument instead of four, the call returns false.
    EXPECT_FALSE(h.VectorCall(vector, "renderToTexture", {JniVal::FromInt(target)}).l);
}

TEST_F(TextTextureTest, ATargetBeyondTheLargestTextTextureTakesInkInItsFirstColumns) {
    // The test fails here rather than skipping when the host's limit is below 9000.
    ASSERT_GE(Integer(GL_MAX_TEXTURE_SIZE), 9000);
    // At scale 150 the H's ink (9375 pixels wide) overhangs the 9000-pixel target on both sides.
    h.InitLine(vector, font, "H");
    GLuint target = Texture(GL_RGBA, 9000, 32);
    ASSERT_TRUE(Render(target, 9000, 32, 150));
    std::vector<uint8_t> pixels = ReadTexture(target, 9000, 32);
    auto alpha = [&](int x, int row) { return pixels[(size_t(row) * 9000 + x) * 4 + 3]; };
    // Columns 0 to 8191 are inked, but columns 8192 and 8999 are not, even though the target is
    // 9000 wide.
    for (int x : {0, 4500, 8191}) EXPECT_EQ(alpha(x, 16), 255) << x;
    for (int x : {8192, 8999}) EXPECT_EQ(alpha(x, 16), 0) << x;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // An earlier label's ink beyond the first 8192 columns or rows is cleared.
    for (auto [width, height] : {std::pair{9000, 32}, std::pair{32, 9000}}) {
        // The texture is filled with all-255 texels before the render, relying on Texture leaving
        // it bound. Any alpha left beyond 8192 is therefore leftover fill.
        GLuint used = Texture(GL_RGBA, width, height);
        const std::vector<uint8_t> ink(size_t(width) * height * 4, 255);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, ink.data());
        ASSERT_TRUE(Render(used, width, height));
        pixels = ReadTexture(used, width, height);
        size_t inked_beyond = 0;
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                // This counts nonzero alpha in the columns or rows at 8192 and beyond. For 9000 x
                // 32 that is 808 columns times 32 rows, or 25856 texels.
                if (x >= 8192 || row >= 8192) inked_beyond += pixels[(size_t(row) * width + x) * 4 + 3] != 0;
            }
        }
        EXPECT_EQ(inked_beyond, 0u) << width << "x" << height;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
