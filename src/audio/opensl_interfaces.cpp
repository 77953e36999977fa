// The OpenSL ES functions the guest calls through the bridge's tables: slCreateEngine and the
// object, engine, play, buffer-queue and volume methods. Each reads its arguments as an OpenSL ES
// function (the handle in X0) and answers a result code in W0; null out-pointers are skipped.
#include <SDL.h>

#include <cstdio>
#include <iterator>

#include "audio/opensl_bridge.h"
#include "guest/cpu_dynarmic.h"
#include "guest/guest_ptr.h"

namespace {

// Result codes answered in W0 by the stubs below.
constexpr uint32_t kResultSuccess = 0;
constexpr uint32_t kResultParameterInvalid = 2;
constexpr uint32_t kResultBufferInsufficient = 7;
constexpr uint32_t kResultFeatureUnsupported = 12;
constexpr uint32_t kObjectStateRealized = 2;
// The two locator types whose `numBuffers` bounds the queue.
constexpr uint32_t kDataLocatorBufferQueue = 6;
constexpr uint32_t kDataLocatorAndroidSimpleBufferQueue = 0x800007BD;
constexpr uint32_t kDataFormatPcmEx = 4;
constexpr int16_t kMaxVolumeLevel = 0;
// 16 entries of 8 bytes fill 128 bytes, the spacing of the tables; entries past an interface's
// methods keep the no-op stub.
constexpr int kTableEntries = 16;

// Table offsets in the guest block.
enum Table : uint64_t {
    // The same offsets BuildBlockLocked stores in the handle cells; changing one needs the other.
    kObject = 128, kEngine = 256, kPlay = 384, kBufferQueue = 512, kConfiguration = 640, kVolume = 1024
};
constexpr Table kTables[] = {kObject, kEngine, kPlay, kBufferQueue, kConfiguration, kVolume};

using Method = void (OpenSlBridge::*)(CpuContext&);

struct SlotStub {
    Table table;
    int slot;
    const char* name;
    Method method;
};

// Slots of the OpenSL ES 1.0.1 interface structures and their Android extensions; every other
// entry answers success and does nothing.
constexpr SlotStub kSlotStubs[] = {
    {kObject, 2, "SLObject::GetState", &OpenSlBridge::ObjectGetState},
    {kObject, 3, "SLObject::GetInterface", &OpenSlBridge::ObjectGetInterface},
    {kObject, 6, "SLObject::Destroy", &OpenSlBridge::ObjectDestroy},
    {kEngine, 2, "SLEngine::CreateAudioPlayer", &OpenSlBridge::EngineCreateAudioPlayer},
    {kEngine, 7, "SLEngine::CreateOutputMix", &OpenSlBridge::EngineCreateOutputMix},
    {kPlay, 0, "SLPlay::SetPlayState", &OpenSlBridge::PlaySetPlayState},
    {kPlay, 1, "SLPlay::GetPlayState", &OpenSlBridge::PlayGetPlayState},
    {kBufferQueue, 0, "SLBufQ::Enqueue", &OpenSlBridge::BufferQueueEnqueue},
    {kBufferQueue, 1, "SLBufQ::Clear", &OpenSlBridge::BufferQueueClear},
    {kBufferQueue, 2, "SLBufQ::GetState", &OpenSlBridge::BufferQueueGetState},
    {kBufferQueue, 3, "SLBufQ::RegisterCallback", &OpenSlBridge::BufferQueueRegisterCallback},
    {kVolume, 0, "SLVolume::SetVolumeLevel", &OpenSlBridge::VolumeSetVolumeLevel},
    {kVolume, 1, "SLVolume::GetVolumeLevel", &OpenSlBridge::VolumeGetVolumeLevel},
    {kVolume, 2, "SLVolume::GetMaxVolumeLevel", &OpenSlBridge::VolumeGetMaxVolumeLevel},
    {kVolume, 3, "SLVolume::SetMute", &OpenSlBridge::VolumeSetMute},
    {kVolume, 4, "SLVolume::GetMute", &OpenSlBridge::VolumeGetMute},
};

// The volume interface's stereo position (slots 5 to 8) is not offered.
constexpr int kVolumeStereoSlots[] = {5, 6, 7, 8};

// The bridge is kept as a plain pointer, so it has to outlive every guest call through these
// stubs.
HostFunction Bind(OpenSlBridge* bridge, Method method) {
    return [bridge, method](CpuContext& ctx) { (bridge->*method)(ctx); };
}

template <typename T>
void WriteOut(uint64_t address, T value) {
    if (address != 0) StoreGuestValue<T>(address, value);
}

// The PCM format's rate: milliHertz by the standard, Hertz from some callers.
int RateFromPcm(uint32_t value) {
    // Example: 44100000 becomes 44100 Hz; 48000 is taken as Hz; anything under 8000, zero
    // included, falls back to 24000, the player's default rate.
    if (value >= 8000000) return static_cast<int>(value / 1000);
    if (value < 8000) return 24000;
    return static_cast<int>(value);
}

}  // namespace

void OpenSlBridge::FillTables() {
    // The no-op goes into every entry of all six tables first, so the named and unsupported stubs
    // written later replace it.
    const uint64_t noop = cpu.AllocateSvcStub("OpenSL::noop_ok", [](CpuContext& ctx) { ctx.SetW(0, kResultSuccess); });
    for (Table table : kTables) {
        for (int i = 0; i < kTableEntries; ++i) StoreGuestValue<uint64_t>(guest_block + table + 8ull * i, noop);
    }
    create_engine_stub = cpu.AllocateSvcStub("OpenSL::slCreateEngine", Bind(this, &OpenSlBridge::SlCreateEngine));
    for (const SlotStub& s : kSlotStubs) {
        StoreGuestValue<uint64_t>(guest_block + s.table + 8ull * s.slot, cpu.AllocateSvcStub(s.name, Bind(this, s.method)));
    }
    const uint64_t unsupported = cpu.AllocateSvcStub(
        "OpenSL::unsupported", [](CpuContext& ctx) { ctx.SetW(0, kResultFeatureUnsupported); });
    // Written after the no-op fill, so these four volume slots answer FeatureUnsupported instead
    // of success.
    for (int slot : kVolumeStereoSlots) StoreGuestValue<uint64_t>(guest_block + kVolume + 8ull * slot, unsupported);
}

void OpenSlBridge::SlCreateEngine(CpuContext& ctx) {
    // Every call hands out the same engine handle; only the out-pointer in X0 is read.
    WriteOut<uint64_t>(ctx.GetX(0), engine_object);
    std::printf("[AUDIO] OpenSL slCreateEngine() -> OK\n");
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::ObjectGetState(CpuContext& ctx) {
    // Objects report realized at once, so a game that polls for realization proceeds.
    WriteOut<uint32_t>(ctx.GetX(1), kObjectStateRealized);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::ObjectGetInterface(CpuContext& ctx) {
    const uint64_t iid = ctx.GetX(1);
    // In `iid_records` order; RECORD is not offered, BUFFERQUEUE is the Android queue.
    const uint64_t offered[] = {engine_itf, play_itf, buffer_queue_itf, config_itf, 0, buffer_queue_itf, volume_itf};
    uint64_t answer = 0;
    for (size_t i = 0; i < std::size(offered); ++i) {
        // Ids are matched by address, not content, so the guest must pass the pointer read from an
        // `SL_IID_*` variable; RECORD's zero makes it unsupported.
        if (iid == iid_records[i]) answer = offered[i];
    }
    // A null handle is still written out when nothing matched.
    WriteOut<uint64_t>(ctx.GetX(2), answer);
    ctx.SetW(0, answer != 0 ? kResultSuccess : kResultFeatureUnsupported);
}

void OpenSlBridge::ObjectDestroy(CpuContext& ctx) {
    // Only the player's handle acts; destroying the engine or output mix just succeeds and their
    // handles stay usable.
    if (ctx.GetX(0) == player_object) {
        std::unique_lock<std::mutex> lock(state_mutex);
        // The game frees what its callback uses once Destroy returns.
        WaitForCallbackLocked(lock);
        play_state = kPlayStateStopped;
        // A zero callback keeps PumpOnce from answering any buffer still queued; the device stays
        // open but paused.
        callback = 0;
        if (audio_device != 0) SDL_PauseAudioDevice(audio_device, 1);
    }
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::EngineCreateAudioPlayer(CpuContext& ctx) {
    int rate = 24000;
    int channel_count = 2;
    SampleEncoding source_encoding = SampleEncoding::kSigned16;
    uint32_t capacity = UINT32_MAX;
    const uint64_t source = ctx.GetX(2);
    // SLDataSource holds two 64-bit pointers, the locator at 0 and the format at 8; the sink in X3
    // is not read.
    const uint64_t locator = source != 0 ? LoadGuestValue<uint64_t>(source) : 0;
    const uint64_t format = source != 0 ? LoadGuestValue<uint64_t>(source + 8) : 0;
    if (locator != 0) {
        const uint32_t locator_type = LoadGuestValue<uint32_t>(locator);
        const uint32_t buffers = LoadGuestValue<uint32_t>(locator + 4);
        const bool queue = locator_type == kDataLocatorAndroidSimpleBufferQueue || locator_type == kDataLocatorBufferQueue;
        // Example: numBuffers 2 allows two buffers outstanding; zero or another locator type
        // leaves the queue unbounded.
        if (queue && buffers != 0) capacity = buffers;
    }
    if (format != 0) {
        const uint32_t format_type = LoadGuestValue<uint32_t>(format);
        const uint32_t requested_channels = LoadGuestValue<uint32_t>(format + 4);
        const uint32_t bits = LoadGuestValue<uint32_t>(format + 12);
        // Channels, rate and bits per sample sit at 4, 8 and 12 of the PCM format; the
        // representation at 28 exists only in the extended format, so it is zero otherwise.
        const uint32_t representation = format_type == kDataFormatPcmEx ? LoadGuestValue<uint32_t>(format + 28) : 0;
        rate = RateFromPcm(LoadGuestValue<uint32_t>(format + 8));
        // Counts outside 1 to 8 become stereo.
        channel_count = requested_channels >= 1 && requested_channels <= 8 ? static_cast<int>(requested_channels) : 2;
        source_encoding = SampleEncodingOf(format_type, bits, representation);
        // The exchange prints the warning once per process; an unplayable source still reads
        // 2-byte samples in BytesPerSample and DecodeSample.
        if (source_encoding == SampleEncoding::kUnplayable && !format_warned.exchange(true)) {
            std::fprintf(stderr, "[AUDIO] Data format %u with %u-bit samples cannot be played; played as 16-bit PCM\n",
                         format_type, bits);
        }
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        // A new player starts with an empty queue: what an earlier one left was never played.
        buffer_frames.clear();
        queue_index = 0;
        encoding = source_encoding;
        queue_capacity = capacity;
        volume_level = 0;
        muted = false;
    }
    // Called after the lock is released because OpenSdlAudio takes state_mutex itself, which is
    // not recursive.
    OpenSdlAudio(rate, channel_count);
    WriteOut<uint64_t>(ctx.GetX(1), player_object);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::EngineCreateOutputMix(CpuContext& ctx) {
    WriteOut<uint64_t>(ctx.GetX(1), output_mix_object);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::PlaySetPlayState(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    // Any value is stored; only kPlayStatePlaying unpauses the device and lets the pump answer,
    // and stopping keeps the queued buffers.
    play_state = static_cast<int32_t>(ctx.GetW(1));
    if (audio_device != 0) SDL_PauseAudioDevice(audio_device, play_state != kPlayStatePlaying);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::PlayGetPlayState(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    WriteOut<uint32_t>(ctx.GetX(1), static_cast<uint32_t>(play_state));
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::BufferQueueEnqueue(CpuContext& ctx) {
    const uint64_t buffer = ctx.GetX(1);
    const uint32_t size = ctx.GetW(2);
    // Nothing is queued for a null or empty buffer, so no callback comes for it.
    if (buffer == 0 || size == 0) {
        ctx.SetW(0, kResultSuccess);
        return;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    // Example: with numBuffers 2 and two buffers waiting, a third enqueue fails until the pump
    // answers one.
    if (buffer_frames.size() >= queue_capacity) {
        ctx.SetW(0, kResultBufferInsufficient);
        return;
    }
    // Whole frames only: a partial one would shift every later sample.
    const uint32_t frame_channels = static_cast<uint32_t>(channels > 1 ? channels : 1);
    // Example: 1922 bytes of stereo 16-bit give 480 frames, the last two bytes dropped; 1440 bytes
    // of stereo 24-bit give 240.
    const uint32_t frames = size / (frame_channels * BytesPerSample(encoding));
    // The device-side size at 16 bits per sample, whatever the source, for the pump's high-water
    // mark: 240 stereo frames give 960 bytes.
    last_buffer_bytes = frames * frame_channels * 2;
    // SDL_QueueAudio copies the samples, so the guest buffer is read only during this call.
    if (audio_device != 0) QueueFramesLocked(buffer, frames);
    // Pushed even without a device, where its frame count paces the silent answers.
    buffer_frames.push_back(frames);
    enqueues.fetch_add(1, std::memory_order_relaxed);
    frames_played.fetch_add(frames, std::memory_order_relaxed);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::QueueFramesLocked(uint64_t buffer, uint32_t frames) {
    const uint32_t samples = frames * static_cast<uint32_t>(channels > 1 ? channels : 1);
    const float gain = VolumeGain(volume_level, muted);
    // Level 0 unmuted gives a gain of exactly 1, so full-volume 16-bit sources reach the device
    // without conversion.
    const bool as_is = gain == 1.0f && BytesPerSample(encoding) == 2;
    if (as_is) {
        SDL_QueueAudio(audio_device, GuestPtr(buffer), samples * 2);
        return;
    }
    // `converted` is reused across calls and only touched under state_mutex.
    ConvertToS16(GuestPtr<const uint8_t>(buffer), samples, encoding, gain, converted);
    SDL_QueueAudio(audio_device, converted.data(), samples * 2);
}

void OpenSlBridge::BufferQueueClear(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    // Cleared buffers get no callback, and queue_index keeps counting from where it was.
    if (audio_device != 0) SDL_ClearQueuedAudio(audio_device);
    buffer_frames.clear();
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::BufferQueueGetState(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    const uint64_t out = ctx.GetX(1);
    WriteOut<uint32_t>(out, static_cast<uint32_t>(buffer_frames.size()));
    // Fills the Android queue state: the pending count at 0 and the count of answered buffers at
    // 4.
    if (out != 0) StoreGuestValue<uint32_t>(out + 4, queue_index);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::BufferQueueRegisterCallback(CpuContext& ctx) {
    std::unique_lock<std::mutex> lock(state_mutex);
    // Replacing the callback must not return while the old one still runs.
    WaitForCallbackLocked(lock);
    // The context is passed back as the callback's second argument; a zero callback stops the pump
    // from answering.
    callback = ctx.GetX(1);
    callback_context = ctx.GetX(2);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::VolumeSetVolumeLevel(CpuContext& ctx) {
    // An SLmillibel is 16 bits wide; the register's upper bits are not the caller's to set.
    const auto level = static_cast<int16_t>(ctx.GetW(1));
    if (level > kMaxVolumeLevel) {
        ctx.SetW(0, kResultParameterInvalid);
        return;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    // Applies to buffers enqueued from now on; samples already on the device keep their gain.
    volume_level = level;
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::VolumeGetVolumeLevel(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    WriteOut<int16_t>(ctx.GetX(1), volume_level);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::VolumeGetMaxVolumeLevel(CpuContext& ctx) {
    WriteOut<int16_t>(ctx.GetX(1), kMaxVolumeLevel);
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::VolumeSetMute(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    // Any nonzero value mutes.
    muted = ctx.GetW(1) != 0;
    ctx.SetW(0, kResultSuccess);
}

void OpenSlBridge::VolumeGetMute(CpuContext& ctx) {
    std::lock_guard<std::mutex> lock(state_mutex);
    WriteOut<uint32_t>(ctx.GetX(1), muted ? 1u : 0u);
    ctx.SetW(0, kResultSuccess);
}
