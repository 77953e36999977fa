// The demo's own shared runtime (shipped as libc++_shared.so, loaded first like the game's):
// one routine the game library imports from it.
#include "demo_guest.h"

uint32_t DemoRuntime_Checksum(const void* data, size_t size) {
    const uint8_t* p = (const uint8_t*)data;
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}
