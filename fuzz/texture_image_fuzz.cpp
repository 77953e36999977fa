// An image file from outside, as the game hands it to Platform's texture loader in a byte
// array: any bytes are refused or become one texture of the size the file states, uploaded
// from exactly the decoded pixels; a refused file touches no GL; a file larger than the loader
// takes on a side is refused before anything is decoded, and GL's unpack state is left as it
// was. GL is the recording sink of gl_sink.h.
//
// The image decoder is built into this program from its header, instrumented and sanitized
// like the rest, in place of the prebuilt library the program links.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
// The decoder copies zero bytes to a null buffer for an empty PNG chunk (memcpy(NULL, p, 0)):
// harmless, but a nonnull-attribute report would end every such input.
#pragma clang attribute push(__attribute__((no_sanitize("nonnull-attribute"))), apply_to = function)
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma clang attribute pop
#pragma clang diagnostic pop

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "gl_sink.h"
#include "guest/cpu_dynarmic.h"
#include "java_classes/texture_loader.h"
#include "jvm/fake_jvm.h"

namespace {

struct Vm {
    CpuRuntime cpu;
    FakeJvm jvm{cpu};
};

// Images the loader takes but that would make one input take seconds: left out.
constexpr int64_t kMaxPixels = 2048 * 2048;

// The loader's calls of the decoder: the program is linked with the decoder's entry point
// wrapped (-Wl,--wrap), so that they are counted on their way to it.
int g_decodes = 0;

}  // namespace

extern "C" stbi_uc* __real_stbi_load_from_memory(const stbi_uc* buffer, int length, int* x, int* y, int* channels,
                                                 int desired_channels);
extern "C" stbi_uc* __wrap_stbi_load_from_memory(const stbi_uc* buffer, int length, int* x, int* y, int* channels,
                                                 int desired_channels) {
    ++g_decodes;
    return __real_stbi_load_from_memory(buffer, length, x, y, channels, desired_channels);
}

namespace {

int PowerOfTwoAtLeast(int value) {
    int side = 1;
    while (side < value) side <<= 1;
    return side;
}

int32_t IntField(FakeJvm& jvm, uint64_t object, const char* name) {
    return static_cast<int32_t>(jvm.GetInstanceField(object, name).l);
}

// What a texture the loader answered must be: the stated size in a power-of-two texture,
// one image and one update, the game's binding back in place.
void CheckTexture(FakeJvm& jvm, uint64_t info, int width, int height) {
    const tvn_fuzz::GlSink& gl = tvn_fuzz::Gl();
    const auto texture = static_cast<GLuint>(IntField(jvm, info, "texId"));
    const int tex_width = PowerOfTwoAtLeast(width), tex_height = PowerOfTwoAtLeast(height);
    if (IntField(jvm, info, "width") != width || IntField(jvm, info, "height") != height ||
        IntField(jvm, info, "texWidth") != tex_width || IntField(jvm, info, "texHeight") != tex_height) {
        tvn_fuzz::Fail("the texture's fields do not tell the image's size");
    }
    auto it = gl.textures.find(texture);
    if (it == gl.textures.end() || it->second.width != tex_width || it->second.height != tex_height) {
        tvn_fuzz::Fail("the texture has no image of its stated size");
    }
    if (gl.uploads != 2 || gl.error != GL_NO_ERROR) tvn_fuzz::Fail("the pixels did not reach the texture");
    if (gl.bound != 0) tvn_fuzz::Fail("the game's texture binding was not restored");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Vm& s_vm = *new Vm;
    if (size > INT32_MAX) return 0;
    int width = 0, height = 0;
    const bool stated = ReadImageSize(data, static_cast<int32_t>(size), width, height);
    const bool too_large = stated && (width > kMaxTextureSide || height > kMaxTextureSide);
    if (stated && !too_large && int64_t{width} * height > kMaxPixels) return 0;

    FakeJvm& jvm = s_vm.jvm;
    tvn_fuzz::GlSink& gl = tvn_fuzz::Gl();
    gl.Reset();
    jvm.PushLocalFrame();
    const uint64_t array = jvm.NewByteArray(data, size);
    g_decodes = 0;
    const uint64_t info = LoadTextureFromMemory(jvm, {JniVal::FromHandle(array), JniVal::FromInt(static_cast<int32_t>(size))});
    if (too_large && g_decodes != 0) tvn_fuzz::Fail("an image too large was decoded before it was refused");
    if (info == 0) {
        if (gl.calls != 0) tvn_fuzz::Fail("a refused image touched GL");
    } else {
        if (!stated || too_large) tvn_fuzz::Fail("an image with no size or too large became a texture");
        CheckTexture(jvm, info, width, height);
    }
    // A loaded texture leaves the unpack alignment at 1, as the game expects; the rest of the
    // unpack state is restored, and a refused image changes nothing.
    if (gl.unpack_alignment != (info != 0 ? 1 : 4) || gl.unpack_row_length != 0 || gl.unpack_skip_rows != 0 ||
        gl.unpack_skip_pixels != 0) {
        tvn_fuzz::Fail("the unpack state is not what the loader leaves");
    }
    jvm.PopLocalFrame(0);
    return 0;
}
