// The demo's audio engine (shipped as libfmodex.so, where the game expects its audio engine):
// reaches OpenSL ES through dlopen and dlsym as the game's does, and keeps a sine tone
// playing from its buffer-queue callback.
#include "demo_guest.h"
#include <guest_opensles.h>

#define TONE_RATE 44100
#define FRAMES_PER_BUFFER 1024
#define TABLE_SIZE 256

static int16_t s_buffers[2][FRAMES_PER_BUFFER * 2];
static int16_t s_table[TABLE_SIZE];
static uint32_t s_phase;      // 16.16 fixed point index into the table
static uint32_t s_step;
static uint32_t s_next_buffer;
static volatile int s_buffers_queued;
static SLAndroidSimpleBufferQueueItf s_queue;

static void FillAndEnqueue(SLAndroidSimpleBufferQueueItf queue) {
    int16_t* out = s_buffers[s_next_buffer];
    s_next_buffer ^= 1;
    for (int i = 0; i < FRAMES_PER_BUFFER; ++i) {
        const int16_t v = s_table[(s_phase >> 16) % TABLE_SIZE];
        out[2 * i] = v;
        out[2 * i + 1] = v;
        s_phase += s_step;
    }
    if ((*queue)->Enqueue(queue, out, sizeof s_buffers[0]) == SL_RESULT_SUCCESS) s_buffers_queued++;
}

static void OnBufferDone(SLAndroidSimpleBufferQueueItf queue, void* context) { FillAndEnqueue(queue); }

static SLInterfaceID LookUpId(void* lib, const char* name) {
    SLInterfaceID* cell = (SLInterfaceID*)dlsym(lib, name);
    return cell ? *cell : 0;
}

int DemoAudio_BuffersQueued(void) { return s_buffers_queued; }

int DemoAudio_StartTone(int frequency_hz) {
    for (int i = 0; i < TABLE_SIZE; ++i) s_table[i] = (int16_t)(8000.0f * sinf(6.2831853f * i / TABLE_SIZE));
    s_step = (uint32_t)(((uint64_t)frequency_hz * TABLE_SIZE << 16) / TONE_RATE);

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
