#pragma once
// Pieces of the CPU runtime shared between its own source files.

#include <cstdint>

namespace Dynarmic::A64 {
class Jit;
}

namespace cpu_internal {

// Host code performing a guest memory access for recompiled code: reports a guest fault for
// an address below the lowest valid one or beyond the guest's address space, and while the
// scope lasts a host fault on this thread is reported as the guest's fault at that address
// (unmapped or read-only memory, a non-canonical address).
class GuestAccessScope {
public:
    GuestAccessScope(const char* label, uint64_t address, const Dynarmic::A64::Jit& jit);
    ~GuestAccessScope();
    GuestAccessScope(const GuestAccessScope&) = delete;
    GuestAccessScope& operator=(const GuestAccessScope&) = delete;

    const char* const label;
    const uint64_t address;
    const Dynarmic::A64::Jit& jit;

private:
    const GuestAccessScope* const previous_;
};

// Executes one instruction that the recompiler hands back (ARMv8.1 atomics, LDAPR and
// identification or counter register reads). Returns false for anything else.
bool EmulateFallbackInstruction(Dynarmic::A64::Jit& jit, uint64_t pc, uint32_t insn, uint64_t counter);

}  // namespace cpu_internal
