#pragma once
// Decoders of the compressed texture formats the game data may ship (S3TC DXT1/3/5, ATC,
// ETC1, PVRTC1 at 2 and 4 bits per pixel) into 8-bit RGBA rows, for hosts that lack them.
// Pure computation: no GL, no state, callable from any thread.

#include <cstdint>
#include <vector>

namespace texture_format {
constexpr unsigned kDxt1Rgb = 0x83F0;
constexpr unsigned kDxt1Rgba = 0x83F1;
constexpr unsigned kDxt3 = 0x83F2;
constexpr unsigned kDxt5 = 0x83F3;
constexpr unsigned kAtcRgb = 0x8C92;
constexpr unsigned kAtcExplicitAlpha = 0x8C93;
constexpr unsigned kAtcInterpolatedAlpha = 0x87EE;
constexpr unsigned kEtc1 = 0x8D64;
constexpr unsigned kPvrtcRgb4 = 0x8C00;
constexpr unsigned kPvrtcRgb2 = 0x8C01;
constexpr unsigned kPvrtcRgba4 = 0x8C02;
constexpr unsigned kPvrtcRgba2 = 0x8C03;
}  // namespace texture_format

// Decodes one compressed image of width x height pixels into rgba (row 0 first, R G B A per
// pixel). False, with rgba untouched and nothing allocated, for a side of 0 or less or above
// max_side, null data, an unknown format, fewer than size bytes than the image needs, or a
// PVRTC block order that leaves the data.
bool DecodeCompressedToRgba(unsigned format, int width, int height, const uint8_t* data, int size, int max_side,
                            std::vector<uint8_t>& rgba);

// The 16 pixels (row by row, RGBA) of one 8-byte ETC1 block. An overflowing differential
// colour is clamped per 5-bit component.
void DecodeEtc1Block(const uint8_t* block, uint8_t* pixels);
