// Block formats (S3TC, ATC, ETC1) and the decoder's entry; PVRTC1 lives in pvrtc_decode.cpp.
#include "gles/texture_decode.h"

#include <algorithm>
#include <cstring>

#include "gles/pvrtc_decode.h"

namespace {

using namespace texture_format;

// Every block writer puts its 4x4 pixels at out, row y at out + y * stride bytes.
constexpr size_t kBlockStride = 16;

// These read little-endian: byte 0 is least significant. Each wider reader is built from two
// narrower reads.
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
uint64_t Le48(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le16(p + 4)) << 32); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Replicating the top bits into the low bits maps the full range onto 0..255: 31 gives 255, 16
// gives 128 | 4 = 132, and 0 gives 0. Expand6 maps 63 to 255.
int Expand5(uint32_t v) { return static_cast<int>((v << 3) | (v >> 2)); }
int Expand6(uint32_t v) { return static_cast<int>((v << 2) | (v >> 4)); }

uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct Color {
    int r, g, b, a;
};

// Red is in the top 5 bits, green in the middle 6 and blue in the low 5; alpha is opaque.
Color Rgb565(uint32_t c) { return {Expand5(c >> 11), Expand6((c >> 5) & 63), Expand5(c & 31), 255}; }

// Writes the palette entry chosen by each 2-bit index of a 32-bit word.
void ApplyPalette(const Color (&palette)[4], uint32_t indices, uint8_t* out, size_t stride) {
    // Packing the entries once lets each pixel be a single 4-byte copy.
    uint8_t packed[4][4];
    for (int i = 0; i < 4; ++i) {
        packed[i][0] = static_cast<uint8_t>(palette[i].r);
        packed[i][1] = static_cast<uint8_t>(palette[i].g);
        packed[i][2] = static_cast<uint8_t>(palette[i].b);
        packed[i][3] = static_cast<uint8_t>(palette[i].a);
    }
    for (int y = 0; y < 4; ++y, out += stride) {
        // The lowest two bits pick the pixel at x 0 of row 0; 32 bits cover the 16 pixels row by
        // row.
        for (int x = 0; x < 4; ++x, indices >>= 2) std::memcpy(out + 4 * x, packed[indices & 3], 4);
    }
}

void DecodeDxtColorBlock(const uint8_t* block, bool force_four_colour, bool transparent_index, uint8_t* out,
                         size_t stride) {
    const uint32_t w0 = Le16(block);
    const uint32_t w1 = Le16(block + 2);
    const Color c0 = Rgb565(w0);
    const Color c1 = Rgb565(w1);
    Color palette[4] = {c0, c1, {}, {}};
    // Four-colour mode is chosen by comparing the raw 16-bit words, not the expanded colours. The
    // thirds round to nearest, e.g. (2 * 255 + 0 + 1) / 3 = 170.
    if (force_four_colour || w0 > w1) {
        palette[2] = {(2 * c0.r + c1.r + 1) / 3, (2 * c0.g + c1.g + 1) / 3, (2 * c0.b + c1.b + 1) / 3, 255};
        palette[3] = {(c0.r + 2 * c1.r + 1) / 3, (c0.g + 2 * c1.g + 1) / 3, (c0.b + 2 * c1.b + 1) / 3, 255};
    } else {
        // With w0 <= w1 the block is in three-colour mode. Index 3 is black, and transparent only
        // for the RGBA variant.
        palette[2] = {(c0.r + c1.r) / 2, (c0.g + c1.g) / 2, (c0.b + c1.b) / 2, 255};
        palette[3] = {0, 0, 0, transparent_index ? 0 : 255};
    }
    ApplyPalette(palette, Le32(block + 4), out, stride);
}

void DecodeAtcColorBlock(const uint8_t* block, uint8_t* out, size_t stride) {
    const uint32_t w0 = Le16(block);
    // The first ATC colour is 5:5:5 below bit 15, which selects the mode; the second is 5:6:5.
    const Color c0 = {Expand5((w0 >> 10) & 31), Expand5((w0 >> 5) & 31), Expand5(w0 & 31), 255};
    const Color c1 = Rgb565(Le16(block + 2));
    Color palette[4];
    if ((w0 & 0x8000) == 0) {
        palette[0] = c0;
        // Example: c0.r 255 and c1.r 0 give (5 * 255) >> 3 = 159 at index 1 and 95 at index 2.
        palette[1] = {(5 * c0.r + 3 * c1.r) >> 3, (5 * c0.g + 3 * c1.g) >> 3, (5 * c0.b + 3 * c1.b) >> 3, 255};
        palette[2] = {(3 * c0.r + 5 * c1.r) >> 3, (3 * c0.g + 5 * c1.g) >> 3, (3 * c0.b + 5 * c1.b) >> 3, 255};
    } else {
        palette[0] = {0, 0, 0, 255};
        // In this mode index 1 is c0 less a quarter of c1, floored at 0.
        palette[1] = {std::max(0, c0.r - (c1.r >> 2)), std::max(0, c0.g - (c1.g >> 2)),
                      std::max(0, c0.b - (c1.b >> 2)), 255};
        palette[2] = c0;
    }
    palette[3] = c1;
    ApplyPalette(palette, Le32(block + 4), out, stride);
}

// The alpha bytes of a block written over the colour block's.
void DecodeExplicitAlpha(const uint8_t* block, uint8_t* out, size_t stride) {
    uint64_t bits = Le64(block);
    for (int y = 0; y < 4; ++y, out += stride) {
        // A 4-bit alpha times 17 spans 0..255 (15 gives 255). The 64 bits hold 16 pixels, lowest
        // first.
        for (int x = 0; x < 4; ++x, bits >>= 4) out[4 * x + 3] = static_cast<uint8_t>((bits & 15) * 17);
    }
}

void DecodeAtcInterpolatedAlpha(const uint8_t* block, uint8_t* out, size_t stride) {
    const int a0 = block[0];
    const int a1 = block[1];
    int values[8] = {a0, a1};
    // With a0 > a1 there are six interpolated steps, e.g. a0 255 and a1 0 give values[2] = 1530 /
    // 7 = 218. Otherwise four steps are followed by fixed 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i) values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    // The 48 index bits give 16 pixels of 3 bits each, lowest first.
    uint64_t indices = Le48(block + 2);
    for (int y = 0; y < 4; ++y, out += stride) {
        for (int x = 0; x < 4; ++x, indices >>= 3) out[4 * x + 3] = static_cast<uint8_t>(values[indices & 7]);
    }
}

constexpr int kEtc1Modifiers[8][4] = {{2, 8, -2, -8},       {5, 17, -5, -17},     {9, 29, -9, -29},
                                      {13, 42, -13, -42},   {18, 60, -18, -60},   {24, 80, -24, -80},
                                      {33, 106, -33, -106}, {47, 183, -47, -183}};

void DecodeEtc1(const uint8_t* block, uint8_t* out, size_t stride) {
    // Byte 3 holds the mode bits and the two 3-bit table selectors: the top three bits for half 0,
    // bits 2..4 for half 1.
    const bool differential = (block[3] & 2) != 0;
    const bool flip = (block[3] & 1) != 0;
    const int* modifiers[2] = {kEtc1Modifiers[block[3] >> 5], kEtc1Modifiers[(block[3] >> 2) & 7]};
    int base[2][3];
    for (int c = 0; c < 3; ++c) {
        if (differential) {
            const int v = block[c] >> 3;
            // The low three bits are a signed delta, 4..7 meaning -4..-1. Example byte 0xF9 gives
            // v 31 and delta 1, so the sum 32 is clamped to 31.
            const int delta = (block[c] & 7) >= 4 ? (block[c] & 7) - 8 : (block[c] & 7);
            base[0][c] = Expand5(static_cast<uint32_t>(v));
            // An overflowing second colour is clamped rather than wrapped.
            base[1][c] = Expand5(static_cast<uint32_t>(std::clamp(v + delta, 0, 31)));
        } else {
            // In individual mode each half has 4-bit components; times 17 they span 0..255.
            base[0][c] = (block[c] >> 4) * 17;
            base[1][c] = (block[c] & 15) * 17;
        }
    }
    // The four colours of each half, then one look-up per pixel.
    uint8_t palette[2][4][4];
    for (int half = 0; half < 2; ++half) {
        for (int index = 0; index < 4; ++index) {
            // The base plus a modifier can leave 0..255, hence the clamp.
            for (int c = 0; c < 3; ++c) palette[half][index][c] = ClampByte(base[half][c] + modifiers[half][index]);
            palette[half][index][3] = 255;
        }
    }
    // Indices are stored column by column: bit 4x + y, its high bit 16 places above.
    const uint32_t bits = (static_cast<uint32_t>(block[4]) << 24) | (block[5] << 16) | (block[6] << 8) | block[7];
    for (int y = 0; y < 4; ++y, out += stride) {
        for (int x = 0; x < 4; ++x) {
            const int k = 4 * x + y;
            // Example: pixel x 1, y 2 has k 6, so the low bit comes from bit 6 and the high bit
            // from bit 22.
            const int index = static_cast<int>(((bits >> (k + 16)) & 1) << 1 | ((bits >> k) & 1));
            // Flip splits the block into top and bottom halves; otherwise it splits into left and
            // right.
            const int half = flip ? (y >= 2) : (x >= 2);
            std::memcpy(out + 4 * x, palette[half][index], 4);
        }
    }
}

// Decodes every block row by row; blocks inside the image are written in place, edge blocks
// through a scratch block whose pixels beyond the image are dropped.
template <int kBlockBytes, typename DecodeBlock>
void DecodeBlocks(DecodeBlock decode, int width, int height, const uint8_t* data, uint8_t* rgba) {
    // 64-bit arithmetic keeps width + 3 from overflowing near the int limit.
    const int64_t blocks_across = (static_cast<int64_t>(width) + 3) / 4;
    const int64_t blocks_down = (static_cast<int64_t>(height) + 3) / 4;
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    uint8_t scratch[4 * kBlockStride];
    for (int64_t by = 0; by < blocks_down; ++by) {
        // The last block row may hold fewer than 4 image rows, e.g. height 6 leaves 2 in the
        // second block row.
        const int64_t rows = std::min<int64_t>(4, height - 4 * by);
        for (int64_t bx = 0; bx < blocks_across; ++bx, data += kBlockBytes) {
            // Each block column is 4 pixels of 4 bytes, hence bx * 16.
            uint8_t* out = rgba + static_cast<size_t>(4 * by) * row_bytes + static_cast<size_t>(bx) * 16;
            const int64_t columns = std::min<int64_t>(4, width - 4 * bx);
            if (rows == 4 && columns == 4) {
                decode(data, out, row_bytes);
                continue;
            }
            // The scratch block is 4 rows of kBlockStride bytes; only the rows and columns inside
            // the image are copied out.
            decode(data, scratch, kBlockStride);
            for (int64_t y = 0; y < rows; ++y) std::memcpy(out + y * row_bytes, scratch + y * kBlockStride, columns * 4);
        }
    }
}

// The block size of a block format; 0 for any other format.
int BlockBytes(unsigned format) {
    // DecodeCompressedToRgba takes a 0 here to mean an unsupported format.
    switch (format) {
        case kDxt1Rgb:
        case kDxt1Rgba:
        case kAtcRgb:
        case kEtc1: return 8;
        case kDxt3:
        case kDxt5:
        case kAtcExplicitAlpha:
        case kAtcInterpolatedAlpha: return 16;
        default: return 0;
    }
}

void DecodeDxt1Rgb(const uint8_t* block, uint8_t* out, size_t stride) {
    DecodeDxtColorBlock(block, false, false, out, stride);
}
void DecodeDxt1Rgba(const uint8_t* block, uint8_t* out, size_t stride) {
    DecodeDxtColorBlock(block, false, true, out, stride);
}
// DXT3 and DXT5 colour blocks always have four colours.
void DecodeDxtFourColour(const uint8_t* block, uint8_t* out, size_t stride) {
    DecodeDxtColorBlock(block, true, false, out, stride);
}

// A 16-byte block: the alpha part in bytes 0-7, the colour block in bytes 8-15.
template <auto kDecodeColour, auto kDecodeAlpha>
void DecodeWithAlpha(const uint8_t* block, uint8_t* out, size_t stride) {
    // Colour goes first because it writes all four bytes of each pixel; the alpha writer then
    // replaces only byte 3. The reverse order would lose the alpha.
    kDecodeColour(block + 8, out, stride);
    kDecodeAlpha(block, out, stride);
}

void DecodeBlockImage(unsigned format, int width, int height, const uint8_t* data, uint8_t* rgba) {
    switch (format) {
        case kDxt1Rgb: DecodeBlocks<8>(DecodeDxt1Rgb, width, height, data, rgba); break;
        case kDxt1Rgba: DecodeBlocks<8>(DecodeDxt1Rgba, width, height, data, rgba); break;
        case kDxt3:
            DecodeBlocks<16>(DecodeWithAlpha<DecodeDxtFourColour, DecodeExplicitAlpha>, width, height, data, rgba);
            break;
        case kDxt5:
            DecodeBlocks<16>(DecodeWithAlpha<DecodeDxtFourColour, DecodeAtcInterpolatedAlpha>, width, height, data,
                             rgba);
            break;
        case kAtcRgb: DecodeBlocks<8>(DecodeAtcColorBlock, width, height, data, rgba); break;
        case kAtcExplicitAlpha:
            DecodeBlocks<16>(DecodeWithAlpha<DecodeAtcColorBlock, DecodeExplicitAlpha>, width, height, data, rgba);
            break;
        case kAtcInterpolatedAlpha:
            DecodeBlocks<16>(DecodeWithAlpha<DecodeAtcColorBlock, DecodeAtcInterpolatedAlpha>, width, height, data,
                             rgba);
            break;
        case kEtc1: DecodeBlocks<8>(DecodeEtc1, width, height, data, rgba); break;
        // Every format that BlockBytes accepts has a case above, so DecodeCompressedToRgba never
        // reaches this.
        default: break;
    }
}

}  // namespace

// With kBlockStride 16 the rows are contiguous, so pixels must hold 64 bytes.
void DecodeEtc1Block(const uint8_t* block, uint8_t* pixels) { DecodeEtc1(block, pixels, kBlockStride); }

bool DecodeCompressedToRgba(unsigned format, int width, int height, const uint8_t* data, int size, int max_side,
                            std::vector<uint8_t>& rgba) {
    // max_side bounds the allocation below. Each failure returns before rgba is touched.
    if (width <= 0 || height <= 0 || width > max_side || height > max_side || data == nullptr || size < 0) {
        return false;
    }
    // PVRTC is dispatched before the block-size lookup, which returns 0 for it; its decoder checks
    // size itself.
    if (IsPvrtc1Format(format)) return DecodePvrtc1ToRgba(format, width, height, data, size, rgba);
    const int block_bytes = BlockBytes(format);
    if (block_bytes == 0) return false;
    // 64-bit products: the sides come from the game.
    const uint64_t needed = ((static_cast<uint64_t>(width) + 3) / 4) * ((static_cast<uint64_t>(height) + 3) / 4) *
                            static_cast<uint64_t>(block_bytes);
    // Example: a 10x6 DXT5 image needs 3 * 2 * 16 = 96 bytes. Bytes beyond that are ignored.
    if (static_cast<uint64_t>(size) < needed) return false;
    // The resize comes only after every check, so a failing call leaves rgba as it was.
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    DecodeBlockImage(format, width, height, data, rgba.data());
    return true;
}
