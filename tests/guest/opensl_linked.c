// A game's audio start-up linked against the OpenSL ES library instead of looking its names up:
// slCreateEngine and the interface ids are imports that the loader binds. It builds a player on
// a queue of a given number of buffers and fills the queue until the queue refuses a buffer.
#include <guest_opensles.h>
#include <stdint.h>

enum { IID_ENGINE, IID_PLAY, IID_ANDROIDSIMPLEBUFFERQUEUE, IID_CONFIGURATION, IID_RECORD, IID_BUFFERQUEUE, IID_VOLUME };

static SLObjectItf engine, mix, player;
static SLEngineItf engine_itf;
static SLPlayItf play;
static SLAndroidSimpleBufferQueueItf queue;
static SLVolumeItf volume;
static int16_t silence[2048];

volatile uint32_t last_result;  // of the Enqueue that stopped linked_fill

// The variables themselves, as the import binds them.
const SLInterfaceID* linked_iid_variable(int which) {
    const SLInterfaceID* variables[] = {&SL_IID_ENGINE, &SL_IID_PLAY, &SL_IID_ANDROIDSIMPLEBUFFERQUEUE,
                                        &SL_IID_ANDROIDCONFIGURATION, &SL_IID_RECORD, &SL_IID_BUFFERQUEUE,
                                        &SL_IID_VOLUME};
    return variables[which];
}

uint64_t linked_create_engine_address(void) { return (uint64_t)&slCreateEngine; }

// 0 on success, else the number of the step that failed. The queue interface is asked for by
// the standard id or the Android one.
int linked_start(uint32_t num_buffers, int standard_queue_id) {
    if (slCreateEngine(&engine, 0, 0, 0, 0, 0) != SL_RESULT_SUCCESS || !engine) return 1;
    if ((*engine)->Realize(engine, 0) != SL_RESULT_SUCCESS) return 2;
    if ((*engine)->GetInterface(engine, SL_IID_ENGINE, &engine_itf) != SL_RESULT_SUCCESS) return 3;
    if ((*engine_itf)->CreateOutputMix(engine_itf, &mix, 0, 0, 0) != SL_RESULT_SUCCESS) return 4;
    SLDataLocator_AndroidSimpleBufferQueue locator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, num_buffers};
    SLDataFormat_PCM format = {SL_DATAFORMAT_PCM, 2, 44100000, 16, 16, 3, SL_BYTEORDER_LITTLEENDIAN};
    SLDataSource source = {&locator, &format};
    SLDataLocator_OutputMix out_locator = {SL_DATALOCATOR_OUTPUTMIX, mix};
    SLDataSink sink = {&out_locator, 0};
    if ((*engine_itf)->CreateAudioPlayer(engine_itf, &player, &source, &sink, 0, 0, 0) != SL_RESULT_SUCCESS) return 5;
    if ((*player)->GetInterface(player, SL_IID_PLAY, &play) != SL_RESULT_SUCCESS) return 6;
    SLInterfaceID queue_id = standard_queue_id ? SL_IID_BUFFERQUEUE : SL_IID_ANDROIDSIMPLEBUFFERQUEUE;
    if ((*player)->GetInterface(player, queue_id, &queue) != SL_RESULT_SUCCESS || !queue) return 7;
    if ((*player)->GetInterface(player, SL_IID_VOLUME, &volume) != SL_RESULT_SUCCESS || !volume) return 8;
    return 0;
}

// Enqueues until the queue refuses; the number of buffers it took.
int linked_fill(void) {
    int accepted = 0;
    for (;;) {
        uint32_t result = (*queue)->Enqueue(queue, silence, sizeof silence);
        if (result != SL_RESULT_SUCCESS) {
            last_result = result;
            return accepted;
        }
        if (++accepted > 1000) return accepted;
    }
}

// count in the low half, index in the high half.
uint64_t linked_queue_state(void) {
    SLAndroidSimpleBufferQueueState s = {0, 0};
    (*queue)->GetState(queue, &s);
    return (uint64_t)s.count | ((uint64_t)s.index << 32);
}

uint32_t linked_clear(void) { return (*queue)->Clear(queue); }

uint32_t linked_set_volume(int32_t level) { return (*volume)->SetVolumeLevel(volume, (SLmillibel)level); }

int32_t linked_volume(void) {
    SLmillibel level = 1;
    (*volume)->GetVolumeLevel(volume, &level);
    return level;
}

int32_t linked_max_volume(void) {
    SLmillibel level = 1;
    (*volume)->GetMaxVolumeLevel(volume, &level);
    return level;
}

uint32_t linked_set_mute(uint32_t mute) { return (*volume)->SetMute(volume, mute); }

uint32_t linked_mute(void) {
    SLboolean mute = 7;
    (*volume)->GetMute(volume, &mute);
    return mute;
}

uint32_t linked_stereo_position(void) {
    int16_t position = 0;
    return (*volume)->GetStereoPosition(volume, &position);
}

// A name of the library that the host does not define.
uint32_t linked_query_interfaces(void) {
    SLuint32 count = 0;
    return slQueryNumSupportedEngineInterfaces(&count);
}
