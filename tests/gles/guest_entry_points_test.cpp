// The load-time entry points called from guest code: argument shapes by the AArch64 rules,
// results in X0, identity strings, compressed-upload routing, anisotropy and draw counting.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gl_scene_harness.h"
#include "gles/texture_decode.h"

namespace {

using tvn_test::GlSceneHarness;

constexpr uint64_t kGarbageHigh = 0xDEADBEEF00000000ull;  // bits a 32-bit argument must ignore

// Reads float state from the current host context. Four slots cover the largest query used here,
// the clear colour, and index picks one slot.
float GetFloat(GLenum pname, int index = 0) {
    GLfloat values[4] = {};
    glGetFloatv(pname, values);
    return values[index];
}

// Four slots are needed for GL_COLOR_WRITEMASK; any nonzero value reads as true.
bool GetBool(GLenum pname, int index = 0) {
    GLboolean values[4] = {};
    glGetBooleanv(pname, values);
    return values[index] != GL_FALSE;
}

// Boot registers the bridge's entry points with the loader. For a sample of names, the loader must
// resolve each to the very address the bridge recorded.
TEST(GuestEntryPoints, RegistersAllNamesOnce) {
    GlSceneHarness h;
    h.Boot(320, 200);
    // An exact count, so adding or removing an entry point means changing this number.
    EXPECT_EQ(h.bridge.static_symbols.size(), 145u);
    for (const char* name : {"eglGetDisplay", "eglGetProcAddress", "glActiveTexture", "glViewport", "glGetError"}) {
        ASSERT_EQ(h.bridge.static_symbols.count(name), 1u) << name;
        EXPECT_EQ(h.guest.loader.FindHostSymbol(name), h.bridge.static_symbols[name]) << name;
    }
}

// Each row calls one entry point with exactly the given registers; the check reads what the
// host context received. Void functions leave X0 as the guest set it.
TEST(GuestEntryPoints, ArgumentShapes) {
    GlSceneHarness h;
    h.Boot(320, 200);
    // The vertex shader uses u so that it stays an active uniform with a real location for
    // glUniform2f and glGetUniformfv.
    const GLuint program =
        tvn_test::BuildProgram("attribute vec4 p; uniform vec2 u; void main() { gl_Position = p + vec4(u, 0, 0); }",
                               "precision mediump float; void main() { gl_FragColor = vec4(1); }");
    glUseProgram(program);
    const GLint uniform = glGetUniformLocation(program, "u");
    // Blend is enabled so that the glIsEnabled row can expect 1.
    glEnable(GL_BLEND);
    struct Row {
        const char* label;
        const char* entry_point;
        std::array<uint64_t, 8> x;
        std::array<float, 4> s;
        std::function<bool()> received;
        std::optional<uint64_t> x0 = std::nullopt;  // empty: X0 as passed
    };
    // In the glClearColor row, X0 holds 0x1234 and the function returns nothing, so 0x1234 must
    // still be in X0 after the call.
    const std::vector<Row> rows = {
        {"four floats in S0-S3", "glClearColor", {0x1234}, {0.25f, 0.5f, 0.75f, 1.0f},
         [] { return GetFloat(GL_COLOR_CLEAR_VALUE, 0) == 0.25f && GetFloat(GL_COLOR_CLEAR_VALUE, 3) == 1.0f; }},
        {"location in W0, floats in S0 and S1", "glUniform2f", {kGarbageHigh | static_cast<uint32_t>(uniform)},
         {1.5f, -2.5f}, [&] {
             GLfloat v[2] = {};
             glGetUniformfv(program, uniform, v);
             return v[0] == 1.5f && v[1] == -2.5f;
         }},
        {"value in S0, flag in W0", "glSampleCoverage", {1}, {0.375f},
         [] { return GetFloat(GL_SAMPLE_COVERAGE_VALUE) == 0.375f && GetBool(GL_SAMPLE_COVERAGE_INVERT); }},
        {"index in W0, four floats", "glVertexAttrib4f", {kGarbageHigh | 3}, {0.5f, 0.25f, 0.125f, 2.0f}, [] {
             // Attribute 3 is read back from the host. If the high half of the garbage-filled X0
             // were used, a different attribute would be set and this check would fail.
             GLfloat v[4] = {};
             glGetVertexAttribfv(3, GL_CURRENT_VERTEX_ATTRIB, v);
             return v[0] == 0.5f && v[1] == 0.25f && v[2] == 0.125f && v[3] == 2.0f;
         }},
        {"two floats", "glDepthRangef", {}, {0.25f, 0.75f},
         [] { return GetFloat(GL_DEPTH_RANGE, 0) == 0.25f && GetFloat(GL_DEPTH_RANGE, 1) == 0.75f; }},
        {"booleans are the low 8 bits", "glColorMask", {0x100, 0x101, 0x1FF, 0x100}, {}, [] {
             // The X values 0x100, 0x101, 0x1FF and 0x100 have low bytes 0x00, 0x01, 0xFF and
             // 0x00, so red and alpha must read false and green and blue true.
             return !GetBool(GL_COLOR_WRITEMASK, 0) && GetBool(GL_COLOR_WRITEMASK, 1) &&
                    GetBool(GL_COLOR_WRITEMASK, 2) && !GetBool(GL_COLOR_WRITEMASK, 3);
         }},
        {"0x100 is false", "glDepthMask", {0x100}, {}, [] { return !GetBool(GL_DEPTH_WRITEMASK); }},
        {"void function without arguments", "glFlush", {0xFEEDFACECAFEBEEFull}, {}, [] { return true; }},
        {"GLboolean result zero-extended", "glIsEnabled", {kGarbageHigh | GL_BLEND}, {}, [] { return true; }, 1},
        {"GLenum result zero-extended", "glGetError", {~0ull}, {}, [] { return true; }, 0},
        {"status result", "glCheckFramebufferStatus", {GL_FRAMEBUFFER}, {}, [] { return true; },
         GL_FRAMEBUFFER_COMPLETE},
        {"-1 as 0x00000000FFFFFFFF", "glGetAttribLocation", {program, reinterpret_cast<uint64_t>("missing")}, {},
         [] { return true; }, 0x00000000FFFFFFFFull},
        {"pointer result", "eglGetDisplay", {0x1234}, {}, [] { return true; },
         reinterpret_cast<uint64_t>(h.bridge.display)},
    };
    // Raw looks up each entry point's load-time address through the fixture, then calls it with
    // the row's X and S registers.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const uint64_t x0 = h.Raw(row.entry_point, row.x, row.s);
        // A row without an expected result must get X0 back unchanged: glFlush, for example, must
        // return 0xFEEDFACECAFEBEEF.
        EXPECT_EQ(x0, row.x0.value_or(row.x[0]));
        EXPECT_TRUE(row.received());
    }
    // The glGetError row expects 0, which catches a host error raised by any row before it; this
    // check catches errors raised by any row after it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// clang passes (GLboolean)(x + 7) as a 32-bit add: 0xF9 + 7 = 0x100 is false, 0xFA + 7 true.
TEST(GuestEntryPoints, BooleanAsCompiledGuestCodePassesIt) {
    GlSceneHarness h;
    h.Boot(320, 200);
    // 0xF9 + 7 carries into bit 8 and leaves a low byte of zero, so depth writes must end up off.
    h.Call("depth_mask_plus_seven", 0xF9);
    EXPECT_FALSE(GetBool(GL_DEPTH_WRITEMASK));
    h.Call("depth_mask_plus_seven", 0xFA);
    EXPECT_TRUE(GetBool(GL_DEPTH_WRITEMASK));
}

// X0 carries a host pointer to the string. A null result prints as "(null)" so that the test fails
// readably, instead of building a std::string from a null pointer.
std::string GuestString(GlSceneHarness& h, const char* fn, uint64_t name) {
    const char* text = reinterpret_cast<const char*>(h.Call(fn, name));
    return text != nullptr ? text : "(null)";
}

TEST(GuestEntryPoints, IdentityStrings) {
    GlSceneHarness h;
    h.Boot(320, 200);
    // The guest is told an ES 2.0 version whatever the host context is, while renderer and vendor
    // come from the bridge's fields.
    EXPECT_EQ(GuestString(h, "gl_string", GL_VERSION), "OpenGL ES 2.0 (ANGLE Metal)");
    EXPECT_EQ(GuestString(h, "gl_string", GL_RENDERER), h.bridge.gl_renderer);
    EXPECT_EQ(GuestString(h, "gl_string", GL_VENDOR), h.bridge.gl_vendor);
    // The shading language of the version the game is told, not the host's.
    EXPECT_EQ(GuestString(h, "gl_string", GL_SHADING_LANGUAGE_VERSION), "OpenGL ES GLSL ES 1.00 (ANGLE Metal)");
    // Once set, the override replaces the renderer string the guest reads.
    h.bridge.SetRendererOverride("Adreno (TM) 540");
    EXPECT_EQ(GuestString(h, "gl_string", GL_RENDERER), "Adreno (TM) 540");
    // EGL strings are passed through from the host display unchanged.
    EXPECT_EQ(GuestString(h, "egl_string", EGL_EXTENSIONS), eglQueryString(h.bridge.display, EGL_EXTENSIONS));
    EXPECT_EQ(GuestString(h, "egl_string", EGL_VENDOR), eglQueryString(h.bridge.display, EGL_VENDOR));
}

// Read name by name, the extension list is the one glGetString gives: the count, each name, and
// no name past the last.
TEST(GuestEntryPoints, ExtensionsByIndexMatchTheList) {
    GlSceneHarness h;
    h.Boot(320, 200);
    // 64 KiB leaves room for the joined names. The fixture's joined text must equal the
    // glGetString list character for character.
    std::vector<char> joined(64 * 1024);
    const int count = static_cast<int>(h.Call("extensions_by_index", joined.data(), joined.size()));
    ASSERT_GT(count, 0);
    EXPECT_EQ(std::string(joined.data()), GuestString(h, "gl_string", GL_EXTENSIONS));
    // The count the fixture returns must equal the number of names in the bridge's guest list.
    EXPECT_EQ(static_cast<size_t>(count), SplitExtensionList(h.bridge.guest_extensions).size());
    // ASTC must be on the host for the next check to mean anything: the host has it, but the guest
    // list leaves it out.
    ASSERT_TRUE(HasGlExtension(h.bridge.host_extensions, "GL_KHR_texture_compression_astc_ldr"));
    EXPECT_FALSE(HasGlExtension(joined.data(), "GL_KHR_texture_compression_astc_ldr"));
}

// The extension list the guest reads names the data's family and nothing the bridge decodes
// for another family.
TEST(GuestEntryPoints, ExtensionListPerTextureFamily) {
    GlSceneHarness h;
    h.Boot(320, 200);
    struct Row {
        int32_t family;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string etc1 = "GL_OES_compressed_ETC1_RGB8_texture";
    // Each of families 0 to 3 names its own compressed formats and hides the others, and ETC1 is
    // present in every family.
    const std::vector<Row> rows = {
        {0, {"GL_AMD_compressed_ATC_texture", etc1}, {"GL_EXT_texture_compression_s3tc", "GL_IMG_texture_compression_pvrtc"}},
        {1, {etc1}, {"GL_AMD_compressed_ATC_texture", "GL_EXT_texture_compression_s3tc", "GL_EXT_texture_compression_dxt1"}},
        {2, {"GL_EXT_texture_compression_s3tc", "GL_EXT_texture_compression_dxt1", "GL_ANGLE_texture_compression_dxt5", etc1},
         {"GL_AMD_compressed_ATC_texture"}},
        {3, {"GL_IMG_texture_compression_pvrtc", etc1}, {"GL_EXT_texture_compression_s3tc", "GL_AMD_compressed_ATC_texture"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        // The guest list is rebuilt for this family from the host list. The next gl_string call
        // must return exactly this field, so no second boot is needed.
        h.bridge.guest_extensions = BuildGuestExtensions(h.bridge.host_extensions, row.family);
        const std::string list = GuestString(h, "gl_string", GL_EXTENSIONS);
        EXPECT_EQ(list, h.bridge.guest_extensions);
        for (const std::string& name : row.present) EXPECT_TRUE(HasGlExtension(list, name)) << name;
        for (const std::string& name : row.absent) EXPECT_FALSE(HasGlExtension(list, name)) << name;
        // These formats appear in no family's list, whatever the host offers.
        for (const char* name : {"GL_EXT_texture_compression_rgtc", "GL_EXT_texture_compression_bptc",
                                 "GL_KHR_texture_compression_astc_ldr"}) {
            EXPECT_FALSE(HasGlExtension(list, name)) << name;
        }
        // The list must end with the ETC1 name. The substr call relies on the list being longer
        // than that name, which holds because other names come first.
        EXPECT_EQ(list.substr(list.size() - etc1.size()), etc1);  // named last
        EXPECT_TRUE(HasGlExtension(list, "GL_OES_vertex_array_object"));  // the host's own, kept
    }
}

// The guest's compressed uploads: which DXT textures are decoded, and what reaches the host.
class CompressedRouting : public testing::Test {
protected:
    void SetUp() override { h.Boot(320, 200); }

    // Binds a fresh host name so that the next guest upload lands on it.
    GLuint NewTexture(GLenum target = GL_TEXTURE_2D) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(target, texture);
        return texture;
    }
    uint64_t Upload(GLenum target, int level, unsigned format, int width, int height, const std::vector<uint8_t>& data,
                    bool sub = false) {
        return h.Call(sub ? "upload_compressed_sub" : "upload_compressed", target, level, format, width, height,
                      data.data(), data.size());
    }
    // rgba_fallback_textures holds the names whose DXT level 0 was decoded to RGBA.
    bool Remembered(GLuint texture) { return h.bridge.rgba_fallback_textures.count(texture) != 0; }
    // Whether the host stored level 0 uncompressed: only then does it take an RGBA sub-image.
    bool StoredAsRgba() {
        const uint8_t pixel[4] = {1, 2, 3, 4};
        // GLES refuses an uncompressed sub-image into a compressed level, so the pending error
        // tells the two storage kinds apart. Reading it also clears it.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return glGetError() == GL_NO_ERROR;
    }

    static std::vector<uint8_t> Blocks(int width, int height, int block_bytes) {
        // Each side is rounded up to whole 4x4 blocks: 30x30 at 16 bytes a block is 8 * 8 * 16 =
        // 1024 bytes, and 15x15 is 4 * 4 * 16 = 256.
        return std::vector<uint8_t>(static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * block_bytes, 0x55);
    }

    GlSceneHarness h;
};

TEST_F(CompressedRouting, OddSizedDxtLevelsAreDecodedUntilTheNameIsDeleted) {
    using texture_format::kDxt5;
    // The last step expects a 32x32 upload to stay compressed on the host, which needs S3TC there.
    ASSERT_TRUE(h.bridge.host_has_s3tc);
    const GLuint texture = NewTexture();
    // 30 is not a multiple of 4, so level 0 is decoded to RGBA and the name is remembered even
    // though the host has S3TC.
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt5, 30, 30, Blocks(30, 30, 16)), 0u);
    EXPECT_TRUE(Remembered(texture));
    EXPECT_TRUE(StoredAsRgba());
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 1, kDxt5, 15, 15, Blocks(15, 15, 16)), 0u);  // follows level 0
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt5, 4, 4, Blocks(4, 4, 16), true), 0u);  // sub-image decoded too

    const GLuint name = texture;
    // The guest's glDeleteTextures takes the count in X0 and a pointer to the names in X1. It must
    // also drop the name from the remembered set.
    h.Raw("glDeleteTextures", {1, reinterpret_cast<uint64_t>(&name)});
    EXPECT_FALSE(Remembered(texture));
    // In GLES2, binding a deleted name creates a new texture under the same number.
    glBindTexture(GL_TEXTURE_2D, texture);  // the name comes back
    // 32 is a multiple of 4, so with host S3TC this upload is not decoded.
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt5, 32, 32, Blocks(32, 32, 16)), 0u);
    EXPECT_FALSE(Remembered(texture));
    EXPECT_FALSE(StoredAsRgba());  // compressed on the host
}

TEST_F(CompressedRouting, ACompressedLevelZeroForgetsAnEarlierDecode) {
    using texture_format::kDxt1Rgba;
    const GLuint texture = NewTexture();
    // 6x6 DXT1 is decoded and remembered. The 8x8 level 0 that follows goes compressed, and the
    // name is forgotten.
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt1Rgba, 6, 6, Blocks(6, 6, 8)), 0u);
    EXPECT_TRUE(Remembered(texture));
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt1Rgba, 8, 8, Blocks(8, 8, 8)), 0u);
    EXPECT_FALSE(Remembered(texture));
}

// Without S3TC on the host every DXT upload is decoded, sub-images too, and texture 0 is never
// remembered.
TEST_F(CompressedRouting, HostWithoutS3tcDecodesEveryDxtUpload) {
    using texture_format::kDxt3;
    // Clearing the flag after boot makes every following DXT upload take the decoding path.
    h.bridge.host_has_s3tc = false;
    // With texture 0 bound the upload is still decoded, but 0 must never enter the set.
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt3, 8, 8, Blocks(8, 8, 16)), 0u);
    EXPECT_TRUE(h.bridge.rgba_fallback_textures.empty());
    const GLuint texture = NewTexture();
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt3, 8, 8, Blocks(8, 8, 16)), 0u);
    EXPECT_TRUE(Remembered(texture));
    EXPECT_TRUE(StoredAsRgba());
    const GLuint other = NewTexture();
    // Level 0 is allocated as RGBA so that the compressed sub-image can be decoded into it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kDxt3, 4, 4, Blocks(4, 4, 16), true), 0u);  // decoded into RGBA
    EXPECT_FALSE(Remembered(other));  // sub-images only read the set
}

// Data the decoder refuses goes to the host as the guest gave it, which reports the error.
TEST_F(CompressedRouting, UndecodableDataReachesTheHostUnchanged) {
    using texture_format::kEtc1;
    NewTexture();
    const std::vector<uint8_t> etc1_short(31, 0);  // 6x6 needs four blocks: 32 bytes
    // The upload's result is the host's error: the short data is passed on unchanged and refused.
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kEtc1, 6, 6, etc1_short), static_cast<uint64_t>(GL_INVALID_VALUE));
    const std::vector<uint8_t> etc1_ok(32, 0);
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kEtc1, 6, 6, etc1_ok), 0u);
    // A side above the host's limit is not decoded (nothing allocated); the host refuses it.
    const int too_large = h.bridge.max_texture_size * 2;
    // The side is twice the host's limit, so the decoder skips the upload and the host's
    // GL_INVALID_VALUE comes back.
    EXPECT_EQ(Upload(GL_TEXTURE_2D, 0, kEtc1, too_large, 4, etc1_ok), static_cast<uint64_t>(GL_INVALID_VALUE));
}

TEST(GuestEntryPoints, AnisotropyFollowsTheSetting) {
    PcConfig config;
    // The configured anisotropy of 8 must become the bridge's active value at boot.
    config.anisotropy = 8;
    GlSceneHarness h;
    h.Boot(320, 200, 0, config);
    ASSERT_EQ(h.bridge.active_anisotropy, 8.0f);
    struct Row {
        const char* label;
        GLenum target;
        const char* entry_point;
        uint64_t param;  // an integer parameter, or 0 for the float row
        float param_f;
        float expected;
    };
    // 8 is applied only to 2D textures with a linear-mipmap minification filter. Nearest mipmaps
    // and cube maps keep 1, and a guest request for 2 is raised to the setting.
    const Row rows[] = {
        {"trilinear 2D", GL_TEXTURE_2D, "glTexParameteri", GL_LINEAR_MIPMAP_LINEAR, 0, 8},
        {"bilinear mipmaps", GL_TEXTURE_2D, "glTexParameteri", GL_LINEAR_MIPMAP_NEAREST, 0, 8},
        {"nearest mipmaps", GL_TEXTURE_2D, "glTexParameteri", GL_NEAREST_MIPMAP_NEAREST, 0, 1},
        {"cube map", GL_TEXTURE_CUBE_MAP, "glTexParameteri", GL_LINEAR_MIPMAP_LINEAR, 0, 1},
        {"asked for 2", GL_TEXTURE_2D, "glTexParameterf", 0, 2.0f, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(row.target, texture);
        // Integer rows set GL_TEXTURE_MIN_FILTER with the value in X2, and the float row passes
        // its value in S0.
        if (row.param != 0) {
            h.Raw(row.entry_point, {row.target, GL_TEXTURE_MIN_FILTER, row.param});
        } else {
            h.Raw(row.entry_point, {row.target, GL_TEXTURE_MAX_ANISOTROPY_EXT}, {row.param_f});
        }
        GLfloat anisotropy = 0;
        // Read back from the host context, so the check sees what the bridge actually set.
        glGetTexParameterfv(row.target, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        EXPECT_EQ(anisotropy, row.expected);
        // Each row deletes its texture so the next row starts from default state.
        glDeleteTextures(1, &texture);
    }
}

TEST(GuestEntryPoints, DrawCallsAreCounted) {
    GlSceneHarness h;
    h.Boot(320, 200);
    // The counter is reset after boot so that only this test's draws are counted.
    h.bridge.draw_calls = 0;
    const uint8_t pixel[4] = {255, 255, 255, 255};
    const tvn_test::GlRect rect{0, 0, 10, 10};
    // A 1x1 white RGBA texture is drawn over a 10x10 rectangle, and each call must add exactly one
    // draw.
    h.Call("draw_rgba_texture", pixel, 1, 1, rect.data());
    h.Call("draw_rgba_texture", pixel, 1, 1, rect.data());
    EXPECT_EQ(h.bridge.draw_calls, 2u);
}

}  // namespace
