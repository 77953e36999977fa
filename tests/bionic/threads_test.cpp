#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

struct ThreadsHarness : BionicHarness {
    ThreadsHarness() { Boot({"bionic_threads"}); }
    explicit ThreadsHarness(size_t max_guest_threads) : BionicHarness(max_guest_threads) { Boot({"bionic_threads"}); }
};

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

size_t HostThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Threads that nobody joins end on their own; the guest images must outlive them.
void WaitForHostThreads(size_t count) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HostThreadCount() > count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(HostThreadCount(), count);
}

// Whether every page of [begin, end) is mapped in this process.
bool RangeMapped(uint64_t begin, uint64_t end) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    begin &= ~(page - 1);
    std::vector<unsigned char> residency((end - begin + page - 1) / page);
    return mincore(reinterpret_cast<void*>(begin), end - begin, residency.data()) == 0;
}

TEST(BionicThreads, MutexAndConditionPingPong) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("ping_pong", 10), 20u);
}

TEST(BionicThreads, EveryThreadRunningGuestCodeHasItsOwnId) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("self_id"), 1u);  // the thread that registered the library
    int64_t seen = 0;
    const uint64_t first = h.Call("start_and_join", A(&seen));
    EXPECT_GE(first, 100u);
    EXPECT_EQ(static_cast<uint64_t>(seen), first);
    EXPECT_EQ(h.Call("start_and_join", A(&seen)), first + 1);
    EXPECT_EQ(h.Call("id_in_slot_before_start"), 1u);

    // Host threads that run guest code without pthread_create: neither 1 nor each other's.
    uint64_t foreign[2] = {0, 0};
    for (uint64_t& id : foreign) std::thread([&] { id = h.Call("self_id"); }).join();
    EXPECT_NE(foreign[0], 1u);
    EXPECT_NE(foreign[1], 1u);
    EXPECT_NE(foreign[0], foreign[1]);
    EXPECT_NE(foreign[0], first);
    EXPECT_EQ(h.Call("equal_ids", foreign[0], foreign[0]), 1u);
    EXPECT_EQ(h.Call("equal_ids", foreign[0], foreign[1]), 0u);
}

TEST(BionicThreads, JoinResultsAndRefusals) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("join_results"), 709u);  // pthread_exit(7), return 9

    int64_t seen = 0;
    const uint64_t id = h.Call("start_and_join", A(&seen));
    int64_t result = -1;
    EXPECT_EQ(h.Call("join_id", id, A(&result)), 0u);  // joined already: no record
    std::thread([&] { EXPECT_EQ(h.Call("join_id", 1, A(&result)), 0u); }).join();  // the main thread
    EXPECT_EQ(h.Call("join_id", 987654321, A(&result)), 0u);
    EXPECT_EQ(result, -1);

    EXPECT_EQ(h.Call("self_join_answer"), 35u);  // EDEADLK instead of a host exception
    EXPECT_EQ(h.Call("join_id", 1, 0), 35u);     // the main thread (1) joining itself
}

TEST(BionicThreads, CreationWithoutIdSlotAndDetaching) {
    const size_t threads_before = HostThreadCount();
    ThreadsHarness h;
    EXPECT_EQ(h.Call("create_without_id"), 0u);
    EXPECT_EQ(h.Call("create_detached"), 22u);  // created (0), join refused (EINVAL)
    EXPECT_EQ(h.Call("detach_later"), 0u);
    WaitForHostThreads(threads_before);
}

TEST(BionicThreads, RequestedStackSizeIsHonoured) {
    ThreadsHarness h;
    constexpr uint64_t kMiB = 1024 * 1024;
    struct Case {
        uint64_t requested;
        uint64_t usable;  // at least this much lies mapped below the thread's first frame
    };
    const Case cases[] = {{0, 3 * kMiB}, {64 * 1024, 3 * kMiB}, {24 * kMiB, 23 * kMiB}};
    for (const Case& c : cases) {
        uint64_t address = 0;
        ASSERT_EQ(h.Call("stack_probe_start", c.requested, A(&address)), 0u) << c.requested;
        EXPECT_TRUE(RangeMapped(address - c.usable, address)) << c.requested;
        EXPECT_EQ(h.Call("stack_probe_finish"), 0u);
    }
    // A stack the host cannot provide is an error number, not a host exception.
    uint64_t address = 0;
    EXPECT_EQ(h.Call("stack_probe_start", uint64_t{1} << 62, A(&address)), 11u);
}

TEST(BionicThreads, AttributeDefaults) {
    ThreadsHarness h;
    uint8_t attr[56];
    std::memset(attr, 0xEE, sizeof(attr));
    EXPECT_EQ(h.Call("attr_defaults", A(attr)), 0u);
    uint64_t stack_size = 0, guard_size = 0;
    uint32_t flags = 1;
    std::memcpy(&flags, attr, 4);
    std::memcpy(&stack_size, attr + 16, 8);
    std::memcpy(&guard_size, attr + 24, 8);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(stack_size, CpuRuntime::kStackSize);
    EXPECT_EQ(guard_size, 4096u);
}

TEST(BionicThreads, TimedWaits) {
    ThreadsHarness h;
    int64_t waited = -1;
    EXPECT_EQ(h.Call("timed_wait_alone", static_cast<uint64_t>(-10), A(&waited)), 110u);
    EXPECT_EQ(h.Call("timed_wait_alone", 50, A(&waited)), 110u);
    EXPECT_GE(waited, 45);

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_EQ(h.Call("timed_wait_signalled", now + 10, 0), 0u);
    EXPECT_EQ(h.Call("timed_wait_signalled", now, 5'000'000'000), 0u);  // nanoseconds past a second
    EXPECT_EQ(h.Call("timed_wait_signalled", INT64_MAX, 999'999'999), 0u);  // no overflow
}

// Signalled well before the deadline, but the mutex comes back only after it: the wait was
// woken, so it answers 0 and the waiter does not take the wake-up for a time-out.
TEST(BionicThreads, SignalledWaitAnswersZeroWhenTheMutexComesBackLate) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("signalled_then_late_mutex", 200), 0u);
}

TEST(BionicThreads, MutexErrorNumbers) {
    ThreadsHarness h;
    // Every type is recursive: lock, lock, owner's trylock succeed; another thread's trylock
    // is busy; another thread's unlock changes nothing; three unlocks free it.
    const uint64_t expected = 0x00'10'00'10'00'00'00ull;
    for (uint64_t type : {0, 1, 2}) EXPECT_EQ(h.Call("mutex_answers", type), expected) << type;
    EXPECT_EQ(h.Call("wait_keeps_second_level"), 16u);
    EXPECT_EQ(h.Call("wait_without_mutex"), 1u);  // EPERM
}

TEST(BionicThreads, ReadWriteLocks) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("readers_share"), 11u);
    EXPECT_EQ(h.Call("writer_waits_for_reader"), 1u);  // not during, but after the reader
    EXPECT_EQ(h.Call("writers_count", 300), 600u);
    // Packed six bits a call: all 0 but the write lock over the caller's own read lock (EDEADLK).
    EXPECT_EQ(h.Call("rwlock_answers"), uint64_t{35} << 42);
}

TEST(BionicThreads, Semaphores) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("semaphore_pipeline", 50), 3675u);
    EXPECT_EQ(h.Call("semaphore_initial_count", 3), 0u);
    EXPECT_EQ(h.Call("semaphore_open"), 0u);  // SEM_FAILED is null
    EXPECT_EQ(h.Call("get_errno"), 38u);
}

TEST(BionicThreads, OnceFromFourThreads) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("once_from_four_threads"), 104u);
    EXPECT_EQ(h.Call("once_state"), 2u);
}

TEST(BionicThreads, KeysArePerThread) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("keys_per_thread"), 101u);
}

// Key destructors run on each ending thread, once, with its value and the key already unset;
// one that sets the key again runs again, four rounds at most; a deleted key's never runs.
TEST(BionicThreads, KeyDestructorsRunAtThreadExit) {
    ThreadsHarness h;
    struct Case {
        const char* fixture;
        uint64_t expected;
    };
    const Case cases[] = {
        {"key_destructors_once", 307},   // values 1, 2 and 4; not the creator's 8 nor a null
        {"key_destructor_rounds", 404},  // saw 1, 2, 3, 4
        {"key_deleted_destructor", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(h.Call(c.fixture), c.expected) << c.fixture;
}

// With room for N threads running guest code (the caller is one), the Nth pthread_create
// answers EAGAIN and the process goes on: the threads join, and a new one starts again. A
// second round takes the same slots from the pool of ended threads.
TEST(BionicThreads, ThreadBeyondTheLimitIsRefusedWithEagain) {
    for (size_t limit : {size_t{2}, size_t{9}}) {
        ThreadsHarness h(limit);
        const uint64_t expected = (limit - 1) * 1000 + 11 * 10 + 1;
        EXPECT_EQ(h.Call("start_until_refused"), expected) << limit;
        EXPECT_EQ(h.Call("start_until_refused"), expected) << limit;
    }
}

// By default 256 threads run guest code at once, the caller and 255 it started, each with a
// recompiler instance of its own; the next pthread_create is refused with EAGAIN.
TEST(BionicThreads, TwoHundredFiftySixLiveThreadsByDefault) {
    ThreadsHarness h;
    EXPECT_EQ(CpuRuntime::kDefaultMaxGuestThreads, 256u);
    EXPECT_EQ(h.Call("start_until_refused"), 255 * 1000 + 11 * 10 + 1);
}

// Sixteen threads on one mutex and one atomic counter lose no update.
TEST(BionicThreads, NoLostUpdatesUnderSixteenThreads) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("lost_updates", 16, 3000), 0u);
}

TEST(BionicThreads, EmulatedTlsPerThreadWithInitialData) {
    ThreadsHarness h;
    EXPECT_EQ(h.Call("tls_per_thread"), 43044u);
    const uint64_t mine = h.Call("tls_counter_address");
    EXPECT_EQ(h.Call("tls_counter_address"), mine);
    uint64_t other = 0;
    std::thread([&] { other = h.Call("tls_counter_address"); }).join();
    EXPECT_NE(other, mine);
}

TEST(BionicThreads, EmulatedTlsControlRecords) {
    ThreadsHarness h;
    struct Control {
        uint64_t size, align, index, templ;
    };
    // Size 0 (and no record at all) gives an 8-byte zero block.
    Control empty{0, 0, 0, 0};
    const auto* zero_block = reinterpret_cast<const uint8_t*>(h.CallHost("__emutls_get_address", {A(&empty)}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(zero_block[i], 0) << i;
    EXPECT_NE(h.CallHost("__emutls_get_address", {0}), 0u);

    const char initial[12] = "hello world";
    Control with_template{sizeof(initial), 64, 0, A(initial)};
    const uint64_t block = h.CallHost("__emutls_get_address", {A(&with_template)});
    EXPECT_EQ(block % 64, 0u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(block), initial, sizeof(initial)), 0);
    EXPECT_EQ(h.CallHost("__emutls_get_address", {A(&with_template)}), block);
}

}  // namespace
