#pragma once
// Pieces of the CPU runtime shared between its own source files.

#include <cstdint>

namespace Dynarmic::A64 {
class Jit;
}

namespace cpu_internal {

// Prints the guest fault report for an access below the lowest valid address and aborts.
[[noreturn]] void ReportGuestFault(const char* label, uint64_t address, const Dynarmic::A64::Jit& jit);

// Checks a guest data address, reporting a fault for the low guard range.
void CheckAddress(const char* label, uint64_t address, const Dynarmic::A64::Jit& jit);

// Executes one instruction that the recompiler hands back (ARMv8.1 atomics, LDAPR and
// identification or counter register reads). Returns false for anything else.
bool EmulateFallbackInstruction(Dynarmic::A64::Jit& jit, uint64_t pc, uint32_t insn, uint64_t counter);

}  // namespace cpu_internal
