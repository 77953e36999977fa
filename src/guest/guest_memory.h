#pragma once
// How recompiled code reaches guest memory. A guest address is a host address: the
// recompiler's fast memory sits at base 0 over all 64 address bits, and every access it cannot
// make there (a fault) is redone through the memory callbacks, which report guest faults.

#include <cstdint>

namespace Dynarmic::A64 {
struct UserConfig;
}

namespace guest_memory {

// Lowest guest address that may be accessed; below it every access is a guest fault.
constexpr uint64_t kLowestValidAddress = 0x10000;
// The guest's address space ends here (48-bit virtual addresses, as on the guest's own
// devices): an access at or above it is a guest fault even where the host could map it.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 48;

// Sets the fast-memory fields of a recompiler configuration.
void ConfigureMemory(Dynarmic::A64::UserConfig& config);

}  // namespace guest_memory
