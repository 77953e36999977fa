#include "guest/guest_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <dynarmic/interface/A64/config.h>

namespace guest_memory {
namespace {

constexpr unsigned kPageBits = 12;
// Entries for a 48-bit address space, reserved without backing and filled on first touch.
constexpr uint64_t kTableEntries = kAddressSpaceEnd >> kPageBits;
constexpr uint64_t kTableBytes = kTableEntries * sizeof(void*);
// Recompiled code indexes the table with all 64 address bits. The inaccessible tail makes a
// guest address from 2^48 up to 3 * 2^48 fault there instead of reading host memory that
// happens to lie past the table; higher addresses index far outside the host's canonical
// address space and fault as well.
constexpr uint64_t kFenceBytes = uint64_t{1} << 40;

void** IdentityTable() {
    static void** s_table = [] {
        void* p = mmap(nullptr, kTableBytes + kFenceBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED || mprotect(p, kTableBytes, PROT_READ | PROT_WRITE) != 0) {
            std::fprintf(stderr, "[CPU FATAL] cannot reserve the guest page table\n");
            std::abort();
        }
        return static_cast<void**>(p);
    }();
    return s_table;
}

}  // namespace

// Each setting, and why (times measured on the benchmark kernel with this back end).
void ConfigureMemory(Dynarmic::A64::UserConfig& config) {
    config.page_table = IdentityTable();
    // 64 bits: with 43 to 63 the x64 back end masks addresses wrongly and every access
    // falls back to the callbacks, ten times slower; mirroring must stay on at this width.
    config.page_table_address_space_bits = 64;
    config.page_table_pointer_mask_bits = 0;
    config.silently_mirror_page_table = true;
    // Entries hold each page's own address, offset by the address within the page.
    config.absolute_offset_page_table = false;
    // Off: +5% time, and the host performs misaligned accesses itself.
    config.detect_misaligned_access_via_page_table = 0;
    // No fast memory: this recompiler takes it only at a non-null base, and a guest address
    // is its host address. A recompiler that takes base 0 would switch to it here.
    config.fastmem_pointer = nullptr;
    config.fastmem_exclusive_access = false;
}

bool IsFencedTableRead(uint64_t host_address, uint64_t* guest_page) {
    const auto fence = reinterpret_cast<uint64_t>(IdentityTable()) + kTableBytes;
    if (host_address < fence || host_address - fence >= kFenceBytes) return false;
    *guest_page = (kTableEntries + (host_address - fence) / sizeof(void*)) << kPageBits;
    return true;
}

void NotePageAccess(uint64_t address) {
    uint64_t page = address >> kPageBits;
    if (page >= kTableEntries) return;
    auto* entry = reinterpret_cast<std::atomic<uint64_t>*>(&IdentityTable()[page]);
    // Written once: a store every time would bounce the entry's cache line between threads
    // (exclusive accesses come here inside the exclusive monitor's lock).
    if (entry->load(std::memory_order_relaxed) != page << kPageBits) entry->store(page << kPageBits, std::memory_order_relaxed);
}

}  // namespace guest_memory
