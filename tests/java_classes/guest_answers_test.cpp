// The game's classes called by real AArch64 code through the JNI tables: answers of every kind,
// the texture loader from a byte array holding a PNG, and a dialog answered on the next frame.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

#include "classes_harness.h"
#include "headless_gl.h"

namespace {

using tvn_test::ClassesHarness;

// Boots the guest code of "java_classes" and then registers the runtime's classes, so guest
// functions can reach them through the JNI tables.
struct GuestClassesHarness : ClassesHarness {
    GuestClassesHarness() {
        Boot({"java_classes"});
        runtime.RegisterClasses();
    }
    // Host pointers are passed to the guest as plain 64-bit arguments; the guest wrappers write
    // their answers straight into the host buffers they point to.
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
    // Returns the guest wrapper's raw 64-bit result; each caller reinterprets it for the wrapper's
    // return kind.
    uint64_t Platform(const char* function, const char* method) { return Call(function, jvm.env, A(method)); }
    std::string PlatformText(const char* method) {
        char out[128];
        // The guest copies the string into out (capacity 128 bytes) and returns its length. A
        // negative length means null, shown as "<null>" so that it differs from the empty string
        // GetWifiSSID returns.
        const int32_t n = static_cast<int32_t>(Call("platform_string", jvm.env, A(method), A(out), sizeof(out)));
        return n < 0 ? "<null>" : std::string(out, static_cast<size_t>(n));
    }
};

// Only the low 32 bits of the returned register hold the float; memcpy reinterprets those bits
// without aliasing problems.
float FloatFromBits(uint64_t bits) {
    const uint32_t low = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &low, sizeof(f));
    return f;
}

// The whole 64-bit result holds the double's bits.
double DoubleFromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// Each method goes through the wrapper of its own return kind. getSystemMediaVolume is asked for
// both as a float and as a double, so both conversions must give 1.
TEST(GuestAnswers, EachAnswerArrivesInItsKind) {
    GuestClassesHarness h;
    EXPECT_EQ(h.Platform("platform_long", "getAppMemoryFree"), 4294967296u);
    EXPECT_EQ(h.Platform("platform_long", "getAppInstallTime"), 1700000000000u);
    EXPECT_EQ(h.Platform("platform_int", "getExternalStorageState"), 2u);
    EXPECT_EQ(h.Platform("platform_int", "getCpuCount"), 8u);
    EXPECT_EQ(h.Platform("platform_int", "getScreenWidth"), 1280u);
    EXPECT_EQ(FloatFromBits(h.Platform("platform_float_bits", "getSystemMediaVolume")), 1.0f);
    EXPECT_EQ(DoubleFromBits(h.Platform("platform_double_bits", "getSystemMediaVolume")), 1.0);
    EXPECT_EQ(FloatFromBits(h.Platform("platform_float_bits", "GetFloatValueFromRemoteConfig")), 0.0f);
    EXPECT_EQ(h.Platform("platform_boolean", "IsInForeground"), 1u);
    EXPECT_EQ(h.Platform("platform_boolean", "isNetworkAvailable"), 0u);
    EXPECT_EQ(h.Platform("platform_boolean_object", "ShouldUseLegacyExternalFilesDir"), 0x100u);
    const struct {
        const char* method;
        const char* text;
    } strings[] = {
        {"getModelID", "SM-S918B"},        {"getModelName", "dm3qxxx"},
        {"getBuildManufacturer", "samsung"}, {"getCpuName", "Snapdragon 8 Gen 2"},
        {"getPackageName", "dar.iz.oruvo.re_ziv"}, {"getAppPath", "/storage/tvn/base.apk"},
        {"getLegacyExternalStorageDirPath", "/storage/tvn"}, {"getCirraneEnvironment", "live"},
        {"GetWifiSSID", ""},                {"getDeviceUID", "vehaw-ljuxytj-9144"},
        {"getStringExtra", "<null>"},
    };
    // The streamed method name identifies which row of the table failed.
    for (const auto& s : strings) EXPECT_EQ(h.PlatformText(s.method), s.text) << s.method;
}

// show_message prints its line at once but answers nothing. Slot 0 of dialog_answer reads 0 until
// a pump, then 1, with slots 1 to 3 holding the env, the activity object and the 0x1234 value
// passed in. It stays 1 after a further pump.
TEST(GuestAnswers, ADialogOfTheGameIsAnsweredAtTheNextPump) {
    GuestClassesHarness h;
    // Stdout is captured so the dialog line, trailing newline included, can be compared exactly.
    testing::internal::CaptureStdout();
    h.Call("show_message", h.jvm.env, h.runtime.activity_object, 0x1234);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[TVN Dialog] 'Race over': Try again? [btn0='Yes', cb0=0x1234]\n");
    EXPECT_EQ(h.Call("dialog_answer", 0), 0u);
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Call("dialog_answer", 0), 1u);
    EXPECT_EQ(h.Call("dialog_answer", 1), h.jvm.env);
    EXPECT_EQ(h.Call("dialog_answer", 2), h.runtime.activity_object);
    EXPECT_EQ(h.Call("dialog_answer", 3), 0x1234u);
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Call("dialog_answer", 0), 1u);
}

// A PNG whose row y has red y and whose column x has green x % 256.
std::vector<uint8_t> TestPng(int width, int height) {
    // Tightly packed RGBA, width * height * 4 bytes. The uint8_t casts wrap, so at width 300,
    // column 299 gets green 43.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(y);
            p[1] = static_cast<uint8_t>(x);
            p[2] = 7;
            p[3] = 255;
        }
    }
    std::vector<uint8_t> file;
    // stb hands the encoded file over in chunks; each one is appended to the vector passed as
    // context, so the whole PNG ends up in memory.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    stbi_write_png_to_func(append, &file, width, height, 4, pixels.data(), width * 4);
    return file;
}

// Row y of a texture, read through a framebuffer.
std::vector<uint8_t> TextureRow(GLuint texture, int width, int y) {
    // glReadPixels reads only from a framebuffer, so the texture is attached to a temporary one.
    // That framebuffer is then unbound and deleted, which puts the default framebuffer back.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    // GL counts y from the bottom row.
    glReadPixels(0, y, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return row;
}

TEST(GuestAnswers, APngBecomesATextureBottomRowFirst) {
    tvn_test::HeadlessGl gl;
    ASSERT_TRUE(gl.ready()) << "no surfaceless EGL context";
    GuestClassesHarness h;
    // A texture bound beforehand, together with odd unpack settings, lets the test check
    // afterwards which state the loader keeps: the binding and the row length stay as they were,
    // and the alignment ends at 1.
    GLuint bound = 0;
    glGenTextures(1, &bound);
    glBindTexture(GL_TEXTURE_2D, bound);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1000);  // a game's leftover, which must not skew the upload

    const std::vector<uint8_t> png = TestPng(300, 200);
    int32_t info[5] = {};
    // load_texture returns 1 on success and fills info with the texture name, the image's width
    // and height, and the texture sides rounded up to powers of two: 300 becomes 512 and 200
    // becomes 256.
    ASSERT_EQ(h.Call("load_texture", h.jvm.env, h.A(png.data()), png.size(), png.size(), h.A(info)), 1u);
    EXPECT_NE(info[0], 0);
    EXPECT_EQ(info[1], 300);
    EXPECT_EQ(info[2], 200);
    EXPECT_EQ(info[3], 512);
    EXPECT_EQ(info[4], 256);

    GLint value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 1) << "the loader leaves rows tight";
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
    EXPECT_EQ(value, 1000);
    // The leftover row length is cleared once its survival has been checked.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    const GLuint texture = static_cast<GLuint>(info[0]);
    const struct {
        int texture_row;
        int file_row;
    } rows[] = {{56, 199}, {57, 198}, {255, 0}};
    for (const auto& r : rows) {
        const std::vector<uint8_t> row = TextureRow(texture, 512, r.texture_row);
        EXPECT_EQ(row[0], r.file_row) << "texture row " << r.texture_row;
        // Column 299 must hold green 43 and blue 7, which shows that the image's right edge is
        // neither cut nor shifted.
        EXPECT_EQ(row[299 * 4 + 1], 299 % 256) << "texture row " << r.texture_row;
        EXPECT_EQ(row[299 * 4 + 2], 7);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::vector<uint8_t> dot = TestPng(1, 1);
    // A 1x1 image already has power-of-two sides, so every reported size is 1.
    ASSERT_EQ(h.Call("load_texture", h.jvm.env, h.A(dot.data()), dot.size(), dot.size(), h.A(info)), 1u);
    EXPECT_EQ(std::vector<int32_t>(info + 1, info + 5), (std::vector<int32_t>{1, 1, 1, 1}));
    // A length beyond the array's bytes.
    EXPECT_EQ(h.Call("load_texture", h.jvm.env, h.A(png.data()), png.size(), png.size() + 1, h.A(info)), 0u);
}

// Each bad input goes through the Java static method and must answer a null object. Stderr is
// captured and dropped, so the loader's messages stay out of the test output.
TEST(GuestAnswers, BadTextureInputAnswersNullAndLeavesGlAlone) {
    tvn_test::HeadlessGl gl;
    ASSERT_TRUE(gl.ready()) << "no surfaceless EGL context";
    GuestClassesHarness h;
    const std::vector<uint8_t> png = TestPng(4, 4);
    const std::vector<uint8_t> wide = TestPng(9000, 10);
    const uint64_t array = h.jvm.NewByteArray(png.data(), png.size());
    const uint64_t too_wide = h.jvm.NewByteArray(wide.data(), wide.size());
    const char junk[] = "no image at all, just some bytes";
    const uint64_t junk_array = h.jvm.NewByteArray(junk, sizeof(junk));
    const int32_t size = static_cast<int32_t>(png.size());
    const struct {
        const char* what;
        JniArgs args;
    } cases[] = {
        {"one argument", {JniVal::FromHandle(array)}},
        {"length 0", {JniVal::FromHandle(array), JniVal::FromInt(0)}},
        {"negative length", {JniVal::FromHandle(array), JniVal::FromInt(-1)}},
        {"length beyond the array", {JniVal::FromHandle(array), JniVal::FromInt(size + 1)}},
        {"a String", {h.Str(std::string(png.begin(), png.end())), JniVal::FromInt(size)}},
        {"no object", {JniVal::FromHandle(0x7777), JniVal::FromInt(size)}},
        {"not an image", {JniVal::FromHandle(junk_array), JniVal::FromInt(sizeof(junk))}},
        {"9000 pixels wide", {JniVal::FromHandle(too_wide), JniVal::FromInt(static_cast<int32_t>(wide.size()))}},
    };
    GLint textures_before = 0;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(h.CallStatic("com/varnholt/torvane/Platform", "loadTextureFromMemory", c.args).l, 0) << c.what;
        testing::internal::GetCapturedStderr();
    }
    GLuint probe = 0;
    // The probe is expected to get name 1, which shows that none of the calls above took a texture
    // name.
    glGenTextures(1, &probe);
    EXPECT_EQ(probe, 1u) << "no texture name was taken";
    // A binding of 0 shows that no call left a texture bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_before);
    EXPECT_EQ(textures_before, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
