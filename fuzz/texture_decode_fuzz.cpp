// Compressed texture data from outside: a format, a size and bytes. The decoder never reads
// past the bytes it is given (the sanitizer sees every read beyond them), and either fills
// exactly width x height pixels or leaves the output as it was.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "gles/texture_decode.h"

namespace {

constexpr unsigned kFormats[] = {0x83F0, 0x83F1, 0x83F2, 0x83F3, 0x8C92, 0x8C93, 0x87EE, 0x8D64,
                                 0x8C00, 0x8C01, 0x8C02, 0x8C03, 0x1908};
constexpr int kMaxSide = 1024;  // sides above it are refused; smaller keeps every run quick

}  // namespace

// Layout: format selector, width (2 bytes), height (2 bytes), then the compressed bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const unsigned format = kFormats[data[0] % std::size(kFormats)];
    const int width = static_cast<int16_t>(data[1] | (data[2] << 8));
    const int height = static_cast<int16_t>(data[3] | (data[4] << 8));
    const std::vector<uint8_t> bytes(data + 5, data + size);  // exactly as long as the input says
    const std::vector<uint8_t> sentinel = {1, 2, 3};
    std::vector<uint8_t> rgba = sentinel;
    const bool ok = DecodeCompressedToRgba(format, width, height, bytes.empty() ? nullptr : bytes.data(),
                                           static_cast<int>(bytes.size()), kMaxSide, rgba);
    if (ok && rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        tvn_fuzz::Fail("a decoded image has the wrong size");
    }
    if (!ok && rgba != sentinel) tvn_fuzz::Fail("a refused image changed the output");
    return 0;
}
