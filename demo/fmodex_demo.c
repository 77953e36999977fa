// The demo's audio engine (shipped as libfmodex.so, where the game expects its audio engine):
// reaches OpenSL ES through dlopen and dlsym as the game's does, and keeps an engine's hum
// playing from its buffer-queue callback, its pitch set by the game from the car's speed.
#include "demo_guest.h"
#include <guest_opensles.h>

#define TONE_RATE 44100
#define FRAMES_PER_BUFFER 1024
#define TABLE_SIZE 256
#define IDLE_HZ 70.0f

static int16_t s_buffers[2][FRAMES_PER_BUFFER * 2];
static int16_t s_table[TABLE_SIZE];
static uint32_t s_phase;           // 16.16 fixed point index into the table
static volatile uint32_t s_step;   // written by the game's thread, read by the audio callback
static uint32_t s_next_buffer;
static volatile int s_buffers_queued;
static SLAndroidSimpleBufferQueueItf s_queue;

static void FillAndEnqueue(SLAndroidSimpleBufferQueueItf queue) {
    int16_t* out = s_buffers[s_next_buffer];
    s_next_buffer ^= 1;
    const uint32_t step = s_step;
    for (int i = 0; i < FRAMES_PER_BUFFER; ++i) {
        // Between two entries of the table, so that a low hum is no staircase.
        const uint32_t at = (s_phase >> 16) % TABLE_SIZE, fraction = s_phase & 0xFFFF;
        const int32_t a = s_table[at], b = s_table[(at + 1) % TABLE_SIZE];
        const int16_t v = (int16_t)(a + (((b - a) * (int32_t)fraction) >> 16));
        out[2 * i] = v;
        out[2 * i + 1] = v;
        s_phase += step;
    }
    if ((*queue)->Enqueue(queue, out, sizeof s_buffers[0]) == SL_RESULT_SUCCESS) s_buffers_queued++;
}

void DemoAudio_SetEngineSpeed(float speed) {
    s_step = (uint32_t)((IDLE_HZ + speed * 3.0f) * TABLE_SIZE * 65536.0f / TONE_RATE);
}

static void OnBufferDone(SLAndroidSimpleBufferQueueItf queue, void* context) { FillAndEnqueue(queue); }

static SLInterfaceID LookUpId(void* lib, const char* name) {
    SLInterfaceID* cell = (SLInterfaceID*)dlsym(lib, name);
    return cell ? *cell : 0;
}

int DemoAudio_BuffersQueued(void) { return s_buffers_queued; }

int DemoAudio_StartEngine(void) {
    // The fundamental with two overtones: a hum rather than a whistle, still crossing zero
    // upwards once a period.
    for (int i = 0; i < TABLE_SIZE; ++i) {
        const float t = 6.2831853f * i / TABLE_SIZE;
        s_table[i] = (int16_t)(5200.0f * (sinf(t) + 0.35f * sinf(2 * t) + 0.15f * sinf(3 * t)));
    }
    DemoAudio_SetEngineSpeed(0);

    void* lib = dlopen("libOpenSLES.so", RTLD_NOW);
    slCreateEngine_t create = lib ? (slCreateEngine_t)dlsym(lib, "slCreateEngine") : 0;
    const SLInterfaceID iid_engine = LookUpId(lib, "SL_IID_ENGINE");
    const SLInterfaceID iid_play = LookUpId(lib, "SL_IID_PLAY");
    const SLInterfaceID iid_queue = LookUpId(lib, "SL_IID_ANDROIDSIMPLEBUFFERQUEUE");
    if (!create || !iid_engine || !iid_play || !iid_queue) return 1;

    SLObjectItf engine_object = 0, mix = 0, player = 0;
    SLEngineItf engine = 0;
    SLPlayItf play = 0;
    if (create(&engine_object, 0, 0, 0, 0, 0) != SL_RESULT_SUCCESS || !engine_object) return 2;
    (*engine_object)->Realize(engine_object, 0);
    if ((*engine_object)->GetInterface(engine_object, iid_engine, &engine) != SL_RESULT_SUCCESS || !engine) return 3;
    if ((*engine)->CreateOutputMix(engine, &mix, 0, 0, 0) != SL_RESULT_SUCCESS || !mix) return 4;
    (*mix)->Realize(mix, 0);

    SLDataLocator_AndroidSimpleBufferQueue queue_locator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, 2};
    SLDataFormat_PCM format = {SL_DATAFORMAT_PCM, 2, TONE_RATE * 1000, 16, 16,
                               SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT, SL_BYTEORDER_LITTLEENDIAN};
    SLDataSource source = {&queue_locator, &format};
    SLDataLocator_OutputMix mix_locator = {SL_DATALOCATOR_OUTPUTMIX, mix};
    SLDataSink sink = {&mix_locator, 0};
    const SLInterfaceID ids[2] = {iid_play, iid_queue};
    const SLboolean required[2] = {1, 1};
    if ((*engine)->CreateAudioPlayer(engine, &player, &source, &sink, 2, ids, required) != SL_RESULT_SUCCESS ||
        !player) {
        return 5;
    }
    (*player)->Realize(player, 0);
    if ((*player)->GetInterface(player, iid_play, &play) != SL_RESULT_SUCCESS || !play) return 6;
    if ((*player)->GetInterface(player, iid_queue, &s_queue) != SL_RESULT_SUCCESS || !s_queue) return 7;
    (*s_queue)->RegisterCallback(s_queue, OnBufferDone, 0);
    (*play)->SetPlayState(play, SL_PLAYSTATE_PLAYING);
    FillAndEnqueue(s_queue);
    FillAndEnqueue(s_queue);
    return 0;
}
