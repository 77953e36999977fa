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
// The guest's address space ends here: the identity table has no entries beyond.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 48;

// Points the configuration at the process-wide identity page table.
void ConfigureMemory(Dynarmic::A64::UserConfig& config);

// Records the identity entry for the page holding `address` (at or above the lowest valid
// address), so that later accesses to that page skip the callbacks.
void NotePageAccess(uint64_t address);

// True when a host fault at `host_address` is recompiled code reading the table's fenced tail,
// that is a guest access at or above the end of the address space; `guest_page` is then
// the page of that access.
bool IsFencedTableRead(uint64_t host_address, uint64_t* guest_page);

}  // namespace guest_memory
