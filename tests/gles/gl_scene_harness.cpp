#include "gl_scene_harness.h"

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace tvn_test {

std::string KeepFramePng(const Frame& frame, const std::string& label) {
    std::string name = label;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tvn_gl_scene_" + name + "_" + std::to_string(getpid()) + ".png");
    stbi_write_png(path.c_str(), frame.width, frame.height, 4, frame.rgba.data(), frame.width * 4);
    return path.string();
}

::testing::AssertionResult RegionIs(const Frame& frame, const GlRect& rect, Rgba expected, const std::string& label) {
    constexpr int kInset = 2;
    constexpr int kTolerance = 2;
    const int top = frame.height - rect.y - rect.height;
    for (int y = top + kInset; y < top + rect.height - kInset; ++y) {
        for (int x = rect.x + kInset; x < rect.x + rect.width - kInset; ++x) {
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
                return ::testing::AssertionFailure() << label << ": region leaves the " << frame.width << "x"
                                                     << frame.height << " frame";
            }
            const uint8_t* p = &frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
            const int got[4] = {p[0], p[1], p[2], p[3]};
            const int want[4] = {expected.r, expected.g, expected.b, expected.a};
            for (int c = 0; c < 4; ++c) {
                if (std::abs(got[c] - want[c]) > kTolerance) {
                    return ::testing::AssertionFailure()
                           << label << ": pixel (" << x << ", " << y << " from the top) is (" << got[0] << ", "
                           << got[1] << ", " << got[2] << ", " << got[3] << "), expected (" << want[0] << ", "
                           << want[1] << ", " << want[2] << ", " << want[3] << "); frame kept in "
                           << KeepFramePng(frame, label);
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tvn_test
