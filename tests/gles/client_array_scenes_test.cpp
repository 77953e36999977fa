// Client arrays in the game's vertex array objects, which the bridge stages on this ES 3.2
// host, drawn beside the same calls on vertex array 0, where the host reads client arrays
// itself: the same picture and the same error every time, whatever the game left enabled,
// whichever program it uses, and for draws whose range the bridge cannot stage.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gl_scene_harness.h"

namespace {

using tvn_test::Frame;
using tvn_test::GlRect;
using tvn_test::GlSceneHarness;
using tvn_test::GuestMapping;
using tvn_test::RegionIs;
using tvn_test::RegionsMatch;
using tvn_test::Rgba;
using tvn_test::Vertex;
using tvn_test::WriteQuad;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr Rgba kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

// Rectangles of row i: in a vertex array object above, on vertex array 0 below.
GlRect InVertexArrayObject(size_t i) { return {10 + static_cast<int>(i) * 105, 200, 95, 120}; }
GlRect OnVertexArrayZero(size_t i) { return {10 + static_cast<int>(i) * 105, 40, 95, 120}; }

void BootCleared(GlSceneHarness& h) {
    h.Boot(kWidth, kHeight, kHeight);
    h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
}

// An enabled attribute no program in use reads may point anywhere, here at an unmapped page:
// the bridge never touches it, and stages what each program reads as programs are switched,
// relinked and deleted.
TEST(ClientArrayScenes, OnlyAttributesTheProgramReadsAreStaged) {
    GlSceneHarness h;
    BootCleared(h);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    GuestMapping unmapped(0, page);
    ASSERT_TRUE(unmapped.ok());
    std::vector<Vertex> array(4);
    WriteQuad(array.data(), 0, kRed);
    const float blue[16] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    struct Row {
        const char* label;
        int which;  // the fixture's case
        Rgba colour;
        GLenum error;
    };
    const Row rows[] = {
        {"unread by glDrawArrays", 0, kRed, GL_NO_ERROR},
        {"unread by glDrawElements", 1, kRed, GL_NO_ERROR},
        {"another program in use", 2, kBlue, GL_NO_ERROR},
        {"the program in use relinked", 3, kRed, GL_NO_ERROR},
        {"a deleted program asked for", 4, kRed, GL_INVALID_VALUE},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        for (int in_vao : {1, 0}) {
            const GlRect rect = in_vao ? InVertexArrayObject(i) : OnVertexArrayZero(i);
            EXPECT_EQ(h.Call("draw_program_case", row.which, array.data(), blue, unmapped.At<float>(0), in_vao,
                             rect.data()),
                      row.error)
                << row.label << (in_vao ? " in a vertex array object" : " on vertex array 0");
        }
    }
    const Frame frame = h.ReadFrame();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string label = rows[i].label;
        EXPECT_TRUE(RegionIs(frame, OnVertexArrayZero(i), rows[i].colour, label + " on vertex array 0"));
        EXPECT_TRUE(RegionIs(frame, InVertexArrayObject(i), rows[i].colour, label + " in a vertex array object"));
    }
}

// Draws whose vertex range the bridge cannot know or compute get what the host gives them on
// vertex array 0, never the vertices an earlier draw staged: no error, and with the element
// buffer mapped the quad of its indices (this host draws it). Past INT_MAX this host wraps
// the vertex numbers to 32 bits and fetches a little before the array: the zeros around it
// give it nothing to draw. Indices past the element buffer it reads as it can.
TEST(ClientArrayScenes, DrawsTheBridgeCannotStageGetTheHostsAnswer) {
    GlSceneHarness h;
    BootCleared(h);
    constexpr size_t kPadding = 256;
    std::vector<Vertex> padded(kPadding + 8 + kPadding);
    Vertex* array = padded.data() + kPadding;
    WriteQuad(array, 0, kRed);
    WriteQuad(array, 4, kBlue);
    struct Row {
        const char* label;
        int which;  // the fixture's case
        std::optional<Rgba> colour;
    };
    const Row rows[] = {
        {"first + count past INT_MAX", 0, kBlack},
        {"last vertex at INT_MAX", 1, kBlack},
        {"instanced past INT_MAX", 2, kBlack},
        {"element buffer mapped", 3, kBlue},
        {"indices past the element buffer", 4, std::nullopt},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const uint64_t on_zero = h.Call("draw_range_case", row.which, array, 0, OnVertexArrayZero(i).data());
        const uint64_t in_vao = h.Call("draw_range_case", row.which, array, 1, InVertexArrayObject(i).data());
        EXPECT_EQ(on_zero, static_cast<uint64_t>(GL_NO_ERROR)) << row.label;
        EXPECT_EQ(in_vao, on_zero) << row.label;
    }
    const Frame frame = h.ReadFrame();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string label = rows[i].label;
        if (rows[i].colour) {
            EXPECT_TRUE(RegionIs(frame, OnVertexArrayZero(i), *rows[i].colour, label + " on vertex array 0"));
        }
        EXPECT_TRUE(RegionsMatch(frame, InVertexArrayObject(i), OnVertexArrayZero(i), label));
    }
}

// A staged attribute reads back as the game's client array through the integer, float and
// pointer queries: no buffer, the game's pointer, its own format.
TEST(ClientArrayScenes, QueriesOfAStagedAttributeAnswerAsItsClientArray) {
    GlSceneHarness h;
    BootCleared(h);
    std::vector<Vertex> array(4);
    WriteQuad(array.data(), 0, kRed);
    const GLenum names[] = {GL_VERTEX_ATTRIB_ARRAY_ENABLED,    GL_VERTEX_ATTRIB_ARRAY_SIZE,
                            GL_VERTEX_ATTRIB_ARRAY_STRIDE,     GL_VERTEX_ATTRIB_ARRAY_TYPE,
                            GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING,
                            GL_VERTEX_ATTRIB_ARRAY_DIVISOR,    GL_VERTEX_ATTRIB_ARRAY_INTEGER};
    constexpr size_t kCount = std::size(names);
    struct Answers {
        GLint ints[kCount];
        GLfloat floats[kCount];
        void* pointer;
    };
    Answers on_zero{}, in_vao{};
    for (int vao : {0, 1}) {
        Answers& a = vao ? in_vao : on_zero;
        std::fill(std::begin(a.ints), std::end(a.ints), -1);
        std::fill(std::begin(a.floats), std::end(a.floats), -1.0f);
        h.Call("query_colour_attribute", array.data(), vao, names, kCount, a.ints, a.floats, &a.pointer);
    }
    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE("name 0x" + std::to_string(names[i]));
        EXPECT_EQ(in_vao.ints[i], on_zero.ints[i]);
        EXPECT_EQ(in_vao.floats[i], on_zero.floats[i]);
        EXPECT_EQ(in_vao.floats[i], static_cast<GLfloat>(in_vao.ints[i]));
    }
    EXPECT_EQ(on_zero.ints[5], 0);
    EXPECT_EQ(on_zero.pointer, &array[0].r);
    EXPECT_EQ(in_vao.pointer, &array[0].r);
}

// Bytes of the bridge's staging store.
GLint StoreBytes(const GlesBridge& bridge) {
    GLint bound = 0, size = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    glBindBuffer(GL_ARRAY_BUFFER, bridge.client_arrays.buffer());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(bound));
    return size;
}

// A frame with a draw of over 5 MB beside small draws keeps the staging store as that draw
// made it; the store shrinks only after many frames in which it was far too large.
TEST(ClientArrayScenes, TheStagingStoreOutlastsFramesOfSmallDraws) {
    GlSceneHarness h;
    BootCleared(h);
    constexpr GLsizei kLarge = 230000;  // 5.5 MB of vertices
    std::vector<Vertex> array(kLarge);
    WriteQuad(array.data(), 0, kRed);
    const GlRect rect{0, 0, 64, 64};
    auto draw = [&](GLsizei count) {
        EXPECT_EQ(h.Call("draw_strip_of_array", array.data(), 0, count, 1, rect.data()), 0u);
    };
    for (int frame = 0; frame < 3; ++frame) {
        draw(kLarge);
        const GLint large = StoreBytes(h.bridge);
        EXPECT_GE(large, static_cast<GLint>(kLarge * sizeof(Vertex)));
        draw(4);
        EXPECT_EQ(StoreBytes(h.bridge), large) << "frame " << frame;
        h.bridge.SwapBuffers();
    }
    const GLint large = StoreBytes(h.bridge);
    for (int frame = 1; frame < ClientArrays::kFramesBeforeShrink; ++frame) {
        draw(4);
        h.bridge.SwapBuffers();
    }
    EXPECT_EQ(StoreBytes(h.bridge), large);
    draw(4);
    h.bridge.SwapBuffers();
    EXPECT_LT(StoreBytes(h.bridge), large / 8);
    draw(4);
    EXPECT_TRUE(RegionIs(h.ReadFrame(), rect, kRed, "drawn from the smaller store"));
}

}  // namespace
