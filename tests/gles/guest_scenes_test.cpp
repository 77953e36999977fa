// Scenes the guest fixture draws through the loader and the bridge's entry points, read back
// from the frame by region: floats in S registers, pixel pointers on the stack, every
// compressed family, the scale framebuffer standing in for framebuffer 0, fetched blits.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <vector>

#include "gl_scene_harness.h"
#include "gles/texture_decode.h"

namespace {

using tvn_test::Frame;
using tvn_test::GlRect;
using tvn_test::GlSceneHarness;
using tvn_test::RegionIs;
using tvn_test::Rgba;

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
        EXPECT_EQ(h.Call("user_framebuffer_round_trip", rect.data(), magenta), 7u);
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

}  // namespace
