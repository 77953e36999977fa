// Installed system fonts (DejaVu, Liberation, Droid Sans Fallback), checked for structure only:
// which faces answer, and that ink lies where it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "font_harness.h"

using namespace tvn_test;

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct SystemFontsTest : ::testing::Test {
    FontHarness h{false};
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
};

TEST_F(SystemFontsTest, FallbackFamiliesResolveInOrderOncePerFile) {
    std::lock_guard lock(FontMutex());
    const std::vector<std::string>& files = FallbackFontFiles();
    auto position = [&files](const char* stem) {
        auto it = std::find_if(files.begin(), files.end(),
                               [stem](const std::string& f) { return f.find(stem) != std::string::npos; });
        return it == files.end() ? -1 : int(it - files.begin());
    };
    const int liberation = position("LiberationSans-Regular"), dejavu = position("DejaVuSans.ttf"),
              droid = position("DroidSansFallback");
    ASSERT_GE(dejavu, 0);
    if (liberation >= 0) {
        EXPECT_LT(liberation, dejavu);
    }
    if (droid >= 0) {
        EXPECT_LT(dejavu, droid);
    }
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Families that are not installed are not answered with a stand-in.
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.find("DejaVuSans.ttf") != std::string::npos; }),
              1);
}

TEST_F(SystemFontsTest, CjkCharacterComesFromAFallbackFaceWithInkInsideTheEm) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")) {
        GTEST_SKIP() << "fonts-droid-fallback is not installed";
    }
    uint64_t font = h.NewFont(kDejaVuSans, 64);
    auto state = h.State(font);
    EXPECT_GT(state->descent, 0);
    std::vector<uint32_t> text{'A', 0x4E2D};
    std::vector<ResolvedGlyph> glyphs;
    float advance = 0;
    RECT box{};
    std::lock_guard lock(FontMutex());
    ASSERT_TRUE(state->MeasureTightBounds(text, glyphs, advance, box));
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].face, state->face.get());
    EXPECT_NE(glyphs[1].face, state->face.get());
    EXPECT_NE(glyphs[1].face, nullptr);
    EXPECT_GT(glyphs[1].advance, 32);
    EXPECT_GE(box.left, -1);
    EXPECT_LE(box.right, advance + 1);
    EXPECT_GE(box.top, -64);
    EXPECT_LE(box.bottom, 20);
    SegImg image;
    ASSERT_TRUE(state->RasterizeRun(glyphs, 0, 0, image, 1));
    EXPECT_GT(std::count(image.pixels.begin(), image.pixels.end(), 255), 50);
}

TEST_F(SystemFontsTest, MissingGameFontIsReplacedByAnInstalledFace) {
    uint64_t font = h.NewFont("/storage/tvn/fonts/NotThere.ttf", 32);
    ASSERT_TRUE(SubstituteFontFile().has_value());
    EXPECT_TRUE(std::filesystem::exists(*SubstituteFontFile()));
    EXPECT_GT(h.Float(font, "ascent"), 20);
    EXPECT_EQ(h.FontCall(font, "loadGlyph", {JniVal::FromInt('A')}).l, 1);
    EXPECT_GT(h.Float(font, "glyphWidth"), 10);
}

TEST_F(SystemFontsTest, FourHundredWideLettersFillTheWholeTextTexture) {
    // 400 "W" at 32 pixels lay out about 12,655 pixels: the texture holds the first 8192.
    uint64_t font = h.NewFont(kDejaVuSans, 32);
    uint64_t vector = h.NewVector();
    h.InitLine(vector, font, std::string(400, 'W'));
    ASSERT_GT(h.Float(vector, "boundsW"), 12000);
    RgbaImage image;
    std::lock_guard lock(FontMutex());
    ASSERT_TRUE(BuildTextTexture(*h.VectorState(vector), image));
    ASSERT_EQ(image.width, 8192);
    std::vector<bool> column_inked(size_t(image.width), false);
    for (int64_t y = 0; y < image.height; ++y) {
        for (int64_t x = 0; x < image.width; ++x) {
            if (image.pixels[size_t((y * image.width + x) * 4 + 3)] != 0) column_inked[size_t(x)] = true;
        }
    }
    EXPECT_GT(std::count(column_inked.begin(), column_inked.end(), true), 8192 * 9 / 10);
    EXPECT_TRUE(std::any_of(column_inked.end() - 16, column_inked.end(), [](bool b) { return b; }));
}

}  // namespace
