// The guest's heap and mappings, called through a fixture's imports.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bionic/guest_fds.h"
#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

// The flag values are Linux's: kProtRw is read|write (1|2), and kFailed is the all-ones pattern of
// a failed mmap.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kFailed = ~0ull;
constexpr int kProtRw = 3;
constexpr int kMapPrivate = 0x02;
constexpr int kMapFixed = 0x10;
constexpr int kMapAnonymous = 0x20;

// Boots the "bionic_memory" fixture. Guest calls return 64-bit words, and W keeps just the low 32
// bits as a signed int, so a -1 from munmap reads as -1.
struct MemoryHarness : BionicHarness {
    MemoryHarness() { Boot({"bionic_memory"}); }
    int32_t W(uint64_t x) { return static_cast<int32_t>(x); }
    uint64_t MapAnonymous(uint64_t length) { return Call("anonymous_map", length); }
    // Asks for a private, anonymous, read-write mapping at exactly this address, with fd -1 and
    // offset 0.
    uint64_t MapFixed(uint64_t address, uint64_t length) {
        return Call("t_mmap", address, length, kProtRw, kMapPrivate | kMapAnonymous | kMapFixed, -1, 0);
    }
};

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
uint8_t* P(uint64_t a) { return reinterpret_cast<uint8_t*>(a); }

// Whether every page of the range is mapped in the host process.
bool IsMapped(uint64_t address, uint64_t length) {
    // mincore fails when any page in the range is unmapped, so success means the whole range is
    // mapped. The vector needs one byte per page, rounded up: 10000 bytes gives 3.
    std::vector<unsigned char> pages((length + kPage - 1) / kPage);
    return mincore(P(address), length, pages.data()) == 0;
}

// Reads guest memory straight through the host pointer. Guest allocations live in the host's
// address space.
bool AllBytes(uint64_t address, uint64_t length, uint8_t value) {
    for (uint64_t i = 0; i < length; ++i) {
        if (P(address)[i] != value) return false;
    }
    return true;
}

TEST(BionicMemory, HeapBlocks) {
    MemoryHarness h;
    // 100 bytes must come back 16-byte aligned. After growing to 5000, the first 100 bytes must
    // survive the move.
    uint64_t block = h.Call("t_malloc", 100);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 16, 0u);
    std::memset(P(block), 0xAB, 100);
    block = h.Call("t_realloc", block, 5000);
    ASSERT_NE(block, 0u);
    EXPECT_TRUE(AllBytes(block, 100, 0xAB));
    h.Call("t_free", block);

    // calloc(10, 30) must return 300 zeroed bytes.
    uint64_t zeroed = h.Call("t_calloc", 10, 30);
    ASSERT_NE(zeroed, 0u);
    EXPECT_TRUE(AllBytes(zeroed, 300, 0));
    h.Call("t_free", zeroed);

    uint64_t fresh = h.Call("t_realloc", 0, 32);  // as malloc
    EXPECT_NE(fresh, 0u);
    h.Call("t_free", fresh);
    // free of null must be a no-op.
    h.Call("t_free", 0);
}

TEST(BionicMemory, AlignedAllocations) {
    MemoryHarness h;
    const struct {
        // The expected column is the alignment actually checked. An 8-byte request is still held
        // to 16, the non-power 48 is held to 64, and 3 is held to 16. A 0x2000000 request is only
        // required to be 0x1000000-aligned. Size 0 must still return a non-null block.
        uint64_t alignment, size, expected;
    } cases[] = {{8, 10, 16},    {16, 10, 16},          {64, 100, 64},        {48, 10, 64},
                 {4096, 1, 4096}, {0x2000000, 10, 0x1000000}, {64, 0, 64}, {3, 20, 16}};
    for (const auto& c : cases) {
        uint64_t out = 0;
        EXPECT_EQ(h.W(h.Call("t_posix_memalign", A(&out), c.alignment, c.size)), 0) << c.alignment;
        ASSERT_NE(out, 0u);
        EXPECT_EQ(out % c.expected, 0u) << c.alignment;
        // Writing c.size bytes proves the block is as large as asked.
        std::memset(P(out), 1, c.size);
        h.Call("t_free", out);

        uint64_t block = h.Call("t_memalign", c.alignment, c.size);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(block % c.expected, 0u) << c.alignment;
        h.Call("t_free", block);
    }
    // A null out-pointer is refused with 22 (EINVAL on Linux) as the return value, not through
    // errno.
    EXPECT_EQ(h.W(h.Call("t_posix_memalign", 0, 64, 100)), 22);
}

TEST(BionicMemory, ReallocOfAnAlignedBlockMovesItToThePlainHeap) {
    MemoryHarness h;
    // Both shrinking to 50 and growing to 200 must move an aligned block to a new address. Only
    // min(new_size, 100) bytes are compared: 50, then 100.
    for (uint64_t new_size : {50, 200}) {
        uint64_t block = h.Call("t_memalign", 64, 100);
        ASSERT_EQ(block % 64, 0u);
        for (int i = 0; i < 100; ++i) P(block)[i] = static_cast<uint8_t>(i + 1);
        uint64_t moved = h.Call("t_realloc", block, new_size);
        ASSERT_NE(moved, 0u);
        EXPECT_NE(moved, block);
        for (uint64_t i = 0; i < std::min<uint64_t>(new_size, 100); ++i) ASSERT_EQ(P(moved)[i], i + 1) << i;
        h.Call("t_free", moved);
    }
}

TEST(BionicMemory, AnonymousMappings) {
    MemoryHarness h;
    // 10000 bytes rounds up to 3 zero-filled pages. Unmapping with the same unrounded length must
    // release all three.
    uint64_t block = h.MapAnonymous(10000);
    ASSERT_NE(block, kFailed);
    EXPECT_EQ(block % kPage, 0u);
    EXPECT_TRUE(AllBytes(block, 3 * kPage, 0));
    std::memset(P(block), 0x11, 3 * kPage);
    EXPECT_EQ(h.W(h.Call("t_munmap", block, 10000)), 0);
    EXPECT_FALSE(IsMapped(block, 3 * kPage));

    // A zero length still yields one usable page.
    uint64_t empty = h.MapAnonymous(0);  // one page
    ASSERT_NE(empty, kFailed);
    EXPECT_TRUE(IsMapped(empty, kPage));
    EXPECT_EQ(h.W(h.Call("t_munmap", empty, kPage)), 0);

    // errno is cleared first, so the 12 (ENOMEM) seen afterwards must come from this failed call.
    h.Call("set_errno", 0);
    EXPECT_EQ(h.MapAnonymous(1ull << 62), kFailed);
    EXPECT_EQ(h.GuestErrno(), 12);
}

TEST(BionicMemory, FileMappingsAreCopiesThatKeepThePosition) {
    MemoryHarness h;
    std::string path = (h.dir / "ten.bin").string();
    tvn_test::WriteFileText(path, "0123456789");
    // The descriptor is registered as the guest's and moved to position 3, so the test can check
    // that mapping never moves it.
    int fd = AdoptGuestFd(open(path.c_str(), O_RDONLY));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    const struct {
        int64_t offset;
        const char* expected;
    } cases[] = {{0, "0123456789"}, {4, "456789"}, {20, ""}};
    for (const auto& c : cases) {
        uint64_t block = h.Call("t_mmap", 0, kPage, 1, kMapPrivate, fd, c.offset);
        ASSERT_NE(block, kFailed);
        size_t n = std::strlen(c.expected);
        EXPECT_EQ(std::memcmp(P(block), c.expected, n), 0) << c.offset;
        EXPECT_TRUE(AllBytes(block + n, kPage - n, 0)) << c.offset;
        // The file is read at the mapping's offset without disturbing the descriptor's position,
        // which stays at 3.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << c.offset;
        h.Call("t_munmap", block, kPage);
    }
    // The registration is dropped before the host closes the descriptor.
    ReleaseGuestFd(fd);
    close(fd);

    // A descriptor the guest does not own is never read: the mapping stays zero.
    int host_fd = open(path.c_str(), O_RDONLY);
    uint64_t block = h.Call("t_mmap", 0, kPage, 1, kMapPrivate, host_fd, 0);
    ASSERT_NE(block, kFailed);
    EXPECT_TRUE(AllBytes(block, kPage, 0));
    EXPECT_EQ(lseek(host_fd, 0, SEEK_CUR), 0);
    close(host_fd);
}

// Reads at most 64 bytes. A failed read (-1) is clamped to 0 and gives an empty string.
std::string ReadFile(const std::string& path) {
    std::string text(64, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    text.resize(static_cast<size_t>(std::max<ssize_t>(read(fd, text.data(), text.size()), 0)));
    close(fd);
    return text;
}

TEST(BionicMemory, SharedFileMappingsWriteThrough) {
    MemoryHarness h;
    constexpr int kMapShared = 0x01;
    std::string path = (h.dir / "shared.bin").string();
    const struct {
        const char* what;
        int open_flags, map_flags;
        // Only a shared mapping of a read-write descriptor carries the 'X' into the file. The
        // other two rows expect the file unchanged.
        const char* after;  // the file once the guest wrote 'X' at 0 and unmapped
    } cases[] = {
        {"shared, read-write descriptor", O_RDWR, kMapShared, "X123456789"},
        {"private", O_RDWR, kMapPrivate, "0123456789"},
        {"shared, read-only descriptor (a copy)", O_RDONLY, kMapShared, "0123456789"},
    };
    for (const auto& c : cases) {
        tvn_test::WriteFileText(path, "0123456789");
        int fd = AdoptGuestFd(open(path.c_str(), c.open_flags));
        uint64_t block = h.Call("t_mmap", 0, 2 * kPage, kProtRw, c.map_flags, fd, 0);
        ASSERT_NE(block, kFailed) << c.what;
        EXPECT_EQ(std::memcmp(P(block), "0123456789", 10), 0) << c.what;
        P(block)[0] = 'X';
        // The second page lies past the ten-byte file. The test then compares the whole file
        // against the ten-character "after" text.
        P(block)[kPage + 1] = 'Y';  // beyond the file: never part of it
        // The write must already show while mapped, not only after munmap.
        EXPECT_EQ(ReadFile(path), c.after) << c.what << ": seen while still mapped";
        EXPECT_EQ(h.W(h.Call("t_munmap", block, 2 * kPage)), 0);
        EXPECT_EQ(ReadFile(path), c.after) << c.what;
        ReleaseGuestFd(fd);
        close(fd);
    }
    int fd = AdoptGuestFd(open(path.c_str(), O_RDWR));
    // Also requires errno to be EINVAL for the unaligned offset.
    EXPECT_EQ(h.Call("t_mmap", 0, kPage, kProtRw, kMapShared, fd, 100), kFailed);  // an unaligned offset
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    ReleaseGuestFd(fd);
    close(fd);
}

// Three pages filled with 0x21. Pages 1 and 0 are released first, and the remaining pages must
// keep their contents each time.
TEST(BionicMemory, UnmappingPartOfAMappingKeepsTheRest) {
    MemoryHarness h;
    uint64_t block = h.MapAnonymous(3 * kPage);
    ASSERT_NE(block, kFailed);
    std::memset(P(block), 0x21, 3 * kPage);
    EXPECT_EQ(h.W(h.Call("t_munmap", block + kPage, kPage)), 0);
    EXPECT_TRUE(IsMapped(block, kPage));
    EXPECT_TRUE(IsMapped(block + 2 * kPage, kPage));
    EXPECT_TRUE(AllBytes(block, kPage, 0x21));
    EXPECT_TRUE(AllBytes(block + 2 * kPage, kPage, 0x21));
    EXPECT_EQ(h.W(h.Call("t_munmap", block, kPage)), 0);
    EXPECT_TRUE(AllBytes(block + 2 * kPage, kPage, 0x21));
    // The last page held: now the whole block goes back.
    EXPECT_EQ(h.W(h.Call("t_munmap", block + 2 * kPage, kPage)), 0);
    // mincore reports the whole three-page range as no longer mapped.
    EXPECT_FALSE(IsMapped(block, 3 * kPage));
}

TEST(BionicMemory, ReleasesInAnyOrderFreeTheBlockOnlyAtTheEnd) {
    MemoryHarness h;
    constexpr uint64_t kPages = 8;
    // {first page, page count}, overlapping earlier releases on purpose.
    const std::pair<uint64_t, uint64_t> releases[] = {{1, 1}, {3, 3}, {0, 2}, {4, 4}, {2, 1}};
    uint64_t block = h.MapAnonymous(kPages * kPage);
    ASSERT_NE(block, kFailed);
    // Byte 7 of page i gets marker i+1, so a page lost early or moved shows up as a wrong marker.
    for (uint64_t i = 0; i < kPages; ++i) P(block + i * kPage)[7] = static_cast<uint8_t>(i + 1);
    // Records which pages the test still expects mapped after each release.
    bool held[kPages] = {true, true, true, true, true, true, true, true};
    for (size_t r = 0; r < std::size(releases); ++r) {
        auto [first, count] = releases[r];
        EXPECT_EQ(h.W(h.Call("t_munmap", block + first * kPage, count * kPage)), 0);
        for (uint64_t i = first; i < first + count; ++i) held[i] = false;
        // After the last release no page is held, and reading any page would touch unmapped
        // memory.
        if (r + 1 == std::size(releases)) break;
        for (uint64_t i = 0; i < kPages; ++i) {
            if (held[i]) {
                EXPECT_EQ(P(block + i * kPage)[7], i + 1) << "release " << r << " page " << i;
            }
        }
    }
    EXPECT_FALSE(IsMapped(block, kPages * kPage));
}

TEST(BionicMemory, TrimmingToAnAlignmentKeepsTheAlignedBlock) {
    MemoryHarness h;
    // The fixture helper fills each page with its index plus one. For 0x200000 the block holds
    // 1024 pages, so the uint8_t cast makes the markers wrap modulo 256.
    for (uint64_t alignment : {0x10000ull, 0x200000ull}) {
        uint64_t size = 2 * alignment;
        uint64_t aligned = h.Call("aligned_by_trimming", alignment, size);
        ASSERT_NE(aligned, 0u);
        EXPECT_EQ(aligned % alignment, 0u);
        ASSERT_TRUE(IsMapped(aligned, size));
        for (uint64_t i = 0; i < size; i += kPage) ASSERT_EQ(P(aligned)[i], static_cast<uint8_t>(i / kPage + 1)) << i;
        EXPECT_EQ(h.W(h.Call("t_munmap", aligned, size)), 0);
        EXPECT_FALSE(IsMapped(aligned, size));
    }
}

// Four threads each map, trim and unmap 25 times at once. Each thread counts failures in its own
// slot, so the counters never race.
TEST(BionicMemory, ThreadsMapAndTrimAtTheSameTime) {
    MemoryHarness h;
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&h, &failures, t] {
            for (int i = 0; i < 25; ++i) {
                uint64_t aligned = h.Call("aligned_by_trimming", 0x10000, 0x20000);
                // The second page of each trimmed block must carry marker 2.
                if (aligned == 0 || !IsMapped(aligned, 0x20000) || P(aligned)[kPage] != 2) ++failures[t];
                if (h.W(h.Call("t_munmap", aligned, 0x20000)) != 0) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(BionicMemory, FixedMappingsOnlyInsideTheGuestsOwnMappings) {
    MemoryHarness h;
    // The test treats the returned piece as the third page of a four-page region that starts at
    // base. It unmaps all four pages from base at the end.
    uint64_t piece = h.Call("fixed_into_reservation", 4, 2);
    ASSERT_NE(piece, kFailed);
    EXPECT_TRUE(AllBytes(piece, kPage, 0));  // a fresh page replaced the written one
    uint64_t base = piece - 2 * kPage;

    // Into a hole the guest released, and over pages it still holds.
    EXPECT_EQ(h.W(h.Call("t_munmap", base, kPage)), 0);
    // A fixed mapping is accepted over a page the guest itself released.
    EXPECT_EQ(h.MapFixed(base, kPage), base);
    P(base + 3 * kPage)[5] = 9;
    EXPECT_EQ(h.MapFixed(base + 3 * kPage, kPage), base + 3 * kPage);
    // Mapping over a held page replaces it, so the 9 written there reads back as 0.
    EXPECT_EQ(P(base + 3 * kPage)[5], 0);

    struct Refused {
        uint64_t address, length;
    };
    alignas(4096) static uint8_t host_memory[2 * kPage];
    std::memset(host_memory, 0x5A, sizeof(host_memory));
    // Each refused case must fail with errno 22 without touching memory. The host array's 0x5A
    // fill is checked afterwards.
    const Refused refused[] = {
        {A(host_memory), kPage},        // host memory
        {base + 100, kPage},            // not page-aligned
        {base + 3 * kPage, 2 * kPage},  // runs past the mapping
        {base, 0},
        {0, kPage},
    };
    for (const auto& r : refused) {
        h.Call("set_errno", 0);
        EXPECT_EQ(h.MapFixed(r.address, r.length), kFailed) << std::hex << r.address;
        EXPECT_EQ(h.GuestErrno(), 22);
    }
    EXPECT_TRUE(AllBytes(A(host_memory), sizeof(host_memory), 0x5A));
    EXPECT_EQ(h.W(h.Call("t_munmap", base, 4 * kPage)), 0);
    EXPECT_FALSE(IsMapped(base, 4 * kPage));
}

TEST(BionicMemory, MunmapArguments) {
    MemoryHarness h;
    uint64_t block = h.MapAnonymous(2 * kPage);
    // An unaligned address, a zero length and a length of ~0 each fail with EINVAL, and the block
    // stays mapped.
    for (auto [address, length] : {std::pair<uint64_t, uint64_t>{block + 1, kPage}, {block, 0}, {block, ~0ull}}) {
        h.Call("set_errno", 0);
        EXPECT_EQ(h.W(h.Call("t_munmap", address, length)), -1);
        EXPECT_EQ(h.GuestErrno(), 22);
    }
    EXPECT_TRUE(IsMapped(block, 2 * kPage));
    // Memory the guest never mapped is left alone.
    alignas(4096) static uint8_t host_memory[kPage];
    // Unmapping host memory reports success yet leaves it mapped.
    EXPECT_EQ(h.W(h.Call("t_munmap", A(host_memory), kPage)), 0);
    EXPECT_TRUE(IsMapped(A(host_memory), kPage));
    h.Call("t_munmap", block, 2 * kPage);
}

TEST(BionicMemory, Mremap) {
    MemoryHarness h;
    uint64_t block = h.MapAnonymous(kPage);
    std::memset(P(block), 0x33, kPage);
    // Flag 1 (may-move on Linux) lets growth relocate the block. Old data moves, the new tail is
    // zero, and the old address is unmapped.
    uint64_t grown = h.Call("t_mremap", block, kPage, 2 * kPage, 1);
    ASSERT_NE(grown, kFailed);
    EXPECT_NE(grown, block);
    EXPECT_TRUE(AllBytes(grown, kPage, 0x33));
    EXPECT_TRUE(AllBytes(grown + kPage, kPage, 0));
    EXPECT_FALSE(IsMapped(block, kPage));

    h.Call("set_errno", 0);
    // An impossible size fails with 12 (ENOMEM) and leaves the block and its data where they were.
    EXPECT_EQ(h.Call("t_mremap", grown, 2 * kPage, 1ull << 62, 1), kFailed);
    EXPECT_EQ(h.GuestErrno(), 12);
    EXPECT_TRUE(AllBytes(grown, kPage, 0x33));

    // Only memory the guest mapped is moved.
    alignas(4096) static uint8_t host_memory[kPage];
    h.Call("set_errno", 0);
    EXPECT_EQ(h.Call("t_mremap", A(host_memory), kPage, 2 * kPage, 1), kFailed);
    // Moving memory the guest never mapped fails with 14 (EFAULT on Linux).
    EXPECT_EQ(h.GuestErrno(), 14);
    EXPECT_TRUE(IsMapped(A(host_memory), kPage));

    // A zero old address and length yield a fresh page.
    uint64_t fresh = h.Call("t_mremap", 0, 0, kPage, 1);
    EXPECT_NE(fresh, kFailed);
    h.Call("t_munmap", fresh, kPage);
    h.Call("t_munmap", grown, 2 * kPage);
}

TEST(BionicMemory, ProtectionAdviceAndLockingAreAccepted) {
    MemoryHarness h;
    // Whatever the arguments, these calls must report 0.
    EXPECT_EQ(h.W(h.Call("t_mprotect", 0x1234, 77, 7)), 0);
    EXPECT_EQ(h.W(h.Call("t_madvise", 0, 0, 99)), 0);
    EXPECT_EQ(h.W(h.Call("t_mlock", 0x10, ~0ull)), 0);
}

}  // namespace
