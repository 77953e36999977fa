// Virtual memory, aligned heap blocks and the 128-bit compare-and-exchange.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/win_base.h"

namespace {

size_t PageSize() {
    static const size_t s_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_page;
}

// align must be a power of two. Example: 5000 with 4096-byte pages gives 8192.
size_t AlignUp(size_t value, size_t align) { return (value + align - 1) & ~(align - 1); }

int ProtectionToHost(DWORD protection) {
    // Only the low byte is read, so modifier bits above it are ignored; an unrecognised value
    // gives read and write.
    switch (protection & 0xFF) {
        case PAGE_NOACCESS: return PROT_NONE;
        case PAGE_READONLY: return PROT_READ;
        case PAGE_EXECUTE: return PROT_EXEC;
        case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
        case PAGE_EXECUTE_READWRITE:
        // Copy-on-write has no host counterpart here and is mapped as plain read, write and
        // execute.
        case PAGE_EXECUTE_WRITECOPY: return PROT_READ | PROT_WRITE | PROT_EXEC;
        default: return PROT_READ | PROT_WRITE;
    }
}

// Sizes of the regions VirtualAlloc made, so that a release frees the whole region whatever
// size the caller passes. Lives for the whole process: guest threads may free late.
struct RegionTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, size_t> sizes;
};

RegionTable& Regions() {
    static RegionTable& s_regions = *new RegionTable;
    return s_regions;
}

}  // namespace

// The type is ignored, so every call reserves and commits at once. address is only a hint, and
// mmap may place the region elsewhere.
void* VirtualAlloc(void* address, size_t size, DWORD, DWORD protection) {
    if (size == 0) return nullptr;
    size_t length = AlignUp(size, PageSize());
    void* p = mmap(address, length, ProtectionToHost(protection), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    RegionTable& regions = Regions();
    std::lock_guard<std::mutex> lock(regions.mutex);
    // Keyed by the start address, which is the only address VirtualFree accepts for a release.
    regions.sizes[reinterpret_cast<uintptr_t>(p)] = length;
    return p;
}

BOOL VirtualFree(void* address, size_t size, DWORD type) {
    if (!address) return FALSE;
    if (type & MEM_RELEASE) {
        size_t length;
        {
            RegionTable& regions = Regions();
            std::lock_guard<std::mutex> lock(regions.mutex);
            auto it = regions.sizes.find(reinterpret_cast<uintptr_t>(address));
            // An address that is not the start of a region made here is refused and nothing is
            // unmapped; the size passed is never used.
            if (it == regions.sizes.end()) return FALSE;
            length = it->second;
            regions.sizes.erase(it);
        }
        return munmap(address, length) == 0 ? TRUE : FALSE;
    }
    if (type & MEM_DECOMMIT) {
        // The pages stay mapped and read back as zeros afterwards.
        return madvise(address, AlignUp(size, PageSize()), MADV_DONTNEED) == 0 ? TRUE : FALSE;
    }
    // A type with neither flag does nothing.
    return FALSE;
}

BOOL VirtualProtect(void* address, size_t size, DWORD protection, DWORD* old_protection) {
    // Always reports read and write, whatever the pages had before.
    if (old_protection) *old_protection = PAGE_READWRITE;
    // Rounds out to whole pages. Example: address 0x1010 and size 0x20 with 4096-byte pages
    // protect 0x1000 up to 0x2000.
    uintptr_t begin = reinterpret_cast<uintptr_t>(address) & ~(PageSize() - 1);
    uintptr_t end = AlignUp(reinterpret_cast<uintptr_t>(address) + size, PageSize());
    return mprotect(reinterpret_cast<void*>(begin), end - begin, ProtectionToHost(protection)) == 0 ? TRUE : FALSE;
}

BOOL VirtualLock(void* address, size_t size) { return mlock(address, size) == 0 ? TRUE : FALSE; }

BOOL VirtualUnlock(void* address, size_t size) { return munlock(address, size) == 0 ? TRUE : FALSE; }

// An alignment that is not a power of two gives null here rather than being left to
// posix_memalign, which the address sanitizer treats as a fatal error.
void* _aligned_malloc(size_t size, size_t alignment) {
    // Zero passes this test and becomes 8 below.
    if (alignment & (alignment - 1)) return nullptr;
    // posix_memalign needs a multiple of the pointer size, so small alignments are raised to 8.
    if (alignment <= 8) alignment = 8;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size) != 0) return nullptr;
    return p;
}

void _aligned_free(void* block) { std::free(block); }

unsigned char _InterlockedCompareExchange128(volatile int64_t* dest, int64_t exchange_high, int64_t exchange_low,
                                             int64_t* comparand) {
    // One process-wide lock makes the exchange atomic only against other calls of this function,
    // not against plain stores to dest.
    static std::mutex& s_mtx = *new std::mutex;
    std::lock_guard<std::mutex> lock(s_mtx);
    // dest[0] holds the low half and dest[1] the high half.
    if (dest[0] == comparand[0] && dest[1] == comparand[1]) {
        dest[0] = exchange_low;
        dest[1] = exchange_high;
        return 1;
    }
    // On a mismatch the caller's comparand receives the current value, and 0 is returned.
    comparand[0] = dest[0];
    comparand[1] = dest[1];
    return 0;
}
