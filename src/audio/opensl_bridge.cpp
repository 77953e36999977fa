// The bridge's lifecycle, the host audio device and the pump thread.
#include "audio/opensl_bridge.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "guest/cpu_dynarmic.h"
#include "guest/elf_loader.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wait the pump returns when it has nothing to answer: not playing, no callback, an empty queue,
// or a device queue at its high-water mark.
constexpr auto kPollInterval = std::chrono::milliseconds(4);
// Floor of the device-queue high-water mark, which is otherwise three times the device-side size
// of the latest buffer: 1000-byte buffers stay at 4096, 2048-byte buffers give 6144.
constexpr uint64_t kMinHighWaterBytes = 4096;
constexpr uint16_t kDeviceBufferFrames = 512;

// Offsets in the guest block.
constexpr uint64_t kHandleCells = 800;

// An interface id as the OpenSL ES headers lay it out: 16 bytes, compared by address.
struct InterfaceId {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint16_t clock_seq;
    uint8_t node[6];
};
// The records are copied byte for byte into guest memory, so the struct must have no padding.
static_assert(sizeof(InterfaceId) == 16);

// Where one id lives in the block: the guest reads the record's address from the exported
// variable, and ObjectGetInterface matches that address.
struct IidEntry {
    const char* name;
    uint64_t record;    // offset of the 16-byte id in the block
    uint64_t variable;  // offset of the `SL_IID_*` variable pointing at it
    InterfaceId id;
};

// The published ids of OpenSL ES 1.0.1 and of the Android extensions, in `iid_cells` order; all
// of them end in the same node bytes.
constexpr uint8_t kKhronosNode[6] = {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b};
// Each entry leaves `node` zero; BuildBlockLocked copies kKhronosNode into it before writing the
// record.
constexpr IidEntry kIids[OpenSlBridge::kIidCount] = {
    {"SL_IID_ENGINE", 0, 80, {0x8d97c260, 0xddd4, 0x11db, 0x958f, {}}},
    {"SL_IID_PLAY", 16, 88, {0xef0bd9c0, 0xddd7, 0x11db, 0xbf49, {}}},
    {"SL_IID_ANDROIDSIMPLEBUFFERQUEUE", 32, 96, {0x198e4940, 0xc5d7, 0x11df, 0xa2a6, {}}},
    {"SL_IID_ANDROIDCONFIGURATION", 48, 104, {0x89f6a7e0, 0xbeac, 0x11df, 0x8b5c, {}}},
    {"SL_IID_RECORD", 64, 112, {0xc5657aa0, 0xdddb, 0x11db, 0x82f7, {}}},
    {"SL_IID_BUFFERQUEUE", 896, 928, {0x2bc99cc0, 0xddd4, 0x11db, 0x8d99, {}}},
    {"SL_IID_VOLUME", 912, 936, {0x09e8ede0, 0xddde, 0x11db, 0xb4f6, {}}},
};

// Without a device each buffer is answered its own play time after the previous one; a pump
// that fell behind by more than a buffer starts afresh rather than answering a burst.
Clock::time_point NextSilentDue(Clock::time_point due, Clock::time_point now, Clock::duration play_time) {
    // Example with a 10 ms buffer due at 100 ms: at now 105 the next is due at 110; at now 125 the
    // pump is 25 ms late, more than 10, so the next is due at 135.
    return now - due > play_time ? now + play_time : due + play_time;
}

}  // namespace

OpenSlBridge::OpenSlBridge(CpuRuntime& runtime) : cpu(runtime) {}

OpenSlBridge::~OpenSlBridge() {
    // A second Shutdown returns at once, so an earlier explicit call does no harm here.
    Shutdown();
    // A pump left behind still runs this object's code once its callback returns.
    if (pump_thread.joinable()) pump_thread.join();
    if (guest_block != 0) VirtualFree(GuestPtr(guest_block), 0, MEM_RELEASE);
}

bool OpenSlBridge::Init() {
    // The acquire load pairs with the release store at the end of Init, so a thread that sees true
    // also sees the block, stubs and handles written under the lock.
    if (initialized.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(init_mutex);
    // Checked again under the lock because another thread may have finished Init between the first
    // check and taking the lock.
    if (initialized.load(std::memory_order_relaxed)) return true;
    // After Shutdown no pump is started again; a failed allocation leaves `initialized` false, so
    // the next call retries.
    if (shut_down || !BuildBlockLocked()) return false;
    stop_pump.store(false);
    pump_running = true;
    pump_thread = std::thread([this] { PumpThreadMain(); });
    initialized.store(true, std::memory_order_release);
    return true;
}

bool OpenSlBridge::BuildBlockLocked() {
    // One allocation holds the id records, the id variables, the six function tables and the
    // handle cells; the highest offset used is the volume table, ending at 1151.
    void* block = VirtualAlloc(nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) return false;
    guest_block = GuestAddress(block);
    for (int i = 0; i < kIidCount; ++i) {
        InterfaceId id = kIids[i].id;
        std::copy(std::begin(kKhronosNode), std::end(kKhronosNode), id.node);
        iid_records[i] = guest_block + kIids[i].record;
        iid_cells[i] = guest_block + kIids[i].variable;
        std::memcpy(GuestPtr(iid_records[i]), &id, sizeof id);
        StoreGuestValue<uint64_t>(iid_cells[i], iid_records[i]);
    }
    // Each handle is a cell holding its table's address; the three objects share one table.
    uint64_t* handle_fields[] = {&engine_object, &output_mix_object, &player_object, &engine_itf,
                                 &play_itf,      &buffer_queue_itf,  &config_itf,    &volume_itf};
    const uint64_t tables[] = {128, 128, 128, 256, 384, 512, 640, 1024};
    for (size_t i = 0; i < std::size(handle_fields); ++i) {
        *handle_fields[i] = guest_block + kHandleCells + 8 * i;
        StoreGuestValue<uint64_t>(*handle_fields[i], guest_block + tables[i]);
    }
    // FillTables also sets create_engine_stub, so ExportedSymbols is only meaningful once this has
    // run.
    FillTables();
    return true;
}

std::vector<std::pair<std::string, uint64_t>> OpenSlBridge::ExportedSymbols() const {
    // slCreateEngine resolves to the stub itself, while each `SL_IID_*` name resolves to its
    // variable, since the guest reads an id pointer from it.
    std::vector<std::pair<std::string, uint64_t>> symbols = {{"slCreateEngine", create_engine_stub}};
    for (int i = 0; i < kIidCount; ++i) symbols.emplace_back(kIids[i].name, iid_cells[i]);
    return symbols;
}

bool OpenSlBridge::RegisterSymbols(ElfLoader& loader) {
    if (!Init()) return false;
    for (const auto& [name, address] : ExportedSymbols()) loader.RegisterHostAddress(name, address);
    loader.RegisterHostLibrary("libOpenSLES.so");
    return true;
}

uint64_t OpenSlBridge::ResolveSymbol(const std::string& library, const std::string& symbol) {
    // Other libraries get 0 without the block being built.
    if (library.find("OpenSLES") == std::string::npos) return 0;
    if (!Init()) return 0;
    for (const auto& [name, address] : ExportedSymbols()) {
        if (symbol == name) return address;
    }
    return 0;
}

void OpenSlBridge::OpenSdlAudio(int rate, int channel_count) {
    std::lock_guard<std::mutex> lock(state_mutex);
    CloseDeviceLocked();
    // Stored before opening so that a failed open still paces silent buffers at the requested rate
    // and sizes frames by the requested channels.
    sample_rate = rate;
    channels = channel_count;
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(channel_count);
    wanted.samples = kDeviceBufferFrames;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        std::fprintf(stderr, "[AUDIO] SDL_OpenAudioDevice(%dHz, %dch) failed: %s (continuing silent)\n", rate,
                     channel_count, SDL_GetError());
        return;
    }
    audio_device = device;
    // The obtained format replaces the request; BufferQueueEnqueue and QueueFramesLocked size
    // their samples from these values.
    sample_rate = obtained.freq;
    channels = obtained.channels;
    // A new device starts paused unless the player is already playing, the same rule
    // PlaySetPlayState applies.
    SDL_PauseAudioDevice(device, play_state != kPlayStatePlaying);
    const char* driver = SDL_GetCurrentAudioDriver();
    std::printf("[AUDIO] OpenSL ES -> SDL2 %s ready (%d Hz, %d ch, S16)\n", driver ? driver : "audio", sample_rate,
                channels);
}

void OpenSlBridge::CloseSdlAudio() {
    std::lock_guard<std::mutex> lock(state_mutex);
    CloseDeviceLocked();
}

void OpenSlBridge::CloseDeviceLocked() {
    if (audio_device == 0) return;
    SDL_PauseAudioDevice(audio_device, 1);
    SDL_ClearQueuedAudio(audio_device);
    SDL_CloseAudioDevice(audio_device);
    audio_device = 0;
}

void OpenSlBridge::WaitForCallbackLocked(std::unique_lock<std::mutex>& lock) {
    const std::thread::id self = std::this_thread::get_id();
    // The pump thread is exempt: a callback that calls Destroy or RegisterCallback would otherwise
    // wait on itself forever.
    callback_done.wait(lock, [&] { return !in_callback || callback_thread == self; });
}

void OpenSlBridge::PumpThreadMain() {
    // Making this thread's recompiler takes tens of milliseconds: done now, not in the first
    // callback, where it would starve the device.
    cpu.EnsureThreadInit();
    cpu.CallGuest(cpu.return_stub);
    while (!stop_pump.load(std::memory_order_relaxed)) {
        const std::chrono::nanoseconds wait = PumpOnce();
        // After a callback the wait is zero, so the pump can answer several buffers in a row until
        // the device queue reaches its high-water mark.
        if (wait.count() > 0) std::this_thread::sleep_for(wait);
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        // Cleared under state_mutex so Shutdown's predicate cannot miss the change between its
        // check and its wait.
        pump_running = false;
    }
    pump_ended.notify_all();
}

std::chrono::nanoseconds OpenSlBridge::PumpOnce() {
    uint64_t target;
    uint64_t context;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (play_state != kPlayStatePlaying || callback == 0 || buffer_frames.empty()) return kPollInterval;
        const Clock::time_point now = Clock::now();
        if (audio_device != 0) {
            // Example: 480-frame stereo buffers take 1920 device bytes, so the mark is 5760, about
            // three buffers ahead.
            const uint64_t high_water = std::max<uint64_t>(kMinHighWaterBytes, 3ull * last_buffer_bytes);
            if (SDL_GetQueuedAudioSize(audio_device) >= high_water) return kPollInterval;
        } else if (now < silent_due) {
            // Sleeps until the due time but never longer than the poll interval, so a stop or a
            // state change is still seen within 4 ms.
            return std::min<std::chrono::nanoseconds>(kPollInterval, silent_due - now);
        }
        ++queue_index;
        const uint32_t frames = buffer_frames.front();
        buffer_frames.pop_front();
        if (audio_device == 0) {
            const auto play_time = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frames) / std::max(sample_rate, 1)));
            silent_due = NextSilentDue(silent_due, now, play_time);
        }
        target = callback;
        context = callback_context;
        // Set before the lock is released so that Destroy and RegisterCallback wait for this call
        // to end.
        in_callback = true;
        callback_thread = std::this_thread::get_id();
    }
    // Runs without state_mutex so the callback may enqueue its next buffer; it receives the
    // buffer-queue handle and the registered context.
    cpu.CallGuest(target, {buffer_queue_itf, context});
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        in_callback = false;
    }
    callback_done.notify_all();
    return std::chrono::nanoseconds::zero();
}

void OpenSlBridge::Shutdown() {
    std::lock_guard<std::mutex> lock(init_mutex);
    if (shut_down) return;
    shut_down = true;
    stop_pump.store(true);
    if (pump_thread.joinable()) {
        // A callback blocked in the game must not hang the exit.
        std::unique_lock<std::mutex> state(state_mutex);
        // The pump never holds state_mutex while guest code runs, so this wait cannot block behind
        // the callback itself.
        const bool ended = pump_ended.wait_for(state, kPumpStopWait, [&] { return !pump_running; });
        state.unlock();
        if (ended) {
            pump_thread.join();
        } else {
            std::fprintf(stderr,
                         "[AUDIO] Audio pump did not stop within %lld ms (a game callback still runs); "
                         "leaving it behind\n",
                         static_cast<long long>(kPumpStopWait.count()));
        }
    }
    // Closed after the pump has stopped or been left behind; a left-behind pump does not hold
    // state_mutex during its callback, so this does not block.
    CloseSdlAudio();
}
