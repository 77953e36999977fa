// The decoders against Mesa's own decoding of the formats the host takes (DXT1/3/5, ETC1):
// the compressed image uploaded as is, each texel fetched into an RGBA framebuffer.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <random>
#include <vector>

#include "gles/texture_decode.h"
#include "gles_harness.h"

namespace {

using namespace texture_format;

// Random blocks; ETC1 blocks whose differential colour overflows are redrawn (decoders differ
// there by design: this one clamps).
std::vector<uint8_t> RandomBlocks(unsigned format, int width, int height, int block_bytes, std::mt19937& random) {
    const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * block_bytes);
    for (int b = 0; b < blocks; ++b) {
        uint8_t* block = data.data() + b * block_bytes;
        bool overflow = true;
        while (overflow) {
            for (int i = 0; i < block_bytes; ++i) block[i] = static_cast<uint8_t>(random());
            overflow = false;
            for (int c = 0; format == kEtc1 && (block[3] & 2) && c < 3; ++c) {
                const int delta = (block[c] & 7) >= 4 ? (block[c] & 7) - 8 : (block[c] & 7);
                const int v = (block[c] >> 3) + delta;
                overflow = overflow || v < 0 || v > 31;
            }
        }
    }
    return data;
}

TEST(MesaOracle, HostFormatsDecodeAlike) {
    tvn_test::HeadlessBridge h;
    ASSERT_TRUE(h.Init(64, 64));
    std::mt19937 random(7);
    struct Case {
        unsigned format;
        int block_bytes;
        int tolerance;  // S3TC interpolation rounds differently by one in places
    };
    for (const Case& c : {Case{kEtc1, 8, 0}, Case{kDxt1Rgb, 8, 1}, Case{kDxt1Rgba, 8, 1}, Case{kDxt3, 16, 1},
                          Case{kDxt5, 16, 1}}) {
        for (const auto& [width, height] : {std::pair{32, 32}, std::pair{30, 18}}) {
            SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << std::dec << " " << width << "x"
                                            << height);
            const std::vector<uint8_t> data = RandomBlocks(c.format, width, height, c.block_bytes, random);
            std::vector<uint8_t> ours;
            ASSERT_TRUE(DecodeCompressedToRgba(c.format, width, height, data.data(), static_cast<int>(data.size()),
                                               h.bridge.max_texture_size, ours));
            const std::vector<uint8_t> mesa = tvn_test::MesaDecode(c.format, width, height, data);
            ASSERT_EQ(ours.size(), mesa.size());
            for (size_t i = 0; i < ours.size(); ++i) {
                ASSERT_NEAR(ours[i], mesa[i], c.tolerance) << "pixel " << i / 4 << " channel " << i % 4;
            }
        }
    }
}

}  // namespace
