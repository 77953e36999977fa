// The host calling the game's natives through FakeJvm::CallGameNative, and natives that reach
// back into the VM from inside a host method.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "jvm_harness.h"
#include "settings/verbose.h"

namespace {

using tvn_test::JvmHarness;

struct NativesHarness : JvmHarness {
    NativesHarness() { Boot({"jni_natives"}); }
};

// Objects the host hands over and those the native makes are released when the call ends, so the
// live-handle count stays flat however often the game is called.
TEST(GameNativeCalls, LiveHandlesStayFlatOverManyCalls) {
    NativesHarness h;
    const uint64_t churn = h.Sym("Java_test_Game_churn");
    const uint64_t game = h.jvm.NewGlobalRef(h.jvm.NewObjectInstance("test/Game"));
    h.jvm.DeleteLocalRef(game);
    EXPECT_EQ(h.jvm.CallGameNative(churn, {game, 4}), 20u);  // warms up the class table
    const size_t before = h.jvm.LiveHandleCount();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(h.jvm.CallGameNative(churn, {game, 4}), 20u) << i;
    }
    EXPECT_EQ(h.jvm.LiveHandleCount(), before);
    EXPECT_TRUE(h.Alive(game));
}

TEST(GameNativeCalls, AnObjectAnswerIsReadBeforeTheFrameEnds) {
    NativesHarness h;
    const uint64_t greeting = h.Sym("Java_test_Game_greeting");
    for (int n : {1, 2}) {
        std::string text;
        uint64_t answer = 0;
        h.jvm.CallGameNative(greeting, {0, static_cast<uint64_t>(n)}, {}, [&](uint64_t result) {
            answer = result;
            text = h.jvm.GetStringUtf(result);
        });
        EXPECT_EQ(text, n == 1 ? "hello" : "hello again");
        EXPECT_FALSE(h.Alive(answer)) << "released with the call's frame";
    }
}

TEST(GameNativeCalls, IntegersAndFloatsReachTheirRegisters) {
    NativesHarness h;
    EXPECT_EQ(h.jvm.CallGameNative(h.Sym("Java_test_Game_scale"), {0, 3}, {2.5f, 4.0f}), 310u);
}

TEST(GameNativeCalls, AMissingNativeRunsNothing) {
    NativesHarness h;
    const size_t before = h.jvm.LiveHandleCount();
    bool read = false;
    EXPECT_EQ(h.jvm.CallGameNative(0, {1, 2}, {}, [&](uint64_t) { read = true; }), 0u);
    EXPECT_FALSE(read);
    EXPECT_EQ(h.jvm.LiveHandleCount(), before);
}

// The host stands in for the Java caller: an exception the native leaves is reported and cleared,
// not left for unrelated code on the same thread.
TEST(GameNativeCalls, AnExceptionLeftByTheNativeIsReportedAndCleared) {
    NativesHarness h;
    const size_t before = h.jvm.LiveHandleCount();
    testing::internal::CaptureStderr();
    h.jvm.CallGameNative(h.Sym("Java_test_Game_fail"), {0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[JNI EXCEPTION] java/lang/RuntimeException: native failed\n");
    EXPECT_FALSE(h.jvm.HasException());
    EXPECT_EQ(h.jvm.LiveHandleCount(), before);
}

TEST(GameNativeCalls, LiveHandlesAreLoggedOncePerPeriodWhenVerbose) {
    JvmHarness h;
    SetVerboseLogging(true);
    testing::internal::CaptureStderr();
    for (uint64_t i = 0; i < 2 * FakeJvm::kLiveHandleLogFrames; ++i) h.jvm.CountFrame();
    const std::string log = testing::internal::GetCapturedStderr();
    SetVerboseLogging(false);
    const std::string period = std::to_string(FakeJvm::kLiveHandleLogFrames);
    const std::string twice = std::to_string(2 * FakeJvm::kLiveHandleLogFrames);
    EXPECT_EQ(log.find("[JNI INFO] frame " + period + ": "), 0u) << log;
    EXPECT_NE(log.find("[JNI INFO] frame " + twice + ": "), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

    testing::internal::CaptureStderr();
    for (uint64_t i = 0; i < FakeJvm::kLiveHandleLogFrames; ++i) h.jvm.CountFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // quiet without verbose logging
}

// A guest native calls a Java method that the host implements by calling guest code, which uses
// the JNI tables again, all on one thread and one guest stack.
TEST(GameNativeCalls, NestedJniThroughTheRealTables) {
    NativesHarness h;
    const uint64_t inner = h.Sym("inner_length");
    h.Register("test/Node", "",
               {{"twice", [inner](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
                     return JniVal::FromInt(
                         static_cast<int32_t>(jvm.CallGameNative(inner, {self, static_cast<uint64_t>(args[0].l * 2)})));
                 }}});
    const uint64_t node = h.jvm.NewObjectInstance("test/Node");
    h.jvm.SetInstanceField(node, "name", JniVal::FromHandle(h.jvm.NewStringUtf("abcd")));
    const size_t before = h.jvm.LiveHandleCount();
    // 4 bytes times (3 * 2), plus the outer native's 1.
    EXPECT_EQ(h.jvm.CallGameNative(h.Sym("outer_call"), {node, 3}), 25u);
    EXPECT_EQ(h.jvm.CallGameNative(h.Sym("outer_call"), {node, 5}), 41u);
    EXPECT_EQ(h.jvm.LiveHandleCount(), before);
    EXPECT_EQ(h.jvm.GetStringUtf(h.jvm.GetInstanceField(node, "name").Handle()), "abcd");
}

}  // namespace
