#include "guest/guest_memory.h"

#include <dynarmic/interface/A64/config.h>

namespace guest_memory {

// Each setting, and why.
void ConfigureMemory(Dynarmic::A64::UserConfig& config) {
    // Base 0 and 64 bits: the guest address is used as it stands, without masking, so a guest
    // load or store is one host load or store.
    config.fastmem_pointer = uintptr_t{0};
    config.fastmem_address_space_bits = 64;
    config.silently_mirror_fastmem = false;
    // A fault (unmapped, read-only, non-canonical or below the lowest valid address)
    // recompiles the block without fast memory for that access, which then reaches the
    // callbacks with its address and is reported there. Without recompiling, a failed
    // exclusive store would report failure and a guest retry loop would spin for ever.
    config.recompile_on_fastmem_failure = true;
    config.fastmem_exclusive_access = true;
    config.recompile_on_exclusive_fastmem_failure = true;
}

}  // namespace guest_memory
