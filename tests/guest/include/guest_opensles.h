// The part of OpenSL ES 1.0.1 and its Android buffer-queue extension that a game's audio engine
// uses, as an Android AArch64 program sees it: handles are pointers to pointers to interface
// tables, and interface ids are compared by address.
#ifndef GUEST_OPENSLES_H
#define GUEST_OPENSLES_H

#include <stdint.h>

typedef uint32_t SLresult;
typedef uint32_t SLuint32;
typedef uint32_t SLboolean;
typedef const struct SLInterfaceID_* SLInterfaceID;

#define SL_RESULT_SUCCESS 0u
#define SL_RESULT_FEATURE_UNSUPPORTED 12u
#define SL_OBJECT_STATE_REALIZED 2u
#define SL_PLAYSTATE_STOPPED 1u
#define SL_PLAYSTATE_PAUSED 2u
#define SL_PLAYSTATE_PLAYING 3u
#define SL_DATAFORMAT_PCM 2u
#define SL_DATALOCATOR_OUTPUTMIX 0x00000004u
#define SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE 0x800007BDu
#define SL_BYTEORDER_LITTLEENDIAN 2u
#define SL_SPEAKER_FRONT_LEFT 0x1u
#define SL_SPEAKER_FRONT_RIGHT 0x2u

typedef const struct SLObjectItf_* const* SLObjectItf;
typedef const struct SLEngineItf_* const* SLEngineItf;
typedef const struct SLPlayItf_* const* SLPlayItf;
typedef const struct SLAndroidSimpleBufferQueueItf_* const* SLAndroidSimpleBufferQueueItf;

struct SLObjectItf_ {
    SLresult (*Realize)(SLObjectItf self, SLboolean async);
    SLresult (*Resume)(SLObjectItf self, SLboolean async);
    SLresult (*GetState)(SLObjectItf self, SLuint32* state);
    SLresult (*GetInterface)(SLObjectItf self, const SLInterfaceID iid, void* itf);
    void* RegisterCallback;
    void* AbortAsyncOperation;
    void (*Destroy)(SLObjectItf self);
    void* SetPriority;
    void* GetPriority;
    void* SetLossOfControlInterfaces;
};

typedef struct {
    void* pLocator;
    void* pFormat;
} SLDataSource;

typedef struct {
    void* pLocator;
    void* pFormat;
} SLDataSink;

typedef struct {
    SLuint32 formatType;
    SLuint32 numChannels;
    SLuint32 samplesPerSec;  // milliHertz
    SLuint32 bitsPerSample;
    SLuint32 containerSize;
    SLuint32 channelMask;
    SLuint32 endianness;
} SLDataFormat_PCM;

typedef struct {
    SLuint32 locatorType;
    SLuint32 numBuffers;
} SLDataLocator_AndroidSimpleBufferQueue;

typedef struct {
    SLuint32 locatorType;
    SLObjectItf outputMix;
} SLDataLocator_OutputMix;

struct SLEngineItf_ {
    void* CreateLEDDevice;
    void* CreateVibraDevice;
    SLresult (*CreateAudioPlayer)(SLEngineItf self, SLObjectItf* player, SLDataSource* source, SLDataSink* sink,
                                  SLuint32 count, const SLInterfaceID* ids, const SLboolean* required);
    void* CreateAudioRecorder;
    void* CreateMidiPlayer;
    void* CreateListener;
    void* Create3DGroup;
    SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* mix, SLuint32 count, const SLInterfaceID* ids,
                                const SLboolean* required);
};

struct SLPlayItf_ {
    SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
    SLresult (*GetPlayState)(SLPlayItf self, SLuint32* state);
};

typedef void (*slAndroidSimpleBufferQueueCallback)(SLAndroidSimpleBufferQueueItf queue, void* context);

typedef struct {
    SLuint32 count;
    SLuint32 index;
} SLAndroidSimpleBufferQueueState;

struct SLAndroidSimpleBufferQueueItf_ {
    SLresult (*Enqueue)(SLAndroidSimpleBufferQueueItf self, const void* buffer, SLuint32 size);
    SLresult (*Clear)(SLAndroidSimpleBufferQueueItf self);
    SLresult (*GetState)(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* state);
    SLresult (*RegisterCallback)(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback callback,
                                 void* context);
};

typedef SLresult (*slCreateEngine_t)(SLObjectItf* engine, SLuint32 option_count, const void* options,
                                     SLuint32 interface_count, const SLInterfaceID* ids, const SLboolean* required);

#endif
