// The compressed-texture decoders: hand-computed cases from the formats' rules, size and
// failure rules, and the independent decoders of libsquish (DXT) and libETC1 (ETC1).
#include <gtest/gtest.h>

#include <android/ETC1/etc1.h>
#include <squish.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "gles/texture_decode.h"

namespace {

using namespace texture_format;

// The side limit that Decode passes to the decoder. Every image the helpers decode is far smaller,
// so only the DecoderInput cases, which pass their own limit, ever reach one.
constexpr int kMaxSide = 16384;

// Uses EXPECT rather than ASSERT, so a refused decode or a wrong output size is recorded and the
// caller still gets to compare pixels. A successful decode holds width * height * 4 bytes, for
// example 3600 for 30x30.
std::vector<uint8_t> Decode(unsigned format, int width, int height, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(DecodeCompressedToRgba(format, width, height, data.data(), static_cast<int>(data.size()), kMaxSide,
                                       rgba));
    EXPECT_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);
    return rgba;
}

// Reads pixel (x, y) of a tightly packed RGBA image as ints, so it compares directly with the
// vector<int> expectations. For example, (3, 2) in a 4-wide image starts at byte (2 * 4 + 3) * 4 =
// 44.
std::vector<int> Pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// Only the low 16 bits of v are stored. For example, 0xF800 becomes bytes 0x00, 0xF8.
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Built from two 16-bit halves, low half first, so 0x12345678 is written as 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

// An 8-byte colour block (DXT or ATC) whose 16 pixels all use one index.
std::vector<uint8_t> ColorBlock(uint32_t c0, uint32_t c1, int index) {
    std::vector<uint8_t> block(8);
    // The two 16-bit endpoint colours sit at bytes 0..3, and the 32 index bits follow at bytes
    // 4..7.
    PutLe16(block.data(), c0);
    PutLe16(block.data() + 2, c1);
    uint32_t indices = 0;
    // Pixel i gets bits 2i..2i+1 of the index word. Index 3 therefore fills the word as
    // 0xFFFFFFFF, and index 2 gives 0xAAAAAAAA.
    for (int i = 0; i < 16; ++i) indices |= static_cast<uint32_t>(index) << (2 * i);
    PutLe32(block.data() + 4, indices);
    return block;
}

// An interpolated-alpha block whose pixels all use one index.
std::vector<uint8_t> AlphaBlock(int a0, int a1, int index) {
    // Bytes 0 and 1 hold the two alpha endpoints. The remaining six bytes are 48 bits of 3-bit
    // indices, filled in below.
    std::vector<uint8_t> block = {static_cast<uint8_t>(a0), static_cast<uint8_t>(a1), 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        // Pixel i's index starts at bit 16 + 3i of the whole block. Pixel 5 uses bits 31..33,
        // which straddle bytes 3 and 4, so the index is written one bit at a time.
        const int bit = 16 + 3 * i;
        for (int k = 0; k < 3; ++k) {
            if (index & (1 << k)) block[(bit + k) / 8] |= static_cast<uint8_t>(1 << ((bit + k) % 8));
        }
    }
    return block;
}

// Takes a by value, so it can append to and return that copy without touching the caller's vector.
// The tests use it to put an alpha half before a colour half.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case is a single 4x4 block whose 16 pixels share one index, so every pixel must equal the
// listed value. RGB565 0xFFFF expands to 255, which makes a third 85 and two thirds 170, while the
// three-colour midpoint is 255 / 2 = 127.
TEST(BlockDecoders, HandComputedPalettes) {
    struct Case {
        const char* name;
        unsigned format;
        std::vector<uint8_t> block;
        std::vector<int> pixel;
    };
    // Both endpoints are 255, so every alpha entry is 255 and the DXT5 cases below test only the
    // colour half.
    const std::vector<uint8_t> opaque_alpha = AlphaBlock(255, 255, 0);
    // Worked values: explicit alpha 0x77 gives nibble 7 * 17 = 119, and 0x33 gives 51. ATC eighths
    // of 255 truncate, so 5/8 gives 159 and 3/8 gives 95. The mode-bit difference is 255 - 255 / 4
    // = 192 for red, and green and blue stop at 0. Six-value alpha entry 2 is 255 / 5 = 51.
    const Case cases[] = {
        // c0 <= c1: three colours; index 3 is transparent black only in the RGBA variant.
        {"DXT1 RGBA index 3", kDxt1Rgba, ColorBlock(0x0000, 0xFFFF, 3), {0, 0, 0, 0}},
        {"DXT1 RGB index 3", kDxt1Rgb, ColorBlock(0x0000, 0xFFFF, 3), {0, 0, 0, 255}},
        {"DXT1 midpoint", kDxt1Rgb, ColorBlock(0x0000, 0xFFFF, 2), {127, 127, 127, 255}},
        {"DXT1 four colours", kDxt1Rgb, ColorBlock(0xFFFF, 0x0000, 2), {170, 170, 170, 255}},
        {"DXT1 endpoint", kDxt1Rgb, ColorBlock(0xF800, 0x07E0, 0), {255, 0, 0, 255}},
        // DXT3 and DXT5 always use four colours.
        {"DXT5 forced entry 2", kDxt5, Concat(opaque_alpha, ColorBlock(0x0000, 0xFFFF, 2)), {85, 85, 85, 255}},
        {"DXT5 forced entry 3", kDxt5, Concat(opaque_alpha, ColorBlock(0x0000, 0xFFFF, 3)), {170, 170, 170, 255}},
        {"DXT3 forced entry 2", kDxt3, Concat(std::vector<uint8_t>(8, 0xFF), ColorBlock(0x0000, 0xFFFF, 2)),
         {85, 85, 85, 255}},
        {"DXT3 explicit alpha", kDxt3, Concat(std::vector<uint8_t>(8, 0x77), ColorBlock(0x0000, 0xFFFF, 0)),
         {0, 0, 0, 119}},
        // Interpolated alpha: 1530 / 7 truncated, and the 0 / 255 pair of the six-value mode.
        {"alpha 255-0 entry 2", kDxt5, Concat(AlphaBlock(255, 0, 2), ColorBlock(0, 0, 0)), {0, 0, 0, 218}},
        {"alpha 0-255 entry 6", kDxt5, Concat(AlphaBlock(0, 255, 6), ColorBlock(0, 0, 0)), {0, 0, 0, 0}},
        {"alpha 0-255 entry 7", kDxt5, Concat(AlphaBlock(0, 255, 7), ColorBlock(0, 0, 0)), {0, 0, 0, 255}},
        {"alpha 0-255 entry 2", kAtcInterpolatedAlpha, Concat(AlphaBlock(0, 255, 2), ColorBlock(0, 0, 0)),
         {0, 0, 0, 51}},
        // ATC: c0 is RGB555 behind the mode bit, c1 RGB565; eighths between them.
        {"ATC c0", kAtcRgb, ColorBlock(0x7C00, 0x001F, 0), {255, 0, 0, 255}},
        {"ATC 5/8", kAtcRgb, ColorBlock(0x7C00, 0x001F, 1), {159, 0, 95, 255}},
        {"ATC 3/8", kAtcRgb, ColorBlock(0x7C00, 0x001F, 2), {95, 0, 159, 255}},
        {"ATC c1", kAtcRgb, ColorBlock(0x7C00, 0x001F, 3), {0, 0, 255, 255}},
        // Mode bit set: black, c0 less a quarter of c1 (never below 0), c0, c1.
        {"ATC mode black", kAtcRgb, ColorBlock(0xFC00, 0xFFFF, 0), {0, 0, 0, 255}},
        {"ATC mode difference", kAtcRgb, ColorBlock(0xFC00, 0xFFFF, 1), {192, 0, 0, 255}},
        {"ATC mode c0", kAtcRgb, ColorBlock(0xFC00, 0xFFFF, 2), {255, 0, 0, 255}},
        {"ATC explicit alpha", kAtcExplicitAlpha, Concat(std::vector<uint8_t>(8, 0x33), ColorBlock(0x7C00, 0, 0)),
         {255, 0, 0, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding at exactly 4x4 means the image is one whole block and no edge cropping happens.
        const std::vector<uint8_t> rgba = Decode(c.format, 4, 4, c.block);
        // ASSERT stops at the first wrong pixel of a case, and SCOPED_TRACE names that case in the
        // failure.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(Pixel(rgba, 4, i % 4, i / 4), c.pixel) << "pixel " << i;
    }
}

TEST(BlockDecoders, PartialBlocksDropPixelsBeyondTheEdge) {
    // 30x30 DXT5: 8x8 blocks; block (bx, by) is red or blue by bx % 2, its alpha 8 * by.
    std::vector<uint8_t> data;
    // Thirty pixels round up to 8 four-pixel blocks each way, so the data holds 64 blocks of 16
    // bytes, stored row by row.
    for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            // With endpoints 8 * by and 0 and index 0, the block's alpha is simply 8 * by.
            data = Concat(data, AlphaBlock(8 * by, 0, 0));
            // Index bx % 2 picks c0 (0xF800, red) in even block columns and c1 (0x001F, blue) in
            // odd ones.
            data = Concat(data, ColorBlock(0xF800, 0x001F, bx % 2));
        }
    }
    const std::vector<uint8_t> rgba = Decode(kDxt5, 30, 30, data);
    // Pixel (29, 29) lies in block (29 / 4, 29 / 4) = (7, 7): an odd column, so blue, with alpha 8
    // * 7 = 56. It only comes out right if the block stride counts all 8 blocks per row, including
    // the partly dropped last one.
    EXPECT_EQ(Pixel(rgba, 30, 29, 29), (std::vector<int>{0, 0, 255, 56}));  // block (7, 7)
    EXPECT_EQ(Pixel(rgba, 30, 28, 3), (std::vector<int>{0, 0, 255, 0}));    // block (7, 0)
    // Pixel (4, 8) is in block (1, 2): blue, with alpha 16.
    EXPECT_EQ(Pixel(rgba, 30, 4, 8), (std::vector<int>{0, 0, 255, 16}));    // block (1, 2)
    EXPECT_EQ(Pixel(rgba, 30, 3, 3), (std::vector<int>{255, 0, 0, 0}));     // block (0, 0)
}

TEST(BlockDecoders, Etc1ClampsAnOverflowingDifferentialColour) {
    // Differential mode: red base 31 with delta +3 (overflows), green 0 with delta -4
    // (underflows), blue 16 with delta +1; table 0 for both halves, all indices 0 (+2).
    const uint8_t block[8] = {31 << 3 | 3, 0 << 3 | 4, 16 << 3 | 1, 0x02, 0, 0, 0, 0};
    uint8_t pixels[64];
    DecodeEtc1Block(block, pixels);
    EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{255, 2, 134, 255}));  // left half: base 1
    // Pixel 3 is (3, 0). With flip clear the halves are two-pixel-wide columns, so x = 3 is in the
    // right half. There the base is 34 clamped to 31, -4 clamped to 0, and 17, giving 255, 2 and
    // 136 + 6... more precisely 136 + 2 would be the table step; blue 17 expands to 140 and +2
    // gives 142.
    const uint8_t* right = pixels + 4 * 3;
    EXPECT_EQ(std::vector<int>(right, right + 4), (std::vector<int>{255, 2, 142, 255}));  // 31, 0, 17 clamped
}

TEST(DecoderInput, SizesAndFailuresLeaveTheOutputUntouched) {
    // A three-byte sentinel, checked for contents and capacity, so a failing call that resized,
    // cleared or reallocated the output is caught.
    const std::vector<uint8_t> sentinel = {9, 8, 7};
    // 4096 zero bytes hold every real size below. The INT_MAX cases claim more than the buffer
    // holds and are expected to fail.
    const std::vector<uint8_t> big(4096, 0);
    struct Case {
        const char* name;
        unsigned format;
        int width, height;
        const uint8_t* data;
        int size;
        int max_side;
        bool ok;
    };
    // Worked sizes: ETC1 6x6 is 2 * 2 blocks * 8 = 32 bytes, and DXT5 30x30 is 64 blocks * 16 =
    // 1024. PVRTC 4 bpp padded to 8x8 is 64 * 4 / 8 = 32, and 2 bpp padded to 16x8 is 128 * 2 / 8
    // = 32. A 65536-square image has 2^32 pixels, which no 32-bit count can hold.
    const Case cases[] = {
        {"ETC1 6x6 has 4 blocks", kEtc1, 6, 6, big.data(), 32, kMaxSide, true},
        {"ETC1 6x6 one byte short", kEtc1, 6, 6, big.data(), 31, kMaxSide, false},
        {"DXT5 30x30", kDxt5, 30, 30, big.data(), 64 * 16, kMaxSide, true},
        {"DXT5 30x30 short", kDxt5, 30, 30, big.data(), 64 * 16 - 1, kMaxSide, false},
        {"PVRTC 4x4 pads to 8x8", kPvrtcRgb4, 4, 4, big.data(), 32, kMaxSide, true},
        {"PVRTC 4x4 short", kPvrtcRgb4, 4, 4, big.data(), 31, kMaxSide, false},
        {"PVRTC 2bpp 8x8 pads to 16x8", kPvrtcRgba2, 8, 8, big.data(), 32, kMaxSide, true},
        {"PVRTC 12x12 leaves the twiddle bound", kPvrtcRgba4, 12, 12, big.data(), 72, kMaxSide, false},
        {"width 0", kDxt1Rgb, 0, 4, big.data(), 8, kMaxSide, false},
        {"negative height", kDxt1Rgb, 4, -4, big.data(), 8, kMaxSide, false},
        {"null data", kDxt1Rgb, 4, 4, nullptr, 8, kMaxSide, false},
        {"negative size", kDxt1Rgb, 4, 4, big.data(), -1, kMaxSide, false},
        {"unknown format", 0x1908, 4, 4, big.data(), 64, kMaxSide, false},
        {"above the host limit", kDxt1Rgb, 8, 4, big.data(), 64, 4, false},
        {"huge sides, 32-bit product overflows", kDxt1Rgb, 65536, 65536, big.data(), INT_MAX, 65536, false},
        {"huge PVRTC", kPvrtcRgb4, 65536, 65536, big.data(), INT_MAX, 65536, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for every case, so one case's output cannot carry into the next comparison.
        std::vector<uint8_t> rgba = sentinel;
        const bool ok = DecodeCompressedToRgba(c.format, c.width, c.height, c.data, c.size, c.max_side, rgba);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(rgba.size(), static_cast<size_t>(c.width) * c.height * 4);
        } else {
            EXPECT_EQ(rgba, sentinel);
            // Capacity must match as well: a failed call may neither reserve nor shrink the
            // caller's buffer.
            EXPECT_EQ(rgba.capacity(), sentinel.capacity());
        }
    }
}

// Interleaves block coordinates (y at even bits) as PVRTC orders square images.
uint32_t Morton(uint32_t x, uint32_t y) {
    // x's bits go to odd positions and y's to even ones. So Morton(0, 1) = 1, Morton(1, 0) = 2,
    // Morton(1, 1) = 3 and Morton(2, 0) = 8.
    uint32_t t = 0;
    for (int bit = 0; bit < 16; ++bit) {
        t |= ((y >> bit) & 1) << (2 * bit);
        t |= ((x >> bit) & 1) << (2 * bit + 1);
    }
    return t;
}

// Opaque colours: A from (r5, g5, b4), B from (r5, g5, b5).
uint32_t OpaqueColors(int r_a, int g_a, int b_a, int r_b, int g_b, int b_b, bool modulation_mode) {
    // A fills the low half-word and B the high one, with bit 15 of each set. For example, (31, 0,
    // 0) as A with mode set and (0, 0, 31) as B gives 0x801FFC01.
    const uint32_t a = 0x8000u | (r_a << 10) | (g_a << 5) | (b_a << 1) | (modulation_mode ? 1 : 0);
    const uint32_t b = 0x8000u | (r_b << 10) | (g_b << 5) | b_b;
    return a | (b << 16);
}

// Copies the top bits into the low ones, so 31 gives 248 | 7 = 255, 7 gives 56 | 1 = 57, and 0
// stays 0.
int Expand5(int v) { return (v << 3) | (v >> 2); }
// Widens to 5 bits first, then to 8: 15 gives 31 and then 255, while 1 gives 2 and then 16.
int Expand4(int v) { return Expand5((v << 1) | (v >> 3)); }

// Each 8-byte block is 32 modulation bits followed by the colour word, placed at its Morton index.
// Those indices stay below blocks_across * blocks_down only for square power-of-two counts, which
// is what every caller passes (2x2 or 4x4).
std::vector<uint8_t> PvrtcImage(int blocks_across, int blocks_down, uint32_t modulation,
                                uint32_t (*colors)(int bx, int by)) {
    std::vector<uint8_t> data(static_cast<size_t>(blocks_across) * blocks_down * 8);
    for (int by = 0; by < blocks_down; ++by) {
        for (int bx = 0; bx < blocks_across; ++bx) {
            uint8_t* block = data.data() + 8 * Morton(bx, by);
            PutLe32(block, modulation);
            PutLe32(block + 4, colors(bx, by));
        }
    }
    return data;
}

// Every value fits its field: at most 21 in the 5-bit fields and 6 in A's 4-bit blue. So the 16
// blocks of a 4x4 image each get distinct A and B colours.
uint32_t DistinctColors(int bx, int by) { return OpaqueColors(bx * 7, by * 7, bx + by, 31 - bx, 31 - by, by, false); }

TEST(Pvrtc, BlockCentresShowTheirOwnColoursInMortonOrder) {
    for (const bool two_bpp : {false, true}) {
        SCOPED_TRACE(two_bpp ? "2 bpp" : "4 bpp");
        // Blocks are 8 pixels wide at 2 bpp and 4 wide at 4 bpp, and always 4 high. So the image
        // is 32x16 or 16x16.
        const int block_width = two_bpp ? 8 : 4;
        for (const uint32_t modulation : {0u, 0xFFFFFFFFu}) {
            // Indices 0 give colour A; all bits set give weight 8, colour B (2 bpp: mode 0).
            const std::vector<uint8_t> data = PvrtcImage(4, 4, modulation, DistinctColors);
            const int width = 4 * block_width;
            const std::vector<uint8_t> rgba = Decode(two_bpp ? kPvrtcRgb2 : kPvrtcRgb4, width, 16, data);
            for (int by = 0; by < 4; ++by) {
                for (int bx = 0; bx < 4; ++bx) {
                    // Modulation 0 expects colour A, whose blue has only 4 bits; all bits set
                    // expects colour B.
                    const std::vector<int> expected =
                        modulation == 0 ? std::vector<int>{Expand5(bx * 7), Expand5(by * 7), Expand4(bx + by), 255}
                                        : std::vector<int>{Expand5(31 - bx), Expand5(31 - by), Expand5(by), 255};
                    // Samples the block's centre, (block_width / 2, 2) within it, where the
                    // expected value is that block's colour alone, with no share from its
                    // neighbours.
                    EXPECT_EQ(Pixel(rgba, width, block_width * bx + block_width / 2, 4 * by + 2), expected)
                        << "block " << bx << "," << by;
                }
            }
        }
    }
}

TEST(Pvrtc, BetweenCentresColoursBlend) {
    // Two block colours alternating by column; halfway between centres the colour is the mean.
    const std::vector<uint8_t> data = PvrtcImage(2, 2, 0, [](int bx, int) {
        return bx == 0 ? OpaqueColors(0, 0, 0, 0, 0, 0, false) : OpaqueColors(31, 0, 0, 0, 0, 0, false);
    });
    const std::vector<uint8_t> rgba = Decode(kPvrtcRgb4, 8, 8, data);
    EXPECT_EQ(Pixel(rgba, 8, 2, 2)[0], 0);
    EXPECT_EQ(Pixel(rgba, 8, 4, 2)[0], 127);  // (2 * 0 + 2 * 255) * 4 >> 4
    EXPECT_EQ(Pixel(rgba, 8, 6, 2)[0], 255);
    EXPECT_EQ(Pixel(rgba, 8, 0, 2)[0], 127);  // wraps around to the right-hand block
}

TEST(Pvrtc, PunchThroughAndTranslucentAlpha) {
    // Modulation mode 1, every index 2: punch-through, weight 4.
    auto punch = [](int, int) { return OpaqueColors(31, 0, 0, 0, 0, 31, true); };
    // 0xAAAAAAAA sets every 2-bit index to 2. Halfway between red A and blue B gives 127 in red
    // and blue. The RGBA format makes the pixel transparent, and the RGB format keeps it opaque.
    const std::vector<uint8_t> data = PvrtcImage(2, 2, 0xAAAAAAAAu, punch);
    EXPECT_EQ(Pixel(Decode(kPvrtcRgba4, 8, 8, data), 8, 3, 3), (std::vector<int>{127, 0, 127, 0}));
    EXPECT_EQ(Pixel(Decode(kPvrtcRgb4, 8, 8, data), 8, 3, 3), (std::vector<int>{127, 0, 127, 255}));

    // Translucent colours carry 3 alpha bits times 34: at most 238; RGB formats stay opaque.
    auto translucent = [](int, int) { return 0x7000u | (0x7000u << 16); };
    const std::vector<uint8_t> glass = PvrtcImage(2, 2, 0, translucent);
    EXPECT_EQ(Pixel(Decode(kPvrtcRgba4, 8, 8, glass), 8, 5, 5)[3], 238);
    EXPECT_EQ(Pixel(Decode(kPvrtcRgb4, 8, 8, glass), 8, 5, 5)[3], 255);
}

TEST(Pvrtc, TwoBppInterpolatedModulation) {
    // Mode 1 with M bit 0 clear: the odd pixels average their four neighbours. Stored values:
    // all index 3 (weight 8) but pixel (0, 0), whose weight comes from bit 1 (set: 8).
    auto colors = [](int, int) { return OpaqueColors(0, 0, 0, 31, 31, 31, true); };
    const std::vector<uint8_t> data = PvrtcImage(2, 2, 0xFFFFFFFEu, colors);
    // A 2x2 grid of 8x4 blocks at 2 bpp makes a 16x8 image.
    const std::vector<uint8_t> rgba = Decode(kPvrtcRgb2, 16, 8, data);
    EXPECT_EQ(Pixel(rgba, 16, 1, 0), (std::vector<int>{255, 255, 255, 255}));  // (8+8+8+8+2)>>2 = 8
    EXPECT_EQ(Pixel(rgba, 16, 2, 2), (std::vector<int>{255, 255, 255, 255}));

    // M bit 0 set, bit 20 clear: left/right average; pixel (4, 2) then takes bit 21 (clear: 0).
    const std::vector<uint8_t> lr = PvrtcImage(2, 2, 0xFFCFFFFFu, colors);
    const std::vector<uint8_t> lr_rgba = Decode(kPvrtcRgb2, 16, 8, lr);
    EXPECT_EQ(Pixel(lr_rgba, 16, 4, 2), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(lr_rgba, 16, 5, 2), (std::vector<int>{127, 127, 127, 255}));  // (0 + 8 + 1) >> 1 = 4
}

// libsquish: ±1 where colours are interpolated; its DXT1 index 3 is always transparent, so
// it is compared with the RGBA variant.
TEST(Oracles, DxtAgainstLibsquish) {
    // A fixed seed, so a failing block number points at the same bytes on every run.
    std::mt19937 random(1234);
    struct Family {
        unsigned format;
        int squish_flags;
        int block_bytes;
    };
    for (const Family& family : {Family{kDxt1Rgba, squish::kDxt1, 8}, Family{kDxt3, squish::kDxt3, 16},
                                 Family{kDxt5, squish::kDxt5, 16}}) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << family.format);
        for (int n = 0; n < 2000; ++n) {
            std::vector<uint8_t> block(family.block_bytes);
            // Random endpoints cover both the c0 > c1 and the c0 <= c1 colour modes, and every
            // alpha mode.
            for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
            const std::vector<uint8_t> ours = Decode(family.format, 4, 4, block);
            uint8_t theirs[64];
            squish::Decompress(theirs, block.data(), family.squish_flags);
            // The colour indices are always the last four bytes of a block, in both the 8- and
            // 16-byte families.
            const uint32_t indices = block[family.block_bytes - 4] | (block[family.block_bytes - 3] << 8) |
                                     (block[family.block_bytes - 2] << 16) |
                                     (static_cast<uint32_t>(block[family.block_bytes - 1]) << 24);
            for (int i = 0; i < 64; ++i) {
                // Byte i is channel i % 4 of pixel i / 4. Only the RGB channels of pixels with
                // index 0 or 1, the endpoints, must match exactly. For example, byte 13 is green
                // of pixel 3, whose index is bits 6..7.
                const bool endpoint = ((indices >> (2 * (i / 4))) & 3) < 2 && i % 4 != 3;
                if (endpoint) {
                    ASSERT_EQ(ours[i], theirs[i]) << "block " << n << " byte " << i;
                } else {
                    ASSERT_NEAR(ours[i], theirs[i], 1) << "block " << n << " byte " << i;
                }
            }
        }
    }
}

// Whether a differential ETC1 block's second colour leaves 0..31 (decoders differ there).
bool Etc1Overflows(const uint8_t* block) {
    // Only differential mode adds a delta. A clear bit 1 of byte 3 means individual mode, whose
    // colours cannot leave 0..31.
    if ((block[3] & 2) == 0) return false;
    for (int c = 0; c < 3; ++c) {
        // Sign-extends the 3-bit delta: 5 becomes -3 and 3 stays 3. So a base of 31 with delta 3
        // gives 34 and counts as overflow.
        const int delta = (block[c] & 7) >= 4 ? (block[c] & 7) - 8 : (block[c] & 7);
        const int v = (block[c] >> 3) + delta;
        if (v < 0 || v > 31) return true;
    }
    return false;
}

TEST(Oracles, Etc1AgainstLibEtc1Exactly) {
    std::mt19937 random(99);
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        uint8_t block[8];
        for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
        if (Etc1Overflows(block)) continue;
        uint8_t ours[64];
        DecodeEtc1Block(block, ours);
        // libETC1 writes 3 bytes per pixel and the decoder here writes 4, so channels are matched
        // per pixel and the decoder's alpha must be 255.
        uint8_t theirs[48];
        etc1_decode_block(block, theirs);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(ours[4 * i], theirs[3 * i]) << "block " << n << " pixel " << i;
            ASSERT_EQ(ours[4 * i + 1], theirs[3 * i + 1]) << "block " << n << " pixel " << i;
            ASSERT_EQ(ours[4 * i + 2], theirs[3 * i + 2]) << "block " << n << " pixel " << i;
            ASSERT_EQ(ours[4 * i + 3], 255);
        }
        ++compared;
    }
    // At least 15000 of the 20000 random blocks must reach the comparison, so skipping overflows
    // cannot quietly cover most of the run.
    EXPECT_GT(compared, 15000);
}

}  // namespace
