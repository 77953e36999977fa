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
// buffer mapped the quad of its indices (this host draws it), also after a second mapping the
// host refused. Past INT_MAX this host wraps the vertex numbers to 32 bits and fetches the
// three vertices before the array and vertex 0, where the game's array holds a strip. Indices
// past the element buffer it reads as it can. Null indices without an element buffer are read
// nowhere: nothing is drawn and the game gets GL_INVALID_OPERATION.
//
// And so whatever vertex array 0 holds: a buffer deleted while another object was bound, which
// it still reads but no name binds, plays no part where no draw reads it (an attribute disabled
// on both objects, an element buffer beside a draw of arrays). Where the draw would read it in
// vertex array 0's place (the element buffer of an indexed draw, an attribute the game's
// object enables), vertex array 0 cannot take the draw: nothing is drawn, the game gets the
// error the host raises for the draw, and the first such draw prints a line naming it.
TEST(ClientArrayScenes, DrawsTheBridgeCannotStageGetTheHostsAnswer) {
    GlSceneHarness h;
    BootCleared(h);
    constexpr size_t kPadding = 256;
    std::vector<Vertex> padded(kPadding + 8 + kPadding);
    Vertex* array = padded.data() + kPadding;
    WriteQuad(array, 0, kRed);
    WriteQuad(array, 4, kBlue);
    // Green corners before vertex 0, which makes a strip over the whole viewport with them.
    array[-3] = {1, 1, 0, 1, 0, 1};
    array[-2] = {-1, 1, 0, 1, 0, 1};
    array[-1] = {1, -1, 0, 1, 0, 1};
    struct Row {
        const char* label;
        int which;  // the fixture's case
        bool indexed;
        std::optional<Rgba> colour;
        GLenum error;
    };
    const Row rows[] = {
        {"first + count past INT_MAX", 0, false, std::nullopt, GL_NO_ERROR},
        {"last vertex at INT_MAX", 1, false, std::nullopt, GL_NO_ERROR},
        {"instanced past INT_MAX", 2, false, std::nullopt, GL_NO_ERROR},
        {"element buffer mapped", 3, true, kBlue, GL_NO_ERROR},
        {"indices past the element buffer", 4, true, std::nullopt, GL_NO_ERROR},
        {"element buffer mapped, mapped again", 5, true, kBlue, GL_NO_ERROR},
        {"null indices", 6, true, kBlack, GL_INVALID_OPERATION},
        {"null indices, instanced", 7, true, kBlack, GL_INVALID_OPERATION},
    };
    // Where the draws are made on vertex array 0, the draw before stages vertices 0 to 3, which
    // the indexed ones do not read; where they are not, vertices 0 to 7, which they do.
    struct Holding {
        const char* label;
        int which;  // the fixture's holding
        bool arrays_made;   // draws of arrays are made on vertex array 0
        bool indexed_made;  // indexed draws are
        int before;         // vertices the draw before reads
    };
    const Holding holdings[] = {
        {"", 0, true, true, 4},
        {", vertex array 0 holding a deleted buffer on an attribute disabled on both", 1, true, true, 4},
        {", vertex array 0 holding a deleted element buffer", 2, true, false, 8},
        {", vertex array 0 holding a deleted buffer on an attribute enabled in the game's", 3, false, false, 8},
    };
    auto in_vao = [](size_t i) { return GlRect{5 + static_cast<int>(i) * 79, 200, 72, 120}; };
    auto on_zero = [](size_t i) { return GlRect{5 + static_cast<int>(i) * 79, 40, 72, 120}; };
    testing::internal::CaptureStderr();
    for (const Holding& holding : holdings) {
        h.guest.cpu.CallGuestWithF32(h.guest.Sym("clear_scene"), {}, {0, 0, 0, 1});
        for (size_t i = 0; i < std::size(rows); ++i) {
            const Row& row = rows[i];
            const std::string label = row.label + std::string(holding.label);
            EXPECT_EQ(h.Call("draw_range_case", row.which, array, 0, on_zero(i).data(), holding.before), row.error)
                << label;
            ASSERT_EQ(h.Call("hold_deleted_buffer_in_vertex_array_zero", holding.which), 0u) << label;
            EXPECT_EQ(h.Call("draw_range_case", row.which, array, 1, in_vao(i).data(), holding.before), row.error)
                << label;
            h.Call("release_vertex_array_zero");
        }
        const Frame frame = h.ReadFrame();
        for (size_t i = 0; i < std::size(rows); ++i) {
            const std::string label = rows[i].label + std::string(holding.label);
            if (rows[i].colour) {
                EXPECT_TRUE(RegionIs(frame, on_zero(i), *rows[i].colour, label + " on vertex array 0"));
            }
            if (rows[i].indexed ? holding.indexed_made : holding.arrays_made) {
                EXPECT_TRUE(RegionsMatch(frame, in_vao(i), on_zero(i), label));
            } else {
                EXPECT_TRUE(RegionIs(frame, in_vao(i), kBlack, label + ", not drawn"));
            }
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t line = log.find("[GLES] glDrawElements in vertex array ");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find("[GLES]"), line) << log;
    EXPECT_EQ(log.rfind("[GLES]"), line) << log;  // one line for every such draw
    EXPECT_NE(log.find(" not drawn: ", line), std::string::npos) << log;
}

// A draw the bridge does not make (null indices without an element buffer, or more vertices
// than it stages) gives the game the errors the host gives for the same call: a bad mode or
// index type is found first, and an error already pending stays the first; the next glGetError
// finds none. On vertex array 0 the host itself answers the bad enums.
TEST(ClientArrayScenes, DrawsTheBridgeDoesNotMakeGetErrorsInTheHostsOrder) {
    GlSceneHarness h;
    BootCleared(h);
    std::vector<Vertex> array(8);
    WriteQuad(array.data(), 0, kRed);
    constexpr GLenum kBadMode = 0x1234;
    struct Row {
        const char* label;
        int which;  // the fixture's case
        GLenum bad_mode;
        GLenum bad_type;
    };
    const Row rows[] = {
        {"null indices, bad mode", 0, kBadMode, 0},
        {"null indices, bad type", 0, 0, GL_FLOAT},
        {"null indices instanced, bad mode", 1, kBadMode, 0},
        {"null indices instanced, bad type", 1, 0, GL_FLOAT},
        {"12,000,000 vertices, bad mode", 2, kBadMode, 0},
        {"indices spanning 12,000,000 vertices, bad mode", 3, kBadMode, 0},
        {"null indices after a bad glEnable", 4, 0, 0},
    };
    const std::vector<GLenum> expected = {GL_INVALID_ENUM, GL_NO_ERROR};
    for (const Row& row : rows) {
        for (int in_vao : {1, 0}) {
            std::vector<GLenum> errors(2, 0xDEAD);
            h.Call("draw_error_case", row.which, row.bad_mode, row.bad_type, array.data(), in_vao, errors.data());
            EXPECT_EQ(errors, expected) << row.label << (in_vao ? " in a vertex array object" : " on vertex array 0");
        }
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
