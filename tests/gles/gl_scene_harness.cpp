/*
 * Checks regions of a read-back frame against expected colours, and keeps the frame as a PNG when
 * a region is wrong. RegionIs and RegionsMatch each give EachPixel a check that fills in the
 * wanted colour for one pixel. EachPixel turns the GL rectangle, whose origin is the bottom left,
 * into rows counted from the top. It then walks the inset interior and stops at the first channel
 * that differs by more than the tolerance, and the failure message names the path of the saved
 * PNG.
 */
#include "gl_scene_harness.h"

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace tvn_test {

std::string KeepFramePng(const Frame& frame, const std::string& label) {
    std::string name = label;
    for (char& c : name) {
        // Every character other than a letter or digit becomes an underscore, so a label such as
        // "scale fbo/2x" becomes "scale_fbo_2x". The cast to unsigned char keeps isalnum defined
        // for negative chars.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    // The process id in the name keeps processes from overwriting each other's frames. The same
    // label used twice in one process writes to the same file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tvn_gl_scene_" + name + "_" + std::to_string(getpid()) + ".png");
    // The row stride is width * 4 bytes, which matches the tightly packed rows of Frame.
    stbi_write_png(path.c_str(), frame.width, frame.height, 4, frame.rgba.data(), frame.width * 4);
    return path.string();
}

namespace {

// Border pixels are skipped so that edge rasterisation does not fail a check. A rectangle 4 or
// fewer pixels wide or high has no pixel checked at all.
constexpr int kInset = 2;
// This is the largest difference allowed per channel: 255 against 253 passes, 255 against 252
// fails.
constexpr int kTolerance = 2;

// The pixel at x, y from the top, or null outside the frame.
const uint8_t* PixelAt(const Frame& frame, int x, int y) {
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return nullptr;
    // y is widened to size_t before the multiply so that the byte offset of a large frame cannot
    // overflow int.
    return &frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
}

// Each pixel of the rectangle, two pixels in from its edges, against the one check gives it
// (its position from the top left of the rectangle and from the top of the frame); the first
// mismatch described, with the frame kept as a PNG.
template <typename Check>
::testing::AssertionResult EachPixel(const Frame& frame, const GlRect& rect, const std::string& label, Check check) {
    // This flips the rectangle's bottom edge to a row from the top: in a 200-high frame, a
    // rectangle at y 0 that is 32 high starts at row 168.
    const int top = frame.height - rect.y - rect.height;
    for (int y = top + kInset; y < top + rect.height - kInset; ++y) {
        for (int x = rect.x + kInset; x < rect.x + rect.width - kInset; ++x) {
            const uint8_t* p = PixelAt(frame, x, y);
            if (p == nullptr) {
                return ::testing::AssertionFailure() << label << ": region leaves the " << frame.width << "x"
                                                     << frame.height << " frame";
            }
            Rgba want{};
            // The check gets offsets within the rectangle and fills want. It returns false only
            // when its own source pixel lies outside the frame.
            if (!check(x - rect.x, y - top, want)) {
                return ::testing::AssertionFailure() << label << ": the region compared leaves the frame";
            }
            const int got[4] = {p[0], p[1], p[2], p[3]};
            const int expected[4] = {want.r, want.g, want.b, want.a};
            for (int c = 0; c < 4; ++c) {
                if (std::abs(got[c] - expected[c]) > kTolerance) {
                    return ::testing::AssertionFailure()
                           << label << ": pixel (" << x << ", " << y << " from the top) is (" << got[0] << ", "
                           << got[1] << ", " << got[2] << ", " << got[3] << "), expected (" << expected[0] << ", "
                           << expected[1] << ", " << expected[2] << ", " << expected[3] << "); frame kept in "
                           << KeepFramePng(frame, label);
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult RegionIs(const Frame& frame, const GlRect& rect, Rgba expected, const std::string& label) {
    return EachPixel(frame, rect, label, [&](int, int, Rgba& want) {
        want = expected;
        return true;
    });
}

::testing::AssertionResult RegionsMatch(const Frame& frame, const GlRect& rect, const GlRect& other,
                                        const std::string& label) {
    const int other_top = frame.height - other.y - other.height;
    return EachPixel(frame, rect, label, [&](int dx, int dy, Rgba& want) {
        const uint8_t* p = PixelAt(frame, other.x + dx, other_top + dy);
        if (p == nullptr) return false;
        want = {p[0], p[1], p[2], p[3]};
        return true;
    });
}

}  // namespace tvn_test
