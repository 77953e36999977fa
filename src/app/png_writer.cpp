/*
 * Builds a PNG in memory from RGBA8 rows and can write it to a file. EncodePngRgba prefixes each
 * row with a zero filter byte, deflates the whole block with zlib, then emits the signature and
 * the IHDR, IDAT and IEND chunks through WritePngChunk, which frames each with its length and a
 * CRC-32 over type and data. WritePngFile encodes first, so a bad size or a deflate failure never
 * opens a file.
 */
#include "app/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <system_error>

void WriteU32BE(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void WritePngChunk(std::vector<uint8_t>& bytes, const char type[4], const uint8_t* data, size_t length) {
    if (data == nullptr) length = 0;
    WriteU32BE(bytes, static_cast<uint32_t>(length));
    // Remembered so the CRC starts at the type bytes, skipping the length written just before.
    const size_t type_at = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    if (length > 0) bytes.insert(bytes.end(), data, data + length);
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, bytes.data() + type_at, static_cast<uInt>(4 + length));
    WriteU32BE(bytes, static_cast<uint32_t>(crc));
}

bool EncodePngRgba(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, std::vector<uint8_t>& png) {
    if (width < 1 || height < 1) return false;
    // For width 2 a row is 8 bytes, so each filtered row below takes 9.
    const size_t row = static_cast<size_t>(width) * 4;
    if (pixels.size() != row * static_cast<size_t>(height)) return false;

    std::vector<uint8_t> filtered;
    filtered.reserve((row + 1) * height);
    for (int32_t y = 0; y < height; ++y) {
        filtered.push_back(0);  // filter type None
        filtered.insert(filtered.end(), pixels.begin() + y * row, pixels.begin() + (y + 1) * row);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> packed(packed_size);
    // Level 1 is zlib's fastest setting; on success compress2 shrinks packed_size to the bytes
    // actually produced.
    if (compress2(packed.data(), &packed_size, filtered.data(), static_cast<uLong>(filtered.size()), 1) != Z_OK) {
        return false;
    }

    static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    png.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    WriteU32BE(header, static_cast<uint32_t>(width));
    WriteU32BE(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter set, no interlace
    WritePngChunk(png, "IHDR", header.data(), header.size());
    // Only packed_size bytes go out, not the whole compressBound-sized buffer.
    WritePngChunk(png, "IDAT", packed.data(), packed_size);
    WritePngChunk(png, "IEND", nullptr, 0);
    return true;
}

bool WritePngFile(const std::filesystem::path& path, const std::vector<uint8_t>& pixels, int32_t width,
                  int32_t height) {
    std::vector<uint8_t> png;
    if (!EncodePngRgba(pixels, width, height, png)) return false;
    if (path.has_parent_path()) {
        std::error_code ignored;
        // A failure here is ignored; fopen below then fails and returns false.
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The close result is checked too, since buffered bytes may fail to reach the file only at
    // close.
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}
