#pragma once
// PVRTC1 (2 and 4 bits per pixel, with and without alpha): blocks in Morton order whose two
// colours are interpolated between block centres and mixed by per-pixel modulation.

#include <cstdint>
#include <vector>

bool IsPvrtc1Format(unsigned format);

// As DecodeCompressedToRgba, for a PVRTC1 format and sides already checked to be positive.
bool DecodePvrtc1ToRgba(unsigned format, int width, int height, const uint8_t* data, int size,
                        std::vector<uint8_t>& rgba);
