// Atomic read-modify-write loops, built once for plain ARMv8 (exclusive pairs) and once with
// the ARMv8.1 atomics and RCpc loads.
#include <stdint.h>

#include "guest_atomics.h"

void atomic_work(struct Counters* c, int64_t thread, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        __atomic_fetch_add(&c->add64, 1, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&c->add16, 1, __ATOMIC_RELAXED);
        __atomic_fetch_add(&c->add8, 1, __ATOMIC_ACQ_REL);
        int32_t old = __atomic_load_n(&c->cas32, __ATOMIC_ACQUIRE);
        while (!__atomic_compare_exchange_n(&c->cas32, &old, old + 2, 0, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
        }
        __atomic_fetch_or(&c->or_bits, 1ull << ((thread * 8 + i) & 63), __ATOMIC_SEQ_CST);
        __atomic_fetch_xor(&c->xor_word, 0x5555, __ATOMIC_SEQ_CST);
        __atomic_fetch_max(&c->smax, thread * 1000 + i - 500, __ATOMIC_SEQ_CST);
        __atomic_fetch_min(&c->umin, (uint64_t)(thread * 1000 + i + 7), __ATOMIC_SEQ_CST);
        __atomic_exchange_n(&c->swaps, (uint64_t)i, __ATOMIC_SEQ_CST);
        __atomic_fetch_and(&c->and_mask, ~(1ull << ((thread * 16 + i) & 63)), __ATOMIC_SEQ_CST);
        unsigned __int128 w = __atomic_load_n(&c->wide, __ATOMIC_SEQ_CST);
        while (!__atomic_compare_exchange_n(&c->wide, &w, w + (((unsigned __int128)1 << 64) | 1), 0,
                                            __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        }
    }
}

// An RCpc acquire load, which the recompiler hands back to the host.
uint64_t load_acquire_pc(const uint64_t* p) {
    uint64_t v;
    __asm__ volatile(".arch_extension rcpc\n ldapr %0, [%1]" : "=r"(v) : "r"(p) : "memory");
    return v;
}

// One atomic increment: an exclusive pair in the plain build, LDADD in the other.
uint64_t add_one_at(uint64_t* p) { return __atomic_fetch_add(p, 1, __ATOMIC_SEQ_CST); }

// A 16-byte compare-and-swap of 0 for 1: an exclusive pair of pairs, or CASP.
uint64_t swap_pair_at(unsigned __int128* p) {
    unsigned __int128 expected = 0;
    __atomic_compare_exchange_n(p, &expected, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return (uint64_t)expected;
}
