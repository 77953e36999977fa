// The guest's heap and mappings. The malloc family is the host's own heap (guest and host
// share one address space); blocks aligned above 16 bytes come from the aligned allocator
// and are remembered so that free and realloc release them through it. Mappings are
// private read-write memory: the guest's mappings are remembered page by page, so that
// trimming part of a mapping never releases pages the guest still holds and a fixed
// mapping can only land in memory the guest mapped itself. A shared mapping of a file the
// guest opened for writing is the host's shared mapping of it; other file mappings are copies.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "bionic/bionic_families.h"
#include "bionic/guest_fds.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

// The guest expects 16-byte alignment from the plain heap.
static_assert(alignof(std::max_align_t) >= 16);

namespace {

constexpr uint32_t kMapShared = 0x01;
constexpr uint32_t kMapFixed = 0x10;
constexpr uint32_t kMapAnonymous = 0x20;
constexpr uint64_t kGuestPage = 4096;
constexpr uint64_t kMaxAlignment = 0x1000000;
constexpr uint64_t kFileReadPiece = 0x40000000;

// ---- Blocks aligned above 16 bytes ----

std::mutex& AlignedMutex() {
    static std::mutex& s_aligned_mtx = *new std::mutex;
    return s_aligned_mtx;
}
std::unordered_map<uint64_t, uint64_t>& g_aligned_blocks = *new std::unordered_map<uint64_t, uint64_t>;
// Entries of g_aligned_blocks, changed under the lock; while it is 0 nobody takes the lock.
std::atomic<int64_t> g_aligned_count{0};

uint64_t AlignedAllocate(uint64_t alignment, uint64_t size) {
    if (size <= 1) size = 1;
    if (alignment <= 16) return GuestAddress(std::malloc(size));
    uint64_t align = 16;
    while (align < std::min(alignment, kMaxAlignment)) align *= 2;
    uint64_t block = GuestAddress(_aligned_malloc(size, align));
    if (block) {
        std::lock_guard<std::mutex> lock(AlignedMutex());
        g_aligned_blocks[block] = size;
        g_aligned_count.fetch_add(1, std::memory_order_release);
    }
    return block;
}

// Releases the block when it is an aligned one; false when it came from the plain heap.
bool FreeAligned(uint64_t block) {
    if (g_aligned_count.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(AlignedMutex());
    auto it = g_aligned_blocks.find(block);
    if (it == g_aligned_blocks.end()) return false;
    g_aligned_blocks.erase(it);
    g_aligned_count.fetch_sub(1, std::memory_order_release);
    _aligned_free(GuestPtr(block));
    return true;
}

// Moves an aligned block into a plain one; false when the block is not an aligned one.
bool ReallocAligned(uint64_t block, uint64_t size, uint64_t& result) {
    if (g_aligned_count.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(AlignedMutex());
    auto it = g_aligned_blocks.find(block);
    if (it == g_aligned_blocks.end()) return false;
    void* fresh = std::malloc(std::max<uint64_t>(size, 1));
    if (fresh) {
        std::memcpy(fresh, GuestPtr(block), std::min(size, it->second));
        _aligned_free(GuestPtr(block));
        g_aligned_blocks.erase(it);
        g_aligned_count.fetch_sub(1, std::memory_order_release);
    }
    result = GuestAddress(fresh);
    return true;
}

void Malloc(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, GuestAddress(std::malloc(ctx.GetX(0)))); }

void Calloc(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, GuestAddress(std::calloc(ctx.GetX(0), ctx.GetX(1)))); }

void Realloc(BionicRuntime&, CpuContext& ctx) {
    uint64_t block = ctx.GetX(0), size = ctx.GetX(1), result = 0;
    if (!block || !ReallocAligned(block, size, result)) result = GuestAddress(std::realloc(GuestPtr(block), size));
    ctx.SetX(0, result);
}

void Free(BionicRuntime&, CpuContext& ctx) {
    uint64_t block = ctx.GetX(0);
    if (block && !FreeAligned(block)) std::free(GuestPtr(block));
}

void PosixMemalign(BionicRuntime&, CpuContext& ctx) {
    uint64_t out = ctx.GetX(0);
    if (!out) {
        ctx.SetW(0, EINVAL);
        return;
    }
    uint64_t block = AlignedAllocate(ctx.GetX(1), ctx.GetX(2));
    if (!block) {
        ctx.SetW(0, ENOMEM);
        return;
    }
    StoreGuestValue<uint64_t>(out, block);
    ctx.SetW(0, 0);
}

void Memalign(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, AlignedAllocate(ctx.GetX(0), ctx.GetX(1))); }

// ---- Mappings ----

uint64_t HostPageSize() {
    static const uint64_t s_page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return s_page;
}

uint64_t AlignDown(uint64_t value, uint64_t align) { return value & ~(align - 1); }
uint64_t AlignUp(uint64_t value, uint64_t align) { return AlignDown(value + align - 1, align); }

// The end of the whole guest pages from `begin` over `length` bytes; false when it wraps.
bool PageSpanEnd(uint64_t begin, uint64_t length, uint64_t& end) {
    uint64_t rounded;
    if (__builtin_add_overflow(length, kGuestPage - 1, &rounded)) return false;
    return !__builtin_add_overflow(begin, AlignDown(rounded, kGuestPage), &end);
}

// Disjoint [begin, end) address ranges of whole guest pages, keyed by begin.
using PageRanges = std::map<uint64_t, uint64_t>;

void AddRange(PageRanges& ranges, uint64_t begin, uint64_t end) {
    auto it = ranges.upper_bound(begin);
    if (it != ranges.begin() && std::prev(it)->second >= begin) {
        --it;
        begin = it->first;
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    while (it != ranges.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges[begin] = end;
}

void RemoveRange(PageRanges& ranges, uint64_t begin, uint64_t end) {
    auto it = ranges.upper_bound(begin);
    if (it != ranges.begin()) --it;
    while (it != ranges.end() && it->first < end) {
        uint64_t b = it->first, e = it->second;
        if (e <= begin) {
            ++it;
            continue;
        }
        it = ranges.erase(it);
        if (b < begin) ranges[b] = begin;
        if (e > end) {
            ranges[end] = e;
            break;
        }
    }
}

bool AnyInRange(const PageRanges& ranges, uint64_t begin, uint64_t end) {
    auto it = ranges.upper_bound(begin);
    if (it != ranges.begin() && std::prev(it)->second > begin) return true;
    return it != ranges.end() && it->first < end;
}

bool CoversRange(const PageRanges& ranges, uint64_t begin, uint64_t end) {
    if (begin == end) return true;
    auto it = ranges.upper_bound(begin);
    return it != ranges.begin() && std::prev(it)->second >= end;
}

// One block VirtualAlloc made for the guest, and the pages of it the guest holds.
struct GuestMapping {
    uint64_t end = 0;
    PageRanges held;
};

struct MappingTable {
    std::mutex mutex;
    std::map<uint64_t, GuestMapping> blocks;  // keyed by base address
};

// Never destroyed: guest threads may still unmap while the process ends.
MappingTable& Mappings() {
    static MappingTable& s_mappings = *new MappingTable;
    return s_mappings;
}

// The mapping whose block contains [begin, end), or none. Call with the lock held.
std::map<uint64_t, GuestMapping>::iterator FindBlock(MappingTable& table, uint64_t begin, uint64_t end) {
    auto it = table.blocks.upper_bound(begin);
    if (it == table.blocks.begin()) return table.blocks.end();
    --it;
    return end <= it->second.end ? it : table.blocks.end();
}

uint64_t NewMapping(uint64_t length) {
    if (length == 0) length = kGuestPage;
    if (length > ~0ull - HostPageSize()) return 0;
    uint64_t block = GuestAddress(VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!block) return 0;
    uint64_t end = block + AlignUp(length, kGuestPage);
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    GuestMapping& mapping = table.blocks[block];
    mapping.end = end;
    mapping.held = {{block, end}};
    return block;
}

// Gives memory of released pages back to the host while the block stays reserved, so the
// addresses are never handed to anything else. Host pages partly held stay committed.
void DecommitReleased(const GuestMapping& mapping, uint64_t block, uint64_t begin, uint64_t end) {
    uint64_t page = HostPageSize();
    uint64_t lo = AlignDown(begin, page), hi = AlignUp(end, page);
    if (lo < begin && AnyInRange(mapping.held, std::max(lo, block), begin)) lo += page;
    if (hi > end && AnyInRange(mapping.held, end, std::min(hi, mapping.end))) hi -= page;
    if (lo < hi) VirtualFree(GuestPtr(lo), hi - lo, MEM_DECOMMIT);
}

// Releases the guest's pages in [begin, end); a block none of whose pages the guest holds
// any more goes back to the host whole.
void ReleasePages(uint64_t begin, uint64_t end) {
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.blocks.upper_bound(begin);
    if (it != table.blocks.begin() && std::prev(it)->second.end > begin) --it;
    while (it != table.blocks.end() && it->first < end) {
        uint64_t block = it->first;
        GuestMapping& mapping = it->second;
        uint64_t b = std::max(begin, block), e = std::min(end, mapping.end);
        RemoveRange(mapping.held, b, e);
        if (mapping.held.empty()) {
            VirtualFree(GuestPtr(block), 0, MEM_RELEASE);
            it = table.blocks.erase(it);
            continue;
        }
        DecommitReleased(mapping, block, b, e);
        ++it;
    }
}

// A fixed mapping replaces [address, address + length) with zeroed pages, allowed only inside
// a block the guest mapped itself.
bool PlaceFixed(uint64_t address, uint64_t length) {
    uint64_t end;
    if (address % kGuestPage != 0 || length == 0 || !PageSpanEnd(address, length, end)) return false;
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = FindBlock(table, address, end);
    if (it == table.blocks.end()) return false;
    uint64_t page = HostPageSize();
    uint64_t lo = AlignUp(address, page), hi = AlignDown(end, page);
    if (lo < hi) {
        VirtualFree(GuestPtr(lo), hi - lo, MEM_DECOMMIT);
        std::memset(GuestPtr(address), 0, lo - address);
        std::memset(GuestPtr(hi), 0, end - hi);
    } else {
        std::memset(GuestPtr(address), 0, end - address);
    }
    AddRange(it->second.held, address, end);
    return true;
}

bool HoldsRange(uint64_t begin, uint64_t end) {
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = FindBlock(table, begin, end);
    return it != table.blocks.end() && CoversRange(it->second.held, begin, end);
}

// A file mapping is a private copy of the file's bytes; bytes past its end stay 0. Only a
// descriptor the guest owns is read, with its file position kept.
void CopyFileBytes(int32_t fd, int64_t offset, uint64_t block, uint64_t length) {
    if (!IsGuestFd(fd)) return;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (reinterpret_cast<intptr_t>(file) == -1) return;
    LARGE_INTEGER saved{};
    bool have_saved = SetFilePointerEx(file, LARGE_INTEGER{0}, &saved, 1) != FALSE;
    if (SetFilePointerEx(file, LARGE_INTEGER{offset}, nullptr, 0)) {
        for (uint64_t done = 0; done < length;) {
            DWORD got = 0;
            DWORD piece = static_cast<DWORD>(std::min(length - done, kFileReadPiece));
            if (!ReadFile(file, GuestPtr(block + done), piece, &got, nullptr) || got == 0) break;
            done += got;
        }
    }
    if (have_saved) SetFilePointerEx(file, saved, nullptr, 0);
}

// A shared mapping of a file the guest may write: the host's own shared mapping over the
// block, so that writes reach the file as the guest expects. Only the pages the file covers
// are shared; the rest stays zero-filled memory, where the kernel would raise a bus error.
// False when the descriptor is not the guest's or not open for reading and writing.
bool ShareFile(int32_t fd, int64_t offset, uint64_t block, uint64_t length) {
    if (!IsGuestFd(fd) || (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size <= offset) return true;
    const uint64_t covered = AlignUp(static_cast<uint64_t>(st.st_size - offset), HostPageSize());
    const uint64_t shared = std::min(AlignUp(length, HostPageSize()), covered);
    return mmap(GuestPtr(block), shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, offset) != MAP_FAILED;
}

void Mmap(BionicRuntime&, CpuContext& ctx) {
    uint64_t address = ctx.GetX(0), length = ctx.GetX(1);
    uint32_t flags = ctx.GetW(3);
    int32_t fd = static_cast<int32_t>(ctx.GetW(4));
    const auto offset = static_cast<int64_t>(ctx.GetX(5));
    const bool shared_file = (flags & kMapShared) && !(flags & kMapAnonymous) && fd >= 0 && length != 0;
    if (shared_file && (offset < 0 || offset % static_cast<int64_t>(HostPageSize()) != 0)) return FailX(ctx, EINVAL);
    uint64_t block = address;
    if (flags & kMapFixed) {
        if (!PlaceFixed(address, length)) return FailX(ctx, EINVAL);
    } else {
        block = NewMapping(length);
        if (!block) return FailX(ctx, ENOMEM);
    }
    if (!(flags & kMapAnonymous) && fd >= 0 && length != 0 && !(shared_file && ShareFile(fd, offset, block, length))) {
        CopyFileBytes(fd, offset, block, length);
    }
    ctx.SetX(0, block);
}

void Munmap(BionicRuntime&, CpuContext& ctx) {
    uint64_t address = ctx.GetX(0), length = ctx.GetX(1), end;
    if (address % kGuestPage != 0 || length == 0 || !PageSpanEnd(address, length, end)) return FailW(ctx, EINVAL);
    ReleasePages(address, end);
    ctx.SetW(0, 0);
}

// Always moves the mapping, whatever the flags say.
void Mremap(BionicRuntime&, CpuContext& ctx) {
    uint64_t old = ctx.GetX(0), old_size = ctx.GetX(1), new_size = ctx.GetX(2), old_end = 0;
    // Only pages the guest holds are copied from: never host memory.
    if (old) {
        if (old % kGuestPage != 0 || !PageSpanEnd(old, old_size, old_end)) return FailX(ctx, EINVAL);
        if (!HoldsRange(old, old_end)) return FailX(ctx, EFAULT);
    }
    uint64_t block = NewMapping(new_size);
    if (!block) return FailX(ctx, ENOMEM);
    if (old) {
        std::memcpy(GuestPtr(block), GuestPtr(old), std::min(old_size, new_size));
        ReleasePages(old, old_end);
    }
    ctx.SetX(0, block);
}

// Protection, advice and locking requests are accepted and ignored.
void AcceptIgnored(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 0); }

const BionicFunction kMemoryFunctions[] = {
    {"malloc", Malloc},
    {"calloc", Calloc},
    {"realloc", Realloc},
    {"free", Free},
    {"posix_memalign", PosixMemalign},
    {"memalign", Memalign},
    {"mmap", Mmap},
    {"munmap", Munmap},
    {"mprotect", AcceptIgnored},
    {"madvise", AcceptIgnored},
    {"mlock", AcceptIgnored},
    {"mremap", Mremap},
};

}  // namespace

void RegisterMemory(BionicRuntime& rt) { rt.RegisterFamily(kMemoryFunctions); }
