/*
 * Decodes PVRTC1 data at 2 or 4 bits per pixel into RGBA8. Each 8-byte block, found through the
 * twiddled block order, gives two colours A and B and a weight from 0 to 8 for each of its pixels.
 * A first pass stores the colours by block, and the weights and modes at their places in an image
 * padded to whole blocks. A second pass blends A and B bilinearly from the four nearest blocks,
 * wrapping at the edges, and mixes them by the pixel's weight.
 */
#include "gles/pvrtc_decode.h"

#include <algorithm>

namespace {

// Each maps a 2-bit modulation index to a weight out of 8; the punch-through table makes index 2 a
// half weight that also zeroes alpha.
constexpr int kStd4[4] = {0, 3, 5, 8};
constexpr int kPunch4[4] = {0, 4, 4, 8};

enum PixelMode : uint8_t { kDirect, kPunchThrough, kAverageFour, kAverageLeftRight, kAverageUpDown };

uint32_t Le32(const uint8_t* p) {
    // Little-endian; p[3] is widened first so the shift by 24 stays in an unsigned value.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Replicates the top bits into the low ones to widen 5 bits to 8: 31 gives 255 and 16 gives 132.
// The 4- and 3-bit forms first widen to 5 bits the same way, so 15 and 7 also give 255.
int Expand5(uint32_t v) { return static_cast<int>((v << 3) | (v >> 2)); }
int Expand4To8(uint32_t v) { return Expand5((v << 1) | (v >> 3)); }
int Expand3To8(uint32_t v) { return Expand5((v << 2) | (v >> 1)); }

struct Layout {
    bool two_bpp;
    int block_width;  // 4 or 8; blocks are always 4 high
    int64_t blocks_across;
    int64_t blocks_down;
    int64_t padded_width;
    int64_t padded_height;
};

// The position of block (bx, by) in the data: the low bits of the two coordinates interleaved
// (by at even bits), the rest of the longer side's coordinate above them.
uint64_t Twiddle(uint64_t bx, uint64_t by, uint64_t blocks_across, uint64_t blocks_down) {
    const uint64_t smaller = std::min(blocks_across, blocks_down);
    uint64_t t = 0;
    int n = 0;
    uint64_t bit = 1;
    do {
        if (by & bit) t |= uint64_t{1} << (2 * n);
        if (bx & bit) t |= uint64_t{1} << (2 * n + 1);
        ++n;
        bit <<= 1;
    } while (bit < smaller);
    // The coordinate along the longer side keeps its bits above the interleaved ones: with 4
    // blocks across and 2 down, n is 1, and block (3, 1) lands at 1 | 2 | (3 >> 1) << 2 = 7.
    const uint64_t longer = blocks_down < blocks_across ? bx : by;
    return t | ((longer >> n) << (2 * n));
}

void DecodeBlockColors(uint32_t c, uint8_t* a, uint8_t* b) {
    // Bit 31 set: B is opaque with 5-bit red, green and blue. Bit 31 clear: B has a 3-bit alpha (7
    // gives 238) and 4-bit channels.
    if (c & 0x80000000u) {
        b[0] = static_cast<uint8_t>(Expand5((c >> 26) & 31));
        b[1] = static_cast<uint8_t>(Expand5((c >> 21) & 31));
        b[2] = static_cast<uint8_t>(Expand5((c >> 16) & 31));
        b[3] = 255;
    } else {
        b[3] = static_cast<uint8_t>(((c >> 28) & 7) * 34);
        b[0] = static_cast<uint8_t>(Expand4To8((c >> 24) & 15));
        b[1] = static_cast<uint8_t>(Expand4To8((c >> 20) & 15));
        b[2] = static_cast<uint8_t>(Expand4To8((c >> 16) & 15));
    }
    // A is read from the low half in the same way under bit 15, but its blue has one bit less,
    // since bit 0 carries the modulation mode.
    if (c & 0x8000u) {
        a[0] = static_cast<uint8_t>(Expand5((c >> 10) & 31));
        a[1] = static_cast<uint8_t>(Expand5((c >> 5) & 31));
        a[2] = static_cast<uint8_t>(Expand4To8((c >> 1) & 15));
        a[3] = 255;
    } else {
        a[3] = static_cast<uint8_t>(((c >> 12) & 7) * 34);
        a[0] = static_cast<uint8_t>(Expand4To8((c >> 8) & 15));
        a[1] = static_cast<uint8_t>(Expand4To8((c >> 4) & 15));
        a[2] = static_cast<uint8_t>(Expand3To8((c >> 1) & 7));
    }
}

// Weights (0..8) and pixel modes of one block's pixels, stored at their padded-image places.
void DecodeModulation(const Layout& layout, uint32_t m, bool modulation_mode, int64_t origin_x, int64_t origin_y,
                      uint8_t* weights, uint8_t* modes) {
    auto at = [&](int x, int y) { return (origin_y + y) * layout.padded_width + origin_x + x; };
    if (!layout.two_bpp) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int v = static_cast<int>((m >> (2 * (4 * y + x))) & 3);
                weights[at(x, y)] = static_cast<uint8_t>(modulation_mode ? kPunch4[v] : kStd4[v]);
                modes[at(x, y)] = modulation_mode && v == 2 ? kPunchThrough : kDirect;
            }
        }
        return;
    }
    if (!modulation_mode) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 8; ++x) {
                weights[at(x, y)] = ((m >> (8 * y + x)) & 1) ? 8 : 0;
                modes[at(x, y)] = kDirect;
            }
        }
        return;
    }
    // At 2 bpp with the mode bit set, stored 2-bit indices form a checkerboard; the other pixels
    // are filled later from their neighbours, as bits 0 and 20 choose.
    const PixelMode missing = !(m & 1) ? kAverageFour : (!(m & (1u << 20)) ? kAverageLeftRight : kAverageUpDown);
    int k = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (((x + y) & 1) == 0) {
                weights[at(x, y)] = static_cast<uint8_t>(kStd4[(m >> (2 * k)) & 3]);
                modes[at(x, y)] = kDirect;
                ++k;
            } else {
                weights[at(x, y)] = 0;
                modes[at(x, y)] = missing;
            }
        }
    }
    // The bits that select the mode stand in for their pixels' low index bit.
    weights[at(0, 0)] = (m & 2) ? 8 : 0;
    // Pixel (4, 2) is stored pixel k = 10, with index bits 20 and 21. With bit 0 set, bit 20 picks
    // the mode, so the weight of (4, 2) comes from bit 21 alone.
    if (m & 1) weights[at(4, 2)] = (m & (1u << 21)) ? 8 : 0;
}

// Rounds toward minus infinity for positive b, so FloorDiv(-2, 4) is -1 where plain division gives
// 0; Wrap likewise maps -1 to n - 1.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int64_t Wrap(int64_t v, int64_t n) { return ((v % n) + n) % n; }

}  // namespace

bool IsPvrtc1Format(unsigned format) { return format >= 0x8C00 && format <= 0x8C03; }

bool DecodePvrtc1ToRgba(unsigned format, int width, int height, const uint8_t* data, int size,
                        std::vector<uint8_t>& rgba) {
    Layout layout;
    layout.two_bpp = (format & 0x8C01) == 0x8C01;
    const bool has_alpha = (format & 0x8C02) == 0x8C02;
    layout.block_width = layout.two_bpp ? 8 : 4;
    const int64_t min_width = layout.two_bpp ? 16 : 8;
    // At least two blocks each way: a 1x1 texture at 4 bpp still holds 2 by 2 blocks, so it needs
    // 32 bytes.
    layout.blocks_across =
        std::max<int64_t>(2, (std::max<int64_t>(width, min_width) + layout.block_width - 1) / layout.block_width);
    layout.blocks_down = (std::max<int64_t>(height, 8) + 3) / 4;
    layout.padded_width = layout.blocks_across * layout.block_width;
    layout.padded_height = layout.blocks_down * 4;
    const uint64_t block_count = static_cast<uint64_t>(layout.blocks_across * layout.blocks_down);
    if (size < 0 || static_cast<uint64_t>(size) < block_count * 8) return false;

    std::vector<uint8_t> colors_a(block_count * 4), colors_b(block_count * 4);
    std::vector<uint8_t> weights(static_cast<size_t>(layout.padded_width * layout.padded_height));
    std::vector<uint8_t> modes(weights.size());
    for (int64_t by = 0; by < layout.blocks_down; ++by) {
        for (int64_t bx = 0; bx < layout.blocks_across; ++bx) {
            const uint64_t t = Twiddle(bx, by, layout.blocks_across, layout.blocks_down);
            if (t >= block_count) return false;  // not a power-of-two layout
            const uint8_t* block = data + 8 * t;
            const uint32_t c = Le32(block + 4);
            const size_t index = static_cast<size_t>(by * layout.blocks_across + bx) * 4;
            DecodeBlockColors(c, &colors_a[index], &colors_b[index]);
            // Bit 0 of the colour word picks the modulation mode; the modulation word is the
            // block's first four bytes.
            DecodeModulation(layout, Le32(block), (c & 1) != 0, bx * layout.block_width, by * 4, weights.data(),
                             modes.data());
        }
    }

    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const int64_t bw = layout.block_width;
    const int shift = layout.two_bpp ? 5 : 4;
    const int64_t pw = layout.padded_width;
    const int64_t ph = layout.padded_height;
    uint8_t* out = rgba.data();
    for (int64_t py = 0; py < height; ++py) {
        // Block colours sit at block centres, so a pixel blends the block rows around the point
        // two pixels above it: py 0 gives by0 = -1, wrapped to the last row, and fy = 2.
        const int64_t by0 = FloorDiv(py - 2, 4);
        const int64_t fy = py - 2 - 4 * by0;
        const int64_t row0 = Wrap(by0, layout.blocks_down) * layout.blocks_across;
        const int64_t row1 = Wrap(by0 + 1, layout.blocks_down) * layout.blocks_across;
        for (int64_t px = 0; px < width; ++px, out += 4) {
            const int64_t here = py * pw + px;
            int w = weights[here];
            const uint8_t mode = modes[here];
            if (mode >= kAverageFour) {
                // Neighbours wrap around the padded image, whose sides are even, so the
                // checkerboard holds and each neighbour read is a stored weight.
                const int left = weights[py * pw + Wrap(px - 1, pw)];
                const int right = weights[py * pw + Wrap(px + 1, pw)];
                const int up = weights[Wrap(py - 1, ph) * pw + px];
                const int down = weights[Wrap(py + 1, ph) * pw + px];
                if (mode == kAverageFour) w = (left + right + up + down + 2) >> 2;
                if (mode == kAverageLeftRight) w = (left + right + 1) >> 1;
                if (mode == kAverageUpDown) w = (up + down + 1) >> 1;
            }
            const int64_t bx0 = FloorDiv(px - bw / 2, bw);
            const int64_t fx = px - bw / 2 - bx0 * bw;
            const int64_t col0 = Wrap(bx0, layout.blocks_across);
            const int64_t col1 = Wrap(bx0 + 1, layout.blocks_across);
            const size_t corner[4] = {static_cast<size_t>(row0 + col0) * 4, static_cast<size_t>(row0 + col1) * 4,
                                      static_cast<size_t>(row1 + col0) * 4, static_cast<size_t>(row1 + col1) * 4};
            // The four factors sum to bw * 4, which is 16 or 32, and the shift by 4 or 5 divides
            // that back out.
            const int64_t factor[4] = {(bw - fx) * (4 - fy), fx * (4 - fy), (bw - fx) * fy, fx * fy};
            int a[4], b[4];
            for (int ch = 0; ch < 4; ++ch) {
                int64_t sum_a = 0, sum_b = 0;
                for (int i = 0; i < 4; ++i) {
                    sum_a += factor[i] * colors_a[corner[i] + ch];
                    sum_b += factor[i] * colors_b[corner[i] + ch];
                }
                a[ch] = static_cast<int>(sum_a >> shift);
                b[ch] = static_cast<int>(sum_b >> shift);
            }
            // Weight 0 gives A, 8 gives B, and 4 the midpoint.
            for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<uint8_t>(((8 - w) * a[ch] + w * b[ch]) / 8);
            if (!has_alpha) {
                out[3] = 255;
            } else {
                out[3] = mode == kPunchThrough ? 0 : static_cast<uint8_t>(((8 - w) * a[3] + w * b[3]) / 8);
            }
        }
    }
    return true;
}
