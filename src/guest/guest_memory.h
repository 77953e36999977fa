#pragma once
// How recompiled code reaches guest memory. A guest address is a host address; the whole
// configuration lives here so that a recompiler that takes fast memory at base 0 can switch to it.

#include <cstdint>

namespace Dynarmic::A64 {
struct UserConfig;
}

namespace guest_memory {

// Lowest guest address that may be accessed; below it every access is a guest fault.
constexpr uint64_t kLowestValidAddress = 0x10000;

// Points the configuration at the process-wide identity page table.
void ConfigureMemory(Dynarmic::A64::UserConfig& config);

// Records the identity entry for the page holding `address` (at or above the lowest valid
// address), so that later accesses to that page skip the callbacks.
void NotePageAccess(uint64_t address);

}  // namespace guest_memory
