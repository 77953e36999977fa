#pragma once
// The cursor over a host function's variadic arguments by the AArch64 procedure-call rules:
// either the guest registers and stack of the call, or a guest va_list record. Shared by the
// printf and scanf families, Android logging and the Java VM's calls that take a va_list.

#include <array>
#include <cstdint>

#include "guest/cpu_dynarmic.h"

// Offsets in the 32-byte AArch64 va_list record.
struct GuestVaList {
    uint64_t stack;    // __stack: next stack-passed argument
    uint64_t gr_top;   // __gr_top: end of the saved general registers
    uint64_t vr_top;   // __vr_top: end of the saved vector registers (16 bytes each)
    int32_t gr_offs;   // __gr_offs: negative offset of the next general register, >= 0 when none left
    int32_t vr_offs;   // __vr_offs: negative offset of the next vector register, >= 0 when none left
};
static_assert(sizeof(GuestVaList) == 32);

class ArgReader {
public:
    // Register mode: integers from X`first_gp`, floating values from V0, then the stack words
    // from the guest SP of the call, which both kinds share.
    ArgReader(CpuContext& cpu, int first_gp);
    // va_list mode over a host copy of the guest record, so the guest's own va_list is never
    // advanced. A null address reads zeros.
    explicit ArgReader(uint64_t guest_va_list);

    uint64_t NextInt();
    // The bits of the next double (floats are passed promoted to double).
    uint64_t NextDoubleBits();
    double NextDouble();
    // The next long double: IEEE binary128 as {low word, high word}.
    std::array<uint64_t, 2> NextLongDouble();

private:
    uint64_t NextStackWord();

    bool from_va_list_ = false;
    bool null_va_list_ = false;
    CpuContext* cpu_ = nullptr;
    int32_t next_gp_ = 0;
    int32_t next_fp_ = 0;
    uint64_t next_stack_ = 0;
    GuestVaList va_{};
};
