#ifndef TVN_GUEST_ATOMICS_H
#define TVN_GUEST_ATOMICS_H
// The counters the atomics fixture updates from several threads, shared by the guest fixture
// and the host test that checks them (same layout on AArch64 and x86_64).
#include <stdint.h>

struct Counters {
    int64_t add64;
    int32_t cas32;
    uint16_t add16;
    uint8_t add8;
    uint8_t pad[5];
    uint64_t or_bits;
    uint64_t xor_word;
    int64_t smax;
    uint64_t umin;
    uint64_t swaps;
    uint64_t and_mask;
    unsigned __int128 wide __attribute__((aligned(16)));
};

#endif
