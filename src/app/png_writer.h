#pragma once
// A self-contained PNG encoder for RGBA8 frames: one IDAT of unfiltered rows.

#include <cstdint>
#include <filesystem>
#include <vector>

// Appends value most significant byte first.
void WriteU32BE(std::vector<uint8_t>& bytes, uint32_t value);

// Appends one chunk: data length, type, data, and the CRC-32 of type and data. A null or
// empty data block writes only length, type and CRC.
void WritePngChunk(std::vector<uint8_t>& bytes, const char type[4], const uint8_t* data, size_t length);

// The whole PNG file image of width x height RGBA8 pixels, top row first. False when the
// image is empty or does not match its size, or when deflate fails.
bool EncodePngRgba(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, std::vector<uint8_t>& png);

// Encodes and writes the file, creating missing parent folders; true only when every byte
// reached the file.
bool WritePngFile(const std::filesystem::path& path, const std::vector<uint8_t>& pixels, int32_t width,
                  int32_t height);
