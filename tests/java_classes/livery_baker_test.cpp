// The livery baker: images of every source form and pixel size compressed into ETC1 blocks, one
// per tile in row order, checked by decoding them with the graphics bridge's decoder and with
// Mesa's, and bad sizes answered with null.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes_harness.h"
#include "gles/texture_decode.h"
#include "gles_harness.h"
#include "headless_gl.h"

namespace {

using tvn_test::ClassesHarness;

constexpr const char* kBaker = "com/varnholt/torvane/DazIvivorIvede";
using Bytes = std::vector<uint8_t>;

struct BakerHarness : ClassesHarness {
    BakerHarness() {
        Boot({"class_natives"});
        runtime.RegisterClasses();
    }
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

    JniVal BakeObject(uint64_t source, int32_t w, int32_t h, int32_t bpp, int32_t stride) {
        return CallStatic(kBaker, "compressTextureToETC1",
                          {JniVal::FromHandle(source), JniVal::FromInt(w), JniVal::FromInt(h), JniVal::FromInt(bpp),
                           JniVal::FromInt(stride)});
    }
    // The blocks of a byte[] source; empty for a null answer.
    Bytes Bake(const Bytes& pixels, int32_t w, int32_t h, int32_t bpp, int32_t stride = 0) {
        return Blocks(BakeObject(jvm.NewByteArray(pixels.data(), pixels.size()), w, h, bpp, stride).Handle());
    }
    // An answer must be a buffer that owns exactly its blocks.
    Bytes Blocks(uint64_t answer) {
        const auto object = jvm.GetJniObject(answer);
        if (!object) return {};
        EXPECT_EQ(object->kind, JniObjectKind::DirectByteBuffer);
        EXPECT_EQ(object->external_address, nullptr);
        EXPECT_EQ(object->capacity, object->data.size());
        return object->data;
    }
};

// Pixels of a tightly packed image of the given size, each byte from a fixed pseudo-random walk.
Bytes Noise(size_t count, uint32_t state) {
    Bytes out(count);
    for (uint8_t& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// The RGB image the baker should see in a source of `bpp` bytes per pixel and the given stride.
Bytes AsRgb(const Bytes& source, int w, int h, int bpp, int stride) {
    Bytes rgb;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &source[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp];
            rgb.push_back(p[0]);
            rgb.push_back(bpp >= 2 ? p[1] : p[0]);
            rgb.push_back(bpp >= 3 ? p[2] : p[0]);
        }
    }
    return rgb;
}

// RGBA rows of the whole image that the blocks decode to, by the graphics bridge's decoder.
Bytes DecodeBlocks(const Bytes& blocks, int w, int h) {
    Bytes rgba;
    EXPECT_TRUE(DecodeCompressedToRgba(texture_format::kEtc1, w, h, blocks.data(), static_cast<int>(blocks.size()),
                                       16384, rgba));
    return rgba;
}

TEST(LiveryBaker, PartialTilesRepeatTheLastColumnAndRow) {
    BakerHarness h;
    const Bytes image = Noise(5 * 3 * 3, 7);
    const Bytes blocks = h.Bake(image, 5, 3, 3);
    ASSERT_EQ(blocks.size(), 16u);
    // The same picture with columns 5 to 7 copying column 4 and row 3 copying row 2.
    Bytes padded;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = &image[(static_cast<size_t>(std::min(y, 2)) * 5 + std::min(x, 4)) * 3];
            padded.insert(padded.end(), p, p + 3);
        }
    }
    EXPECT_EQ(blocks, h.Bake(padded, 8, 4, 3));
    EXPECT_EQ(h.Bake(Noise(3, 1), 1, 1, 3).size(), 8u);
    EXPECT_EQ(h.Bake(Noise(9 * 5 * 3, 1), 9, 5, 3).size(), 8u * 3 * 2);
}

TEST(LiveryBaker, OneBlockPerTileInRowOrderNearItsColour) {
    BakerHarness h;
    const uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};  // TL TR BL BR
    Bytes image;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint8_t* c = colours[(y / 4) * 2 + x / 4];
            image.insert(image.end(), c, c + 3);
        }
    }
    const Bytes blocks = h.Bake(image, 8, 8, 3);
    ASSERT_EQ(blocks.size(), 32u);
    uint8_t tile[64];
    for (int b = 0; b < 4; ++b) {
        DecodeEtc1Block(&blocks[b * 8], tile);
        for (int p = 0; p < 16; ++p) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(tile[p * 4 + c], colours[b][c], 8) << "block " << b;
        }
    }
    // Solid tiles come back within 6 per component.
    const uint8_t solids[][3] = {{0, 0, 0}, {255, 255, 255}, {12, 200, 77}, {128, 128, 128}, {250, 3, 129}};
    for (const auto& s : solids) {
        Bytes solid;
        for (int p = 0; p < 16; ++p) solid.insert(solid.end(), s, s + 3);
        DecodeEtc1Block(h.Bake(solid, 4, 4, 3).data(), tile);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(tile[c], s[c], 6) << int(s[0]) << "," << int(s[1]) << "," << int(s[2]);
    }
}

TEST(LiveryBaker, BytesPerPixelAndStrideReadTheSamePixels) {
    BakerHarness h;
    const int w = 6, h_ = 5;
    for (int bpp : {1, 2, 3, 4}) {
        SCOPED_TRACE(bpp);
        const Bytes tight = Noise(static_cast<size_t>(w) * h_ * bpp, 11 + bpp);
        const Bytes expected = h.Bake(AsRgb(tight, w, h_, bpp, w * bpp), w, h_, 3);
        EXPECT_EQ(h.Bake(tight, w, h_, bpp), expected);
        EXPECT_EQ(h.Bake(tight, w, h_, bpp, w * bpp), expected) << "explicit tight stride";
        EXPECT_EQ(h.Bake(tight, w, h_, bpp, -5), expected) << "a negative stride reads as tight";
        // Rows padded with junk bytes that must be skipped.
        const int stride = w * bpp + 7;
        Bytes padded = Noise(static_cast<size_t>(stride) * h_, 99);
        for (int y = 0; y < h_; ++y) {
            std::memcpy(&padded[static_cast<size_t>(y) * stride], &tight[static_cast<size_t>(y) * w * bpp],
                        static_cast<size_t>(w) * bpp);
        }
        EXPECT_EQ(h.Bake(padded, w, h_, bpp, stride), expected) << "padded stride";
    }
    // One byte per pixel is grey; two take red and blue from the first byte.
    uint8_t tile[64];
    DecodeEtc1Block(h.Bake(Bytes(16, 90), 4, 4, 1).data(), tile);
    EXPECT_NEAR(tile[0], 90, 6);
    EXPECT_EQ(tile[0], tile[1]);
    EXPECT_EQ(tile[0], tile[2]);
    Bytes two;
    for (int p = 0; p < 16; ++p) two.insert(two.end(), {200, 40});
    DecodeEtc1Block(h.Bake(two, 4, 4, 2).data(), tile);
    EXPECT_NEAR(tile[0], 200, 6);
    EXPECT_NEAR(tile[1], 40, 6);
    EXPECT_EQ(tile[0], tile[2]);
}

TEST(LiveryBaker, EverySourceFormGivesTheSameBlocks) {
    BakerHarness h;
    const int w = 13, h_ = 9, bpp = 4;
    Bytes pixels = Noise(static_cast<size_t>(w) * h_ * bpp, 5);
    const Bytes expected = h.Bake(pixels, w, h_, bpp);
    ASSERT_EQ(expected.size(), 8u * 4 * 3);
    EXPECT_EQ(h.Blocks(h.BakeObject(h.jvm.NewDirectByteBufferOwned(pixels), w, h_, bpp, 0).Handle()), expected)
        << "owned direct buffer";
    EXPECT_EQ(h.Blocks(h.BakeObject(h.jvm.NewDirectByteBuffer(pixels.data(), pixels.size(), false), w, h_, bpp, 0)
                           .Handle()),
              expected)
        << "direct buffer over outside memory";
    // Through the game's own calls: a byte[] and a direct buffer over the game's memory.
    for (int form : {0, 1}) {
        SCOPED_TRACE(form);
        const uint64_t answer = h.Call("bake_livery", h.jvm.env, h.A(pixels.data()), pixels.size(), form, w, h_, bpp, 0);
        ASSERT_NE(answer, 0u);
        int64_t capacity = -1;
        const auto* bytes = reinterpret_cast<const uint8_t*>(h.Call("buffer_bytes", h.jvm.env, answer, h.A(&capacity)));
        ASSERT_EQ(capacity, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(Bytes(bytes, bytes + capacity), expected);
    }
    // A short buffer from the game is refused like a short array.
    EXPECT_EQ(h.Call("bake_livery", h.jvm.env, h.A(pixels.data()), pixels.size() - 1, 1, w, h_, bpp, 0), 0u);
    EXPECT_EQ(h.Call("bake_livery", h.jvm.env, h.A(pixels.data()), pixels.size() - 1, 0, w, h_, bpp, 0), 0u);
}

TEST(LiveryBaker, SizesThatDoNotFitTheSourceAnswerNull) {
    BakerHarness h;
    const Bytes pixels = Noise(64 * 64 * 4, 3);
    const uint64_t array = h.jvm.NewByteArray(pixels.data(), pixels.size());
    const uint64_t tiny = h.jvm.NewByteArray(pixels.data(), 1);
    const uint64_t empty = h.jvm.NewByteArray(nullptr, 0);
    const uint64_t short_array = h.jvm.NewByteArray(pixels.data(), pixels.size() - 1);
    const uint64_t short_buffer =
        h.jvm.NewDirectByteBuffer(const_cast<uint8_t*>(pixels.data()), pixels.size() - 1, false);
    const struct {
        const char* what;
        uint64_t source;
        int32_t w, h, bpp, stride;
    } cases[] = {
        {"width 0", array, 0, 4, 4, 0},
        {"negative width", array, -4, 4, 4, 0},
        {"height 0", array, 4, 0, 4, 0},
        {"bytes per pixel 0", array, 4, 4, 0, 0},
        {"bytes per pixel -1", array, 4, 4, -1, 0},
        {"bytes per pixel 17", array, 4, 4, 17, 0},
        {"one byte short", short_array, 64, 64, 4, 0},
        {"one byte short of a buffer", short_buffer, 64, 64, 4, 0},
        {"stride past the end", array, 64, 64, 4, 64 * 4 + 1},
        {"100000 x 100000 at stride 1", tiny, 100000, 100000, 1, 1},
        {"wider than a texture", array, 16385, 1, 1, 1},
        {"taller than a texture", array, 1, 16385, 1, 1},
        {"an empty array", empty, 1, 1, 1, 0},
        {"a String", h.Str("pixels").Handle(), 1, 1, 1, 0},
        {"no object", 0x7777, 1, 1, 1, 0},
        {"null", 0, 1, 1, 1, 0},
        {"a row longer than the array", array, 16384, 1, 16, 0},
        {"stride x height beyond 32 bits", array, 4, 16384, 4, 0x7FFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(h.BakeObject(c.source, c.w, c.h, c.bpp, c.stride).l, 0) << c.what;
    EXPECT_EQ(h.CallStatic(kBaker, "compressTextureToETC1",
                           {JniVal::FromHandle(array), JniVal::FromInt(4), JniVal::FromInt(4), JniVal::FromInt(4)})
                  .l,
              0)
        << "four arguments";
    EXPECT_NE(h.BakeObject(array, 64, 64, 4, 0).l, 0) << "the full array fits";
}

double RgbPsnr(const Bytes& rgb, const Bytes& rgba) {
    double squared = 0;
    const size_t pixels = rgb.size() / 3;
    for (size_t p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgb[p * 3 + c]) - rgba[p * 4 + c];
            squared += d * d;
        }
    }
    const double mse = squared / (pixels * 3.0);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(LiveryBaker, ASmoothImageSurvivesTheRoundTripAndBothDecodersAgree) {
    tvn_test::HeadlessGl gl;
    ASSERT_TRUE(gl.ready()) << "no surfaceless EGL context";
    tvn_test::KeepGlDriverLoaded();  // so that the driver's own leaks keep their library's name
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(std::strstr(extensions, "GL_OES_compressed_ETC1_RGB8_texture"), nullptr);
    BakerHarness h;
    const int size = 256;
    Bytes image;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            image.push_back(static_cast<uint8_t>(x));
            image.push_back(static_cast<uint8_t>(127.5 + 100 * std::sin(y / 23.0) * std::cos(x / 41.0)));
            image.push_back(static_cast<uint8_t>((x + 2 * y) / 3));
        }
    }
    const Bytes blocks = h.Bake(image, size, size, 3);
    ASSERT_EQ(blocks.size(), 8u * 64 * 64);
    const Bytes ours = DecodeBlocks(blocks, size, size);
    const Bytes mesa = tvn_test::MesaDecode(texture_format::kEtc1, size, size, blocks);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    size_t differing = 0;
    for (size_t p = 0; p < ours.size(); p += 4) differing += std::memcmp(&ours[p], &mesa[p], 3) != 0;
    EXPECT_EQ(differing, 0u) << "pixels where the two decoders disagree";
    const double psnr = RgbPsnr(image, ours);
    std::printf("[ etc1 ] 256x256 smooth image: PSNR %.2f dB\n", psnr);
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 38.0);
}

}  // namespace
