/*
 * Checks the PNG writer at three depths: chunk framing built by hand, a tiny image whose header
 * and zlib-compressed scanlines are read back byte by byte, and a larger image decoded by
 * stb_image through DecodePng. Each chunk is a big-endian length, the type, the data and a CRC-32.
 * Further tests check that writing fails on an empty image, short pixel buffers and paths blocked
 * by a folder or a file. The benchmark helpers are checked for which samples count, the 1% low
 * frame time and the printed summary line.
 */
#include <gtest/gtest.h>
#include <zlib.h>


#include <cstring>
#include <vector>

#include "app/benchmark_report.h"
#include "app/png_writer.h"
#include "png_decode.h"
#include "test_support.h"

namespace {

// Reads four bytes starting at at as a big-endian value, the order PNG uses for lengths, sizes and
// CRCs; {0,0,0,13} gives 13. There is no bounds check, so at+3 must lie inside b.
uint32_t ReadBE(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(PngWriter, ChunkLayoutByHand) {
    std::vector<uint8_t> bytes;
    WriteU32BE(bytes, 0x01020304);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));

    bytes.clear();
    WritePngChunk(bytes, "IEND", nullptr, 0);
    // The well-known empty IEND chunk: its CRC covers the type bytes.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

    bytes.clear();
    const uint8_t data[3] = {7, 8, 9};
    WritePngChunk(bytes, "abCD", data, 3);
    // Length 4, type 4, data 3 and CRC 4 make 15 bytes, so the CRC starts at offset 11.
    ASSERT_EQ(bytes.size(), 4u + 4 + 3 + 4);
    EXPECT_EQ(ReadBE(bytes, 0), 3u);
    const uint8_t typed[7] = {'a', 'b', 'C', 'D', 7, 8, 9};
    // The CRC is zlib's crc32 over the four type bytes followed by the data; the length field is
    // not included.
    EXPECT_EQ(ReadBE(bytes, 11), crc32(crc32(0, nullptr, 0), typed, 7));
}

TEST(PngWriter, TwoByOneImageByHandAndTopRowFirst) {
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePngRgba(pixels, 2, 1, png));
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // After the 8-byte signature comes IHDR's length (13), its type at offset 12, the width at 16
    // and the height at 20.
    EXPECT_EQ(ReadBE(png, 8), 13u);
    EXPECT_EQ(std::memcmp(&png[12], "IHDR", 4), 0);
    EXPECT_EQ(ReadBE(png, 16), 2u);
    EXPECT_EQ(ReadBE(png, 20), 1u);
    // Bytes 24 to 28 are bit depth 8, colour type 6 (RGBA), then compression, filter and interlace
    // all 0.
    EXPECT_EQ(std::vector<uint8_t>(png.begin() + 24, png.begin() + 29), (std::vector<uint8_t>{8, 6, 0, 0, 0}));
    // IDAT follows straight after IHDR: 8 signature bytes, then 4 length + 4 type + 13 data + 4
    // CRC = 25.
    const size_t idat = 8 + 25;
    const uint32_t idat_len = ReadBE(png, idat);
    EXPECT_EQ(std::memcmp(&png[idat + 4], "IDAT", 4), 0);
    std::vector<uint8_t> raw(64);
    uLongf raw_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_len, &png[idat + 8], idat_len), Z_OK);
    raw.resize(raw_len);
    // Each row starts with a filter-type byte, 0 for none, followed by 2 pixels of 4 bytes: 1 + 8
    // = 9.
    EXPECT_EQ(raw, (std::vector<uint8_t>{0, 255, 0, 0, 255, 0, 255, 0, 128}));  // 9 filtered bytes
    EXPECT_EQ(ReadBE(png, idat + 8 + idat_len), crc32(crc32(0, nullptr, 0), &png[idat + 4], 4 + idat_len));
    // Signature and IHDR, then IDAT's 12 framing bytes plus its data, then the 12-byte empty IEND
    // chunk, so the file holds no other chunks.
    EXPECT_EQ(png.size(), idat + 12 + idat_len + 12);

    // 2 x 2: 18 filtered bytes, the first row stays the first row.
    const std::vector<uint8_t> square = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // png is reused, and the header has the same size for this image, so IDAT again starts at
    // offset 33.
    ASSERT_TRUE(EncodePngRgba(square, 2, 2, png));
    raw.assign(64, 0);
    raw_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_len, &png[idat + 8], ReadBE(png, idat)), Z_OK);
    EXPECT_EQ(raw_len, 18u);
    // raw[0] is row 0's filter byte and raw[1] its first byte (1); raw[9] is row 1's filter byte
    // and raw[10] its first byte (9), so the rows are not reversed.
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(raw[10], 9);
}

TEST(PngWriter, DecodesWithAnIndependentReaderAndCreatesFolders) {
    tvn_test::TempDir tmp;
    const int w = 37, h = 23;
    // Every channel depends on x or y in a different way, so a swapped, shifted or flipped row
    // shows up as a mismatch.
    std::vector<uint8_t> pixels(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(y * w + x) * 4];
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 11), p[2] = uint8_t(x ^ y), p[3] = uint8_t(255 - y);
        }
    // The folders a and b do not exist yet, so WritePngFile has to create them.
    const auto path = tmp / "a/b/frame.png";
    ASSERT_TRUE(WritePngFile(path, pixels, w, h));
    const tvn_test::DecodedPng decoded = tvn_test::DecodePng(path);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_EQ(decoded.width, w);
    EXPECT_EQ(decoded.height, h);
    EXPECT_EQ(decoded.channels, 4);
    EXPECT_EQ(decoded.rgba, pixels);
}

TEST(PngWriter, Failures) {
    tvn_test::TempDir tmp;
    const std::vector<uint8_t> pixel = {1, 2, 3, 4};
    std::vector<uint8_t> png;
    EXPECT_FALSE(EncodePngRgba({}, 0, 0, png));
    // pixel holds one RGBA pixel (4 bytes), while 2 x 1 needs 8.
    EXPECT_FALSE(EncodePngRgba(pixel, 2, 1, png));  // fewer pixels than the size says
    EXPECT_FALSE(WritePngFile(tmp.path(), pixel, 1, 1));  // a folder cannot be opened as a file
    tvn_test::WriteFileText(tmp / "file", "x");
    // "file" is a regular file, so no folder can be made for a path below it.
    EXPECT_FALSE(WritePngFile(tmp / "file/below.png", pixel, 1, 1));
}

TEST(Benchmark, SamplesAndPercentileIndex) {
    // (60, 10) fails and (61, 10) passes; (100, 250) fails and (100, 249.9) passes. The cut-offs
    // therefore lie at 60 and 250, both excluded.
    EXPECT_FALSE(IsBenchmarkSample(60, 10));
    EXPECT_TRUE(IsBenchmarkSample(61, 10));
    EXPECT_FALSE(IsBenchmarkSample(100, 250));
    EXPECT_TRUE(IsBenchmarkSample(100, 249.9));

    struct Row {
        size_t n;
        double low;
    };
    // Each expected low equals the ascending sorted sample at index floor(0.99 n): 99 of 100, 247
    // of 250, 0 of 1, 990 of 1000.
    for (const Row r : {Row{100, 99}, Row{250, 247}, Row{1, 0}, Row{1000, 990}}) {
        std::vector<double> samples;
        // The values are 0..n-1 in some order, so the best is 0 and the mean is (n-1)/2.
        for (size_t i = 0; i < r.n; ++i) samples.push_back(double((i * 7919) % r.n));  // a shuffled 0..n-1
        const BenchmarkSummary s = SummariseFrameTimes(samples);
        EXPECT_EQ(s.count, r.n);
        EXPECT_DOUBLE_EQ(s.one_percent_low_ms, r.low) << r.n;
        EXPECT_DOUBLE_EQ(s.best_ms, 0);
        EXPECT_DOUBLE_EQ(s.mean_ms, (r.n - 1) / 2.0);
    }
    // No frames gives an empty string, not a line of zeros.
    EXPECT_EQ(FormatBenchmarkLine({}), "");
    // For 10, 20, 30 and 40 ms: the mean of 25 ms is 40 FPS, the slowest frame of 40 ms is 25 FPS,
    // and the best is 10 ms.
    EXPECT_EQ(FormatBenchmarkLine({10, 20, 30, 40}),
              "[TVN] Benchmark (4 steady frames): avg=40.0 FPS (25.00 ms), 1% low=25.0 FPS (40.00 ms), "
              "best=10.00 ms\n");
}

}  // namespace
