// Glyph-run analysis: layout, ink bounds and coverage textures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "dwrite_test_fonts.h"

using namespace dwrite_test;

namespace {

// A box in pixels, x from the run's pen origin, y downward from the baseline; half-open.
struct Box {
    int x0, y0, x1, y1;
};

// The defaulted vectors let a run be written as {{kA}} when only indices matter.
struct Glyphs {
    Glyphs(std::vector<UINT16> indices, std::vector<float> advances = {},
           std::vector<DWRITE_GLYPH_OFFSET> offsets = {})
        : indices(std::move(indices)), advances(std::move(advances)), offsets(std::move(offsets)) {}
    std::vector<UINT16> indices;
    std::vector<float> advances;               // empty: no advances
    std::vector<DWRITE_GLYPH_OFFSET> offsets;  // empty: no offsets
};

// The helper returns an empty pointer on failure. It checks with EXPECT rather than ASSERT because
// a gtest ASSERT cannot return a value from this function.
Owned<IDWriteGlyphRunAnalysis> Analyse(IDWriteFontFace* face, float em, const Glyphs& run,
                                       const DWRITE_MATRIX* transform = nullptr, float baseline_x = 0,
                                       float baseline_y = 0) {
    // An empty advances or offsets vector is passed as null, which is how a run without advances
    // or offsets is expressed.
    DWRITE_GLYPH_RUN glyph_run{face,
                               em,
                               static_cast<UINT32>(run.indices.size()),
                               run.indices.data(),
                               run.advances.empty() ? nullptr : run.advances.data(),
                               run.offsets.empty() ? nullptr : run.offsets.data(),
                               FALSE,
                               0};
    IDWriteGlyphRunAnalysis* analysis = nullptr;
    // Every run here uses the same pixels-per-dip, rendering mode and measuring mode values; only
    // the run, transform and origin vary.
    EXPECT_EQ(Factory()->CreateGlyphRunAnalysis(&glyph_run, 1.0f, transform, 5, 0, baseline_x, baseline_y, &analysis),
              S_OK);
    return Owned<IDWriteGlyphRunAnalysis>(analysis);
}

std::optional<RECT> Bounds(IDWriteGlyphRunAnalysis* analysis, DWRITE_TEXTURE_TYPE type = DWRITE_TEXTURE_CLEARTYPE_3x1) {
    RECT rect{};
    // A failed call maps to no value, which the tests read as a run without bounds.
    if (analysis->GetAlphaTextureBounds(type, &rect) != S_OK) return std::nullopt;
    return rect;
}

std::vector<uint8_t> Texture(IDWriteGlyphRunAnalysis* analysis, const RECT& rect,
                             DWRITE_TEXTURE_TYPE type = DWRITE_TEXTURE_ALIASED_1x1) {
    // ClearType textures take three bytes per pixel, every other type one. The rect must be
    // non-empty for the size to make sense.
    size_t per_pixel = type == DWRITE_TEXTURE_CLEARTYPE_3x1 ? 3 : 1;
    // Filling with 0xAB makes any byte the texture call leaves unwritten show up in the
    // comparison.
    std::vector<uint8_t> pixels(size_t(rect.right - rect.left) * (rect.bottom - rect.top) * per_pixel, 0xAB);
    EXPECT_EQ(analysis->CreateAlphaTexture(type, &rect, pixels.data(), static_cast<UINT32>(pixels.size())), S_OK);
    return pixels;
}

// Full coverage inside the boxes, none outside; holes are cut from the boxes.
std::vector<uint8_t> Expected(const RECT& rect, const std::vector<Box>& boxes, const std::vector<Box>& holes = {}) {
    // The box is half-open: a box from x0 10 to x1 40 covers columns 10 through 39.
    auto inside = [](const Box& b, int x, int y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; };
    std::vector<uint8_t> pixels;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            bool ink = false;
            for (const Box& b : boxes) ink = ink || inside(b, x, y);
            // Holes are applied after all the boxes, so a hole empties a pixel even where two
            // boxes overlap.
            for (const Box& h : holes) ink = ink && !inside(h, x, y);
            // The result is row-major with one byte per pixel, matching the 1x1 texture layout.
            pixels.push_back(ink ? 255 : 0);
        }
    }
    return pixels;
}

// Draws a texture for failure messages: '.' for no coverage, '#' for full, '+' for partial, with
// one line per row of the rect.
std::string Picture(const std::vector<uint8_t>& pixels, const RECT& rect) {
    std::string out;
    for (size_t i = 0; i < pixels.size(); ++i) {
        out += pixels[i] == 0 ? '.' : pixels[i] == 255 ? '#' : '+';
        if ((i + 1) % size_t(rect.right - rect.left) == 0) out += '\n';
    }
    return out;
}

void ExpectRect(const std::optional<RECT>& got, const RECT& want) {
    // A failed ASSERT here returns only from this helper, so the calling test goes on running.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->left, want.left);
    EXPECT_EQ(got->top, want.top);
    EXPECT_EQ(got->right, want.right);
    EXPECT_EQ(got->bottom, want.bottom);
}

class DWriteGlyphRun : public ::testing::Test {
protected:
    void SetUp() override {
        face = OpenFace(TestFontPath());
        ASSERT_NE(face, nullptr);
    }
    Owned<IDWriteFontFace> face;
};

TEST_F(DWriteGlyphRun, RefusesMissingRunFaceOrOutput) {
    // This run is valid; each failing call below breaks one part of it.
    const UINT16 glyph = kA;
    DWRITE_GLYPH_RUN run{face.get(), 100, 1, &glyph, nullptr, nullptr, FALSE, 0};
    IDWriteGlyphRunAnalysis* const untouched = reinterpret_cast<IDWriteGlyphRunAnalysis*>(0x99);
    IDWriteGlyphRunAnalysis* analysis = untouched;
    EXPECT_EQ(Factory()->CreateGlyphRunAnalysis(nullptr, 1, nullptr, 0, 0, 0, 0, &analysis), E_FAIL);
    EXPECT_EQ(Factory()->CreateGlyphRunAnalysis(&run, 1, nullptr, 0, 0, 0, 0, nullptr), E_FAIL);
    DWRITE_GLYPH_RUN no_face = run;
    no_face.fontFace = nullptr;
    EXPECT_EQ(Factory()->CreateGlyphRunAnalysis(&no_face, 1, nullptr, 0, 0, 0, 0, &analysis), E_FAIL);
    DWRITE_GLYPH_RUN no_indices = run;
    no_indices.glyphIndices = nullptr;
    EXPECT_EQ(Factory()->CreateGlyphRunAnalysis(&no_indices, 1, nullptr, 0, 0, 0, 0, &analysis), E_FAIL);
    // None of the refused calls wrote to the output.
    EXPECT_EQ(analysis, untouched);
}

TEST_F(DWriteGlyphRun, BoundsWidenTheInkByOnePixel) {
    // Ink from x 0.2 to 5.7 and y -1.5 to 7.3 (upward) at an em of 10 pixels.
    ExpectRect(Bounds(Analyse(face.get(), 10, {{kC}}).get()), {-1, -9, 7, 3});
    // Pixel-aligned ink: x 10 to 40, 70 pixels above the baseline.
    ExpectRect(Bounds(Analyse(face.get(), 100, {{kA}}).get(), DWRITE_TEXTURE_ALIASED_1x1), {9, -71, 41, 1});
}

TEST_F(DWriteGlyphRun, RunsWithoutInkHaveNoBounds) {
    // The runs are: empty, only glyph 0, only a space, and a mix of both with advances. kA comes
    // last and is kept out of the first loop, so it serves only the em checks below.
    const std::vector<Glyphs> runs = {Glyphs(std::vector<UINT16>{}), {{kNotdef}}, {{kSpace}},
                                      {{kNotdef, kSpace, kNotdef}, {500, 250, 500}}, {{kA}}};
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, runs[i]);
        ASSERT_NE(analysis, nullptr);
        EXPECT_FALSE(Bounds(analysis.get()).has_value()) << i;
        EXPECT_FALSE(Bounds(analysis.get(), DWRITE_TEXTURE_ALIASED_1x1).has_value()) << i;
    }
    // A zero or negative em draws nothing either.
    for (float em : {0.0f, -100.0f, NAN}) EXPECT_FALSE(Bounds(Analyse(face.get(), em, runs.back()).get()).has_value());
    // With a null output the call fails even though this run has ink.
    EXPECT_EQ(Analyse(face.get(), 100, runs.back())->GetAlphaTextureBounds(0, nullptr), E_FAIL);
}

TEST_F(DWriteGlyphRun, GlyphsFollowAdvancesAndAdvanceOffsets) {
    // Pens at 0, 50 + 5 and 80 - 3; the ascender offset is not applied.
    Glyphs run{{kA, kB, kNotdef, kA}, {50, 30, 0, 50}, {{0, 0}, {5, 99}, {0, 0}, {-3, 0}}};
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, run);
    // kB at pen 55 spans x -10 + 55 = 45 to 20 + 55 = 75 and rows -50 to 20, which gives the
    // widened right edge 118 and bottom 21.
    ExpectRect(Bounds(analysis.get()), {9, -71, 118, 21});
    RECT rect = *Bounds(analysis.get());
    std::vector<uint8_t> want = Expected(rect, {{10, -70, 40, 0}, {45, -50, 75, 20}, {87, -70, 117, 0}});
    // The second Texture call only produces the picture for the failure message.
    EXPECT_EQ(Texture(analysis.get(), rect), want) << Picture(Texture(analysis.get(), rect), rect);
}

TEST_F(DWriteGlyphRun, WithoutAdvancesEveryGlyphSharesTheOrigin) {
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, {{kA, kA}});
    RECT rect = *Bounds(analysis.get());
    // Overlapping ink stays full, not more.
    EXPECT_EQ(Texture(analysis.get(), rect), Expected(rect, {{10, -70, 40, 0}}));
}

TEST_F(DWriteGlyphRun, TheHorizontalBaselineOriginPlacesTheRun) {
    Glyphs run{{kA, kA}, {50, 50}};
    // The first kA lands at 7 + 10 = 17 to 47, and the second at 7 + 50 + 10 = 67 to 97.
    Owned<IDWriteGlyphRunAnalysis> shifted = Analyse(face.get(), 100, run, nullptr, 7, 33);
    // Columns move by the origin; rows stay relative to the baseline whatever origin y is.
    ExpectRect(Bounds(shifted.get()), {16, -71, 98, 1});
    RECT rect = *Bounds(shifted.get());
    EXPECT_EQ(Texture(shifted.get(), rect), Expected(rect, {{17, -70, 47, 0}, {67, -70, 97, 0}}));
}

TEST_F(DWriteGlyphRun, AFractionalOriginGivesPartialCoverageAtTheEdges) {
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, {{kA}}, nullptr, 0.5f);
    // The ink runs from 10.5 to 40.5, so the bounds are floor(10.5) - 1 = 9 and ceil(40.5) + 1 =
    // 42.
    ExpectRect(Bounds(analysis.get()), {9, -71, 42, 1});
    RECT rect = *Bounds(analysis.get());
    std::vector<uint8_t> pixels = Texture(analysis.get(), rect);
    const int width = rect.right - rect.left;
    // Row index y is pixel row rect.top + y, so 1 to 70 are rows -70 to -1, exactly the ink rows.
    for (int y = 1; y <= 70; ++y) {
        const uint8_t* row = &pixels[size_t(y) * width];
        // Columns 10 and 40 are each half inside the ink, giving about 128.
        EXPECT_NEAR(row[10 - rect.left], 128, 1) << y;
        EXPECT_EQ(row[11 - rect.left], 255) << y;
        EXPECT_NEAR(row[40 - rect.left], 128, 1) << y;
        EXPECT_EQ(row[9 - rect.left] + row[41 - rect.left], 0) << y;
    }
}

TEST_F(DWriteGlyphRun, TheTransformNarrowsShapesButNotPositions) {
    Glyphs run{{kA, kA}, {50, 50}};
    for (float m11 : {0.0f, -1.0f}) {
        // A transform with an m11 of 0 or -1 is ignored entirely, so the bounds match the
        // untransformed run: kA at 10 to 40 and at 60 to 90.
        DWRITE_MATRIX ignored{m11, 0.5f, 0.5f, 2, 9, 9};
        ExpectRect(Bounds(Analyse(face.get(), 100, run, &ignored).get()), {9, -71, 91, 1});
    }
    DWRITE_MATRIX half{0.5f, 0, 0, 1, 0, 0};
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, run, &half);
    // Only the shapes halve, to 5 to 20 around each pen, while the pens stay at 0 and 50; the
    // second glyph is therefore at 55 to 70.
    ExpectRect(Bounds(analysis.get()), {4, -71, 71, 1});
    RECT rect = *Bounds(analysis.get());
    EXPECT_EQ(Texture(analysis.get(), rect), Expected(rect, {{5, -70, 20, 0}, {55, -70, 70, 0}}));
}

TEST_F(DWriteGlyphRun, HolesStayEmpty) {
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, {{kO}});
    RECT rect = *Bounds(analysis.get());
    // kO spans 0 to 60 pixels, and its hole spans 200 to 400 units, which is 20 to 40 pixels,
    // empty in columns and rows alike.
    EXPECT_EQ(Texture(analysis.get(), rect), Expected(rect, {{0, -60, 60, 0}}, {{20, -40, 40, -20}}));
}

TEST_F(DWriteGlyphRun, AnyBoxDrawsItsPartOfTheRun) {
    // kB sits at pen 0 and kA at pen 30, so their ink is x -10 to 20 and x 40 to 70.
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, {{kB, kA}, {30, 0}});
    // Straddling the baseline and B's right edge, then well away from all ink.
    for (RECT rect : {RECT{15, -10, 35, 10}, RECT{500, 500, 510, 502}, RECT{-40, -90, -20, -80}}) {
        EXPECT_EQ(Texture(analysis.get(), rect), Expected(rect, {{-10, -50, 20, 20}, {40, -70, 70, 0}}))
            << rect.left << "," << rect.top;
    }
}

TEST_F(DWriteGlyphRun, ThreeByteTexturesRepeatEachCoverageByte) {
    // At 37.5 pixels per em one pixel is about 26.7 units, so with the quarter-pixel origin the
    // edges cannot all land on pixel lines.
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 37.5f, {{kC, kO}, {22.5f, 0}}, nullptr, 0.25f);
    RECT rect = *Bounds(analysis.get());
    std::vector<uint8_t> single = Texture(analysis.get(), rect, DWRITE_TEXTURE_ALIASED_1x1);
    std::vector<uint8_t> triple = Texture(analysis.get(), rect, DWRITE_TEXTURE_CLEARTYPE_3x1);
    ASSERT_EQ(triple.size(), 3 * single.size());
    bool partial = false;
    for (size_t i = 0; i < single.size(); ++i) {
        ASSERT_EQ(triple[3 * i], single[i]) << i;
        ASSERT_EQ(triple[3 * i + 1], single[i]) << i;
        ASSERT_EQ(triple[3 * i + 2], single[i]) << i;
        partial = partial || (single[i] != 0 && single[i] != 255);
    }
    // This guards against the comparison passing only because every byte was 0 or 255.
    EXPECT_TRUE(partial);
}

TEST_F(DWriteGlyphRun, TheBufferMustHoldTheWholeBox) {
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100, {{kA}});
    const RECT rect = *Bounds(analysis.get());
    const UINT32 pixels = UINT32(rect.right - rect.left) * UINT32(rect.bottom - rect.top);
    std::vector<uint8_t> buffer(3 * pixels, 0xAB);
    auto create = [&](DWRITE_TEXTURE_TYPE type, const RECT* r, UINT32 size) {
        return analysis->CreateAlphaTexture(type, r, buffer.data(), size);
    };
    // Each buffer one byte short of the box fails.
    EXPECT_EQ(create(DWRITE_TEXTURE_CLEARTYPE_3x1, &rect, 3 * pixels - 1), E_FAIL);
    EXPECT_EQ(create(DWRITE_TEXTURE_ALIASED_1x1, &rect, pixels - 1), E_FAIL);
    // Type 7 is checked against one byte per pixel.
    EXPECT_EQ(create(7, &rect, pixels - 1), E_FAIL);
    // Zero-width, zero-height and inverted boxes all fail, even with room to spare.
    const RECT empty_boxes[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {5, 0, 0, 5}, {0, 5, 5, 0}};
    for (const RECT& r : empty_boxes) EXPECT_EQ(create(0, &r, 3 * pixels), E_FAIL);
    EXPECT_EQ(create(0, nullptr, 3 * pixels), E_FAIL);
    EXPECT_EQ(analysis->CreateAlphaTexture(0, &rect, nullptr, 3 * pixels), E_FAIL);
    // Sizes that wrap around in 32 bits: 65536 x 21846 x 3 is 131072 more than 2^32.
    const RECT wraps{0, 0, 65536, 21846};
    EXPECT_EQ(create(DWRITE_TEXTURE_CLEARTYPE_3x1, &wraps, 131072), E_FAIL);
    const RECT widest{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    // The width and height of this box do not fit in an int.
    EXPECT_EQ(create(DWRITE_TEXTURE_CLEARTYPE_3x1, &widest, 3 * pixels), E_FAIL);
    // No failed call wrote to the buffer.
    EXPECT_EQ(buffer, std::vector<uint8_t>(3 * pixels, 0xAB));

    EXPECT_EQ(create(DWRITE_TEXTURE_CLEARTYPE_3x1, &rect, 3 * pixels), S_OK);
    EXPECT_EQ(create(DWRITE_TEXTURE_ALIASED_1x1, &rect, pixels), S_OK);
    // Type 7 was written last, so the first pixels bytes hold its one-byte-per-pixel texture,
    // checked below.
    EXPECT_EQ(create(7, &rect, pixels), S_OK);  // any other type: one byte per pixel
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + pixels), Expected(rect, {{10, -70, 40, 0}}));
}

TEST_F(DWriteGlyphRun, HugeGlyphsAreDrawnWhereTheBoxCutsThem) {
    // One glyph 100000 pixels wide: a two-row texture across its middle is fully inked.
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 100000, {{kSmiley}});
    ExpectRect(Bounds(analysis.get()), {-1, -80001, 100001, 20001});
    // The rect runs two pixels past the glyph on each side, and its two rows lie wholly inside the
    // ink.
    RECT rect{-2, -1, 100002, 1};
    std::vector<uint8_t> pixels = Texture(analysis.get(), rect);
    EXPECT_EQ(pixels, Expected(rect, {{0, -80000, 100000, 20000}}));
}

TEST_F(DWriteGlyphRun, BoundsOutsideThirtyTwoBitsAreNoBounds) {
    // kA's right edge is 400 units, which is 4e11 pixels here, beyond any 32-bit coordinate.
    Owned<IDWriteGlyphRunAnalysis> analysis = Analyse(face.get(), 1e12f, {{kA}});
    EXPECT_FALSE(Bounds(analysis.get()).has_value());
}

TEST_F(DWriteGlyphRun, AnAnalysisOutlivesItsFaceAndFile) {
    const UINT16 glyph = kA;
    DWRITE_GLYPH_RUN run{face.get(), 100, 1, &glyph, nullptr, nullptr, FALSE, 0};
    IDWriteGlyphRunAnalysis* analysis = nullptr;
    ASSERT_EQ(Factory()->CreateGlyphRunAnalysis(&run, 1, nullptr, 0, 0, 0, 0, &analysis), S_OK);
    // The face is released before the analysis is used, and this fixture's face was the only other
    // owner in the test.
    face.reset();
    Owned<IDWriteGlyphRunAnalysis> owned(analysis);
    RECT rect = *Bounds(owned.get());
    EXPECT_EQ(Texture(owned.get(), rect), Expected(rect, {{10, -70, 40, 0}}));
}

// DejaVu Sans "I" is one rectangle (201,0 to 403,1493 in 2048 units): at an em of 64 pixels
// its ink is 6.28 to 12.59 across and 46.66 high, partly covering its edge pixels.
TEST(DWriteRealFace, DejaVuCoverageMatchesTheInkArea) {
    Owned<IDWriteFontFace> face = OpenFace(DejaVuSansPath());
    ASSERT_NE(face, nullptr);
    const UINT16 glyph = 44;
    DWRITE_GLYPH_RUN run{face.get(), 64, 1, &glyph, nullptr, nullptr, FALSE, 0};
    IDWriteGlyphRunAnalysis* raw = nullptr;
    // The mode arguments match the ones Analyse passes.
    ASSERT_EQ(Factory()->CreateGlyphRunAnalysis(&run, 1, nullptr, 5, 0, 0, 0, &raw), S_OK);
    Owned<IDWriteGlyphRunAnalysis> analysis(raw);
    // The bounds are floor(6.28) - 1 = 5 and ceil(12.59) + 1 = 14 across, and floor(-46.66) - 1 =
    // -48 and 0 + 1 = 1 down.
    ExpectRect(Bounds(analysis.get()), {5, -48, 14, 1});
    RECT rect = *Bounds(analysis.get());
    std::vector<uint8_t> pixels = Texture(analysis.get(), rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    double covered = 0;
    for (uint8_t p : pixels) covered += p / 255.0;
    // At 32 units per pixel the rectangle covers 6.3125 × 46.66, about 294.5 pixels, which the
    // summed coverage should match within 1%.
    const double area = (403 - 201) / 32.0 * (1493 / 32.0);
    EXPECT_NEAR(covered, area, area * 0.01);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t p = pixels[size_t(y) * width + x];
            const int column = rect.left + x, row = rect.top + y;
            // Ink touches only columns 6 to 12 and rows -47 to -1; row -47 is reached because the
            // top is at -46.66.
            if (column < 6 || column > 12 || row < -47 || row > -1) {
                EXPECT_EQ(p, 0) << column << "," << row;  // outside the ink
            } else if (column > 6 && column < 12 && row > -46) {
                EXPECT_EQ(p, 255) << column << "," << row;  // wholly inside
            }
        }
    }
    // The left column is about 72% covered, the right one about 59%.
    EXPECT_NEAR(pixels[size_t(-20 - rect.top) * width + 6 - rect.left], 0.72 * 255, 4);
    EXPECT_NEAR(pixels[size_t(-20 - rect.top) * width + 12 - rect.left], 0.59 * 255, 4);
}

}  // namespace
