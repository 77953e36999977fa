// The part of the OpenSL ES 1.0.1 interface (with the Android buffer-queue extension) that the
// demo's audio engine uses, written from the public API description.
#ifndef DEMO_OPENSLES_H
#define DEMO_OPENSLES_H

#include <stdint.h>

// Every OpenSL ES scalar here, booleans and results included, is a 32-bit integer, so struct
// fields and arguments keep 4-byte sizes.
typedef uint32_t SLuint32;
typedef int32_t SLint32;
typedef uint32_t SLboolean;
typedef uint32_t SLresult;
typedef const struct SLInterfaceID_* SLInterfaceID;

struct SLObjectItf_;
// An interface handle points to a pointer to a table of function pointers, so every call reads
// (*itf)->Method(itf, ...) with the same handle passed back as self.
typedef const struct SLObjectItf_* const* SLObjectItf;
struct SLObjectItf_ {
    SLresult (*Realize)(SLObjectItf self, SLboolean async);
    SLresult (*Resume)(SLObjectItf self, SLboolean async);
    SLresult (*GetState)(SLObjectItf self, SLuint32* state);
    SLresult (*GetInterface)(SLObjectItf self, SLInterfaceID iid, void* itf);
    // Members the demo never calls are kept as plain pointers only so that each later member sits
    // at its position in the table; removing or reordering any shifts Destroy and the rest.
    void* RegisterCallback;
    void* AbortAsyncOperation;
    void (*Destroy)(SLObjectItf self);
    void* SetPriority;
    void* GetPriority;
    void* SetLossOfControlInterfaces;
};

struct SLEngineItf_;
typedef const struct SLEngineItf_* const* SLEngineItf;
struct SLEngineItf_ {
    void* CreateLEDDevice;
    void* CreateVibraDevice;
    // source and sink point to SLDataEndpoint values; ids and required are parallel arrays of
    // interface_count entries.
    SLresult (*CreateAudioPlayer)(SLEngineItf self, SLObjectItf* player, void* source, void* sink,
                                  SLuint32 interface_count, const SLInterfaceID* ids, const SLboolean* required);
    void* CreateAudioRecorder;
    void* CreateMidiPlayer;
    void* CreateListener;
    void* Create3DGroup;
    SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* mix, SLuint32 interface_count,
                                const SLInterfaceID* ids, const SLboolean* required);
};

struct SLPlayItf_;
typedef const struct SLPlayItf_* const* SLPlayItf;
struct SLPlayItf_ {
    // Only the first two entries are declared, so nothing past GetPlayState may be reached through
    // this table.
    SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
    SLresult (*GetPlayState)(SLPlayItf self, SLuint32* state);
};

struct SLBufferQueueItf_;
typedef const struct SLBufferQueueItf_* const* SLBufferQueueItf;
// The callback receives the queue's handle and the context pointer given to RegisterCallback.
typedef void (*SLBufferQueueCallback)(SLBufferQueueItf queue, void* context);
struct SLBufferQueueItf_ {
    SLresult (*Enqueue)(SLBufferQueueItf self, const void* buffer, SLuint32 size);
    SLresult (*Clear)(SLBufferQueueItf self);
    SLresult (*GetState)(SLBufferQueueItf self, void* state);
    SLresult (*RegisterCallback)(SLBufferQueueItf self, SLBufferQueueCallback callback, void* context);
};

typedef struct {
    // Each locator struct begins with its locator_type, which tells which layout the rest follows.
    SLuint32 locator_type;
    SLuint32 buffer_count;
} SLDataLocator_BufferQueue;

typedef struct {
    SLuint32 format_type;
    SLuint32 channels;
    // The sample rate in thousandths of a hertz: 44100 Hz is written as 44100000.
    SLuint32 milli_hz;
    SLuint32 bits_per_sample;
    SLuint32 container_size;
    SLuint32 channel_mask;
    SLuint32 endianness;
} SLDataFormat_PCM;

typedef struct {
    SLuint32 locator_type;
    SLObjectItf output_mix;
} SLDataLocator_OutputMix;

typedef struct {
    void* locator;
    void* format;
} SLDataEndpoint;

// The engine's creation entry point as a pointer type, so a function obtained at run time can be
// called through it.
typedef SLresult (*SLCreateEngineFn)(SLObjectItf* engine, SLuint32 option_count, const void* options,
                                     SLuint32 interface_count, const SLInterfaceID* ids, const SLboolean* required);

#define SL_RESULT_SUCCESS 0u
#define SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE 0x800007BDu
#define SL_DATALOCATOR_OUTPUTMIX 0x00000004u
#define SL_DATAFORMAT_PCM 0x00000002u
#define SL_BYTEORDER_LITTLEENDIAN 0x00000002u
#define SL_SPEAKER_FRONT_LEFT 0x00000001u
#define SL_SPEAKER_FRONT_RIGHT 0x00000002u
#define SL_PLAYSTATE_PLAYING 0x00000003u

#endif
