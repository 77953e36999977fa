// DazIvivorIvede, the livery baker: the car-livery images the game paints are compressed into
// ETC1 blocks, one per 4 x 4 tile, tiles left to right and rows of tiles top to bottom.
#include <android/ETC1/etc1.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"

namespace {

constexpr const char* kLiveryBaker = "com/varnholt/torvane/DazIvivorIvede";
// The largest texture side GL takes: a larger livery could never be uploaded.
constexpr int64_t kMaxSide = 16384;
// Above this a bytes-per-pixel argument is not a pixel format but a stray value.
constexpr int64_t kMaxBytesPerPixel = 16;
constexpr size_t kBlockBytes = 8;

struct LiveryLayout {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytes_per_pixel = 0;
    int64_t stride = 0;  // bytes from one row to the next
};

// Whether the layout is sane and its last pixel lies within `length` bytes; all in 64 bits, so
// no guest value can wrap an offset.
bool FitsSource(const LiveryLayout& l, uint64_t length) {
    if (l.width < 1 || l.height < 1 || l.width > kMaxSide || l.height > kMaxSide) return false;
    if (l.bytes_per_pixel < 1 || l.bytes_per_pixel > kMaxBytesPerPixel || l.stride < 1) return false;
    const int64_t needed = l.stride * (l.height - 1) + l.bytes_per_pixel * l.width;
    return static_cast<uint64_t>(needed) <= length;
}

// The 16 pixels of tile (tx, ty) as RGB, row by row; pixels beyond the right and bottom edges
// repeat the last column and row, so every pixel of the block counts.
void ReadTile(const uint8_t* source, const LiveryLayout& l, int64_t tx, int64_t ty, uint8_t rgb[48]) {
    for (int64_t j = 0; j < 4; ++j) {
        const int64_t y = std::min(ty * 4 + j, l.height - 1);
        for (int64_t i = 0; i < 4; ++i) {
            const int64_t x = std::min(tx * 4 + i, l.width - 1);
            const uint8_t* p = source + l.stride * y + l.bytes_per_pixel * x;
            uint8_t* out = rgb + (j * 4 + i) * 3;
            out[0] = p[0];
            out[1] = l.bytes_per_pixel >= 2 ? p[1] : p[0];
            out[2] = l.bytes_per_pixel >= 3 ? p[2] : p[0];
        }
    }
}

std::vector<uint8_t> EncodeEtc1(const uint8_t* source, const LiveryLayout& l) {
    const int64_t tiles_x = (l.width + 3) / 4;
    const int64_t tiles_y = (l.height + 3) / 4;
    std::vector<uint8_t> blocks(static_cast<size_t>(tiles_x * tiles_y) * kBlockBytes);
    uint8_t* out = blocks.data();
    uint8_t rgb[48];
    for (int64_t ty = 0; ty < tiles_y; ++ty) {
        for (int64_t tx = 0; tx < tiles_x; ++tx) {
            ReadTile(source, l, tx, ty, rgb);
            etc1_encode_block(rgb, 0xFFFF, out);
            out += kBlockBytes;
        }
    }
    return blocks;
}

// compressTextureToETC1(source, width, height, bytes per pixel, row stride): a new direct buffer
// owning the blocks, or null when the arguments do not describe pixels the source holds.
JniVal CompressTextureToEtc1(FakeJvm& jvm, const JniArgs& args) {
    if (args.size() < 5) return {};
    const auto source = jvm.GetJniObject(args[0].Handle());
    if (!source) return {};
    LiveryLayout layout;
    layout.width = ArgInt(args, 1);
    layout.height = ArgInt(args, 2);
    layout.bytes_per_pixel = ArgInt(args, 3);
    const int64_t stride = ArgInt(args, 4);
    layout.stride = stride > 0 ? stride : layout.width * layout.bytes_per_pixel;

    std::vector<uint8_t> blocks;
    try {
        if (source->external_address != nullptr) {
            // A buffer over memory of the game's: its capacity is what may be read.
            if (!FitsSource(layout, source->capacity)) return {};
            blocks = EncodeEtc1(static_cast<const uint8_t*>(source->external_address), layout);
        } else {
            // A byte[] or an owned buffer, read under the object's lock.
            const bool fits = source->WithData([&](std::vector<uint8_t>& bytes) {
                if (bytes.empty() || !FitsSource(layout, bytes.size())) return false;
                blocks = EncodeEtc1(bytes.data(), layout);
                return true;
            });
            if (!fits) return {};
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return JniVal::FromHandle(jvm.NewDirectByteBufferOwned(std::move(blocks)));
}

}  // namespace

void RegisterLiveryBakerClass(VarnholtRuntime& runtime) {
    runtime.jvm.RegisterJniClass(MakeClassDef(
        kLiveryBaker, {},
        {{"compressTextureToETC1",
          [](FakeJvm& jvm, uint64_t, const JniArgs& args) { return CompressTextureToEtc1(jvm, args); }}},
        {}));
}
