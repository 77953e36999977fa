// The guest's GL calls on a thread without the context: reported once per thread, answered
// with nothing, and no change to the bridge's records while the thread with the context works.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <string>
#include <thread>
#include <vector>

#include "gl_scene_harness.h"
#include "gles/texture_decode.h"

namespace {

using tvn_test::GlSceneHarness;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
    return count;
}

TEST(GlThreads, CallWithoutContextIsReportedOncePerThreadAndDoesNothing) {
    GlSceneHarness h;
    h.Boot(320, 200);
    testing::internal::CaptureStderr();
    std::vector<uint64_t> answers;
    for (int thread = 0; thread < 2; ++thread) {
        std::thread([&] {
            answers.push_back(h.Call("gen_texture", 0xBEEF));
            answers.push_back(h.Call("gen_texture", 0xBEEF));
            answers.push_back(h.Call("call_get_error", 3));
        }).join();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "[GLES] glGenTextures called on a thread without a current GL context"), 2u) << err;
    EXPECT_EQ(Count(err, "[GLES]"), 2u) << err;
    EXPECT_EQ(answers, (std::vector<uint64_t>{0xBEEF, 0xBEEF, 0, 0xBEEF, 0xBEEF, 0}));
    // The thread with the context is not affected.
    EXPECT_NE(h.Call("gen_texture", 0xBEEF), 0xBEEFu);
}

// Another thread calls entry points that would change the bridge's records (draw count,
// decoded-texture set, its own object names) while the thread with the context draws and
// uploads: only that thread's calls count.
TEST(GlThreads, SecondThreadLeavesTheBridgesRecordsAlone) {
    GlSceneHarness h;
    h.Boot(640, 360, 360);
    const GLuint scale_texture = h.bridge.scale_color_texture;
    const std::vector<uint8_t> dxt5(8 * 8 * 16, 0x55);  // 30x30: decoded, its texture remembered
    const tvn_test::GlRect rect{0, 0, 32, 32};
    h.bridge.draw_calls = 0;
    testing::internal::CaptureStderr();
    const GLuint names[2] = {1, 2};
    std::thread other([&] { h.Call("churn", 20000, names, scale_texture); });
    constexpr int kDraws = 40;
    for (int i = 0; i < kDraws; ++i) {
        EXPECT_EQ(h.Call("draw_compressed", texture_format::kDxt5, dxt5.data(), dxt5.size(), 30, rect.data(), nullptr),
                  0u);
    }
    other.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "[GLES] glDrawArrays called on a thread without a current GL context"), 1u) << err;
    EXPECT_EQ(h.bridge.draw_calls, static_cast<uint64_t>(kDraws));
    EXPECT_EQ(h.bridge.scale_color_texture, scale_texture);
}

}  // namespace
