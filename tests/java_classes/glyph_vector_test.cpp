// GlyphVector layouts and the images its texture methods upload, on the synthetic test font at
// size 125 (ascent 100, descent 25, line height 125; H advance 75, I 25, space 31.25).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "font_harness.h"

using namespace tvn_test;

namespace {

struct GlyphVectorTest : ::testing::Test {
    FontHarness h;
    uint64_t font = h.NewFont(kGameFont, 125);
    uint64_t vector = h.NewVector();

    std::vector<std::u32string> Lines() {
        std::vector<std::u32string> out;
        for (const auto& line : h.VectorState(vector)->lines) out.emplace_back(line.begin(), line.end());
        return out;
    }
    uint8_t Alpha(const RgbaImage& image, int64_t x, int64_t y) {
        return image.pixels[static_cast<size_t>((y * image.width + x) * 4 + 3)];
    }
    // The vector's renderToTexture images for a width x height target.
    RgbaImage rgba;
    std::vector<uint8_t> luminance;
    bool RenderImages(int64_t width, int64_t height, float scale) {
        std::lock_guard lock(FontMutex());
        return BuildRenderImages(*h.VectorState(vector), width, height, scale, rgba, luminance);
    }
};

TEST(DecodeUtf8, Table) {
    const struct {
        std::string bytes;
        std::u32string want;
    } cases[] = {
        {"Hi", U"Hi"},
        {"\xC3\xA9", U"\u00E9"},
        {"\xC3\x28", U"\u00E8"},  // the second byte is taken as a continuation byte
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"a\xE2", U"a?"},
        {"\xE2\x82", U"??"},
        {"\x80z", U"?z"},
        {"\xFF\xF8", U"??"},
        {"", U""},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> got = DecodeUtf8(c.bytes);
        EXPECT_EQ(std::u32string(got.begin(), got.end()), c.want) << c.bytes;
    }
}

TEST_F(GlyphVectorTest, NewObjectsStartWithTheirFieldDefaults) {
    EXPECT_EQ(h.Int(vector, "texId"), -1);
    for (const char* field : {"offsetX", "boundsW", "pixelTopOffset", "numLines", "texWidth", "texHeight"}) {
        EXPECT_EQ(h.jvm.GetInstanceField(vector, field).l, 0) << field;
    }
}

TEST_F(GlyphVectorTest, SingleLineReportsItsInkBoxWithAMargin) {
    h.InitLine(vector, font, "H");
    EXPECT_FLOAT_EQ(h.Float(vector, "offsetX"), -6);
    EXPECT_FLOAT_EQ(h.Float(vector, "offsetY"), -1);
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsW"), 63);
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsH"), 90);
    EXPECT_FLOAT_EQ(h.Float(vector, "pixelBoundsW"), 63);
    EXPECT_FLOAT_EQ(h.Float(vector, "pixelBoundsH"), 90);
    EXPECT_EQ(h.Int(vector, "numLines"), 1);
    // No ink: a box of the font's ascent and descent.
    h.InitLine(vector, font, "");
    const RECT t = h.VectorState(vector)->tight_bounds;
    EXPECT_EQ(t.left, 0);
    EXPECT_EQ(t.top, -100);
    EXPECT_EQ(t.right, 1);
    EXPECT_EQ(t.bottom, 25);
    EXPECT_EQ(h.Int(vector, "numLines"), 1);
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsH"), 125);
    // Too few arguments or no font state: nothing changes.
    h.VectorCall(vector, "init", {JniVal::FromHandle(font)});
    h.VectorCall(vector, "init", {JniVal::FromHandle(h.jvm.NewObjectInstance("java/lang/Object")),
                                  JniVal::FromHandle(h.jvm.NewStringUtf("HHHH"))});
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsH"), 125);
}

TEST_F(GlyphVectorTest, ParagraphLinesWrapAndCut) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* text;
        float wrap, max_height;
        int mode;
        std::vector<std::u32string> lines;
    } cases[] = {
        {"H\n\nI", 0, 0, 0, {U"H", U"", U"I"}},
        {"H I\n", 0, 0, 0, {U"H I"}},
        {"", 0, 0, 0, {U""}},
        {"HHH III", 300, 0, 0, {U"HHH ", U"III"}},      // 256.25 fits, 331.25 does not
        {"HHH III", 331.25f, 0, 0, {U"HHH III"}},
        {"HHHHHH", 100, 0, 0, {U"HHHHHH"}},           // a long word stays whole
        {"HH  HH\nI", 1, 0, 0, {U"HH  ", U"HH", U"I"}},
        {"H\nH\nH\nH\nH", 0, 312.5f, 6, {U"H", U"H"}},
        {"H\nH\nH\nH\nH", 0, 100, 2, {U"H"}},
        {"H\nH\nH\nH\nH", 0, 100, 0, {U"H", U"H", U"H", U"H", U"H"}},
        {"H\nH\nH\nH\nH", 0, 100, 3, {U"H", U"H", U"H", U"H", U"H"}},
        {"H\nH\nH\nH\nH", 0, inf, 2, {U"H", U"H", U"H", U"H", U"H"}},
        {"H\nH\nH\nH\nH", 0, nan, 2, {U"H", U"H", U"H", U"H", U"H"}},
        {"H\nH\nH\nH\nH", 0, 1e-30f, 6, {U"H"}},
    };
    for (const auto& c : cases) {
        h.InitParagraph(vector, font, c.text, c.wrap, c.max_height, c.mode);
        EXPECT_EQ(Lines(), c.lines) << c.text << " wrap " << c.wrap << " mode " << c.mode;
        EXPECT_EQ(h.Int(vector, "numLines"), static_cast<int64_t>(c.lines.size())) << c.text;
    }
    h.InitParagraph(vector, font, "HHH III", 300, 0);
    EXPECT_FLOAT_EQ(h.VectorState(vector)->line_widths[0], 256.25f);
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsW"), 257);  // ceil of the widest line
}

TEST_F(GlyphVectorTest, ParagraphInkBoxSpansEveryLine) {
    h.InitParagraph(vector, font, "H\nI", 0, 0, 0, 0);
    const RECT t = h.VectorState(vector)->tight_bounds;
    EXPECT_EQ(t.left, 6);
    EXPECT_EQ(t.top, 12);
    EXPECT_EQ(t.right, 69);
    EXPECT_EQ(t.bottom, 225);
    EXPECT_FLOAT_EQ(h.Float(vector, "offsetX"), 0);
    EXPECT_FLOAT_EQ(h.Float(vector, "offsetY"), 0);
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsW"), 75);
    EXPECT_FLOAT_EQ(h.Float(vector, "boundsH"), 250);
    EXPECT_FLOAT_EQ(h.Float(vector, "pixelBoundsW"), 63);
    EXPECT_FLOAT_EQ(h.Float(vector, "pixelBoundsH"), 213);
    EXPECT_FLOAT_EQ(h.Float(vector, "pixelTopOffset"), 12);
    // A last line reaching below its baseline sets offsetY.
    h.InitParagraph(vector, font, "H\nB", 0, 0);
    EXPECT_FLOAT_EQ(h.Float(vector, "offsetY"), 25);
}

TEST_F(GlyphVectorTest, AlignmentPlacesEachLineInTheLayoutWidth) {
    // "HHH" is 225 wide; the second line's H starts at 0, 75 or 150, its ink 6.25 further.
    const struct {
        int alignment;
        int inked_column, empty_column;
    } cases[] = {{0, 30, 100}, {3, 30, 100}, {2, 100, 70}, {1, 200, 100}};
    for (const auto& c : cases) {
        h.InitParagraph(vector, font, "HHH\nH", 0, 0, 0, c.alignment);
        RgbaImage image;
        std::lock_guard lock(FontMutex());
        ASSERT_TRUE(BuildTextTexture(*h.VectorState(vector), image));
        ASSERT_EQ(image.width, 256);
        ASSERT_EQ(image.height, 256);
        // Line 0's ink starts at the texture's top row; line 1's baseline is at row 213.
        EXPECT_EQ(Alpha(image, 30, 40), 255);
        EXPECT_EQ(Alpha(image, c.inked_column, 180), 255) << c.alignment;
        EXPECT_EQ(Alpha(image, c.empty_column, 180), 0) << c.alignment;
        EXPECT_EQ(Alpha(image, c.inked_column, 220), 0) << c.alignment;
        const uint8_t* texel = &image.pixels[(180 * 256 + c.inked_column) * 4];
        EXPECT_EQ(texel[0] & texel[1] & texel[2], 255);
    }
}

TEST_F(GlyphVectorTest, TextureSidesArePowersOfTwoUpTo8192) {
    const struct {
        float width, height;
        int64_t texture_width, texture_height;
    } cases[] = {{300, 20, 512, 32}, {9000, 1, 8192, 1}, {0.5f, 0, 1, 1}, {256, 257, 256, 512},
                 {1e30f, 2, 8192, 2}};
    GlyphVectorState state;
    state.font = h.State(font);
    for (const auto& c : cases) {
        state.bounds_width = c.width;
        state.bounds_height = c.height;
        RgbaImage image;
        std::lock_guard lock(FontMutex());
        ASSERT_TRUE(BuildTextTexture(state, image));
        EXPECT_EQ(image.width, c.texture_width) << c.width;
        EXPECT_EQ(image.height, c.texture_height) << c.height;
    }
}

TEST_F(GlyphVectorTest, RenderImagesHoldTheFirstLineCentredAndBottomUp) {
    h.InitParagraph(vector, font, "H\nI", 0, 0);
    ASSERT_TRUE(RenderImages(128, 256, 1));
    // The box of both lines is centred; line 0 sits at its top, so in the highest rows of a
    // bottom-up image. Columns: (128 - 63) / 2 - 6 = 26.5, so H's ink spans 32.75..95.25.
    EXPECT_EQ(Alpha(rgba, 60, 250), 255);
    EXPECT_EQ(luminance[250 * 128 + 60], 255);
    EXPECT_EQ(Alpha(rgba, 20, 250), 0);
    for (int64_t row = 0; row < 200; ++row) ASSERT_EQ(Alpha(rgba, 60, row), 0) << row;  // no second line
    // Sides beyond the largest text texture give images of its first columns; layouts without
    // a face are refused.
    ASSERT_TRUE(RenderImages(1000000, 16, 1));
    EXPECT_EQ(rgba.width, 8192);
    EXPECT_EQ(rgba.height, 16);
    EXPECT_EQ(luminance.size(), 8192u * 16);
    std::lock_guard lock(FontMutex());
    EXPECT_FALSE(BuildRenderImages(GlyphVectorState{}, 16, 16, 1, rgba, luminance));
}

TEST_F(GlyphVectorTest, RenderImagesOfAHugeScaleHoldThePartThatLandsInTheTexture) {
    // At scale 100 the run is 21,250 by 8,750 pixels; the centre of the middle H fills the target.
    h.InitLine(vector, font, "HHH");
    ASSERT_TRUE(RenderImages(256, 256, 100));
    EXPECT_EQ(std::count(luminance.begin(), luminance.end(), 255), 256 * 256);
    for (int64_t y : {0, 128, 255}) EXPECT_EQ(Alpha(rgba, 128, y), 255) << y;
}

TEST_F(GlyphVectorTest, RenderImagesOfATallTargetKeepItsFirstRowsCountedFromTheBottom) {
    // 9000 rows: the H (tight box 90 rows) is centred on rows 4456..4542 from the bottom, which
    // lie in the first 8192 rows the images hold.
    h.InitLine(vector, font, "H");
    ASSERT_TRUE(RenderImages(16, 9000, 1));
    ASSERT_EQ(rgba.height, 8192);
    auto at = [&](int64_t row) { return luminance[static_cast<size_t>(row * 16 + 8)]; };
    EXPECT_EQ(at(4457), 255);
    EXPECT_EQ(at(4541), 255);
    EXPECT_EQ(at(4454), 0);
    EXPECT_EQ(at(4544), 0);
    EXPECT_EQ(Alpha(rgba, 8, 4500), 255);
}

TEST_F(GlyphVectorTest, ALineWiderThanTheTextureIsCutAtItsRightEdge) {
    // 700 H at size 32 (advance 19.2, ink 16 of it) lay out 13,440 pixels.
    uint64_t small = h.NewFont(kGameFont, 32);
    h.InitLine(vector, small, std::string(700, 'H'));
    RgbaImage image;
    std::lock_guard lock(FontMutex());
    ASSERT_TRUE(BuildTextTexture(*h.VectorState(vector), image));
    ASSERT_EQ(image.width, 8192);
    ASSERT_EQ(image.height, 32);
    int64_t inked = 0;
    for (int64_t x = 0; x < image.width; ++x) inked += Alpha(image, x, 12) == 255;
    EXPECT_GT(inked, 426 * 15);  // 426 whole H of 15 or 16 full ink columns
    EXPECT_EQ(Alpha(image, 8191, 12), 255);  // H 426's ink spans 8179.8..8195.8
    EXPECT_EQ(Alpha(image, 8178, 12), 0);    // the gap before it
}

TEST_F(GlyphVectorTest, VectorKeepsItsFontAfterTheFontObjectGoes) {
    h.InitLine(vector, font, "H");
    auto state = h.VectorState(vector);
    std::weak_ptr<FontState> watch = state->font;
    h.jvm.DeleteLocalRef(font);
    h.FontCall(font, "loadGlyph", {JniVal::FromInt('H')});
    EXPECT_FALSE(h.Alive(font));
    ASSERT_FALSE(watch.expired());
    RgbaImage image;
    std::lock_guard lock(FontMutex());
    ASSERT_TRUE(BuildTextTexture(*state, image));
    EXPECT_EQ(Alpha(image, 30, 40), 255);
}

}  // namespace
