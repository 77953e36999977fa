#pragma once
// The part of OpenSL ES the game's audio engine uses (engine, output mix, one PCM buffer-queue
// player with play and volume interfaces) over SDL's audio device in queue mode. The guest
// reaches `slCreateEngine` and the interface ids through dlsym of the OpenSL ES library or as
// imports of a library linked against it, both at the same addresses; everything else goes
// through function tables of SVC stubs in a guest block. A pump thread calls the game's
// buffer-queue callback once per enqueued buffer, paced by the device queue's fill level, or
// by each buffer's own play time when no device opened.
//
// Locking: `state_mutex` guards the play state, the callback, the queue counters and the device,
// and is held around every SDL audio call; it is never held while guest code runs, so a callback
// may enqueue. `init_mutex` makes the first initialisation happen once, whichever thread asks.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/pcm_format.h"

class CpuRuntime;
class ElfLoader;
struct CpuContext;

class OpenSlBridge {
public:
    static constexpr size_t kBlockSize = 8192;
    // ENGINE, PLAY, ANDROIDSIMPLEBUFFERQUEUE, ANDROIDCONFIGURATION, RECORD, BUFFERQUEUE, VOLUME.
    static constexpr int kIidCount = 7;
    static constexpr int32_t kPlayStateStopped = 1;
    static constexpr int32_t kPlayStatePaused = 2;
    static constexpr int32_t kPlayStatePlaying = 3;

    explicit OpenSlBridge(CpuRuntime& cpu);
    ~OpenSlBridge();
    OpenSlBridge(const OpenSlBridge&) = delete;
    OpenSlBridge& operator=(const OpenSlBridge&) = delete;

    // Builds the block, the stubs and the pump thread once, whichever thread asks first; false
    // when the block cannot be had (a later call tries again) or when Shutdown came first.
    bool Init();
    // Makes `slCreateEngine` and the interface-id variables host symbols and the OpenSL ES library
    // one the host stands in for, so that a library linked against it binds to what dlsym
    // answers. Before the game's libraries are relocated; false when Init fails.
    bool RegisterSymbols(ElfLoader& loader);
    // The C library's dlsym hook: answers the OpenSL ES names for libraries named "...OpenSLES...".
    uint64_t ResolveSymbol(const std::string& library, const std::string& symbol);
    // (Re)opens the device for 16-bit PCM at the given format; silent operation when it fails.
    void OpenSdlAudio(int rate, int channels);
    void CloseSdlAudio();
    void PumpThreadMain();
    // Stops the pump, giving it `kPumpStopWait` to finish a running callback before leaving it
    // behind with one line, and closes the device. The block stays mapped: the game's audio
    // threads keep running until the process ends and still reach its tables.
    void Shutdown();

    static constexpr auto kPumpStopWait = std::chrono::milliseconds(500);

    CpuRuntime& cpu;
    std::atomic<bool> initialized{false};
    uint64_t guest_block = 0;
    uint64_t create_engine_stub = 0;
    std::array<uint64_t, kIidCount> iid_cells{};
    std::array<uint64_t, kIidCount> iid_records{};
    uint64_t engine_object = 0;
    uint64_t output_mix_object = 0;
    uint64_t player_object = 0;
    uint64_t engine_itf = 0;
    uint64_t play_itf = 0;
    uint64_t buffer_queue_itf = 0;
    uint64_t config_itf = 0;
    uint64_t volume_itf = 0;
    uint32_t audio_device = 0;
    int32_t sample_rate = 48000;
    int32_t channels = 2;
    uint32_t last_buffer_bytes = 2048;
    std::mutex state_mutex;
    int32_t play_state = kPlayStateStopped;
    uint64_t callback = 0;
    uint64_t callback_context = 0;
    uint32_t queue_index = 0;
    // The player's source: its sample encoding, its queue's `numBuffers` (no limit without a
    // buffer-queue locator), and the play length in frames of each buffer in the queue, oldest
    // first (their number is the queue's count).
    SampleEncoding encoding = SampleEncoding::kSigned16;
    uint32_t queue_capacity = UINT32_MAX;
    std::deque<uint32_t> buffer_frames;
    // The volume interface's state, applied as buffers are enqueued.
    int16_t volume_level = 0;  // millibels, 0 the loudest
    bool muted = false;
    std::atomic<bool> stop_pump{false};
    std::atomic<uint64_t> frames_played{0};
    std::atomic<uint64_t> enqueues{0};
    std::thread pump_thread;

    // A callback is running on the pump thread (under state_mutex); `callback_done` tells its end
    // to threads that must not return while it runs.
    bool in_callback = false;
    std::thread::id callback_thread;
    std::condition_variable callback_done;
    std::mutex init_mutex;
    bool shut_down = false;              // under init_mutex
    std::atomic<bool> format_warned{false};
    // Without a device, the time the next buffer may be answered.
    std::chrono::steady_clock::time_point silent_due{};
    // The pump thread has not ended yet (under state_mutex); `pump_ended` tells when it does.
    bool pump_running = false;
    std::condition_variable pump_ended;
    std::vector<int16_t> converted;  // under state_mutex

    // The guest-callable functions (opensl_interfaces.cpp).
    void SlCreateEngine(CpuContext& ctx);
    void ObjectGetState(CpuContext& ctx);
    void ObjectGetInterface(CpuContext& ctx);
    void ObjectDestroy(CpuContext& ctx);
    void EngineCreateAudioPlayer(CpuContext& ctx);
    void EngineCreateOutputMix(CpuContext& ctx);
    void PlaySetPlayState(CpuContext& ctx);
    void PlayGetPlayState(CpuContext& ctx);
    void BufferQueueEnqueue(CpuContext& ctx);
    void BufferQueueClear(CpuContext& ctx);
    void BufferQueueGetState(CpuContext& ctx);
    void BufferQueueRegisterCallback(CpuContext& ctx);
    void VolumeSetVolumeLevel(CpuContext& ctx);
    void VolumeGetVolumeLevel(CpuContext& ctx);
    void VolumeGetMaxVolumeLevel(CpuContext& ctx);
    void VolumeSetMute(CpuContext& ctx);
    void VolumeGetMute(CpuContext& ctx);

private:
    // Builds the block and its stubs; init_mutex held.
    bool BuildBlockLocked();
    // Fills the tables with the no-op stub, then the named stubs (opensl_interfaces.cpp).
    void FillTables();
    // The names the bridge answers for the OpenSL ES library and their addresses.
    std::vector<std::pair<std::string, uint64_t>> ExportedSymbols() const;
    void CloseDeviceLocked();
    // Hands `frames` frames of the game's buffer to the device as 16-bit samples at the volume.
    void QueueFramesLocked(uint64_t buffer, uint32_t frames);
    // Waits, with the lock held, until no callback runs, unless the caller is the callback.
    void WaitForCallbackLocked(std::unique_lock<std::mutex>& lock);
    // One pass of the pump: how long to wait before the next one (zero after a callback).
    std::chrono::nanoseconds PumpOnce();
};
