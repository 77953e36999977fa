// The OpenSL ES bridge under guest fixtures that follow a game's audio start-up, one through the
// dlsym hook feeding the buffer queue from its callback, one linked against the OpenSL ES
// library, through the real loader and C library. Sound is captured with SDL's disk driver, or
// no device is opened at all (silent mode).
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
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

enum Mode { kRamp = 0, kCount = 1, kSlow = 2, kDestroyInside = 3, kBlock = 4 };
enum Iid { kEngine, kPlay, kAndroidSimpleBufferQueue, kConfiguration, kRecord, kBufferQueue, kVolume };
// How the fixture writes its buffers: the 16-bit ramp, or the 8-bit-exact signal in a format.
enum Samples { kRamp16 = 0, kSignalU8 = 1, kSignalS16 = 2, kSignalS32 = 3, kSignalF32 = 4, kSignalS24 = 5 };
constexpr uint32_t kPcm16 = 16;
constexpr uint32_t k44kMilliHertz = 44100000;
constexpr uint32_t kFormatPcm = 2;
constexpr uint32_t kFormatPcmEx = 4;
constexpr uint32_t kSigned = 1;
constexpr uint32_t kUnsigned = 2;
constexpr uint32_t kFloat = 3;
constexpr uint32_t kBufferInsufficient = 7;

// What the player's data source declares and how the fixture fills its buffers.
struct Source {
    uint32_t format_type;
    uint32_t representation;
    uint32_t bits;
    Samples samples;
};
constexpr Source kRampSource{kFormatPcm, 0, 16, kRamp16};

// The fixture's signal, as 16-bit samples.
int16_t SignalValue(uint32_t n) {
    const int32_t k = static_cast<int32_t>(n % 251) + 1;
    return static_cast<int16_t>((k <= 125 ? k : k - 252) * 256);
}
int16_t RampValue(uint32_t n) { return static_cast<int16_t>(n % 32767 + 1); }

// The published interface ids of OpenSL ES 1.0.1 and its Android extensions, as bytes, in
// `Iid` order.
std::vector<uint8_t> IdBytes(uint32_t time_low, uint16_t time_mid, uint16_t time_hi, uint16_t clock_seq) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(time_low >> (8 * i)));
    for (uint16_t part : {time_mid, time_hi, clock_seq}) {
        bytes.push_back(static_cast<uint8_t>(part));
        bytes.push_back(static_cast<uint8_t>(part >> 8));
    }
    for (uint8_t b : {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}) bytes.push_back(b);
    return bytes;
}
const struct {
    const char* name;
    std::vector<uint8_t> bytes;
} kStandardIds[] = {
    {"SL_IID_ENGINE", IdBytes(0x8d97c260, 0xddd4, 0x11db, 0x958f)},
    {"SL_IID_PLAY", IdBytes(0xef0bd9c0, 0xddd7, 0x11db, 0xbf49)},
    {"SL_IID_ANDROIDSIMPLEBUFFERQUEUE", IdBytes(0x198e4940, 0xc5d7, 0x11df, 0xa2a6)},
    {"SL_IID_ANDROIDCONFIGURATION", IdBytes(0x89f6a7e0, 0xbeac, 0x11df, 0x8b5c)},
    {"SL_IID_RECORD", IdBytes(0xc5657aa0, 0xdddb, 0x11db, 0x82f7)},
    {"SL_IID_BUFFERQUEUE", IdBytes(0x2bc99cc0, 0xddd4, 0x11db, 0x8d99)},
    {"SL_IID_VOLUME", IdBytes(0x09e8ede0, 0xddde, 0x11db, 0xb4f6)},
};

struct AudioHarness : tvn_test::BionicHarness {
    OpenSlBridge bridge{cpu};

    // With `linked`, as the shell builds it: the bridge's names registered before relocation,
    // and the fixture linked against the OpenSL ES library loaded too.
    explicit AudioHarness(bool linked = false) {
        libc.dlsym_hook = [this](const std::string& library, const std::string& symbol) {
            return bridge.ResolveSymbol(library, symbol);
        };
        if (!linked) {
            Boot({"opensl_player"});
            return;
        }
        EXPECT_TRUE(bridge.RegisterSymbols(loader));
        testing::internal::CaptureStderr();
        Boot({"opensl_linked", "opensl_player"});
        load_errors = testing::internal::GetCapturedStderr();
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

    // The guest's dlsym answer for a name of the OpenSL ES library.
    uint64_t Dlsym(const char* symbol) { return Call("sl_lookup", GuestText("libOpenSLES.so"), GuestText(symbol)); }

    std::vector<std::unique_ptr<std::string>> texts;
    std::string load_errors;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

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
    for (int i = 0; i < OpenSlBridge::kIidCount; ++i) {
        const char* name = kStandardIds[i].name;
        const uint64_t cell = h.bridge.ResolveSymbol("libOpenSLES.so", name);
        EXPECT_EQ(cell, h.bridge.iid_cells[i]) << name;
        EXPECT_EQ(LoadGuestValue<uint64_t>(cell), h.bridge.iid_records[i]) << name;
        if (i < kBufferQueue) {
            EXPECT_EQ(cell, h.bridge.guest_block + 80 + 8 * i) << name;
            EXPECT_EQ(h.bridge.iid_records[i], h.bridge.guest_block + 16 * i) << name;
        }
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

TEST_F(OpenSlSilent, SampleFormatsCountTheirFramesAndOnlyUnplayableOnesWarn) {
    struct Case {
        uint32_t format_type;
        uint32_t representation;
        uint32_t bits;
        uint64_t frames_per_4096_bytes;  // stereo
        bool warns;
    } cases[] = {
        {kFormatPcm, 0, 16, 1024, false},         {kFormatPcm, 0, 8, 2048, false},
        {kFormatPcm, 0, 32, 512, false},          {kFormatPcmEx, kUnsigned, 8, 2048, false},
        {kFormatPcmEx, kSigned, 16, 1024, false}, {kFormatPcmEx, kSigned, 32, 512, false},
        {kFormatPcmEx, kFloat, 32, 512, false},   {kFormatPcm, 0, 24, 682, false},
        {kFormatPcmEx, kSigned, 24, 682, false},  {kFormatPcmEx, kUnsigned, 24, 1024, true},
        {kFormatPcmEx, kSigned, 8, 1024, true},   {kFormatPcmEx, kFloat, 64, 1024, true},
        {1, 0, 16, 1024, true},  // MIME
    };
    const std::vector<uint8_t> bytes(4096, 0x80);
    bool warned = false;  // once per run
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.format_type << ", representation " << c.representation
                                        << ", " << c.bits << " bits");
        h.Call("sl_set_source", c.format_type, c.representation, 256, kRamp16);
        testing::internal::CaptureStderr();
        ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, c.bits, 1), 0u);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Count(errors, "cannot be played"), c.warns && !warned ? 1u : 0u) << errors;
        warned = warned || c.warns;
        const uint64_t before = h.bridge.frames_played;
        EXPECT_EQ(h.Call("sl_enqueue_raw", GuestAddress(bytes.data()), bytes.size()), 0u);
        EXPECT_EQ(h.bridge.frames_played - before, c.frames_per_4096_bytes);
    }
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
    // The standard queue id gives the Android queue, whose methods it shares.
    EXPECT_EQ(h.Call("sl_get_interface", kBufferQueue, GuestAddress(&out)), 0u);
    EXPECT_EQ(out, h.bridge.buffer_queue_itf);
    EXPECT_EQ(h.Call("sl_get_interface", kVolume, GuestAddress(&out)), 0u);
    EXPECT_EQ(out, h.bridge.volume_itf);
    EXPECT_EQ(h.Call("sl_configuration_calls"), 0u);
    EXPECT_EQ(h.Call("sl_object_state"), 2u);
    EXPECT_EQ(h.Call("sl_get_play_state"), 1u);
    for (uint32_t state : {3u, 2u, 7u, 1u}) {
        EXPECT_EQ(h.Call("sl_set_play_state", state), 0u);
        EXPECT_EQ(h.Call("sl_get_play_state"), state);
    }
}

// Buffers a destroyed player left queued were never played: they neither fill the next
// player's queue nor count in its state.
TEST_F(OpenSlSilent, ANewPlayerStartsWithAnEmptyQueue) {
    h.Call("sl_set_source", kFormatPcm, 0, 2, kRamp16);
    for (int player = 0; player < 2; ++player) {
        SCOPED_TRACE(player == 0 ? "first player" : "second player");
        ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
        h.Call("sl_configure", kCount, 4096, 0);
        EXPECT_EQ(h.QueueState(), (std::pair<uint32_t, uint32_t>{0, 0}));
        for (int i = 0; i < 2; ++i) EXPECT_EQ(h.Call("sl_enqueue_next"), 0u);
        EXPECT_EQ(h.Call("sl_enqueue_next"), kBufferInsufficient);
        h.Call("sl_destroy_player");
    }
}

TEST_F(OpenSlSilent, QueueAccountingAndClear) {
    h.Call("sl_set_source", kFormatPcm, 0, 3, kRamp16);
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h.Call("sl_configure", kCount, 4096, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Call("sl_enqueue_next"), 0u);
    // The queue holds the player's three buffers: a fourth is refused and not counted.
    EXPECT_EQ(h.Call("sl_enqueue_next"), kBufferInsufficient);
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

// Without a device each buffer is answered after its own play time, whatever its format: over a
// run of callbacks, their count follows the play time, not a fixed pace (a 16 ms one gives 1.33
// to 1.45 times as many here). A loaded machine only makes the run take longer.
TEST(OpenSlSilentPacing, EachBufferTakesItsOwnPlayTime) {
    struct Case {
        const char* what;
        Source source;
        uint32_t rate_millihertz;
        uint32_t channels;
        uint32_t buffer_bytes;
        double play_ms;
    } cases[] = {
        {"16-bit stereo 44.1 kHz", kRampSource, k44kMilliHertz, 2, 4096, 1024 / 44.1},
        {"8-bit mono 22.05 kHz", {kFormatPcm, 0, 8, kRamp16}, 22050000, 1, 512, 512 / 22.05},
        {"float stereo 48 kHz", {kFormatPcmEx, kFloat, 32, kRamp16}, 48000000, 2, 8192, 1024 / 48.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioHarness h;
        h.Call("sl_set_source", c.source.format_type, c.source.representation, 256, kRamp16);
        ASSERT_EQ(h.Call("sl_open", c.rate_millihertz, c.channels, c.source.bits, 1), 0u);
        h.Call("sl_configure", kCount, c.buffer_bytes, 0);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(h.Call("sl_enqueue_next"), 0u);
        h.Call("sl_set_play_state", 3);
        // Timed from the first callback on: the pump's first one also compiles the callback.
        ASSERT_TRUE(WaitFor([&] { return h.Callbacks() >= 1; }));
        constexpr int kRun = 30;
        const auto start = Clock::now();
        const int first = h.Callbacks();
        ASSERT_TRUE(WaitFor([&] { return h.Callbacks() >= first + kRun; }));
        const int answered = h.Callbacks() - first;
        const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        EXPECT_LE(answered, elapsed_ms / c.play_ms * 1.15 + 1) << "over " << elapsed_ms << " ms";
        h.Call("sl_set_play_state", 2);
        EXPECT_TRUE(WaitFor([&] { return h.QueueState().first == 200u - h.Callbacks(); }));
    }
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

TEST_F(OpenSlSilent, ShutdownLeavesACallbackThatNeverReturnsBehind) {
    ASSERT_EQ(h.Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h.Call("sl_configure", kBlock, 4096, 0);
    h.Call("sl_enqueue_next");
    h.Call("sl_set_play_state", 3);
    ASSERT_TRUE(WaitFor([&] { return h.Counter("in_callback") != 0; }));

    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    auto shutdown = std::async(std::launch::async, [&] { h.bridge.Shutdown(); });
    const bool returned = shutdown.wait_for(5s) == std::future_status::ready;
    const auto elapsed = Clock::now() - start;
    // Let the callback end either way: the bridge is destroyed only once its pump has ended.
    h.Counter("release_block") = 1;
    shutdown.wait();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(returned) << "Shutdown waited for a callback that never returns";
    EXPECT_GE(elapsed, OpenSlBridge::kPumpStopWait);
    EXPECT_EQ(errors, "[AUDIO] Audio pump did not stop within 500 ms (a game callback still runs); leaving it behind\n");
    EXPECT_EQ(h.bridge.audio_device, 0u);
}

// A library linked against the OpenSL ES library, as the NDK links one with -lOpenSLES: its
// imports bind to the bridge's own names, where dlsym finds them too.
TEST(OpenSlLinked, ImportsBindToTheNamesDlsymAnswers) {
    AudioHarness h(true);
    EXPECT_EQ(h.load_errors.find("Needed libraries"), std::string::npos) << h.load_errors;
    // The one name of the library the host does not define is reported at load time.
    EXPECT_EQ(h.load_errors,
              "[ELF] Imports the host's stand-in libraries do not define: slQueryNumSupportedEngineInterfaces "
              "(libopensl_linked.so, which needs libOpenSLES.so)\n");

    EXPECT_EQ(h.Call("linked_create_engine_address"), h.Dlsym("slCreateEngine"));
    EXPECT_EQ(h.Call("linked_create_engine_address"), h.bridge.create_engine_stub);
    for (int i = 0; i < OpenSlBridge::kIidCount; ++i) {
        const char* name = kStandardIds[i].name;
        const uint64_t variable = h.Call("linked_iid_variable", i);
        EXPECT_EQ(variable, h.Dlsym(name)) << name;
        ASSERT_EQ(LoadGuestValue<uint64_t>(variable), h.bridge.iid_records[i]) << name;
        const auto* id = GuestPtr<const uint8_t>(LoadGuestValue<uint64_t>(variable));
        EXPECT_EQ(std::vector<uint8_t>(id, id + 16), kStandardIds[i].bytes) << name;
    }
}

TEST(OpenSlLinked, TheQueueHoldsThePlayersNumberOfBuffers) {
    AudioHarness h(true);
    for (int standard_id : {0, 1}) {
        SCOPED_TRACE(standard_id ? "SL_IID_BUFFERQUEUE" : "SL_IID_ANDROIDSIMPLEBUFFERQUEUE");
        ASSERT_EQ(h.Call("linked_start", 4, standard_id), 0u);
        EXPECT_EQ(h.Call("linked_fill"), 4u);
        EXPECT_EQ(h.Counter("last_result"), static_cast<int32_t>(kBufferInsufficient));
        EXPECT_EQ(h.Call("linked_queue_state"), 4u);  // count 4, index 0
        EXPECT_EQ(h.Call("linked_clear"), 0u);
        EXPECT_EQ(h.Call("linked_queue_state"), 0u);
    }
    EXPECT_EQ(h.bridge.enqueues, 8u);
    EXPECT_EQ(h.bridge.frames_played, 8u * 1024);
}

TEST(OpenSlLinked, VolumeLevelAndMute) {
    AudioHarness h(true);
    ASSERT_EQ(h.Call("linked_start", 2, 0), 0u);
    EXPECT_EQ(h.Call("linked_max_volume"), 0u);
    EXPECT_EQ(h.Call("linked_volume"), 0u);
    EXPECT_EQ(h.Call("linked_set_volume", -600), 0u);
    EXPECT_EQ(static_cast<int16_t>(h.Call("linked_volume")), -600);
    EXPECT_EQ(h.Call("linked_set_volume", 100), 2u) << "above the maximum";
    EXPECT_EQ(static_cast<int16_t>(h.Call("linked_volume")), -600);
    EXPECT_EQ(h.Call("linked_set_volume", -32768), 0u);
    EXPECT_EQ(static_cast<int16_t>(h.Call("linked_volume")), -32768);
    EXPECT_EQ(h.Call("linked_mute"), 0u);
    EXPECT_EQ(h.Call("linked_set_mute", 1), 0u);
    EXPECT_EQ(h.Call("linked_mute"), 1u);
    EXPECT_EQ(h.Call("linked_stereo_position"), 12u) << "not offered";
    // A new player starts at full volume, unmuted.
    ASSERT_EQ(h.Call("linked_start", 2, 0), 0u);
    EXPECT_EQ(h.Call("linked_volume"), 0u);
    EXPECT_EQ(h.Call("linked_mute"), 0u);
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

    // Plays `buffers` buffers of 4096 stereo frames (16 KiB at 16 bits) from `source` at the
    // volume set and waits until the device has drained them.
    void Play(int buffers, const Source& source = kRampSource, const std::function<void()>& midway = {}) {
        h->Call("sl_set_source", source.format_type, source.representation, 256, source.samples);
        ASSERT_EQ(h->Call("sl_open", k44kMilliHertz, 2, source.bits, 1), 0u);
        ASSERT_NE(h->bridge.audio_device, 0u);
        EXPECT_EQ(h->bridge.sample_rate, 44100);
        EXPECT_EQ(h->bridge.channels, 2);
        ASSERT_EQ(h->Call("sl_set_volume", volume_level, muted ? 1 : 0), 0u);
        // Like a game, start with a buffer of silence: the pump's first callback compiles the
        // callback's code, which on a loaded machine can take longer than the queue lasts.
        const uint32_t buffer_bytes = kBufferFrames * 2 * source.bits / 8;
        const std::vector<uint8_t> silence(buffer_bytes, source.samples == kSignalU8 ? 0x80 : 0);
        h->Call("sl_configure", kCount, buffer_bytes, 0);
        h->Call("sl_enqueue_raw", GuestAddress(silence.data()), buffer_bytes);
        h->Call("sl_set_play_state", 3);
        ASSERT_TRUE(WaitFor([&] { return h->Callbacks() == 1 && h->Counter("in_callback") == 0; }));
        // Then, paused, prime the queue with the ramp; the callbacks carry on.
        constexpr int kPrimed = 4;
        h->Call("sl_set_play_state", 2);
        h->Call("sl_configure", kRamp, buffer_bytes, buffers - kPrimed);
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
        EXPECT_EQ(h->bridge.frames_played, static_cast<uint64_t>(buffers + 1) * kBufferFrames);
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

    // Silence between the expected samples: none, some (a pause), or whatever a loaded machine's
    // underruns leave where only the values matter.
    enum class Gaps { kNone, kSome, kAny };

    // The expected samples in order, from the first one heard on: every value the next one, with
    // the silence found between them.
    void ExpectSamples(const std::function<int16_t(uint32_t)>& expected_value, size_t expected_samples, Gaps gaps) {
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
            ASSERT_EQ(samples[at], expected_value(static_cast<uint32_t>(ramp))) << "sample " << ramp;
            ++ramp;
        }
        EXPECT_EQ(ramp, expected_samples);
        if (gaps == Gaps::kNone) {
            EXPECT_EQ(silent_inside, 0u);
        }
        if (gaps == Gaps::kSome) {
            EXPECT_GT(silent_inside, 0u);
        }
    }

    static constexpr uint32_t kBufferFrames = 4096;
    int32_t volume_level = 0;
    bool muted = false;
    tvn_test::TempDir dir;
    std::string capture;
    std::unique_ptr<AudioHarness> h;
};

TEST_F(OpenSlCapture, PlaysTheRampContiguously) {
    constexpr int kBuffers = 10;  // about a second of sound
    Play(kBuffers);
    ExpectSamples(RampValue, kBuffers * kBufferFrames * 2, Gaps::kNone);
}

TEST_F(OpenSlCapture, PauseAndResumeLoseNothing) {
    constexpr int kBuffers = 10;
    Play(kBuffers, kRampSource, [&] {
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
    // The pause is silence; not one sample lost or repeated.
    ExpectSamples(RampValue, kBuffers * kBufferFrames * 2, Gaps::kSome);
}

TEST_F(OpenSlCapture, DestroyOfThePlayerPausesTheDevice) {
    ASSERT_EQ(h->Call("sl_open", k44kMilliHertz, 2, kPcm16, 1), 0u);
    h->Call("sl_configure", kCount, 4096, 0);
    h->Call("sl_set_play_state", 3);
    h->Call("sl_destroy_player");
    std::lock_guard<std::mutex> lock(h->bridge.state_mutex);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(h->bridge.audio_device), SDL_AUDIO_PAUSED);
}

// 8-bit, packed 24-bit, 32-bit and float sources, and a lowered or muted volume, against the 16-bit rendering
// of the same signal.
struct CaptureCase {
    const char* name;
    Source source;
    int32_t level;
    bool muted;
};

class OpenSlCaptureFormats : public OpenSlCapture, public testing::WithParamInterface<CaptureCase> {};

TEST_P(OpenSlCaptureFormats, PlaysTheSixteenBitRendering) {
    const CaptureCase& c = GetParam();
    volume_level = c.level;
    muted = c.muted;
    constexpr int kBuffers = 6;
    Play(kBuffers, c.source);
    const size_t samples = kBuffers * kBufferFrames * 2;
    if (c.muted) {
        const std::vector<int16_t> heard = Samples();
        EXPECT_GE(heard.size(), samples);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 0), static_cast<std::ptrdiff_t>(heard.size()));
        return;
    }
    const float gain = std::pow(10.0f, static_cast<float>(c.level) / 2000.0f);
    ExpectSamples(
        [&](uint32_t n) {
            return static_cast<int16_t>(std::lrint(static_cast<float>(SignalValue(n)) * gain));
        },
        samples, Gaps::kAny);  // contiguity is the ramp test's
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OpenSlCaptureFormats,
    testing::Values(CaptureCase{"Unsigned8", {kFormatPcmEx, kUnsigned, 8, kSignalU8}, 0, false},
                    CaptureCase{"Float", {kFormatPcmEx, kFloat, 32, kSignalF32}, 0, false},
                    CaptureCase{"Signed32", {kFormatPcmEx, kSigned, 32, kSignalS32}, 0, false},
                    CaptureCase{"Packed24", {kFormatPcm, 0, 24, kSignalS24}, 0, false},
                    CaptureCase{"HalfVolume", {kFormatPcm, 0, 16, kSignalS16}, -602, false},
                    CaptureCase{"Muted", {kFormatPcm, 0, 16, kSignalS16}, 0, true}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

}  // namespace
