// Scenes the guest fixture draws through the loader and the bridge's entry points, read back
// from the frame by region: floats in S registers, pixel pointers on the stack, every
// compressed family, the scale framebuffer standing in for framebuffer 0, fetched blits, client
// arrays in vertex array objects, names the game never generated, the default viewport.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gl_scene_harness.h"
#include "gles/texture_decode.h"

namespace {

using tvn_test::Frame;
using tvn_test::GuestMapping;
using tvn_test::GlRect;
using tvn_test::GlSceneHarness;
using tvn_test::RegionIs;
using tvn_test::Rgba;
using tvn_test::Vertex;
using tvn_test::WriteQuad;

// A window of the reference height: the game draws into a 640x360 scale framebuffer.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

std::vector<uint8_t> Repeat(std::vector<uint8_t> block, int count) {
    std::vector<uint8_t> image;
    for (int i = 0; i < count; ++i) image.insert(image.end(), block.begin(), block.end());
    return image;
}

// Known 8x8 images of one colour per compressed family (four blocks each).
struct FamilyImage {
    const char* label;
    unsigned format;
    std::vector<uint8_t> data;
    Rgba colour;
};

std::vector<FamilyImage> FamilyImages() {
    using namespace texture_format;
    return {
        // Both 5:6:5 end points pure red, every index 0.
        {"DXT1", kDxt1Rgb, Repeat({0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, 4), {255, 0, 0, 255}},
        // Alpha end points 255, colour end points pure green.
        {"DXT5", kDxt5, Repeat({0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}, 4), {0, 255, 0, 255}},
        // Colour 0 in 5:5:5 pure blue, index 0 everywhere.
        {"ATC", kAtcRgb, Repeat({0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0}, 4), {0, 0, 255, 255}},
        // Individual mode, both halves (15, 8, 0) in four bits, table 0, index 0: modifier +2.
        {"ETC1", kEtc1, Repeat({0xFF, 0x88, 0x00, 0x00, 0, 0, 0, 0}, 4), {255, 138, 2, 255}},
        // Opaque yellow as colours A and B, modulation 0.
        {"PVRTC", kPvrtcRgb4, Repeat({0, 0, 0, 0, 0xE0, 0xFF, 0xE0, 0xFF}, 4), {255, 255, 0, 255}},
    };
}

TEST(GuestScenes, ClearColourArrivesInFloatRegisters) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0.2f, 0.4f, 0.6f, 1.0f});
    const Frame frame = h.ReadFrame();
    ASSERT_EQ(frame.width, kWidth);
    EXPECT_TRUE(RegionIs(frame, {0, 0, kWidth, kHeight}, {51, 102, 153, 255}, "clear colour"));
}

TEST(GuestScenes, RgbaTexturePixelsComeFromTheStackArgument) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    // Row 0 is the bottom one: red, green; above it blue, white.
    const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const GlRect rect{100, 50, 200, 160};
    EXPECT_EQ(h.Call("draw_rgba_texture", pixels, 2, 2, rect.data()), 0u);
    const Frame frame = h.ReadFrame();
    EXPECT_TRUE(RegionIs(frame, {100, 50, 100, 80}, {255, 0, 0, 255}, "bottom left"));
    EXPECT_TRUE(RegionIs(frame, {200, 50, 100, 80}, {0, 255, 0, 255}, "bottom right"));
    EXPECT_TRUE(RegionIs(frame, {100, 130, 100, 80}, {0, 0, 255, 255}, "top left"));
    EXPECT_TRUE(RegionIs(frame, {200, 130, 100, 80}, {255, 255, 255, 255}, "top right"));
    EXPECT_TRUE(RegionIs(frame, {320, 0, 320, 360}, {0, 0, 0, 255}, "outside the quad"));
}

// Each family drawn as a quad: on this host ATC, ETC1 and PVRTC are decoded by the bridge, DXT
// goes to the host compressed. The second row uploads each image once more as a sub-image over
// the whole level.
TEST(GuestScenes, OneQuadPerCompressedFamily) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    const std::vector<FamilyImage> families = FamilyImages();
    for (size_t i = 0; i < families.size(); ++i) {
        const FamilyImage& f = families[i];
        const GlRect whole{20 + static_cast<int>(i) * 120, 200, 100, 100};
        EXPECT_EQ(h.Call("draw_compressed", f.format, f.data.data(), f.data.size(), 8, whole.data(), nullptr), 0u)
            << f.label;
        const GlRect replaced{20 + static_cast<int>(i) * 120, 40, 100, 100};
        EXPECT_EQ(h.Call("draw_compressed", f.format, f.data.data(), f.data.size(), 8, replaced.data(), f.data.data()),
                  0u)
            << f.label;
    }
    const Frame frame = h.ReadFrame();
    for (size_t i = 0; i < families.size(); ++i) {
        const FamilyImage& f = families[i];
        EXPECT_TRUE(RegionIs(frame, {20 + static_cast<int>(i) * 120, 200, 100, 100}, f.colour, f.label));
        EXPECT_TRUE(RegionIs(frame, {20 + static_cast<int>(i) * 120, 40, 100, 100}, f.colour,
                             std::string(f.label) + " sub-image"));
    }
}

// A sub-image of another colour replaces the whole image: its data really is the stack word.
TEST(GuestScenes, CompressedSubImageDataIsTheStackArgument) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    const std::vector<FamilyImage> families = FamilyImages();
    const FamilyImage& dxt1 = families[0];
    const FamilyImage& atc = families[2];
    const std::vector<uint8_t> dxt1_blue = Repeat({0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0}, 4);
    const std::vector<uint8_t> atc_red = Repeat({0x00, 0x7C, 0x00, 0xF8, 0, 0, 0, 0}, 4);
    const GlRect left{40, 40, 120, 120}, right{240, 40, 120, 120};
    EXPECT_EQ(h.Call("draw_compressed", dxt1.format, dxt1.data.data(), 32, 8, left.data(), dxt1_blue.data()), 0u);
    EXPECT_EQ(h.Call("draw_compressed", atc.format, atc.data.data(), 32, 8, right.data(), atc_red.data()), 0u);
    const Frame frame = h.ReadFrame();
    EXPECT_TRUE(RegionIs(frame, left, {0, 0, 255, 255}, "DXT1 sub-image to the host"));
    EXPECT_TRUE(RegionIs(frame, right, {255, 0, 0, 255}, "ATC sub-image decoded"));
}

// The game's unpack row length, skips and alignment stay its own and do not reach the decoded
// upload; a bound unpack buffer makes the data pointer an offset, which the host reads itself.
TEST(GuestScenes, DecodedUploadsIgnoreTheGamesUnpackState) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    const FamilyImage etc1 = FamilyImages()[3];
    const FamilyImage atc = FamilyImages()[2];
    const GlRect a{20, 20, 100, 100}, b{140, 20, 100, 100}, c{260, 20, 100, 100};
    EXPECT_EQ(h.Call("draw_compressed_with_row_length", etc1.format, etc1.data.data(), 32, 8, a.data(), 64), 0u);
    EXPECT_EQ(h.Call("draw_compressed_with_row_length", atc.format, atc.data.data(), 32, 8, b.data(), 4096), 0u);
    EXPECT_EQ(h.Call("draw_compressed_from_unpack_buffer", etc1.format, etc1.data.data(), 32, 8, c.data()), 0u);
    const Frame frame = h.ReadFrame();
    EXPECT_TRUE(RegionIs(frame, a, etc1.colour, "ETC1 under row length 64"));
    EXPECT_TRUE(RegionIs(frame, b, atc.colour, "ATC under row length 4096"));
    EXPECT_TRUE(RegionIs(frame, c, etc1.colour, "ETC1 from an unpack buffer"));
}

// Framebuffer 0 is the scale framebuffer, reported back as 0; without one it is the window's.
TEST(GuestScenes, FramebufferZeroWithAUserFramebuffer) {
    struct Row {
        const char* label;
        int reference_height;
    };
    for (const Row& row : {Row{"scale framebuffer", kHeight}, Row{"window framebuffer", 0}}) {
        SCOPED_TRACE(row.label);
        GlSceneHarness h;
        h.Boot(kWidth, kHeight, row.reference_height);
        EXPECT_EQ(h.bridge.scale_fbo != 0, row.reference_height != 0);
        h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
        const float magenta[4] = {1, 0, 1, 1};
        const GlRect rect{300, 100, 160, 120};
        EXPECT_EQ(h.Call("user_framebuffer_round_trip", rect.data(), magenta), 31u);
        GLint host_binding = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &host_binding);
        EXPECT_EQ(static_cast<GLuint>(host_binding), h.bridge.scale_fbo);
        const Frame frame = h.ReadFrame();
        EXPECT_TRUE(RegionIs(frame, rect, {255, 0, 255, 255}, std::string(row.label) + " magenta"));
        EXPECT_TRUE(RegionIs(frame, {0, 0, 280, kHeight}, {0, 0, 0, 255}, std::string(row.label) + " black"));
    }
}

// The fetched blit reads its mask and filter from the first two stack words.
TEST(GuestScenes, FetchedBlitTakesMaskAndFilterFromTheStack) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    const float cyan[4] = {0, 1, 1, 1};
    const GlRect rect{40, 200, 200, 100};
    EXPECT_EQ(h.Call("blit_with_fetched", rect.data(), cyan), 0u);
    const Frame frame = h.ReadFrame();
    EXPECT_TRUE(RegionIs(frame, rect, {0, 255, 255, 255}, "blit"));
    EXPECT_TRUE(RegionIs(frame, {300, 0, 340, kHeight}, {0, 0, 0, 255}, "outside the blit"));
}

// On this ES 3.2 host a client pointer in a vertex array object is refused; the game draws as
// on ES 2.0: per-vertex ranges from the draw or its indices, per-instance ranges from the
// instance count, arrays apart or interleaved, beside an attribute of the game's own buffer
// (which moves with the staged draw's first vertex or base vertex).
TEST(GuestScenes, ClientArraysInsideVertexArrayObjects) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    struct Row {
        const char* label;
        int which;  // the fixture's case
        float colour[4];
    };
    const Row rows[] = {
        {"interleaved, drawn from vertex 3", 0, {1, 0, 0, 1}},
        {"apart, client indices 5 to 8", 1, {0, 1, 0, 1}},
        {"indices in an element buffer", 2, {0, 0, 1, 1}},
        {"positions in a buffer", 3, {1, 1, 0, 1}},
        {"per-instance colour", 4, {1, 0, 1, 1}},
        {"positions in a buffer, client indices", 5, {0, 1, 1, 1}},
    };
    auto rect = [](size_t i) { return GlRect{10 + static_cast<int>(i) * 105, 100, 95, 150}; };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(h.Call("draw_client_arrays_in_vao", rows[i].which, rect(i).data(), rows[i].colour), 7u) << rows[i].label;
    }
    const Frame frame = h.ReadFrame();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const float* c = rows[i].colour;
        const Rgba expected{static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255), static_cast<int>(c[2] * 255), 255};
        EXPECT_TRUE(RegionIs(frame, rect(i), expected, rows[i].label));
    }
    EXPECT_TRUE(RegionIs(frame, {0, 0, kWidth, 90}, {0, 0, 0, 255}, "below the quads"));
}

constexpr uint32_t kFarVertices = 12000000;

// Quads at vertex 0, 60,000 and 11,999,996 of one array of 12,000,000 interleaved vertices
// (288 MB), drawn through a vertex array object of the game's, whose client arrays the bridge
// stages, and through vertex array 0, where the host reads them itself: the same quads come
// out, by glDrawArrays, by client indices and by an instanced indexed draw.
TEST(GuestScenes, ClientArraysAreStagedFromTheLowestVertexADrawReads) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    GuestMapping mapping(sizeof(Vertex) * kFarVertices, 0);
    ASSERT_TRUE(mapping.ok());
    Vertex* array = mapping.At<Vertex>(0);
    constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};
    WriteQuad(array, 0, kRed);
    WriteQuad(array, 60000, kGreen);
    WriteQuad(array, kFarVertices - 4, kBlue);
    struct Row {
        const char* label;
        uint32_t first;
        int indexed;  // 0: glDrawArrays; 1: glDrawElements; above: that many instances
        Rgba colour;
    };
    const Row rows[] = {
        {"arrays at vertex 0", 0, 0, kRed},
        {"arrays at vertex 60,000", 60000, 0, kGreen},
        {"arrays at vertex 11,999,996", kFarVertices - 4, 0, kBlue},
        {"indices at vertex 60,000", 60000, 1, kGreen},
        {"indices at vertex 11,999,996", kFarVertices - 4, 1, kBlue},
        {"two instances at vertex 11,999,996", kFarVertices - 4, 2, kBlue},
    };
    auto in_vao = [](size_t i) { return GlRect{5 + static_cast<int>(i) * 105, 200, 100, 100}; };
    auto on_zero = [](size_t i) { return GlRect{5 + static_cast<int>(i) * 105, 40, 100, 100}; };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(h.Call("draw_quad_of_array", array, row.first, row.indexed, 1, in_vao(i).data()), 0u) << row.label;
        EXPECT_EQ(h.Call("draw_quad_of_array", array, row.first, row.indexed, 0, on_zero(i).data()), 0u) << row.label;
    }
    const Frame frame = h.ReadFrame();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_TRUE(RegionIs(frame, on_zero(i), row.colour, std::string(row.label) + " on vertex array 0"));
        EXPECT_TRUE(RegionIs(frame, in_vao(i), row.colour, std::string(row.label) + " in a vertex array object"));
    }
    EXPECT_TRUE(RegionIs(frame, {0, 150, kWidth, 40}, {0, 0, 0, 255}, "between the rows"));
}

// A divisor of 2^31 or more is a divisor, not a negative number: every instance reads the
// single colour of a per-instance array, and nothing past it (the page after it is
// inaccessible), as on vertex array 0.
TEST(GuestScenes, HugeDivisorsReadOnlyTheFirstInstanceElement) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    GuestMapping mapping(page, page);
    ASSERT_TRUE(mapping.ok());
    float* magenta = mapping.End<float>(4);
    const float kMagenta[4] = {1, 0, 1, 1};
    std::memcpy(magenta, kMagenta, sizeof kMagenta);
    const uint32_t divisors[] = {0x80000000u, 0xFFFFFFFFu};
    for (size_t i = 0; i < std::size(divisors); ++i) {
        const GlRect in_vao{20 + static_cast<int>(i) * 300, 200, 250, 120}, on_zero{20 + static_cast<int>(i) * 300, 40, 250, 120};
        EXPECT_EQ(h.Call("draw_instanced_colour", magenta, divisors[i], 1, in_vao.data()), 0u) << divisors[i];
        EXPECT_EQ(h.Call("draw_instanced_colour", magenta, divisors[i], 0, on_zero.data()), 0u) << divisors[i];
        const Frame frame = h.ReadFrame();
        EXPECT_TRUE(RegionIs(frame, on_zero, {255, 0, 255, 255}, "on vertex array 0, divisor " + std::to_string(divisors[i])));
        EXPECT_TRUE(RegionIs(frame, in_vao, {255, 0, 255, 255}, "in a vertex array object, divisor " + std::to_string(divisors[i])));
    }
}

// A draw whose vertices span more than the bridge stages is not drawn and not lost in
// silence: the game's glGetError gives GL_OUT_OF_MEMORY once, the first such draw prints one
// line naming it, and the next draw is staged as usual. Without a base vertex on the host an
// indexed draw is staged from the game's vertex 0: a quad at vertex 11,999,996 passes the
// limit, one at vertex 60,000 is still drawn.
TEST(GuestScenes, ADrawTooLargeToStageReportsOutOfMemory) {
    struct Row {
        const char* label;
        bool base_vertex;
        std::vector<GLuint> indices;
        const char* line;
    };
    const Row rows[] = {
        {"indices spanning 12,000,000 vertices", true, {0, 1, 2, kFarVertices - 1},
         "[GLES] glDrawElements of vertices 0 to 11999999, 1 instance(s), in vertex array "},
        {"indices at vertex 11,999,996, no base vertex", false,
         {kFarVertices - 4, kFarVertices - 3, kFarVertices - 2, kFarVertices - 1},
         "[GLES] glDrawElements of vertices 11999996 to 11999999, 1 instance(s), in vertex array "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GlSceneHarness h;
        h.Boot(kWidth, kHeight, kHeight);
        if (!row.base_vertex) {
            h.bridge.gl_caps.base_vertex_suffix = nullptr;
            h.bridge.client_arrays.SetHost(h.bridge.gl_caps);
        }
        h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
        GuestMapping mapping(sizeof(Vertex) * kFarVertices, 0);
        ASSERT_TRUE(mapping.ok());
        Vertex* array = mapping.At<Vertex>(0);
        WriteQuad(array, 0, {255, 0, 0, 255});
        WriteQuad(array, 60000, {0, 255, 0, 255});
        WriteQuad(array, kFarVertices - 4, {0, 0, 255, 255});
        const GlRect refused{40, 40, 200, 120}, staged{300, 40, 200, 120};
        testing::internal::CaptureStderr();
        for (int attempt = 0; attempt < 2; ++attempt) {
            GLenum second = 0xDEAD;
            EXPECT_EQ(h.Call("draw_indexed_strip", array, row.indices.data(), row.indices.size(), refused.data(), &second),
                      static_cast<uint64_t>(GL_OUT_OF_MEMORY));
            EXPECT_EQ(second, static_cast<GLenum>(GL_NO_ERROR));
        }
        EXPECT_EQ(h.Call("draw_quad_of_array", array, 60000, 1, 1, staged.data()), 0u);
        const std::string log = testing::internal::GetCapturedStderr();
        const size_t line = log.find(row.line);
        EXPECT_NE(line, std::string::npos) << log;
        EXPECT_EQ(log.find("[GLES]"), line) << log;
        EXPECT_EQ(log.rfind("[GLES]"), line) << log;  // one line for both draws
        EXPECT_NE(log.find("(GL_OUT_OF_MEMORY)\n", line), std::string::npos) << log;
        const Frame frame = h.ReadFrame();
        EXPECT_TRUE(RegionIs(frame, refused, {0, 0, 0, 255}, std::string(row.label) + ": refused"));
        EXPECT_TRUE(RegionIs(frame, staged, {0, 255, 0, 255}, std::string(row.label) + ": staged after it"));
    }
}

// Texture, buffer, renderbuffer and framebuffer names equal to the bridge's own objects, used
// by the game without generating them, become the game's objects; the bridge's move to other
// names with the frame intact, and the program and vertex array names stay unknown to the
// game.
TEST(GuestScenes, NamesNeverGeneratedDoNotReachTheBridgesObjects) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    const GlesBridge& b = h.bridge;
    const GLuint names[6] = {b.scale_color_texture, b.blit_quad_buffer, b.scale_depth_stencil, b.scale_fbo,
                             b.blit_program,        b.blit_vertex_array};
    for (GLuint name : names) ASSERT_NE(name, 0u);
    EXPECT_EQ(h.Call("frame_after_names_never_generated", names, kWidth, kHeight), 0x7Fu);
    const GLuint now[6] = {b.scale_color_texture, b.blit_quad_buffer, b.scale_depth_stencil, b.scale_fbo,
                           b.blit_program,        b.blit_vertex_array};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(now[i], names[i]) << i;
        EXPECT_NE(now[i], 0u) << i;
    }
    for (bool presented : {false, true}) {
        SCOPED_TRACE(presented ? "presented" : "render image");
        const Frame frame = h.ReadFrame(presented);
        ASSERT_EQ(frame.width, kWidth);
        EXPECT_TRUE(RegionIs(frame, {0, 0, kWidth / 2, kHeight}, {255, 0, 0, 255}, "left half"));
        EXPECT_TRUE(RegionIs(frame, {kWidth / 2, 0, kWidth / 2, kHeight}, {0, 0, 255, 255}, "right half"));
    }
    h.bridge.SwapBuffers();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// What the game draws into the scale framebuffer mid-frame survives the move of the bridge's
// objects, depth included.
TEST(GuestScenes, MovedScaleFramebufferKeepsTheFrameSoFar) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    glClearColor(0, 1, 0, 1);
    glClearDepthf(0.25f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GLuint texture = h.bridge.scale_color_texture;
    h.Raw("glBindTexture", {GL_TEXTURE_2D, texture});
    EXPECT_NE(h.bridge.scale_color_texture, texture);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), h.bridge.scale_fbo);
    EXPECT_TRUE(RegionIs(h.ReadFrame(), {0, 0, kWidth, kHeight}, {0, 255, 0, 255}, "colour kept"));
    // Only fragments nearer than the kept depth pass.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    const GLuint program = tvn_test::BuildProgram(
        "attribute vec4 p; uniform float z; void main() { gl_Position = vec4(p.xy, z, 1.0); }",
        "precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }");
    glUseProgram(program);
    const GLint z = glGetUniformLocation(program, "z");
    static const float kLeft[8] = {-1, -1, 0, -1, -1, 1, 0, 1}, kRight[8] = {0, -1, 1, -1, 0, 1, 1, 1};
    glEnableVertexAttribArray(0);
    glUniform1f(z, -0.9f);  // window depth 0.05: in front
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kLeft);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUniform1f(z, 0.0f);  // window depth 0.5: behind
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kRight);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisable(GL_DEPTH_TEST);
    const Frame frame = h.ReadFrame();
    EXPECT_TRUE(RegionIs(frame, {0, 0, kWidth / 2, kHeight}, {255, 0, 0, 255}, "in front of the kept depth"));
    EXPECT_TRUE(RegionIs(frame, {kWidth / 2, 0, kWidth / 2, kHeight}, {0, 255, 0, 255}, "behind it"));
}

// The viewport and scissor box start at the render size the game is told, not the window's.
TEST(GuestScenes, DefaultViewportAndScissorAreTheRenderSize) {
    struct Row {
        const char* label;
        int window_width, window_height, reference_height;
        int render_width, render_height;
    };
    const Row rows[] = {
        {"scale framebuffer larger than the window", 320, 180, 360, 640, 360},
        {"render size following an odd window", 641, 361, 0, 640, 360},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GlSceneHarness h;
        h.Boot(row.window_width, row.window_height, row.reference_height);
        ASSERT_EQ(h.bridge.render_width, row.render_width);
        ASSERT_EQ(h.bridge.render_height, row.render_height);
        int boxes[8] = {};
        const float green[4] = {0, 1, 0, 1};
        h.Call("draw_with_default_viewport", boxes, green);
        const std::vector<int> expected = {0, 0, row.render_width, row.render_height};
        EXPECT_EQ(std::vector<int>(boxes, boxes + 4), expected) << "viewport";
        EXPECT_EQ(std::vector<int>(boxes + 4, boxes + 8), expected) << "scissor box";
        const Frame frame = h.ReadFrame();
        const int half = row.render_width / 2;
        EXPECT_TRUE(RegionIs(frame, {0, 0, half, row.render_height}, {0, 255, 0, 255}, "scissored clear"));
        EXPECT_TRUE(RegionIs(frame, {half, 0, row.render_width - half, row.render_height}, {0, 0, 255, 255}, "quad"));
    }
}

// Deleting the bound framebuffer leaves framebuffer 0 bound, and that is the scale framebuffer.
TEST(GuestScenes, DrawAfterDeletingTheBoundFramebuffer) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
    const float yellow[4] = {1, 1, 0, 1};
    EXPECT_EQ(h.Call("clear_after_deleting_bound_framebuffer", yellow), 1u);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), h.bridge.scale_fbo);
    EXPECT_TRUE(RegionIs(h.ReadFrame(true), {0, 0, kWidth, kHeight}, {255, 255, 0, 255}, "presented"));
}

// The game deletes every name from 12 down to 1 of one kind, among them the name of the
// bridge's object of that kind (all 1 here), then draws a frame that needs colour and depth:
// beside the same calls on framebuffer 0 of the host, the frame is right after a present and
// no error is left. Each object of the bridge's moves to a name none of the call's, so the
// host's deletion of the whole list meets none of them.
TEST(GuestScenes, DeletionsRunningHighToLowLeaveTheBridgesObjects) {
    constexpr GLuint kHigh = 12;
    struct Row {
        const char* label;
        int kind;  // the fixture's deletion
        uint32_t GlesBridge::*name;
    };
    const Row rows[] = {
        {"textures", 0, &GlesBridge::scale_color_texture},
        {"buffers", 1, &GlesBridge::blit_quad_buffer},
        {"renderbuffers", 2, &GlesBridge::scale_depth_stencil},
        {"framebuffers", 3, &GlesBridge::scale_fbo},
        {"vertex arrays", 4, &GlesBridge::blit_vertex_array},
    };
    // Whether every object the bridge keeps is one on the host, under the name it keeps.
    auto objects_alive = [](const GlesBridge& b) {
        return glIsTexture(b.scale_color_texture) && glIsBuffer(b.blit_quad_buffer) &&
               glIsRenderbuffer(b.scale_depth_stencil) && glIsFramebuffer(b.scale_fbo) &&
               glIsVertexArray(b.blit_vertex_array);
    };
    for (const Row& row : rows) {
        for (bool scaled : {false, true}) {
            const std::string label = std::string(row.label) + ", " + GlSceneHarness::FramebufferZeroLabel(scaled);
            SCOPED_TRACE(label);
            GlSceneHarness h;
            h.BootFramebufferZero(kWidth, kHeight, scaled);
            if (scaled) {
                ASSERT_TRUE(objects_alive(h.bridge));
                ASSERT_LT(h.bridge.*row.name, kHigh);
            }
            EXPECT_EQ(h.Call("delete_high_to_low", row.kind, kHigh), 0u);
            EXPECT_EQ(h.Call("draw_depth_frame", kWidth, kHeight), 0u);
            h.bridge.SwapBuffers();
            EXPECT_EQ(h.Raw("glGetError", {}), 0u) << "error left after the present";
            if (scaled) {
                EXPECT_TRUE(objects_alive(h.bridge));
            }
            const Frame frame = h.ReadFrame(true);
            ASSERT_EQ(frame.width, kWidth);
            EXPECT_TRUE(RegionIs(frame, {0, 0, kWidth / 2, kHeight}, {255, 0, 0, 255}, label + ": in front"));
            EXPECT_TRUE(RegionIs(frame, {kWidth / 2, 0, kWidth / 2, kHeight}, {0, 255, 0, 255}, label + ": behind"));
        }
    }
}

// The game chooses framebuffer 0's draw buffer through the fetched glDrawBuffers: GL_NONE, then
// arguments framebuffer 0 refuses, then GL_BACK again, each followed by a green clear. With the
// scale framebuffer standing in for framebuffer 0 every call answers and reads back as on the
// host's framebuffer 0 (the table is its answers), the clear draws only under GL_BACK, and the
// choice of GL_NONE holds when the bridge's objects move in between.
TEST(GuestScenes, FramebufferZeroTakesItsDrawBufferBack) {
    struct Step {
        const char* label;
        std::vector<GLenum> buffers;
        GLsizei count;
        GLenum error;
        GLint draw_buffer;  // GL_DRAW_BUFFER0 afterwards
        Rgba frame;         // after the clear
        bool move_bridge_objects = false;  // the game binds the bridge's texture name first
    };
    constexpr Rgba kBlack{0, 0, 0, 255}, kGreen{0, 255, 0, 255};
    const Step steps[] = {
        {"GL_NONE", {GL_NONE}, 1, GL_NO_ERROR, GL_NONE, kBlack},
        {"GL_NONE kept when the bridge's objects move", {GL_COLOR_ATTACHMENT0}, 1, GL_INVALID_OPERATION, GL_NONE,
         kBlack, true},
        {"an attachment name", {GL_COLOR_ATTACHMENT0}, 1, GL_INVALID_OPERATION, GL_NONE, kBlack},
        {"two buffers", {GL_BACK, GL_NONE}, 2, GL_INVALID_OPERATION, GL_NONE, kBlack},
        {"no buffer", {}, 0, GL_INVALID_OPERATION, GL_NONE, kBlack},
        {"a negative count", {}, -1, GL_INVALID_VALUE, GL_NONE, kBlack},
        {"more than the host's draw buffers", {}, 9, GL_INVALID_VALUE, GL_NONE, kBlack},
        {"GL_FRONT", {GL_FRONT}, 1, GL_INVALID_OPERATION, GL_NONE, kBlack},
        {"an unknown name", {0x1234}, 1, GL_INVALID_OPERATION, GL_NONE, kBlack},
        {"GL_BACK", {GL_BACK}, 1, GL_NO_ERROR, GL_BACK, kGreen},
    };
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(GlSceneHarness::FramebufferZeroLabel(scaled));
        GlSceneHarness h;
        h.BootFramebufferZero(kWidth, kHeight, scaled);
        h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
        for (const Step& step : steps) {
            SCOPED_TRACE(step.label);
            if (step.move_bridge_objects) {
                const GLuint texture = scaled ? h.bridge.scale_color_texture : 1;
                h.Raw("glBindTexture", {GL_TEXTURE_2D, texture});
                h.Raw("glBindTexture", {GL_TEXTURE_2D, 0});
                if (scaled) {
                    EXPECT_NE(h.bridge.scale_color_texture, texture);
                }
            }
            std::vector<GLenum> buffers = step.buffers;
            buffers.resize(9, GL_NONE);
            const float green[4] = {0, 1, 0, 1};
            GLint answers[5] = {-1, -1, -1, -1, -1};
            h.Call("draw_buffers_then_clear", step.count, buffers.data(), green, answers);
            EXPECT_EQ(answers[0], static_cast<GLint>(step.error)) << "error";
            EXPECT_EQ(answers[1], step.draw_buffer) << "GL_DRAW_BUFFER0";
            EXPECT_EQ(answers[2], GL_BACK) << "GL_READ_BUFFER";
            EXPECT_EQ(answers[3], step.draw_buffer) << "GL_DRAW_BUFFER0 as a float";
            EXPECT_EQ(answers[4], GL_NO_ERROR) << "error of the clear";
            EXPECT_TRUE(RegionIs(h.ReadFrame(true), {0, 0, kWidth, kHeight}, step.frame, step.label));
        }
    }
}

// The game's GL_NONE for framebuffer 0 holds when a new render size rebuilds the scale
// framebuffer, and GL_BACK then draws at the new size.
TEST(GuestScenes, FramebufferZerosDrawBufferHoldsAcrossARebuild) {
    GlSceneHarness h;
    h.Boot(kWidth, kHeight, kHeight);
    const float green[4] = {0, 1, 0, 1};
    GLint answers[5] = {};
    const GLenum none = GL_NONE, back = GL_BACK;
    h.Call("draw_buffers_then_clear", 1, &none, green, answers);
    ASSERT_EQ(answers[0], GL_NO_ERROR);
    const GLuint old_framebuffer = h.bridge.scale_fbo;
    ASSERT_TRUE(h.bridge.Resize(kWidth * 2, kHeight));
    ASSERT_EQ(h.bridge.render_width, kWidth * 2);
    EXPECT_NE(h.bridge.scale_fbo, old_framebuffer);
    GLint host_draw_buffer = -1;
    glGetIntegerv(GL_DRAW_BUFFER0, &host_draw_buffer);
    EXPECT_EQ(host_draw_buffer, GL_NONE);
    h.Call("draw_buffers_then_clear", 1, &back, green, answers);
    EXPECT_EQ(answers[0], GL_NO_ERROR);
    EXPECT_EQ(answers[1], GL_BACK);
    EXPECT_TRUE(RegionIs(h.ReadFrame(), {0, 0, kWidth * 2, kHeight}, {0, 255, 0, 255}, "after the rebuild"));
}

}  // namespace
