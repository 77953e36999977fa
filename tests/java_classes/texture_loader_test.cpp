// Platform's texture loader over image files that its decoder must not be given.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "headless_gl.h"
#include "java_classes/texture_loader.h"
#include "jvm_harness.h"

namespace {

std::vector<uint8_t> TestJpeg() {
    std::vector<uint8_t> pixels(16 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> file;
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    stbi_write_jpg_to_func(append, &file, 16, 16, 3, pixels.data(), 90);
    return file;
}

uint64_t Load(tvn_test::JvmHarness& h, const std::vector<uint8_t>& file) {
    const uint64_t array = h.jvm.NewByteArray(file.data(), file.size());
    return LoadTextureFromMemory(h.jvm, {JniVal::FromHandle(array), JniVal::FromInt(static_cast<int32_t>(file.size()))});
}

// A Huffman table of 260 codes (5 of 15 bits, 255 of 16 bits) in a segment of its own after the
// start of the image, later replaced by the file's own tables: the decoder of Debian 12 writes
// its codes past the table, and would then decode the file.
TEST(TextureLoader, JpegHuffmanTableOfMoreThan256CodesIsRefused) {
    tvn_test::HeadlessGl gl;
    ASSERT_TRUE(gl.ready()) << "no surfaceless EGL context";
    tvn_test::JvmHarness h;
    const std::vector<uint8_t> jpeg = TestJpeg();
    ASSERT_NE(Load(h, jpeg), 0u);

    std::vector<uint8_t> table = {0xFF, 0xC4, 0x01, 0x17, 0x00};  // 2 + 17 + 260 bytes, DC table 0
    table.resize(table.size() + 14, 0);
    table.push_back(5);
    table.push_back(255);
    table.resize(table.size() + 260, 0);
    std::vector<uint8_t> bad = jpeg;
    bad.insert(bad.begin() + 2, table.begin(), table.end());
    int width = 0, height = 0;
    EXPECT_FALSE(ReadImageSize(bad.data(), static_cast<int32_t>(bad.size()), width, height));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(h, bad), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ReadImageSize(jpeg.data(), static_cast<int32_t>(jpeg.size()), width, height));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
}

}  // namespace
