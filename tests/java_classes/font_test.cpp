// The Font class and the glyph operations under it, measured on the synthetic test fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "font_harness.h"

using namespace tvn_test;

namespace {

// Each test gets its own harness with both test fonts and the synthetic fallback face.
struct FontTest : ::testing::Test {
    FontHarness h;

    // Holds FontMutex around ResolveGlyphs, as the other direct FontState calls below do. It
    // returns the total advance in pixels and can copy out the resolved glyph list.
    float Advance(const FontState& font, std::u32string_view text, std::vector<ResolvedGlyph>* out = nullptr) {
        std::vector<ResolvedGlyph> glyphs;
        std::lock_guard lock(FontMutex());
        float total = font.ResolveGlyphs(CodePoints(text), glyphs);
        if (out) *out = glyphs;
        return total;
    }
};

// At size 125 a pixel is 8 design units. That gives ascent 800/8 = 100, descent 200/8 = 25, height
// 125, leading 90/8 = 11.25 and space 250/8 = 31.25.
TEST_F(FontTest, InitReadsMetricsAndWritesFloatFields) {
    uint64_t font = h.NewFont(kGameFont, 125);
    auto state = h.State(font);
    ASSERT_TRUE(state && state->face);
    EXPECT_EQ(state->units_per_em, 1000);
    EXPECT_FLOAT_EQ(state->space_advance, 31.25f);
    const struct {
        const char* field;
        float value;
    } fields[] = {{"ascent", 100}, {"descent", 25}, {"height", 125}, {"top", 100}, {"bottom", 25}, {"leading", 11.25f}};
    for (const auto& f : fields) {
        JniVal v = h.jvm.GetInstanceField(font, f.field);
        // Float fields are written so the float and double views both hold the value while the
        // integer view stays 0.
        EXPECT_EQ(v.l, 0) << f.field;
        EXPECT_FLOAT_EQ(v.f, f.value) << f.field;
        EXPECT_DOUBLE_EQ(v.d, f.value) << f.field;
    }
    EXPECT_FLOAT_EQ(h.FontCall(font, "getSize").f, 125);
    EXPECT_FLOAT_EQ(h.FontCall(font, "getWidthScale").d, 1);
}

// Zero, negative or non-finite inputs fall back to size 16 and width scale 1. Very large ones
// clamp to 4096 and 16, so 1e30 gives 4096 and 100 gives 16.
TEST_F(FontTest, InitSanitisesSizeAndWidthScale) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float size, width_scale, want_size, want_width_scale;
    } cases[] = {
        {0, -1, 16, 1},         {nan, nan, 16, 1},     {inf, inf, 16, 1},      {-inf, 0, 16, 1},
        {1e30f, 100, 4096, 16}, {32, 0.5f, 32, 0.5f},  {4096, 16, 4096, 16},
    };
    for (const auto& c : cases) {
        uint64_t font = h.NewFont(kGameFont, c.size, c.width_scale);
        EXPECT_FLOAT_EQ(h.FontCall(font, "getSize").f, c.want_size) << c.size;
        EXPECT_FLOAT_EQ(h.FontCall(font, "getWidthScale").f, c.want_width_scale) << c.width_scale;
    }
}

// A failed init answers 0 and leaves the earlier metrics, size and face in place.
TEST_F(FontTest, FailedInitAnswersFalseAndChangesNothing) {
    uint64_t font = h.NewFont(kGameFont, 125);
    // Four arguments, one short of the five that init takes, so the call is refused.
    JniArgs four{JniVal::FromHandle(h.jvm.NewStringUtf(kGameFont)), {}, {}, JniVal::FromFloat(50)};
    EXPECT_EQ(h.FontCall(font, "init", four).l, 0);
    EXPECT_FLOAT_EQ(h.Float(font, "ascent"), 100);
    EXPECT_FLOAT_EQ(h.FontCall(font, "getSize").f, 125);
    // Not a font: refused before the face is touched.
    tvn_test::WriteFileText(h.dir / "ro" / "fonts" / "junk.ttf", "this is no font file at all");
    JniArgs junk{JniVal::FromHandle(h.jvm.NewStringUtf("/storage/tvn/fonts/junk.ttf")), {}, {},
                 JniVal::FromFloat(50), JniVal::FromFloat(1)};
    EXPECT_EQ(h.FontCall(font, "init", junk).l, 0);
    EXPECT_TRUE(h.State(font)->face);
    EXPECT_FLOAT_EQ(h.FontCall(font, "getSize").f, 125);
    // Without native state the getters answer the defaults; nothing else answers true.
    uint64_t bare = h.jvm.NewObjectInstance("java/lang/Object");
    EXPECT_FLOAT_EQ(h.FontCall(bare, "getSize").f, 16);
    EXPECT_FLOAT_EQ(h.FontCall(bare, "getWidthScale").f, 1);
    EXPECT_EQ(h.FontCall(bare, "loadGlyph", {JniVal::FromInt('H')}).l, 0);
}

// A guest path with no file behind it loads the system substitute. The trace names the
// substitute's path, and the init line ends with the requested file name.
TEST_F(FontTest, MissingFontFileLoadsTheSystemSubstituteAndTracesTheRequestedName) {
    setenv("TVN_TRACE_FONTS", "1", 1);
    ResetFontTraceCountsForTesting();
    testing::internal::CaptureStderr();
    uint64_t font = h.NewFont("/storage/tvn/fonts/Missing-Font.ttf", 20);
    std::string trace = testing::internal::GetCapturedStderr();
    unsetenv("TVN_TRACE_FONTS");
    ASSERT_TRUE(SubstituteFontFile().has_value());
    EXPECT_NE(trace.find("[FONT] java load: " + *SubstituteFontFile()), std::string::npos) << trace;
    EXPECT_NE(trace.find("[FONT] init size=20.00 ws=1.00"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" Missing-Font.ttf\n"), std::string::npos) << trace;
    EXPECT_GT(h.Float(font, "ascent"), 0);
}

// An empty TVN_TRACE_FONTS still turns tracing on. Of 45 inits only 40 print an init line, while
// every load prints its line.
TEST_F(FontTest, InitTracesStopAfterFortyWhileLoadLinesGoOn) {
    setenv("TVN_TRACE_FONTS", "", 1);
    ResetFontTraceCountsForTesting();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 45; ++i) h.NewFont(kGameFont, 10);
    std::string trace = testing::internal::GetCapturedStderr();
    unsetenv("TVN_TRACE_FONTS");
    auto count = [&trace](const std::string& needle) {
        size_t n = 0;
        for (size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[FONT] init "), 40u);
    EXPECT_EQ(count("[FONT] java load: "), 45u);
    // Counts grow only while tracing is on.
    ResetFontTraceCountsForTesting();
    h.NewFont(kGameFont, 10);
    setenv("TVN_TRACE_FONTS", "1", 1);
    EXPECT_TRUE(TakeFontTraceLine(FontTrace::Init));
    unsetenv("TVN_TRACE_FONTS");
}

TEST_F(FontTest, InvisibleCharactersAndSyntheticWhiteSpace) {
    // The spaceless variant: every white space but U+0020 is synthesised from a quarter em.
    auto font = h.State(h.NewFont(kSpacelessFont, 125, 2));
    ASSERT_FLOAT_EQ(font->space_advance, 62.5f);
    const struct {
        char32_t c;
        float advance;
        size_t glyphs;
    } cases[] = {
        {U'\t', 250, 1},    {U'\u00A0', 62.5f, 1}, {U'\u2003', 62.5f, 1}, {U'\u3000', 62.5f, 1},
        {U'\u2009', 31.25f, 1}, {U'\u202F', 31.25f, 1}, {U'\u200A', 15.625f, 1},
        {U'\u200B', 0, 0},  {U'\uFEFF', 0, 0},     {U'\u00AD', 0, 0},     {U'\u202A', 0, 0},
        {U'\u2060', 0, 0},  {U'\uFE0F', 0, 0},     {U'\n', 0, 0},         {U'\u0001', 0, 0},
        {U' ', 0, 0},  // no glyph anywhere and not synthesised
    };
    for (const auto& c : cases) {
        std::vector<ResolvedGlyph> glyphs;
        EXPECT_FLOAT_EQ(Advance(*font, std::u32string(1, c.c), &glyphs), c.advance) << std::hex << uint32_t(c.c);
        ASSERT_EQ(glyphs.size(), c.glyphs) << std::hex << uint32_t(c.c);
        if (!glyphs.empty()) {
            EXPECT_EQ(glyphs[0].face, nullptr);
        }
    }
    // A tab the font maps advances by its own glyph; this one maps none, so four spaces.
    EXPECT_FLOAT_EQ(Advance(*font, U"H\tH"), 150 + 250 + 150);
}

// The second string adds zero-width characters. Each of them drops out, so every glyph index and
// advance matches the first string exactly; EXPECT_EQ compares the floats with no tolerance.
TEST_F(FontTest, FastAndSlowPathsGiveTheSameAdvances) {
    auto font = h.State(h.NewFont(kGameFont, 37.3f, 1.37f));
    std::vector<ResolvedGlyph> fast, slow;
    const float a = Advance(*font, U"HAIxBOC H", &fast);
    const float b = Advance(*font, U"HA\u200BIxBO\uFEFFC H\u200D", &slow);
    EXPECT_EQ(a, b);
    ASSERT_EQ(fast.size(), slow.size());
    for (size_t i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(fast[i].advance, slow[i].advance) << i;
        EXPECT_EQ(fast[i].glyph_index, slow[i].glyph_index) << i;
    }
}

// U+4E00 comes from the fallback face at 800/8 = 100. U+0416 is in neither face and is dropped, so
// only three glyphs remain: 75 + 100 + 75.
TEST_F(FontTest, FallbackFaceMapsWhatTheFontLacksAndUnmappedCharactersVanish) {
    auto font = h.State(h.NewFont(kGameFont, 125));
    std::vector<ResolvedGlyph> glyphs;
    EXPECT_FLOAT_EQ(Advance(*font, U"H\u4E00\u0416H", &glyphs), 75 + 100 + 75);
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].face, font->face.get());
    EXPECT_NE(glyphs[1].face, font->face.get());
    EXPECT_NE(glyphs[1].face, nullptr);
    EXPECT_EQ(glyphs[1].units_per_em, 1000);
    EXPECT_EQ(glyphs[2].face, font->face.get());
}

// Boxes are in pixels with y down and are rounded outward. For H, 50/8 = 6.25 floors to 6, 550/8 =
// 68.75 ceils to 69, and top -87.5 floors to -88. For B, -12.5 gives -13, top -62.5 gives -63, and
// bottom 25 stays 25. A space has no ink but still reports its advance.
TEST_F(FontTest, TightBoundsFromDesignMetrics) {
    auto font = h.State(h.NewFont(kGameFont, 125));
    const struct {
        std::u32string text;
        bool ink;
        RECT box;
        float advance;
    } cases[] = {
        {U"H", true, {6, -88, 69, 0}, 75},
        {U"B", true, {-13, -63, 25, 25}, 37.5f},
        {U"HI", true, {6, -88, 94, 0}, 100},
        {U" H", true, {37, -88, 100, 0}, 106.25f},
        {U"\u4E00", true, {12, -63, 88, -25}, 100},
        {U" ", false, {}, 31.25f},
        {U"", false, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<ResolvedGlyph> glyphs;
        float advance = -1;
        RECT box{};
        std::lock_guard lock(FontMutex());
        // The return value says whether any ink exists. The advance is written either way, which
        // is why it starts at -1.
        EXPECT_EQ(font->MeasureTightBounds(CodePoints(c.text), glyphs, advance, box), c.ink);
        EXPECT_FLOAT_EQ(advance, c.advance);
        if (!c.ink) continue;
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
    }
}

// Per the table, offX is the box left, offY is minus the box top, and width and height are the box
// sides. U+4E00 gives 12, 63, 88-12 = 76 and -25-(-63) = 38. Blank characters answer 1 with all
// fields zero.
TEST_F(FontTest, LoadGlyphWritesInkBoxAndAdvance) {
    uint64_t font = h.NewFont(kGameFont, 125);
    const struct {
        uint32_t c;
        float off_x, off_y, width, height, advance;
    } cases[] = {{'H', 6, 88, 63, 88, 75}, {' ', 0, 0, 0, 0, 31.25f}, {0x200B, 0, 0, 0, 0, 0}, {0x4E00, 12, 63, 76, 38, 100}};
    for (const auto& c : cases) {
        ASSERT_EQ(h.FontCall(font, "loadGlyph", {JniVal::FromInt(c.c)}).l, 1);
        EXPECT_FLOAT_EQ(h.Float(font, "glyphOffX"), c.off_x) << c.c;
        EXPECT_FLOAT_EQ(h.Float(font, "glyphOffY"), c.off_y) << c.c;
        EXPECT_FLOAT_EQ(h.Float(font, "glyphWidth"), c.width) << c.c;
        EXPECT_FLOAT_EQ(h.Float(font, "glyphHeight"), c.height) << c.c;
        EXPECT_FLOAT_EQ(h.Float(font, "glyphAdvance"), c.advance) << c.c;
    }
    // With no character argument loadGlyph answers 0.
    EXPECT_EQ(h.FontCall(font, "loadGlyph").l, 0);
}

TEST_F(FontTest, LoadBitmapGivesCoverageRowsFromTheBaseline) {
    uint64_t font = h.NewFont(kGameFont, 125);
    JniArgs args{JniVal::FromInt('H'), JniVal::FromFloat(0), JniVal::FromFloat(0), {}, {}};
    ASSERT_EQ(h.FontCall(font, "loadBitmap", args).l, 1);
    // Ink 6.25..68.75 by -87.5..0, one pixel of margin around it.
    EXPECT_EQ(h.Int(font, "bmpLeft"), 5);
    EXPECT_EQ(h.Int(font, "bmpTop"), 89);
    EXPECT_EQ(h.Int(font, "bmpWidth"), 65);
    EXPECT_EQ(h.Int(font, "bmpPitch"), 65);
    EXPECT_EQ(h.Int(font, "bmpHeight"), 90);
    auto data = h.jvm.GetJniObject(h.jvm.GetInstanceField(font, "bmpData").Handle());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->data.size(), 65u * 90u);
    // Maps a pixel position to the buffer: row y + 89 and column x - 5.
    auto at = [&](int x, int y) { return data->data[size_t(y + 89) * 65 + size_t(x - 5)]; };
    EXPECT_EQ(at(30, -40), 255);
    EXPECT_EQ(at(6, -40), 192);   // three quarters of the column inked
    EXPECT_EQ(at(30, -88), 128);  // half of the row
    EXPECT_EQ(at(5, -40), 0);
    EXPECT_EQ(at(30, 0), 0);
    // x moves the columns; y is not applied to the rows.
    JniArgs moved{JniVal::FromInt('H'), JniVal::FromFloat(10), JniVal::FromFloat(30), {}, {}};
    ASSERT_EQ(h.FontCall(font, "loadBitmapDynamic", moved).l, 1);
    EXPECT_EQ(h.Int(font, "bmpLeft"), 15);
    EXPECT_EQ(h.Int(font, "bmpTop"), 89);
    // A space draws nothing and leaves the fields.
    JniArgs space{JniVal::FromInt(' '), {}, {}, {}, {}};
    // A space answers 0 and leaves the previous bitmap fields in place. A call with only the
    // character answers 0 too.
    EXPECT_EQ(h.FontCall(font, "loadBitmap", space).l, 0);
    EXPECT_EQ(h.Int(font, "bmpLeft"), 15);
    EXPECT_EQ(h.FontCall(font, "loadBitmap", {JniVal::FromInt('H')}).l, 0);
}

// A run of glyphs from two faces is drawn into one image with a 1-pixel margin. H ink starts at
// 6.25, giving left 5. B at pen 175 spans 162.5..200, giving right 201. Rows run from -88 - 1 to
// 25 + 1.
TEST_F(FontTest, SegmentsOfTwoFacesSitSideBySideAndOverlapByMaximum) {
    auto font = h.State(h.NewFont(kGameFont, 125));
    std::vector<ResolvedGlyph> glyphs;
    Advance(*font, U"H\u4E00B", &glyphs);
    ASSERT_EQ(glyphs.size(), 3u);
    SegImg image;
    {
        std::lock_guard lock(FontMutex());
        ASSERT_TRUE(font->RasterizeRun(glyphs, 0, 0, image, 1));
    }
    // H at pen 0 (6.25..68.75), U+4E00 at pen 75 (87.5..162.5, rows -62.5..-25), B at 175.
    EXPECT_EQ(image.bounds.left, 5);
    EXPECT_EQ(image.bounds.top, -89);
    EXPECT_EQ(image.bounds.right, 201);
    EXPECT_EQ(image.bounds.bottom, 26);
    const int64_t width = image.bounds.right - image.bounds.left;
    auto at = [&](int x, int y) { return image.pixels[size_t(y - image.bounds.top) * width + size_t(x - image.bounds.left)]; };
    EXPECT_EQ(at(30, -40), 255);
    EXPECT_EQ(at(80, -40), 0);
    EXPECT_EQ(at(120, -40), 255);
    // Pixel (120, -20) lies below U+4E00's bottom edge at -25, so it is empty.
    EXPECT_EQ(at(120, -20), 0);
    // U+4E00 ends at 162.5 where B begins: the shared column keeps the larger half, not the sum.
    EXPECT_NEAR(at(162, -40), 128, 2);
    EXPECT_EQ(at(170, -40), 255);
}

// A size and width scale of 1e30 clamp to 4096 and 16, so one design unit is 4.096 pixels tall and
// 65.536 pixels wide.
TEST_F(FontTest, OversizeRunsKeepTheirFirstColumnsAndRows) {
    auto font = h.State(h.NewFont(kGameFont, 1e30f, 1e30f));
    EXPECT_EQ(font->size, 4096);
    EXPECT_EQ(font->width_scale, 16);
    std::vector<ResolvedGlyph> glyphs;
    Advance(*font, U"HHHHHHHHHH", &glyphs);
    SegImg image;
    std::lock_guard lock(FontMutex());
    // The first H's ink starts at 50 * 4.096 * 16 = 3276.8 and is 32,768 pixels wide, 2867.2 tall.
    ASSERT_TRUE(font->RasterizeRun(glyphs, 0, 0, image, 1));
    // Left is floor(3276.8) - 1. Top is -2868 - 1 from ink reaching -2867.2, and bottom is 0 + 1.
    // That makes 2870 rows, while the width is cut to kMaxRasterSide.
    EXPECT_EQ(image.bounds.left, 3275);
    EXPECT_EQ(image.bounds.top, -2869);
    EXPECT_EQ(image.bounds.right - image.bounds.left, kMaxRasterSide);
    EXPECT_EQ(image.bounds.bottom, 1);
    const int64_t width = image.bounds.right - image.bounds.left;
    ASSERT_EQ(image.pixels.size(), size_t(width) * 2870);
    // The last kept column of row 1000 is still inked, so the cut drops columns on the right
    // rather than scaling the run.
    EXPECT_EQ(image.pixels[1000 * width + width - 1], 255);
    // A clip keeps only its part; a run whose box no integer holds has no ink at all.
    const RECT clip{10000, -100, 10010, -90};
    ASSERT_TRUE(font->RasterizeRun(glyphs, 0, 0, image, 1, &clip));
    EXPECT_EQ(image.bounds.left, 10000);
    EXPECT_EQ(image.bounds.bottom, -90);
    EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 255), 100);
    // At a scale of 1e30 the box holds no integer coordinates, so RasterizeRun answers false and
    // leaves the pixels empty.
    EXPECT_FALSE(font->RasterizeRun(glyphs, 0, 0, image, 1e30f));
    EXPECT_TRUE(image.pixels.empty());
}

// The same cut through loadBitmap: the first kMaxRasterSide columns are kept, and bmpTop is
// positive (2869) because it counts upward from the baseline.
TEST_F(FontTest, ABitmapBeyondTheLargestSideKeepsItsFirstColumns) {
    uint64_t font = h.NewFont(kGameFont, 4096, 16);
    ASSERT_EQ(h.FontCall(font, "loadBitmap", {JniVal::FromInt('H'), {}, {}, {}, {}}).l, 1);
    EXPECT_EQ(h.Int(font, "bmpLeft"), 3275);
    EXPECT_EQ(h.Int(font, "bmpTop"), 2869);
    EXPECT_EQ(h.Int(font, "bmpWidth"), kMaxRasterSide);
    EXPECT_EQ(h.Int(font, "bmpPitch"), kMaxRasterSide);
    EXPECT_EQ(h.Int(font, "bmpHeight"), 2870);
    const auto data = h.jvm.GetJniObject(h.jvm.GetInstanceField(font, "bmpData").Handle());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->data.size(), size_t(kMaxRasterSide) * 2870);
    EXPECT_EQ(data->data[size_t(1000) * kMaxRasterSide + 8000], 255);
}

// Two fonts on one path, at different sizes and styles, share a single file object. Each of the
// four fallback styles holds exactly one face, and all four use the same file.
TEST_F(FontTest, FontsShareOneFileAndOutliveTheirObjects) {
    uint64_t a = h.NewFont(kGameFont, 10), b = h.NewFont(kGameFont, 30, 1, true, true);
    EXPECT_EQ(h.State(a)->file.get(), h.State(b)->file.get());
    std::lock_guard lock(FontMutex());
    const IDWriteFontFile* first = nullptr;
    for (int style = 0; style < 4; ++style) {
        const auto& faces = GetSystemFallbackFaces(style);
        ASSERT_EQ(faces.size(), 1u);
        if (!first) first = faces[0].file.get();
        EXPECT_EQ(faces[0].file.get(), first) << style;
    }
}

// Four threads mix bitmap loads of H and U+4E00 with repeated re-inits of the same font. After
// joining, the font must still load a glyph.
TEST_F(FontTest, ConcurrentCallersAreSerialised) {
    uint64_t font = h.NewFont(kGameFont, 40);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                h.FontCall(font, "loadBitmap", {JniVal::FromInt(t % 2 ? 'H' : 0x4E00), {}, {}, {}, {}});
                if (t == 0 && i % 10 == 0) h.FontCall(font, "init", {JniVal::FromHandle(h.jvm.NewStringUtf(kGameFont)), {}, {}, JniVal::FromFloat(40), JniVal::FromFloat(1)});
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(h.FontCall(font, "loadGlyph", {JniVal::FromInt('H')}).l, 1);
}

}  // namespace
