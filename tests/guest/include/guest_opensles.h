// The part of OpenSL ES 1.0.1 and its Android buffer-queue extension that a game's audio engine
// uses, as an Android AArch64 program sees it: handles are pointers to pointers to interface
// tables, and interface ids are compared by address.
#ifndef GUEST_OPENSLES_H
#define GUEST_OPENSLES_H

#include <stdint.h>

// Every call in these tables answers an SLresult. SL_RESULT_SUCCESS is zero, so any other value is
// a failure code such as the ones defined below.
typedef uint32_t SLresult;
typedef uint32_t SLuint32;
// SLboolean is a full 32-bit word rather than a byte, so the async and required flags are passed
// as whole words.
typedef uint32_t SLboolean;
typedef int16_t SLmillibel;

// An interface id: a 16-byte UUID, identified by the address of its variable's target.
struct SLInterfaceID_ {
    SLuint32 time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint16_t clock_seq;
    uint8_t node[6];
};
// GetInterface and the ids arrays carry this pointer, not the 16 bytes it points at.
typedef const struct SLInterfaceID_* SLInterfaceID;

#define SL_RESULT_SUCCESS 0u
#define SL_RESULT_PARAMETER_INVALID 2u
#define SL_RESULT_BUFFER_INSUFFICIENT 7u
#define SL_RESULT_FEATURE_UNSUPPORTED 12u
// GetState writes this value once Realize has succeeded on the object.
#define SL_OBJECT_STATE_REALIZED 2u
// These are the values SetPlayState takes and GetPlayState writes back.
#define SL_PLAYSTATE_STOPPED 1u
#define SL_PLAYSTATE_PAUSED 2u
#define SL_PLAYSTATE_PLAYING 3u
#define SL_DATAFORMAT_PCM 2u
// formatType tells which struct pFormat points at. A value of 2 means SLDataFormat_PCM, and 4
// means the longer SLAndroidDataFormat_PCM_EX.
#define SL_ANDROID_DATAFORMAT_PCM_EX 4u
#define SL_ANDROID_PCM_REPRESENTATION_SIGNED_INT 1u
#define SL_ANDROID_PCM_REPRESENTATION_UNSIGNED_INT 2u
#define SL_ANDROID_PCM_REPRESENTATION_FLOAT 3u
#define SL_DATALOCATOR_OUTPUTMIX 0x00000004u
#define SL_DATALOCATOR_BUFFERQUEUE 0x00000006u
// locatorType tells which locator struct pLocator points at. The Android simple buffer queue id
// has its high bit set, unlike the standard buffer queue, which is 6.
#define SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE 0x800007BDu
#define SL_BYTEORDER_LITTLEENDIAN 2u
// channelMask is a bit set, so a stereo player passes 0x1 | 0x2 = 3.
#define SL_SPEAKER_FRONT_LEFT 0x1u
#define SL_SPEAKER_FRONT_RIGHT 0x2u

// Each handle points at a pointer to its table, so a call reads (*itf)->Method(itf, ...) and
// passes the handle itself as self.
typedef const struct SLObjectItf_* const* SLObjectItf;
typedef const struct SLEngineItf_* const* SLEngineItf;
typedef const struct SLPlayItf_* const* SLPlayItf;
typedef const struct SLAndroidSimpleBufferQueueItf_* const* SLAndroidSimpleBufferQueueItf;
typedef const struct SLVolumeItf_* const* SLVolumeItf;

// The slot order fixes each slot's offset, which is why the uncalled members stay as void*
// placeholders. With 8-byte slots, Destroy sits at offset 48.
struct SLObjectItf_ {
    SLresult (*Realize)(SLObjectItf self, SLboolean async);
    SLresult (*Resume)(SLObjectItf self, SLboolean async);
    SLresult (*GetState)(SLObjectItf self, SLuint32* state);
    // itf is the address of a handle variable, for example an SLPlayItf, and it receives the
    // interface.
    SLresult (*GetInterface)(SLObjectItf self, const SLInterfaceID iid, void* itf);
    void* RegisterCallback;
    void* AbortAsyncOperation;
    void (*Destroy)(SLObjectItf self);
    void* SetPriority;
    void* GetPriority;
    void* SetLossOfControlInterfaces;
};

// Both members are untyped. The first SLuint32 of each pointed-to struct (locatorType or
// formatType) tells the reader which struct it is.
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
    // The rate is in milliHertz, so 44100 Hz is passed as 44100000.
    SLuint32 samplesPerSec;  // milliHertz
    SLuint32 bitsPerSample;
    // containerSize is the bits each sample slot occupies. It is at least bitsPerSample, so 16-bit
    // stereo frames take 2 * 16 / 8 = 4 bytes.
    SLuint32 containerSize;
    SLuint32 channelMask;
    SLuint32 endianness;
} SLDataFormat_PCM;

// Android's extended PCM format: the plain one followed by the sample representation.
typedef struct {
    SLuint32 formatType;
    SLuint32 numChannels;
    SLuint32 sampleRate;  // milliHertz
    SLuint32 bitsPerSample;
    SLuint32 containerSize;
    SLuint32 channelMask;
    SLuint32 endianness;
    // representation takes one of the SL_ANDROID_PCM_REPRESENTATION_* values, for example FLOAT
    // together with 32 bits per sample.
    SLuint32 representation;
} SLAndroidDataFormat_PCM_EX;

typedef struct {
    SLuint32 locatorType;
    // numBuffers caps how many enqueued buffers may be pending at once. Going past it answers
    // SL_RESULT_BUFFER_INSUFFICIENT.
    SLuint32 numBuffers;
} SLDataLocator_AndroidSimpleBufferQueue;

typedef struct {
    SLuint32 locatorType;
    // outputMix is the handle made by CreateOutputMix and realized before the player uses it as a
    // sink.
    SLObjectItf outputMix;
} SLDataLocator_OutputMix;

// The placeholders keep CreateAudioPlayer in slot 2 and CreateOutputMix in slot 7, at offset 56.
struct SLEngineItf_ {
    void* CreateLEDDevice;
    void* CreateVibraDevice;
    // ids and required are parallel arrays of count entries. If a required interface cannot be
    // supplied, creation fails, for example with SL_RESULT_FEATURE_UNSUPPORTED.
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

// The queue calls this when a buffer has finished playing, passing the context that was given to
// RegisterCallback.
typedef void (*slAndroidSimpleBufferQueueCallback)(SLAndroidSimpleBufferQueueItf queue, void* context);

typedef struct {
    // count is the number of buffers still queued, and index is the number consumed so far.
    SLuint32 count;
    SLuint32 index;
} SLAndroidSimpleBufferQueueState;

struct SLAndroidSimpleBufferQueueItf_ {
    // size is the buffer's length in bytes. The queue keeps the pointer, so the memory must stay
    // valid until it is played.
    SLresult (*Enqueue)(SLAndroidSimpleBufferQueueItf self, const void* buffer, SLuint32 size);
    SLresult (*Clear)(SLAndroidSimpleBufferQueueItf self);
    SLresult (*GetState)(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* state);
    SLresult (*RegisterCallback)(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback callback,
                                 void* context);
};

struct SLVolumeItf_ {
    // The level is in millibels: 0 is full level and negative values attenuate, so -600 is -6 dB.
    SLresult (*SetVolumeLevel)(SLVolumeItf self, SLmillibel level);
    SLresult (*GetVolumeLevel)(SLVolumeItf self, SLmillibel* level);
    SLresult (*GetMaxVolumeLevel)(SLVolumeItf self, SLmillibel* max_level);
    SLresult (*SetMute)(SLVolumeItf self, SLboolean mute);
    SLresult (*GetMute)(SLVolumeItf self, SLboolean* mute);
    SLresult (*EnableStereoPosition)(SLVolumeItf self, SLboolean enable);
    SLresult (*IsEnabledStereoPosition)(SLVolumeItf self, SLboolean* enabled);
    // The position runs from -1000 (left) to 1000 (right) and only takes effect after
    // EnableStereoPosition.
    SLresult (*SetStereoPosition)(SLVolumeItf self, int16_t position);
    SLresult (*GetStereoPosition)(SLVolumeItf self, int16_t* position);
};

// This is the entry point's type for code that resolves slCreateEngine at run time.
typedef SLresult (*slCreateEngine_t)(SLObjectItf* engine, SLuint32 option_count, const void* options,
                                     SLuint32 interface_count, const SLInterfaceID* ids, const SLboolean* required);

// The library's own names, for code linked against it rather than looking them up.
SLresult slCreateEngine(SLObjectItf* engine, SLuint32 option_count, const void* options, SLuint32 interface_count,
                        const SLInterfaceID* ids, const SLboolean* required);
SLresult slQueryNumSupportedEngineInterfaces(SLuint32* count);
// The library defines these pointers, and an id matches when its pointer equals one of their
// values.
extern const SLInterfaceID SL_IID_ENGINE;
extern const SLInterfaceID SL_IID_PLAY;
extern const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE;
extern const SLInterfaceID SL_IID_ANDROIDCONFIGURATION;
extern const SLInterfaceID SL_IID_RECORD;
extern const SLInterfaceID SL_IID_BUFFERQUEUE;
extern const SLInterfaceID SL_IID_VOLUME;

#endif
