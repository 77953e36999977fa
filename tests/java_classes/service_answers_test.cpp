// The controller, audio-focus and sensor answers, on the class and on instances, and movies that
// are skipped: the game hears of the completion at the next pump, never inside its call of play.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes_harness.h"

namespace {

using tvn_test::ClassesHarness;

constexpr const char* kMoviePlayer = "com/varnholt/torvane/MoviePlayer";

TEST(ServiceAnswers, ControllerAudioFocusAndSensors) {
    ClassesHarness h;
    h.runtime.RegisterClasses();
    const struct {
        const char* class_name;
        const char* method;
        bool on_instance;
        int64_t answer;
    } answers[] = {
        {"com/varnholt/torvane/ControllerManager", "isControllerConnected", false, 1},
        {"com/varnholt/torvane/AudioStreamManager", "staticIsUserMusicPlaying", false, 0},
        {"com/varnholt/torvane/AudioStreamManager", "staticRequestMusicFocus", false, 0},
        {"com/varnholt/torvane/AudioStreamManager", "isUserMusicPlaying", true, 0},
        {"com/varnholt/torvane/AudioStreamManager", "requestAudioFocus", true, 1},
        {"com/varnholt/torvane/AudioStreamManager", "abandonAudioFocus", true, 0},
        {"com/varnholt/torvane/Input", "isAccelerometerAvailable", false, 0},
        {"com/varnholt/torvane/Input", "isAccelerometerAvailable", true, 0},
        {"com/varnholt/torvane/Input", "isGyroscopeAvailable", false, 0},
        {"com/varnholt/torvane/Input", "isGyroscopeAvailable", true, 0},
        {"com/varnholt/torvane/Input", "enableAccelerometer", false, 0},
        {"com/varnholt/torvane/Input", "enableAccelerometer", true, 0},
        {"com/varnholt/torvane/Input", "enableGyroscope", false, 0},
        {"com/varnholt/torvane/Input", "enableGyroscope", true, 0},
    };
    for (const auto& a : answers) {
        const JniArgs args = {JniVal::FromInt(1), JniVal::FromInt(2)};  // whatever the game passes
        const JniVal value = a.on_instance
                                 ? h.CallInstance(h.jvm.NewObjectInstance(a.class_name), a.class_name, a.method, args)
                                 : h.CallStatic(a.class_name, a.method, args);
        EXPECT_EQ(value.l, a.answer) << a.class_name << "." << a.method;
        EXPECT_EQ(value.d, 0.0);
    }
}

struct MovieHarness : ClassesHarness {
    MovieHarness() {
        Boot({"class_natives"});
        runtime.RegisterClasses();
        Call("reset_calls", 0, 0);
    }
    // (object, handle) of each completion the game was told of.
    std::vector<std::pair<uint64_t, uint64_t>> Completions() {
        struct Record {
            int32_t kind, length;
            uint64_t env, object, value;
            char text[400];
        };
        const auto* r = reinterpret_cast<const Record*>(Call("call_records"));
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (int32_t i = 0; i < static_cast<int32_t>(Call("call_count")); ++i) {
            EXPECT_EQ(r[i].kind, 5);
            EXPECT_EQ(r[i].env, jvm.env);
            out.emplace_back(r[i].object, r[i].value);
        }
        return out;
    }
    std::string Play(uint64_t player, const std::string& path, uint64_t handle) {
        testing::internal::CaptureStdout();
        Call("play_movie", jvm.env, player, reinterpret_cast<uint64_t>(path.c_str()), handle);
        return testing::internal::GetCapturedStdout();
    }
};

TEST(MoviePlayer, CompletionArrivesOnceAtTheNextPump) {
    MovieHarness h;
    const uint64_t player = h.jvm.NewObjectInstance(kMoviePlayer);
    EXPECT_EQ(h.Play(player, "intro.mp4", 0x5150),
              "[TVN] MoviePlayer.play('intro.mp4') -> skipping to OnCompletionNative\n");
    EXPECT_TRUE(h.Completions().empty()) << "never inside play";
    EXPECT_EQ(h.jvm.GetJniObject(player)->vm_holds, 1) << "held for its completion";
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Completions(), (std::vector<std::pair<uint64_t, uint64_t>>{{player, 0x5150}}));
    EXPECT_EQ(h.jvm.GetJniObject(player)->vm_holds, 0);
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Completions().size(), 1u);

    // Two plays, two completions in order; a zero handle only prints.
    const uint64_t second = h.jvm.NewObjectInstance(kMoviePlayer);
    h.Play(player, "a.mp4", 1);
    EXPECT_EQ(h.Play(second, "", 0), "[TVN] MoviePlayer.play('') -> skipping to OnCompletionNative\n");
    EXPECT_EQ(h.Play(second, "a\x1b[2J\n.mp4", 0),
              "[TVN] MoviePlayer.play('a\\x1B[2J\\x0A.mp4') -> skipping to OnCompletionNative\n");
    h.Play(second, "b.mp4", 2);
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Completions(),
              (std::vector<std::pair<uint64_t, uint64_t>>{{player, 0x5150}, {player, 1}, {second, 2}}));
    for (const char* method : {"stop"}) h.CallInstance(player, kMoviePlayer, method);
    for (const char* method : {"pause", "resume"}) h.CallStatic(kMoviePlayer, method);
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Completions().size(), 3u);
}

TEST(MoviePlayer, APlayerIsLetGoOnceItsCompletionRan) {
    MovieHarness h;
    // As the game plays: a player that only its native's local frame refers to.
    auto play = [&h](const char* path) {
        h.jvm.PushLocalFrame();
        const uint64_t player = h.jvm.NewObjectInstance(kMoviePlayer);
        h.Play(player, path, 1);
        h.jvm.PopLocalFrame(0);
        return player;
    };
    const uint64_t first = play("first.mp4");
    EXPECT_TRUE(h.jvm.GetJniObject(first)) << "alive until the game is told";
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Completions(), (std::vector<std::pair<uint64_t, uint64_t>>{{first, 1}}));
    EXPECT_FALSE(h.jvm.GetJniObject(first));
    const size_t live = h.jvm.LiveHandleCount();
    for (int i = 0; i < 50; ++i) {
        play("again.mp4");
        play("twice.mp4");
        h.runtime.PumpGlCallbacks();
    }
    EXPECT_EQ(h.jvm.LiveHandleCount(), live);
}

TEST(MoviePlayer, WithoutTheGamesNativeNothingIsQueued) {
    ClassesHarness h;
    h.runtime.RegisterClasses();
    const uint64_t player = h.jvm.NewObjectInstance(kMoviePlayer);
    testing::internal::CaptureStdout();
    h.CallInstance(player, kMoviePlayer, "play", {h.Str("x.mp4"), JniVal::FromInt(7)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TVN] MoviePlayer.play('x.mp4') -> skipping to OnCompletionNative\n");
    EXPECT_TRUE(h.runtime.gl_queue.empty());
}

}  // namespace
