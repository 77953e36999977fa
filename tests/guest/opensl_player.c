// A game's audio engine as seen by the OpenSL ES bridge: it opens the library through the
// dynamic linker, builds engine, output mix and buffer-queue player, and keeps the queue fed
// from its callback with a running sample ramp, so that the host can find every sample again.
// The ramp is 16-bit by default; as a signal that every source format carries exactly, it can
// be written as 8-bit unsigned, 16-bit, 32-bit integer or float samples.
#include <guest_dl.h>
#include <guest_opensles.h>
#include <stdint.h>

int usleep(unsigned int microseconds);

enum { MODE_RAMP = 0, MODE_COUNT = 1, MODE_SLOW = 2, MODE_DESTROY_INSIDE = 3, MODE_BLOCK = 4 };
enum { SAMPLES_RAMP16 = 0, SAMPLES_U8 = 1, SAMPLES_S16 = 2, SAMPLES_S32 = 3, SAMPLES_F32 = 4, SAMPLES_S24 = 5 };
enum { IID_ENGINE, IID_PLAY, IID_ANDROIDSIMPLEBUFFERQUEUE, IID_CONFIGURATION, IID_RECORD, IID_BUFFERQUEUE, IID_VOLUME,
       IID_COUNT };

#define MAX_BUFFER_BYTES 32768
#define RING 4
#define ALIVE 0x600dU
#define FREED 0xdeadU

static const char* const iid_names[IID_COUNT] = {"SL_IID_ENGINE",  "SL_IID_PLAY",        "SL_IID_ANDROIDSIMPLEBUFFERQUEUE",
                                                 "SL_IID_ANDROIDCONFIGURATION", "SL_IID_RECORD", "SL_IID_BUFFERQUEUE",
                                                 "SL_IID_VOLUME"};
static SLInterfaceID iids[IID_COUNT];
static SLObjectItf engine, mix, player;
static SLEngineItf engine_itf;
static SLPlayItf play;
static SLAndroidSimpleBufferQueueItf queue;
static SLVolumeItf volume;

static uint8_t ring[RING][MAX_BUFFER_BYTES] __attribute__((aligned(16)));
static int ring_next;
static uint32_t ramp;  // samples written so far
static uint32_t buffer_bytes = 4096;
static int mode;
static int samples_kind = SAMPLES_RAMP16;
// The player's source as sl_open declares it.
static uint32_t source_format_type = SL_DATAFORMAT_PCM;
static uint32_t source_representation;
static uint32_t source_buffers = 256;

// What the callback uses; the host "frees" it after Destroy returns.
struct player_state {
    volatile uint32_t magic;
};
static struct player_state state = {ALIVE};

volatile int32_t buffers_left;  // callbacks stop enqueuing at 0
volatile int32_t callbacks;
volatile int32_t violations;    // callbacks that found their state freed
volatile int32_t in_callback;
volatile int32_t release_block;  // a MODE_BLOCK callback waits for it

// The ramp never holds 0, so silence inside it shows as a gap.
static int16_t ramp_value(uint32_t n) { return (int16_t)(n % 32767u + 1u); }

// A signal that 8-bit samples carry exactly: multiples of 256, never 0, period 251.
static int16_t signal_value(uint32_t n) {
    int32_t k = (int32_t)(n % 251u) + 1;
    return (int16_t)((k <= 125 ? k : k - 252) * 256);
}

static uint32_t sample_bytes(void) {
    switch (samples_kind) {
    case SAMPLES_U8: return 1;
    case SAMPLES_S24: return 3;
    case SAMPLES_S32:
    case SAMPLES_F32: return 4;
    default: return 2;
    }
}

// The samples n = first, first + 1, ... in the chosen format; one loop per format keeps the
// default ramp as cheap as a game's mixing.
static void write_samples(uint8_t* buffer, uint32_t count, uint32_t first) {
    switch (samples_kind) {
    case SAMPLES_U8:
        for (uint32_t i = 0; i < count; ++i) buffer[i] = (uint8_t)(signal_value(first + i) / 256 + 128);
        break;
    case SAMPLES_S16:
        for (uint32_t i = 0; i < count; ++i) ((int16_t*)buffer)[i] = signal_value(first + i);
        break;
    case SAMPLES_S24:
        // Packed little-endian, with low bits set that the 16-bit rendering drops.
        for (uint32_t i = 0; i < count; ++i) {
            int32_t value = (int32_t)signal_value(first + i) * 256 + 0xA5;
            buffer[3 * i] = (uint8_t)value;
            buffer[3 * i + 1] = (uint8_t)(value >> 8);
            buffer[3 * i + 2] = (uint8_t)(value >> 16);
        }
        break;
    case SAMPLES_S32:
        for (uint32_t i = 0; i < count; ++i) ((int32_t*)buffer)[i] = (int32_t)signal_value(first + i) * 65536;
        break;
    case SAMPLES_F32:
        for (uint32_t i = 0; i < count; ++i) ((float*)buffer)[i] = (float)signal_value(first + i) / 32768.0f;
        break;
    default:
        for (uint32_t i = 0; i < count; ++i) ((int16_t*)buffer)[i] = ramp_value(first + i);
        break;
    }
}

int sl_enqueue_next(void) {
    uint8_t* buffer = ring[ring_next];
    ring_next = (ring_next + 1) % RING;
    uint32_t samples = buffer_bytes / sample_bytes();
    write_samples(buffer, samples, ramp);
    ramp += samples;
    return (int)(*queue)->Enqueue(queue, buffer, buffer_bytes);
}

static void on_buffer_done(SLAndroidSimpleBufferQueueItf q, void* context) {
    struct player_state* s = (struct player_state*)context;
    in_callback = 1;
    callbacks = callbacks + 1;
    if (mode == MODE_SLOW) {
        usleep(2000);
        if (s->magic != ALIVE) violations = violations + 1;
    }
    if (mode == MODE_DESTROY_INSIDE) (*player)->Destroy(player);
    while (mode == MODE_BLOCK && !release_block) usleep(1000);
    if (mode == MODE_RAMP && q == queue && buffers_left > 0) {
        buffers_left = buffers_left - 1;
        sl_enqueue_next();
    }
    in_callback = 0;
}

uint64_t sl_lookup(const char* library, const char* symbol) {
    void* handle = dlopen(library, RTLD_NOW);
    return handle ? (uint64_t)dlsym(handle, symbol) : 0;
}

void sl_configure(int callback_mode, uint32_t bytes, int32_t limit) {
    mode = callback_mode;
    buffer_bytes = bytes;
    buffers_left = limit;
    state.magic = ALIVE;
}

// What the next sl_open declares: the format type and (for PCM_EX) representation, the queue's
// number of buffers, and how the buffers' samples are written.
void sl_set_source(uint32_t format_type, uint32_t representation, uint32_t num_buffers, int kind) {
    source_format_type = format_type;
    source_representation = representation;
    source_buffers = num_buffers;
    samples_kind = kind;
}

// The game's start-up sequence. 0 on success, else the number of the step that failed.
// rate is the PCM field as given (milliHertz by the standard); no format when with_format is 0.
int sl_open(uint32_t rate, uint32_t channels, uint32_t bits, int with_format) {
    void* library = dlopen("libOpenSLES.so", RTLD_NOW);
    if (!library) return 1;
    slCreateEngine_t create = (slCreateEngine_t)dlsym(library, "slCreateEngine");
    if (!create) return 2;
    for (int i = 0; i < IID_COUNT; ++i) {
        SLInterfaceID* variable = (SLInterfaceID*)dlsym(library, iid_names[i]);
        if (!variable) return 3;
        iids[i] = *variable;
    }
    if (create(&engine, 0, 0, 0, 0, 0) != SL_RESULT_SUCCESS) return 4;
    if ((*engine)->Realize(engine, 0) != SL_RESULT_SUCCESS) return 5;
    if ((*engine)->GetInterface(engine, iids[IID_ENGINE], &engine_itf) != SL_RESULT_SUCCESS) return 6;
    if ((*engine_itf)->CreateOutputMix(engine_itf, &mix, 0, 0, 0) != SL_RESULT_SUCCESS) return 7;
    if ((*mix)->Realize(mix, 0) != SL_RESULT_SUCCESS) return 8;

    SLDataLocator_AndroidSimpleBufferQueue locator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, source_buffers};
    SLAndroidDataFormat_PCM_EX format = {source_format_type,       channels, rate, bits, bits, 3,
                                         SL_BYTEORDER_LITTLEENDIAN, source_representation};
    SLDataSource source = {&locator, with_format ? &format : 0};
    SLDataLocator_OutputMix out_locator = {SL_DATALOCATOR_OUTPUTMIX, mix};
    SLDataSink sink = {&out_locator, 0};
    if ((*engine_itf)->CreateAudioPlayer(engine_itf, &player, &source, &sink, 0, 0, 0) != SL_RESULT_SUCCESS) return 9;
    if ((*player)->Realize(player, 0) != SL_RESULT_SUCCESS) return 10;
    if ((*player)->GetInterface(player, iids[IID_PLAY], &play) != SL_RESULT_SUCCESS) return 11;
    if ((*player)->GetInterface(player, iids[IID_ANDROIDSIMPLEBUFFERQUEUE], &queue) != SL_RESULT_SUCCESS) return 12;
    if ((*queue)->RegisterCallback(queue, on_buffer_done, &state) != SL_RESULT_SUCCESS) return 13;
    if ((*player)->GetInterface(player, iids[IID_VOLUME], &volume) != SL_RESULT_SUCCESS) return 14;
    return 0;
}

// A player created without any data source.
int sl_create_player_without_source(void) {
    return (int)(*engine_itf)->CreateAudioPlayer(engine_itf, &player, 0, 0, 0, 0, 0);
}

uint32_t sl_get_interface(int which, uint64_t* out) {
    return (*player)->GetInterface(player, iids[which], out);
}

// Every method of the configuration interface answers success.
uint32_t sl_configuration_calls(void) {
    typedef SLresult (*config_method)(const void* self, uint64_t a, uint64_t b, uint64_t c);
    const config_method* const* config = 0;
    SLresult r = (*engine)->GetInterface(engine, iids[IID_CONFIGURATION], &config);
    for (int slot = 0; slot < 2; ++slot) r |= (*config)[slot](config, 1, 2, 3);
    return r;
}

uint32_t sl_object_state(void) {
    SLuint32 value = 0;
    (*engine)->GetState(engine, &value);
    return value;
}

uint32_t sl_set_volume(int32_t level, uint32_t mute) {
    return (*volume)->SetVolumeLevel(volume, (SLmillibel)level) | (*volume)->SetMute(volume, mute);
}

uint32_t sl_set_play_state(uint32_t value) { return (*play)->SetPlayState(play, value); }

uint32_t sl_get_play_state(void) {
    SLuint32 value = 0;
    (*play)->GetPlayState(play, &value);
    return value;
}

// count in the low half, index in the high half.
uint64_t sl_queue_state(void) {
    SLAndroidSimpleBufferQueueState s = {0, 0};
    (*queue)->GetState(queue, &s);
    return (uint64_t)s.count | ((uint64_t)s.index << 32);
}

uint32_t sl_clear(void) { return (*queue)->Clear(queue); }
uint32_t sl_enqueue_raw(const void* buffer, uint32_t size) { return (*queue)->Enqueue(queue, buffer, size); }
uint32_t sl_register_callback(void) { return (*queue)->RegisterCallback(queue, on_buffer_done, &state); }
uint32_t sl_unregister_callback(void) { return (*queue)->RegisterCallback(queue, 0, 0); }

// Destroys the player and then frees what its callback used, as a game does.
void sl_destroy_player(void) {
    (*player)->Destroy(player);
    state.magic = FREED;
}

void sl_destroy_engine_and_mix(void) {
    (*mix)->Destroy(mix);
    (*engine)->Destroy(engine);
}
