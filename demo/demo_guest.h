// Declarations the demo game's libraries share: the few Android C library functions they call
// and the entry points of the demo's own audio engine and shared runtime.
#ifndef DEMO_GUEST_H
#define DEMO_GUEST_H

#include <stddef.h>
#include <stdint.h>

#include "guest_dl.h"
#include "guest_stdio.h"

#define DEMO_LOG_TAG "TvnDemo"
#define ANDROID_LOG_INFO 4

int __android_log_print(int priority, const char* tag, const char* format, ...);
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void free(void* p);
char* getenv(const char* name);
int atoi(const char* text);
int usleep(unsigned int usec);
float sinf(float x);

// libfmodex.so: an engine's hum, 16-bit stereo through OpenSL ES; 0 on success.
int DemoAudio_StartEngine(void);
// The hum's pitch follows the car's speed in metres per second: 70 Hz at rest, 3 Hz more for
// each metre per second.
void DemoAudio_SetEngineSpeed(float speed);
// Buffers the engine has handed to OpenSL ES so far.
int DemoAudio_BuffersQueued(void);

// libc++_shared.so: the demo's own tiny runtime.
uint32_t DemoRuntime_Checksum(const void* data, size_t size);

#endif
