// The OpenSL ES bridge under a guest fixture that follows a game's audio start-up and feeds the
// buffer queue from its callback, through the real loader, C library and dlsym hook. Sound is
// captured with SDL's disk driver, or no device is opened at all (silent mode).
#include <gtest/gtest.h>

#include <SDL.h>

#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "audio/opensl_bridge.h"
#include "bionic_harness.h"
#include "guest/guest_ptr.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum Mode { kRamp = 0, kCount = 1, kSlow = 2, kDestroyInside = 3 };
enum Iid { kEngine, kPlay, kBufferQueue, kConfiguration, kRecord };
constexpr uint32_t kPcm16 = 16;
constexpr uint32_t k44kMilliHertz = 44100000;

struct AudioHarness : tvn_test::BionicHarness {
    OpenSlBridge bridge{cpu};

    AudioHarness() {
        libc.dlsym_hook = [this](const std::string& library, const std::string& symbol) {
            return bridge.ResolveSymbol(library, symbol);
        };
        Boot({"opensl_player"});
    }

    volatile int32_t& Counter(const char* name) { return *GuestPtr<volatile int32_t>(Sym(name)); }
    int32_t Callbacks() { return Counter("callbacks"); }

    uint64_t GuestText(const std::string& text) {
        texts.push_back(std::make_unique<std::string>(text));
        return GuestAddress(texts.back()->c_str());
    }

    // (count, index) as the game's GetState reports them.
    std::pair<uint32_t, uint32_t> QueueState() {
        const uint64_t packed = Call("sl_queue_state");
        return {static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
    }

    std::vector<std::unique_ptr<std::string>> texts;
};

// Waits until `done` holds or the time runs out; the limit only matters when something is wrong
// (a sanitized build on a loaded machine makes the first callbacks slow).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds poll = 1ms,
             std::chrono::milliseconds limit = 60000ms) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// Without SDL's audio subsystem no device opens: the bridge runs silent.
class OpenSlSilent : public ::testing::Test {
protected:
    AudioHarness h;
};

TEST_F(OpenSlSilent, ResolvesOnlyForTheOpenSlLibraryAndInitialisesLazily) {
    EXPECT_EQ(h.bridge.ResolveSymbol("libc.so", "slCreateEngine"), 0u);
    EXPECT_FALSE(h.bridge.initialized);
    EXPECT_EQ(h.bridge.ResolveSymbol("libopensles.so", "slCreateEngine"), 0u);  // the case matters
    EXPECT_FALSE(h.bridge.initialized);

    const uint64_t create = h.bridge.ResolveSymbol("/system/lib64/libOpenSLES.so", "slCreateEngine");
    EXPECT_TRUE(h.bridge.initialized);
    EXPECT_NE(create, 0u);
    EXPECT_EQ(h.bridge.ResolveSymbol("libOpenSLES.so", "slCreateEngine"), create);
    const char* iids[] = {"SL_IID_ENGINE", "SL_IID_PLAY", "SL_IID_ANDROIDSIMPLEBUFFERQUEUE",
                          "SL_IID_ANDROIDCONFIGURATION", "SL_IID_RECORD"};
    for (int i = 0; i < 5; ++i) {
        const uint64_t cell = h.bridge.ResolveSymbol("libOpenSLES.so", iids[i]);
        EXPECT_EQ(cell, h.bridge.guest_block + 80 + 8 * i) << iids[i];
        EXPECT_EQ(LoadGuestValue<uint64_t>(cell), h.bridge.guest_block + 16 * i) << iids[i];
    }
    EXPECT_EQ(h.bridge.ResolveSymbol("libOpenSLES.so", "slQueryNumSupportedEngineInterfaces"), 0u);

    // Through the guest's dlsym: other names go on to the C library's own look-up.
    EXPECT_EQ(h.Call("sl_lookup", h.GuestText("libOpenSLES.so"), h.GuestText("slCreateEngine")), create);
    EXPECT_EQ(h.Call("sl_lookup", h.GuestText("libOpenSLES.so"), h.GuestText("malloc")),
              h.loader.FindHostSymbol("malloc"));
    EXPECT_EQ(h.Call("sl_lookup", h.GuestText("libc.so"), h.GuestText("SL_IID_PLAY")), 0u);
}

TEST_F(OpenSlSilent, EightThreadsRacingTheFirstLookUpMakeOneBlock) {
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<uint64_t> answers(kThreads);
    std::vector<std::thread> threads;
    const uint64_t lookup = h.Sym("sl_lookup");
    const uint64_t library = h.GuestText("libOpenSLES.so");
    const uint64_t symbol = h.GuestText("SL_IID_ENGINE");
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            h.cpu.EnsureThreadInit();
            start.arrive_and_wait();
            answers[t] = h.cpu.CallGuest(lookup, {library, symbol});
        });
    }
    for (auto& thread : threads) thread.join();
    for (uint64_t answer : answers) EXPECT_EQ(answer, h.bridge.guest_block + 80);
    int noop_stubs = 0;
    for (const auto& entry : h.cpu.svc_table) noop_stubs += entry.name == "OpenSL::noop_ok";
    EXPECT_EQ(noop_stubs, 1);
}

TEST_F(OpenSlSilent, PcmFormatTable) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        bool with_format;
        int32_t expected_rate;
        int32_t expected_channels;
    } cases[] = {
        {k44kMilliHertz, 2, true, 44100, 2}, {44100, 2, true, 44100, 2}, {8000000, 1, true, 8000, 1},
        {7999, 6, true, 24000, 6},           {0, 0, true, 24000, 2},     {48000000, 9, true, 48000, 2},
        {22050, 8, true, 22050, 8},          {44100, 1, false, 24000, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(h.Call("sl_open", c.rate, c.channels, kPcm16, c.with_format ? 1 : 0), 0u);
        EXPECT_EQ(h.bridge.sample_rate, c.expected_rate) << c.rate;
        EXPECT_EQ(h.bridge.channels, c.expected_channels) << c.channels;
        EXPECT_EQ(h.bridge.audio_device, 0u);
    }
    // A second player is the same one.
    const uint64_t player = h.bridge.player_object;
    EXPECT_EQ(h.Call("sl_create_player_without_source"), 0u);
    EXPECT_EQ(h.bridge.player_object, player);
}

TEST_F(OpenSlSilent, OtherSampleFormatsWarnOnceAndStay16Bit) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, 8, 1), 0u);
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, 32, 1), 0u);
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    const std::string errors = testing::internal::GetCapturedStderr();
    size_t warnings = 0;
    for (size_t at = errors.find("not 16-bit PCM"); at != std::string::npos; at = errors.find("not 16-bit PCM", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << errors;
}

TEST_F(OpenSlSilent, InterfacesAndStates) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    uint64_t out = 0x55;
    EXPECT_EQ(h.Call("sl_get_interface", kRecord, GuestAddress(&out)), 12u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(h.Call("sl_get_interface", kConfiguration, GuestAddress(&out)), 0u);
    EXPECT_EQ(out, h.bridge.config_itf);
    EXPECT_EQ(h.Call("sl_get_interface", kPlay, GuestAddress(&out)), 0u);
    EXPECT_EQ(out, h.bridge.play_itf);
    EXPECT_EQ(h.Call("sl_configuration_calls"), 0u);
    EXPECT_EQ(h.Call("sl_object_state"), 2u);
    EXPECT_EQ(h.Call("sl_get_play_state"), 1u);
    for (uint32_t state : {3u, 2u, 7u, 1u}) {
        EXPECT_EQ(h.Call("sl_set_play_state", state), 0u);
        EXPECT_EQ(h.Call("sl_get_play_state"), state);
    }
}

TEST_F(OpenSlSilent, QueueAccountingAndClear) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h.Call("sl_configure", kCount, 4096, 0);
    for (int i = 0; i < 3; ++i) h.Call("sl_enqueue_next");
    EXPECT_EQ(h.QueueState(), (std::pair<uint32_t, uint32_t>{3, 0}));
    EXPECT_EQ(h.bridge.frames_played, 3u * 1024);
    EXPECT_EQ(h.bridge.enqueues, 3u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(h.Callbacks(), 0);  // stopped: nothing is answered

    h.Call("sl_set_play_state", 3);
    ASSERT_TRUE(WaitFor([&] { return h.Callbacks() == 3; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(h.Callbacks(), 3);
    EXPECT_EQ(h.QueueState(), (std::pair<uint32_t, uint32_t>{0, 3}));

    // Null and empty buffers are accepted and ignored.
    uint8_t bytes[4] = {};
    EXPECT_EQ(h.Call("sl_enqueue_raw", 0, 4096), 0u);
    EXPECT_EQ(h.Call("sl_enqueue_raw", GuestAddress(bytes), 0), 0u);
    EXPECT_EQ(h.bridge.enqueues, 3u);

    h.Call("sl_set_play_state", 2);
    h.Call("sl_enqueue_next");
    h.Call("sl_enqueue_next");
    EXPECT_EQ(h.Call("sl_clear"), 0u);
    EXPECT_EQ(h.QueueState(), (std::pair<uint32_t, uint32_t>{0, 3}));
    h.Call("sl_set_play_state", 3);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(h.Callbacks(), 3);

    // Mono counts two bytes a frame.
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 1, kPcm16, 1), 0u);
    const uint64_t before = h.bridge.frames_played;
    h.Call("sl_enqueue_next");
    EXPECT_EQ(h.bridge.frames_played - before, 2048u);
}

TEST_F(OpenSlSilent, PacesOneCallbackEvery16Ms) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h.Call("sl_configure", kCount, 4096, 0);
    for (int i = 0; i < 100; ++i) h.Call("sl_enqueue_next");
    h.Call("sl_set_play_state", 3);
    // Timed from the first callback on: the pump's first one also compiles the callback.
    ASSERT_TRUE(WaitFor([&] { return h.Callbacks() >= 1; }));
    const auto start = Clock::now();
    const int first = h.Callbacks();
    ASSERT_TRUE(WaitFor([&] { return h.Callbacks() >= first + 10; }));
    const int callbacks = h.Callbacks();
    const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LE(callbacks - first, elapsed_ms / 16 + 1) << "never more than one callback every 16 ms";
    h.Call("sl_set_play_state", 2);
    EXPECT_TRUE(WaitFor([&] { return h.QueueState().first == 100u - h.Callbacks(); }));
}

TEST_F(OpenSlSilent, DestroyWaitsForARunningCallback) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    volatile int32_t& in_callback = h.Counter("in_callback");
    for (int round = 0; round < 8; ++round) {
        h.Call("sl_configure", kSlow, 4096, 0);
        ASSERT_EQ(h.Call("sl_register_callback"), 0u);
        // Enough buffers that callbacks keep coming until one is caught running.
        for (int i = 0; i < 200; ++i) h.Call("sl_enqueue_next");
        h.Call("sl_set_play_state", 3);
        ASSERT_TRUE(WaitFor([&] { return in_callback != 0; }, 0ms));
        h.Call("sl_destroy_player");  // frees the callback's state once Destroy returns
        const int32_t after_destroy = h.Callbacks();
        std::this_thread::sleep_for(25ms);
        EXPECT_EQ(h.Callbacks(), after_destroy) << "no callback after Destroy";
        EXPECT_EQ(h.Call("sl_get_play_state"), 1u);
        h.Call("sl_clear");
    }
    EXPECT_EQ(h.Counter("violations"), 0);

    // From inside the callback it does not wait for itself.
    h.Call("sl_configure", kDestroyInside, 4096, 0);
    const int32_t before = h.Callbacks();
    ASSERT_EQ(h.Call("sl_register_callback"), 0u);
    h.Call("sl_enqueue_next");
    h.Call("sl_enqueue_next");
    h.Call("sl_set_play_state", 3);
    ASSERT_TRUE(WaitFor([&] { return h.Callbacks() == before + 1 && in_callback == 0; }));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(h.Callbacks(), before + 1);
    EXPECT_EQ(h.Call("sl_get_play_state"), 1u);
}

TEST_F(OpenSlSilent, DestroyOfEngineOrMixChangesNothing) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h.Call("sl_configure", kCount, 4096, 0);
    h.Call("sl_set_play_state", 3);
    h.Call("sl_destroy_engine_and_mix");
    h.Call("sl_enqueue_next");
    ASSERT_TRUE(WaitFor([&] { return h.Callbacks() == 1; }));
    EXPECT_EQ(h.Call("sl_get_play_state"), 3u);
}

TEST_F(OpenSlSilent, ShutdownStopsThePumpAndKeepsTheTables) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h.Call("sl_configure", kRamp, 4096, 1000);
    h.Call("sl_set_play_state", 3);
    h.Call("sl_enqueue_next");
    ASSERT_TRUE(WaitFor([&] { return h.Callbacks() >= 2; }));
    const auto start = Clock::now();
    h.bridge.Shutdown();
    EXPECT_LT(Clock::now() - start, 10000ms);  // no hang, whatever the pump was doing
    const int32_t callbacks = h.Callbacks();
    // The game's threads still reach the tables; their calls are counted, never answered.
    EXPECT_EQ(h.Call("sl_get_play_state"), 3u);
    const uint64_t enqueues = h.bridge.enqueues;
    EXPECT_EQ(h.Call("sl_enqueue_next"), 0u);
    EXPECT_EQ(h.bridge.enqueues, enqueues + 1);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(h.Callbacks(), callbacks);
    EXPECT_TRUE(h.bridge.Init());  // still answering; nothing restarts
    EXPECT_FALSE(h.bridge.pump_thread.joinable());
}

// SDL's disk driver writes every sample the device plays, and silence while paused or starved.
class OpenSlCapture : public ::testing::Test {
protected:
    void SetUp() override {
        capture = (dir / "capture.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        // 30 ms per 512-frame device buffer, under half real time: with 16 KiB game buffers the
        // pump has over 0.7 s to answer each one even on a loaded machine, and a gap still shows
        // every sample it failed to deliver.
        setenv("SDL_DISKAUDIODELAY", "30", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        h = std::make_unique<AudioHarness>();
    }
    void TearDown() override {
        h.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Plays `buffers` ramp buffers of 16 KiB and waits until the device has drained them.
    void Play(int buffers, const std::function<void()>& midway = {}) {
        ASSERT_EQ(h->Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
        ASSERT_NE(h->bridge.audio_device, 0u);
        EXPECT_EQ(h->bridge.sample_rate, 44100);
        EXPECT_EQ(h->bridge.channels, 2);
        // Like a game, start with a buffer of silence: the pump's first callback compiles the
        // callback's code, which on a loaded machine can take longer than the queue lasts.
        const std::vector<int16_t> silence(kBufferBytes / 2, 0);
        h->Call("sl_configure", kCount, kBufferBytes, 0);
        h->Call("sl_enqueue_raw", GuestAddress(silence.data()), kBufferBytes);
        h->Call("sl_set_play_state", 3);
        ASSERT_TRUE(WaitFor([&] { return h->Callbacks() == 1 && h->Counter("in_callback") == 0; }));
        // Then, paused, prime the queue with the ramp; the callbacks carry on.
        constexpr int kPrimed = 4;
        h->Call("sl_set_play_state", 2);
        h->Call("sl_configure", kRamp, kBufferBytes, buffers - kPrimed);
        for (int i = 0; i < kPrimed; ++i) h->Call("sl_enqueue_next");
        h->Call("sl_set_play_state", 3);
        if (midway) {
            ASSERT_TRUE(WaitFor([&] { return h->Callbacks() >= buffers / 3; }));
            midway();
        }
        ASSERT_TRUE(WaitFor([&] { return h->Counter("buffers_left") == 0; }));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(h->bridge.state_mutex);
            return SDL_GetQueuedAudioSize(h->bridge.audio_device) == 0;
        }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(h->bridge.enqueues, static_cast<uint64_t>(buffers) + 1);
        EXPECT_EQ(h->bridge.frames_played, static_cast<uint64_t>(buffers + 1) * kBufferBytes / 4);
        EXPECT_EQ(h->Callbacks(), buffers + 1);
        h->bridge.Shutdown();  // closes the device, which closes the file
    }

    std::vector<int16_t> Samples() {
        std::ifstream in(capture, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // The ramp's samples in order, from its first sample on: every value the next one, with
    // the number of silent samples found between ramp samples.
    void ExpectRamp(size_t expected_samples, bool gaps_allowed) {
        const std::vector<int16_t> samples = Samples();
        size_t at = 0;
        while (at < samples.size() && samples[at] == 0) ++at;
        ASSERT_LT(at, samples.size()) << "no sound captured";
        size_t ramp = 0;
        size_t silent_inside = 0;
        size_t silent_run = 0;
        for (; at < samples.size(); ++at) {
            if (samples[at] == 0) {
                ++silent_run;
                continue;
            }
            if (ramp != 0) silent_inside += silent_run;
            silent_run = 0;
            const int16_t expected = static_cast<int16_t>(ramp % 32767 + 1);
            ASSERT_EQ(samples[at], expected) << "sample " << ramp << " of the ramp";
            ++ramp;
        }
        EXPECT_EQ(ramp, expected_samples);
        if (gaps_allowed) {
            EXPECT_GT(silent_inside, 0u);
        } else {
            EXPECT_EQ(silent_inside, 0u);
        }
    }

    static constexpr uint32_t kBufferBytes = 16384;
    tvn_test::TempDir dir;
    std::string capture;
    std::unique_ptr<AudioHarness> h;
};

TEST_F(OpenSlCapture, PlaysTheRampContiguously) {
    constexpr int kBuffers = 10;  // about a second of sound
    Play(kBuffers);
    ExpectRamp(kBuffers * kBufferBytes / 2, false);
}

TEST_F(OpenSlCapture, PauseAndResumeLoseNothing) {
    constexpr int kBuffers = 10;
    Play(kBuffers, [&] {
        h->Call("sl_set_play_state", 2);
        const int32_t paused_at = h->Callbacks();
        {
            std::lock_guard<std::mutex> lock(h->bridge.state_mutex);
            EXPECT_EQ(SDL_GetAudioDeviceStatus(h->bridge.audio_device), SDL_AUDIO_PAUSED);
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(h->Callbacks(), paused_at);
        h->Call("sl_set_play_state", 3);
    });
    ExpectRamp(kBuffers * kBufferBytes / 2, true);  // the pause is silence; not one sample lost or repeated
}

TEST_F(OpenSlCapture, DestroyOfThePlayerPausesTheDevice) {
    ASSERT_EQ(h->Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h->Call("sl_configure", kCount, 4096, 0);
    h->Call("sl_set_play_state", 3);
    h->Call("sl_destroy_player");
    std::lock_guard<std::mutex> lock(h->bridge.state_mutex);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(h->bridge.audio_device), SDL_AUDIO_PAUSED);
}

}  // namespace
