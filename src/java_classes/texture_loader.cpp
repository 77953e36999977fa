#include "java_classes/texture_loader.h"

#include <stb/stb_image.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "java_classes/class_helpers.h"
#include "java_classes/texture_upload.h"
#include "jvm/fake_jvm.h"

namespace {

int PowerOfTwoAtLeast(int value) {
    int side = 1;
    while (side < value) side <<= 1;
    return side;
}

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// The stb_image of Debian 12 (2.27) writes past its Huffman tables when a JPEG table declares
// more than 256 codes, already while it reads the file's size. Every table of every table
// segment of a JPEG is checked first: any FF C4 pair counts as a segment, so one that is really
// other data can only refuse a file, never let a bad table through. A table's counts past the
// end of the file read as 0, as the decoder reads them.
bool JpegHuffmanTablesFit(const uint8_t* file, size_t size) {
    size_t at = 0;
    while (at < size && file[at] == 0xFF) ++at;
    if (at == 0 || at == size || file[at] != 0xD8) return true;  // no JPEG
    auto byte = [&](size_t i) { return i < size ? file[i] : uint8_t{0}; };
    for (; at + 1 < size; ++at) {
        if (file[at] != 0xFF || file[at + 1] != 0xC4) continue;
        const size_t end = at + 2 + (size_t{byte(at + 2)} << 8 | byte(at + 3));
        for (size_t table = at + 4; table < end;) {
            size_t codes = 0;
            for (size_t i = 1; i <= 16; ++i) codes += byte(table + i);
            if (codes > 256) return false;
            table += 17 + codes;
        }
    }
    return true;
}

}  // namespace

bool ReadImageSize(const uint8_t* file, int32_t length, int& width, int& height) {
    int channels = 0;
    return length > 0 && JpegHuffmanTablesFit(file, static_cast<size_t>(length)) &&
           stbi_info_from_memory(file, length, &width, &height, &channels) != 0;
}

uint64_t LoadTextureFromMemory(FakeJvm& jvm, const JniArgs& args) {
    if (args.size() < 2) return 0;
    const std::shared_ptr<JniObject> array = jvm.GetJniObject(args[0].Handle());
    const int32_t length = ArgInt(args, 1);
    // An array's byte storage never changes size once made.
    if (!array || length <= 0 || array->data.size() < static_cast<size_t>(length)) return 0;
    const stbi_uc* file = array->data.data();

    int width = 0;
    int height = 0;
    int channels = 0;
    if (!ReadImageSize(file, length, width, height)) return 0;
    if (width > kMaxTextureSide || height > kMaxTextureSide) {
        std::fprintf(stderr, "[TVN] loadTextureFromMemory: a %dx%d image exceeds %d pixels a side; no texture\n",
                     width, height, kMaxTextureSide);
        return 0;
    }
    std::unique_ptr<stbi_uc, StbFree> decoded(stbi_load_from_memory(file, length, &width, &height, &channels, 4));
    if (!decoded || width < 1 || height < 1) return 0;

    // GL's first row is the bottom one: the file's last row goes first.
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> flipped(row_bytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(&flipped[row_bytes * static_cast<size_t>(height - 1 - y)], decoded.get() + row_bytes * y, row_bytes);
    }
    decoded.reset();

    const int tex_width = PowerOfTwoAtLeast(width);
    const int tex_height = PowerOfTwoAtLeast(height);
    GLuint texture = 0;
    {
        TextureUploadScope scope;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex_width, tex_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, tex_height - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                        flipped.data());
    }

    const uint64_t info = jvm.NewObjectInstance(kTextureInfoClass);
    jvm.SetInstanceField(info, "texId", IntAnswer(texture));
    jvm.SetInstanceField(info, "width", IntAnswer(width));
    jvm.SetInstanceField(info, "height", IntAnswer(height));
    jvm.SetInstanceField(info, "texWidth", IntAnswer(tex_width));
    jvm.SetInstanceField(info, "texHeight", IntAnswer(tex_height));
    return info;
}
