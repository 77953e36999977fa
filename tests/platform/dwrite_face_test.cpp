// Face metrics, glyph indices and design glyph metrics.
#include <gtest/gtest.h>

#include <vector>

#include "dwrite_test_fonts.h"

using namespace dwrite_test;

namespace {

// Fields are compared in declaration order, which is also the order of the brace lists below: em,
// ascent, descent, line gap, cap height, x-height, underline position and thickness, strikethrough
// position and thickness.
void ExpectMetrics(const DWRITE_FONT_METRICS& m, const DWRITE_FONT_METRICS& want) {
    EXPECT_EQ(m.designUnitsPerEm, want.designUnitsPerEm);
    EXPECT_EQ(m.ascent, want.ascent);
    EXPECT_EQ(m.descent, want.descent);
    EXPECT_EQ(m.lineGap, want.lineGap);
    EXPECT_EQ(m.capHeight, want.capHeight);
    EXPECT_EQ(m.xHeight, want.xHeight);
    EXPECT_EQ(m.underlinePosition, want.underlinePosition);
    EXPECT_EQ(m.underlineThickness, want.underlineThickness);
    EXPECT_EQ(m.strikethroughPosition, want.strikethroughPosition);
    EXPECT_EQ(m.strikethroughThickness, want.strikethroughThickness);
}

std::vector<UINT16> Indices(IDWriteFontFace* face, const std::vector<UINT32>& code_points) {
    // Prefilled with 0xEEEE so a slot the call never writes shows up, rather than passing as a
    // default 0.
    std::vector<UINT16> indices(code_points.size(), 0xEEEE);
    EXPECT_EQ(face->GetGlyphIndices(code_points.data(), static_cast<UINT32>(code_points.size()), indices.data()),
              S_OK);
    return indices;
}

TEST(DWriteFontFace, TestFontMetricsComeFromItsTables) {
    Owned<IDWriteFontFace> face = OpenFace(TestFontPath());
    ASSERT_NE(face, nullptr);
    DWRITE_FONT_METRICS m{};
    ASSERT_EQ(face->GetMetrics(&m), S_OK);
    // Cap height and x-height from OS/2; underline and strikeout derived from the em.
    ExpectMetrics(m, {1000, 800, 200, 90, 700, 500, -100, 50, 250, 50});
    // A null metrics pointer is refused.
    EXPECT_EQ(face->GetMetrics(nullptr), E_FAIL);
}

TEST(DWriteFontFace, DejaVuMetricsInA2048UnitEm) {
    Owned<IDWriteFontFace> face = OpenFace(DejaVuSansPath());
    ASSERT_NE(face, nullptr);
    DWRITE_FONT_METRICS m{};
    ASSERT_EQ(face->GetMetrics(&m), S_OK);
    // Its OS/2 table records no heights: they are the ink tops of "H" and "x".
    ExpectMetrics(m, {2048, 1901, 483, 0, 1493, 1120, -205, 102, 512, 102});
}

TEST(DWriteFontFace, SimulationsLeaveTheDesignAlone) {
    Owned<IDWriteFontFace> plain = OpenFace(TestFontPath());
    Owned<IDWriteFontFace> styled =
        OpenFace(TestFontPath(), DWRITE_FONT_SIMULATIONS_BOLD | DWRITE_FONT_SIMULATIONS_OBLIQUE);
    ASSERT_NE(styled, nullptr);
    DWRITE_FONT_METRICS a{}, b{};
    plain->GetMetrics(&a);
    styled->GetMetrics(&b);
    // Bold and oblique simulations change no design metric.
    ExpectMetrics(b, a);
}

TEST(DWriteFontFace, GlyphIndicesIncludingSupplementaryPlanes) {
    Owned<IDWriteFontFace> face = OpenFace(TestFontPath());
    ASSERT_NE(face, nullptr);
    // 0x1F600 maps through the font's supplementary table; missing letters, a lone surrogate,
    // 0x110000 and 0xFFFFFFFF all map to 0 without failing the call.
    EXPECT_EQ(Indices(face.get(), {0x20, 'A', 'O', 'x', 0x1F600, 'Z', 0x1F601, 0xD83D, 0x110000, 0xFFFFFFFF}),
              (std::vector<UINT16>{kSpace, kA, kO, kX, kSmiley, 0, 0, 0, 0, 0}));

    Owned<IDWriteFontFace> dejavu = OpenFace(DejaVuSansPath());
    ASSERT_NE(dejavu, nullptr);
    // DejaVu Sans has the grinning face but no rocket.
    EXPECT_EQ(Indices(dejavu.get(), {'H', 0x1F600, 0x1F680}), (std::vector<UINT16>{43, 5857, 0}));
}

TEST(DWriteFontFace, GlyphIndicesRefuseNullPointers) {
    Owned<IDWriteFontFace> face = OpenFace(TestFontPath());
    UINT32 code_point = 'A';
    UINT16 index = 0xEEEE;
    // Null input or output fails without writing, and a count of zero succeeds without touching
    // the output.
    EXPECT_EQ(face->GetGlyphIndices(nullptr, 1, &index), E_FAIL);
    EXPECT_EQ(face->GetGlyphIndices(&code_point, 1, nullptr), E_FAIL);
    EXPECT_EQ(index, 0xEEEE);
    EXPECT_EQ(face->GetGlyphIndices(&code_point, 0, &index), S_OK);
    EXPECT_EQ(index, 0xEEEE);
}

TEST(DWriteFontFace, DesignGlyphMetricsOfKnownRectangles) {
    Owned<IDWriteFontFace> face = OpenFace(TestFontPath());
    ASSERT_NE(face, nullptr);
    struct Case {
        UINT16 glyph;
        DWRITE_GLYPH_METRICS want;  // lsb, advance, rsb, tsb, advance height, bsb, vertical origin
    };
    // Expected values follow advance height = em, vertical origin = ascent, top bearing = ascent −
    // ink top, bottom bearing = em − ascent + ink bottom, right bearing = advance − left bearing −
    // ink width; for kC that means ink 550 wide, top 730, bottom −150. An inkless glyph gets its
    // whole advance as right bearing, and a glyph past the end gets zero advance.
    const Case cases[] = {
        {kA, {100, 500, 100, 100, 1000, 200, 800}},
        {kB, {-100, 300, 100, 300, 1000, 0, 800}},  // ink left of the origin and below the baseline
        {kC, {20, 600, 30, 70, 1000, 50, 800}},
        {kO, {0, 600, 0, 200, 1000, 200, 800}},
        {kSmiley, {0, 1000, 0, 0, 1000, 0, 800}},
        {kSpace, {0, 250, 250, 800, 1000, 200, 800}},  // no ink
        {kNotdef, {50, 500, 50, 100, 1000, 200, 800}},
        {500, {0, 0, 0, 800, 1000, 200, 800}},  // beyond the font's glyphs
    };
    std::vector<UINT16> glyphs;
    for (const Case& c : cases) glyphs.push_back(c.glyph);
    std::vector<DWRITE_GLYPH_METRICS> got(glyphs.size());
    // FALSE asks for horizontal metrics; the vertical fields are still filled.
    ASSERT_EQ(face->GetDesignGlyphMetrics(glyphs.data(), static_cast<UINT32>(glyphs.size()), got.data(), FALSE), S_OK);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const DWRITE_GLYPH_METRICS& g = got[i];
        const DWRITE_GLYPH_METRICS& w = cases[i].want;
        SCOPED_TRACE(glyphs[i]);
        EXPECT_EQ(g.leftSideBearing, w.leftSideBearing);
        EXPECT_EQ(g.advanceWidth, w.advanceWidth);
        EXPECT_EQ(g.rightSideBearing, w.rightSideBearing);
        EXPECT_EQ(g.topSideBearing, w.topSideBearing);
        EXPECT_EQ(g.advanceHeight, w.advanceHeight);
        EXPECT_EQ(g.bottomSideBearing, w.bottomSideBearing);
        EXPECT_EQ(g.verticalOriginY, w.verticalOriginY);
    }
}

TEST(DWriteFontFace, DejaVuDesignGlyphMetrics) {
    Owned<IDWriteFontFace> face = OpenFace(DejaVuSansPath());
    ASSERT_NE(face, nullptr);
    const UINT16 glyphs[] = {43, 3};  // "H" (ink 201,0,1339,1493) and the space
    DWRITE_GLYPH_METRICS m[2]{};
    ASSERT_EQ(face->GetDesignGlyphMetrics(glyphs, 2, m, FALSE), S_OK);
    // H's ink spans x 201..1339 and y 0..1493, so right bearing 201, top 408 and bottom 147 with
    // the ink resting on the baseline.
    EXPECT_EQ(m[0].advanceWidth, 1540u);
    EXPECT_EQ(m[0].leftSideBearing, 201);
    EXPECT_EQ(m[0].rightSideBearing, 1540 - 1339);
    EXPECT_EQ(m[0].topSideBearing, 1901 - 1493);
    EXPECT_EQ(m[0].bottomSideBearing, 2048 - 1901);
    EXPECT_EQ(m[1].advanceWidth, 651u);
    // The space has no ink, so all 651 units are right bearing.
    EXPECT_EQ(m[1].rightSideBearing, 651);
}

TEST(DWriteFontFace, DesignGlyphMetricsRefuseNullPointers) {
    Owned<IDWriteFontFace> face = OpenFace(TestFontPath());
    UINT16 glyph = kA;
    DWRITE_GLYPH_METRICS m{};
    // Null glyphs or a null output fails and leaves m zeroed.
    EXPECT_EQ(face->GetDesignGlyphMetrics(nullptr, 1, &m, FALSE), E_FAIL);
    EXPECT_EQ(face->GetDesignGlyphMetrics(&glyph, 1, nullptr, FALSE), E_FAIL);
    EXPECT_EQ(m.advanceWidth, 0u);
}

}  // namespace
