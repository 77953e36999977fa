// Presentation and read-back on a headless surface: row order, the game's GL state left exactly
// as it was (its program too, deleted or failing to relink while in use, and what vertex array
// 0 reads), and the game's pack settings kept away from the host's read-back buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gl_scene_harness.h"
#include "gles_harness.h"

namespace {

using tvn_test::HeadlessBridge;

constexpr GLenum kPackReverseRowOrder = 0x93A4;

// Green over the top half of the bound framebuffer, red below (GL rows count from the bottom).
void DrawGreenTopRedBottom(int width, int height) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, height / 2, width, height - height / 2);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

std::vector<uint8_t> PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

const std::vector<uint8_t> kGreen = {0, 255, 0, 255};
const std::vector<uint8_t> kRed = {255, 0, 0, 255};
const std::vector<uint8_t> kBlack = {0, 0, 0, 255};

TEST(ReadBack, TopRowFirstInBothModes) {
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(640, 360, PcConfig{}, 720));  // render 1280x720, scale framebuffer bound
    GlesBridge& b = h.bridge;
    DrawGreenTopRedBottom(b.render_width, b.render_height);
    for (bool presented : {false, true}) {
        SCOPED_TRACE(presented ? "presented" : "render size");
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        ASSERT_TRUE(b.ReadPixelsRgba(rgba, width, height, presented));
        EXPECT_EQ(width, presented ? 640 : 1280);
        EXPECT_EQ(height, presented ? 360 : 720);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);
        EXPECT_EQ(PixelAt(rgba, width, width / 2, 0), kGreen);
        EXPECT_EQ(PixelAt(rgba, width, width / 2, height - 1), kRed);
    }
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), b.scale_fbo);
}

TEST(ReadBack, WithoutScaleFramebufferReadsTheWindow) {
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(64, 48));
    ASSERT_EQ(h.bridge.scale_fbo, 0u);
    DrawGreenTopRedBottom(64, 48);
    for (bool presented : {false, true}) {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        ASSERT_TRUE(h.bridge.ReadPixelsRgba(rgba, width, height, presented));
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        EXPECT_EQ(PixelAt(rgba, width, 0, 0), kGreen);
        EXPECT_EQ(PixelAt(rgba, width, 63, 47), kRed);
    }
}

// Every pack setting a game may leave: a long row, skips, a bound pack buffer, reversed rows
// and a wide alignment. The read-back must neither write past its buffer (the sanitizer run
// proves that) nor read into the buffer object, and must leave every setting as it was.
TEST(ReadBack, GamePackStateIsNeutralisedAndRestored) {
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(96, 64, PcConfig{}, 360));
    GlesBridge& b = h.bridge;
    DrawGreenTopRedBottom(b.render_width, b.render_height);
    GLuint pack_buffer = 0;
    glGenBuffers(1, &pack_buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 1 << 20, nullptr, GL_STREAM_READ);
    const std::map<GLenum, GLint> game_state = {{GL_PACK_ALIGNMENT, 8},  {GL_PACK_ROW_LENGTH, 4096},
                                                {GL_PACK_SKIP_ROWS, 3},  {GL_PACK_SKIP_PIXELS, 5},
                                                {kPackReverseRowOrder, 1}};
    for (const auto& [pname, value] : game_state) glPixelStorei(pname, value);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    ASSERT_TRUE(b.ReadPixelsRgba(rgba, width, height, false));
    ASSERT_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);
    EXPECT_EQ(PixelAt(rgba, width, 0, 0), kGreen);
    EXPECT_EQ(PixelAt(rgba, width, width - 1, height - 1), kRed);

    for (const auto& [pname, value] : game_state) {
        GLint now = -1;
        glGetIntegerv(pname, &now);
        EXPECT_EQ(now, value) << "pack setting 0x" << std::hex << pname;
    }
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), pack_buffer);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &pack_buffer);
}

TEST(UploadRgbaTexture, PadsFlipsAndIgnoresTheGameUnpackState) {
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(32, 32));
    GlesBridge& b = h.bridge;
    // Two rows of two pixels: red, green / blue, white.
    const uint8_t source[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 64);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);

    EXPECT_EQ(b.UploadRgbaTexture(source, 0, 2, 4, 4, false), 0u);
    EXPECT_EQ(b.UploadRgbaTexture(nullptr, 2, 2, 4, 4, false), 0u);
    EXPECT_EQ(b.UploadRgbaTexture(source, 2, 2, b.max_texture_size + 1, 4, false), 0u);
    const uint32_t texture = b.UploadRgbaTexture(source, 2, 2, 4, 3, true);
    ASSERT_NE(texture, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, previous_texture);
    GLint row_length = 0, alignment = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(row_length, 64);
    EXPECT_EQ(alignment, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);

    // Read the texture back through a framebuffer: 4x3, the flipped rows on top, zero elsewhere.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    std::vector<uint8_t> texels(4 * 3 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 4, 3, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const std::vector<uint8_t> blue = {0, 0, 255, 255}, white = {255, 255, 255, 255}, none = {0, 0, 0, 0};
    EXPECT_EQ(PixelAt(texels, 4, 0, 0), blue);
    EXPECT_EQ(PixelAt(texels, 4, 1, 0), white);
    EXPECT_EQ(PixelAt(texels, 4, 0, 1), kRed);
    EXPECT_EQ(PixelAt(texels, 4, 1, 1), kGreen);
    EXPECT_EQ(PixelAt(texels, 4, 2, 0), none);
    EXPECT_EQ(PixelAt(texels, 4, 0, 2), none);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
}

// The GL state the blit touches, query by query, as named values.
using StateSnapshot = std::map<std::string, std::vector<double>>;

StateSnapshot Snapshot() {
    StateSnapshot s;
    auto ints = [&](const char* name, GLenum pname, int count) {
        GLint v[4] = {};
        glGetIntegerv(pname, v);
        s[name].assign(v, v + count);
    };
    auto attrib = [&](const char* name, GLenum pname) {
        GLint v = 0;
        glGetVertexAttribiv(0, pname, &v);
        s[name] = {static_cast<double>(v)};
    };
    for (auto [name, cap] : std::map<const char*, GLenum>{{"scissor", GL_SCISSOR_TEST},
                                                          {"depth", GL_DEPTH_TEST},
                                                          {"blend", GL_BLEND},
                                                          {"cull", GL_CULL_FACE},
                                                          {"stencil", GL_STENCIL_TEST},
                                                          {"discard", GL_RASTERIZER_DISCARD}}) {
        s[name] = {static_cast<double>(glIsEnabled(cap))};
    }
    ints("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, 1);
    ints("read framebuffer", GL_READ_FRAMEBUFFER_BINDING, 1);
    ints("program", GL_CURRENT_PROGRAM, 1);
    ints("active texture", GL_ACTIVE_TEXTURE, 1);
    ints("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
    ints("vertex array", GL_VERTEX_ARRAY_BINDING, 1);
    ints("viewport", GL_VIEWPORT, 4);
    ints("renderbuffer", GL_RENDERBUFFER_BINDING, 1);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    s["clear colour"].assign(clear, clear + 4);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    s["colour mask"].assign(mask, mask + 4);
    attrib("attrib enabled", GL_VERTEX_ATTRIB_ARRAY_ENABLED);
    attrib("attrib size", GL_VERTEX_ATTRIB_ARRAY_SIZE);
    attrib("attrib type", GL_VERTEX_ATTRIB_ARRAY_TYPE);
    attrib("attrib normalised", GL_VERTEX_ATTRIB_ARRAY_NORMALIZED);
    attrib("attrib stride", GL_VERTEX_ATTRIB_ARRAY_STRIDE);
    attrib("attrib buffer", GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING);
    attrib("attrib divisor", GL_VERTEX_ATTRIB_ARRAY_DIVISOR);
    attrib("attrib integer", GL_VERTEX_ATTRIB_ARRAY_INTEGER);
    void* pointer = nullptr;
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    s["attrib pointer"] = {static_cast<double>(reinterpret_cast<uintptr_t>(pointer))};
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE3}) {
        glActiveTexture(unit);
        const std::string prefix = "unit " + std::to_string(unit - GL_TEXTURE0);
        ints((prefix + " texture").c_str(), GL_TEXTURE_BINDING_2D, 1);
        ints((prefix + " sampler").c_str(), GL_SAMPLER_BINDING, 1);
    }
    glActiveTexture(static_cast<GLenum>(active));
    return s;
}

GLuint BuildGameProgram() {
    const char* vs = "attribute vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n";
    const char* fs = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    return tvn_test::BuildProgram(vs, fs);
}

struct GameState {
    bool vertex_array_bound;      // a vertex array object of the game's own is bound
    bool attrib_on_buffer;        // attribute 0 reads a buffer (else a client pointer, disabled)
    bool separate_read_framebuffer;
};

class BlitNeutrality : public testing::TestWithParam<GameState> {};

// The game's whole state around the blit: capabilities on, its program, unit 3 active, textures
// and a sampler on unit 0, attribute 0 with a divisor, odd viewport, clear colour and mask.
TEST_P(BlitNeutrality, EveryQueryAnswersAsBeforeAndTheFrameIsShown) {
    const GameState game = GetParam();
    HeadlessBridge h;
    ASSERT_TRUE(h.Init(200, 400, PcConfig{}, 360));  // render 376x360, letterboxed
    GlesBridge& b = h.bridge;
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    for (GLenum cap : {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE, GL_STENCIL_TEST, GL_RASTERIZER_DISCARD}) {
        glEnable(cap);
    }
    glScissor(0, 0, 1, 1);
    glCullFace(GL_FRONT_AND_BACK);
    glDepthFunc(GL_NEVER);
    glStencilFunc(GL_NEVER, 0, 0xFF);
    glBlendFunc(GL_ZERO, GL_ZERO);
    const GLuint program = BuildGameProgram();
    glUseProgram(program);
    GLuint textures[2];
    glGenTextures(2, textures);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);  // would make the blit black
    glBindSampler(0, sampler);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
    static const float client_vertices[64] = {};
    if (game.attrib_on_buffer) {
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_TRUE, 20, reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(0);
        glVertexAttribDivisor(0, 1);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 4, GL_UNSIGNED_BYTE, GL_FALSE, 8, client_vertices);
        glDisableVertexAttribArray(0);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    GLuint vertex_array = 0;
    if (game.vertex_array_bound) {
        glGenVertexArrays(1, &vertex_array);
        glBindVertexArray(vertex_array);
        glEnableVertexAttribArray(0);
    }
    GLuint read_fbo = 0;
    if (game.separate_read_framebuffer) {
        glGenFramebuffers(1, &read_fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    }
    glViewport(3, 5, 17, 11);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const StateSnapshot before = Snapshot();

    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    ASSERT_TRUE(b.ReadPixelsRgba(rgba, width, height, true));
    EXPECT_EQ(Snapshot(), before);
    b.SwapBuffers();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(b.frames_presented, 1u);

    // The letterboxed frame: bars black, the picture the render image's blue.
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 400);
    const std::vector<uint8_t> blue = {0, 0, 255, 255};
    EXPECT_EQ(PixelAt(rgba, width, 100, 50), kBlack);
    EXPECT_EQ(PixelAt(rgba, width, 100, 200), blue);
    EXPECT_EQ(PixelAt(rgba, width, 100, 350), kBlack);
    EXPECT_EQ(PixelAt(rgba, width, 0, 200), blue);

    glBindVertexArray(0);
    glBindSampler(0, 0);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteSamplers(1, &sampler);
    glDeleteTextures(2, textures);
    glDeleteBuffers(2, buffers);
    if (vertex_array != 0) glDeleteVertexArrays(1, &vertex_array);
    if (read_fbo != 0) glDeleteFramebuffers(1, &read_fbo);
}

INSTANTIATE_TEST_SUITE_P(GameStates, BlitNeutrality,
                         testing::Values(GameState{false, true, false}, GameState{true, true, true},
                                         GameState{false, false, true}, GameState{true, false, false}));

// What the game draws with, as a present or a frame read as presented (each draws with the
// bridge's own program and quad) finds it, after the present just as without one: the same
// answers, no error, the same picture. A program the game deleted while using it stays in use
// (GL keeps it) until the game uses another. A program in use whose relink failed keeps
// drawing with its last good executable, which the host would not take back once the bridge
// switched away from it. A buffer that vertex array 0 reads, deleted while another vertex
// array object was bound, still feeds vertex array 0 and has no name: the present must not
// make it one.
TEST(Present, LeavesWhatTheGameDrawsWithAsItWas) {
    tvn_test::GlSceneHarness h;
    h.Boot(640, 360, 360);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    struct Between {
        const char* label;
        void (*run)(GlesBridge&);
    };
    const Between betweens[] = {
        {"no present", [](GlesBridge&) {}},
        {"a present", [](GlesBridge& b) { b.SwapBuffers(); }},
        {"a frame read as presented",
         [](GlesBridge& b) {
             std::vector<uint8_t> rgba;
             int width = 0, height = 0;
             EXPECT_TRUE(b.ReadPixelsRgba(rgba, width, height, true));
         }},
    };
    // The fixture's answers (see draw_after_present_case); -1 stands for the name the case is
    // about.
    struct Case {
        const char* label;
        int which;
        std::vector<GLint> answers;
    };
    const Case cases[] = {
        {"a program deleted in use", 0, {GL_NO_ERROR, GL_NO_ERROR, -1, GL_TRUE, GL_TRUE, GL_FALSE, GL_NO_ERROR}},
        {"a program in use whose relink failed", 1,
         {GL_NO_ERROR, GL_NO_ERROR, -1, GL_FALSE, GL_TRUE, GL_TRUE, GL_NO_ERROR}},
        {"a program in use whose relink failed, deleted", 2,
         {GL_NO_ERROR, GL_NO_ERROR, -1, GL_TRUE, GL_TRUE, GL_FALSE, GL_NO_ERROR}},
        {"vertex array 0 reading a buffer deleted under another object", 3,
         {GL_NO_ERROR, GL_NO_ERROR, GL_FALSE, -1, GL_TRUE, 0, GL_NO_ERROR}},
    };
    auto rect = [](size_t c, size_t b) {
        return tvn_test::GlRect{20 + static_cast<int>(b) * 210, 20 + static_cast<int>(c) * 85, 190, 70};
    };
    const float red[4] = {1, 0, 0, 1};
    for (size_t c = 0; c < std::size(cases); ++c) {
        for (size_t b = 0; b < std::size(betweens); ++b) {
            SCOPED_TRACE(std::string(cases[c].label) + ", " + betweens[b].label);
            const auto name = static_cast<GLint>(h.Call("prepare_present_case", cases[c].which, red));
            ASSERT_NE(name, 0);
            betweens[b].run(h.bridge);
            std::vector<GLint> answers(7, -2);
            h.Call("draw_after_present_case", cases[c].which, name, rect(c, b).data(), answers.data());
            std::vector<GLint> expected = cases[c].answers;
            std::replace(expected.begin(), expected.end(), -1, name);
            EXPECT_EQ(answers, expected);
        }
    }
    const tvn_test::Frame frame = h.ReadFrame();
    for (size_t c = 0; c < std::size(cases); ++c) {
        for (size_t b = 0; b < std::size(betweens); ++b) {
            EXPECT_TRUE(tvn_test::RegionIs(frame, rect(c, b), {255, 0, 0, 255},
                                           std::string(cases[c].label) + ", " + betweens[b].label));
        }
    }
}

}  // namespace
