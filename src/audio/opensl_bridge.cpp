// The bridge's lifecycle, the host audio device and the pump thread.
#include "audio/opensl_bridge.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "guest/cpu_dynarmic.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(4);
constexpr auto kSilentPacing = std::chrono::milliseconds(16);
constexpr uint64_t kMinHighWaterBytes = 4096;
constexpr uint16_t kDeviceBufferFrames = 512;

// Offsets in the guest block.
constexpr uint64_t kIidRecords = 0;
constexpr uint64_t kIidVariables = 80;
constexpr uint64_t kHandleCells = 800;

constexpr const char* kIidNames[OpenSlBridge::kIidCount] = {
    "SL_IID_ENGINE", "SL_IID_PLAY", "SL_IID_ANDROIDSIMPLEBUFFERQUEUE", "SL_IID_ANDROIDCONFIGURATION", "SL_IID_RECORD"};

}  // namespace

OpenSlBridge::OpenSlBridge(CpuRuntime& runtime) : cpu(runtime) {}

OpenSlBridge::~OpenSlBridge() {
    Shutdown();
    if (guest_block != 0) VirtualFree(GuestPtr(guest_block), 0, MEM_RELEASE);
}

bool OpenSlBridge::Init() {
    if (initialized.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(init_mutex);
    if (initialized.load(std::memory_order_relaxed)) return true;
    if (shut_down || !BuildBlockLocked()) return false;
    stop_pump.store(false);
    pump_thread = std::thread([this] { PumpThreadMain(); });
    initialized.store(true, std::memory_order_release);
    return true;
}

bool OpenSlBridge::BuildBlockLocked() {
    void* block = VirtualAlloc(nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) return false;
    guest_block = GuestAddress(block);
    for (int i = 0; i < kIidCount; ++i) {
        iid_records[i] = guest_block + kIidRecords + 16ull * i;
        iid_cells[i] = guest_block + kIidVariables + 8ull * i;
        StoreGuestValue<uint64_t>(iid_cells[i], iid_records[i]);
    }
    // Each handle is a cell holding its table's address; the three objects share one table.
    uint64_t* handle_fields[] = {&engine_object, &output_mix_object, &player_object, &engine_itf,
                                 &play_itf,      &buffer_queue_itf,  &config_itf};
    const uint64_t tables[] = {128, 128, 128, 256, 384, 512, 640};
    for (size_t i = 0; i < std::size(handle_fields); ++i) {
        *handle_fields[i] = guest_block + kHandleCells + 8 * i;
        StoreGuestValue<uint64_t>(*handle_fields[i], guest_block + tables[i]);
    }
    FillTables();
    return true;
}

uint64_t OpenSlBridge::ResolveSymbol(const std::string& library, const std::string& symbol) {
    if (library.find("OpenSLES") == std::string::npos) return 0;
    if (!Init()) return 0;
    if (symbol == "slCreateEngine") return create_engine_stub;
    for (int i = 0; i < kIidCount; ++i) {
        if (symbol == kIidNames[i]) return iid_cells[i];
    }
    return 0;
}

void OpenSlBridge::OpenSdlAudio(int rate, int channel_count) {
    std::lock_guard<std::mutex> lock(state_mutex);
    CloseDeviceLocked();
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
    sample_rate = obtained.freq;
    channels = obtained.channels;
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
    callback_done.wait(lock, [&] { return !in_callback || callback_thread == self; });
}

void OpenSlBridge::PumpThreadMain() {
    // Making this thread's recompiler takes tens of milliseconds: done now, not in the first
    // callback, where it would starve the device.
    cpu.EnsureThreadInit();
    cpu.CallGuest(cpu.return_stub);
    while (!stop_pump.load(std::memory_order_relaxed)) {
        if (!PumpOnce()) std::this_thread::sleep_for(kPollInterval);
    }
}

bool OpenSlBridge::PumpOnce() {
    uint64_t target;
    uint64_t context;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (play_state != kPlayStatePlaying || callback == 0 || queued_count == 0) return false;
        if (audio_device != 0) {
            const uint64_t high_water = std::max<uint64_t>(kMinHighWaterBytes, 3ull * last_buffer_bytes);
            if (SDL_GetQueuedAudioSize(audio_device) >= high_water) return false;
        }
        --queued_count;
        ++queue_index;
        target = callback;
        context = callback_context;
        in_callback = true;
        callback_thread = std::this_thread::get_id();
    }
    cpu.CallGuest(target, {buffer_queue_itf, context});
    bool silent;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        in_callback = false;
        silent = audio_device == 0;
    }
    callback_done.notify_all();
    if (silent) std::this_thread::sleep_for(kSilentPacing);
    return true;
}

void OpenSlBridge::Shutdown() {
    std::lock_guard<std::mutex> lock(init_mutex);
    if (shut_down) return;
    shut_down = true;
    stop_pump.store(true);
    if (pump_thread.joinable()) pump_thread.join();
    CloseSdlAudio();
}
