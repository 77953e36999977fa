/*
 * Tests the guest library's clock, calendar, sleep, qsort and setjmp/longjmp functions by booting
 * "bionic_time" in a harness. CallHost runs a host function by name with integer arguments, and
 * Call runs a named function of the booted library. Host pointers are passed as integers through
 * A. GuestTm is read back after a host function has filled it in. ScopedZone holds TZ for the
 * length of a test so that local-time results follow a fixed rule instead of the machine's zone,
 * and the death tests run their harness in a child process.
 */
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;
using Clock = std::chrono::steady_clock;

// Every harness boots the same library, so each test starts from fresh guest state.
struct TimeHarness : BionicHarness {
    TimeHarness() { Boot({"bionic_time"}); }
    // Milliseconds that one call of a host function takes.
    int64_t MillisOf(const char* name, std::initializer_list<uint64_t> args) {
        // Only the host call is timed. A thread's first guest call also builds its recompiler, so
        // callers make a warm-up call before they time anything.
        auto start = Clock::now();
        CallHost(name, args);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
};

// Call and CallHost take 64-bit integers, so every pointer argument goes through this.
uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The guest calendar record.
struct GuestTm {
    // The order and widths must match the guest layout: nine 4-byte fields make 36, the padding
    // word brings it to 40, then gmtoff (8) and the zone pointer (8) make 56.
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
    uint32_t zero;
    int64_t gmtoff;
    const char* zone;
};
static_assert(sizeof(GuestTm) == 56);

// A zone without a database: UTC+3 in winter, UTC+4 from March to November.
class ScopedZone {
public:
    // Overwrites any existing TZ, and tzset makes the host's conversions read it at once. The
    // destructor leaves TZ unset, not as it was before.
    explicit ScopedZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedZone() {
        unsetenv("TZ");
        tzset();
    }
};

TEST(BionicTime, Clocks) {
    TimeHarness h;
    using namespace std::chrono;
    // The first call makes the thread's recompiler, which can take seconds on a loaded machine:
    // the host's time is read after it.
    h.CallHost("time", {0});
    const int64_t host_now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    int64_t stored = 0;
    // time must both return the seconds and store them through a non-null pointer.
    const auto now = static_cast<int64_t>(h.CallHost("time", {A(&stored)}));
    EXPECT_EQ(stored, now);
    EXPECT_LE(std::abs(now - host_now), 2);
    EXPECT_LE(std::abs(static_cast<int64_t>(h.CallHost("time", {0})) - host_now), 2);

    // The -1 in the microseconds shows whether gettimeofday wrote the field at all.
    int64_t tv[2] = {0, -1};
    EXPECT_EQ(h.CallHost("gettimeofday", {A(tv), 0}), 0u);
    EXPECT_LE(std::abs(tv[0] - host_now), 2);
    EXPECT_TRUE(tv[1] >= 0 && tv[1] < 1000000);

    // Each clock number reaches that host clock.
    for (int clock : {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID,
                      CLOCK_MONOTONIC_RAW, CLOCK_BOOTTIME}) {
        timespec host{};
        clock_gettime(clock, &host);
        int64_t ts[2] = {-1, -1};
        EXPECT_EQ(h.CallHost("clock_gettime", {static_cast<uint64_t>(clock), A(ts)}), 0u) << clock;
        EXPECT_LE(std::abs(ts[0] - host.tv_sec), 2) << clock;
        EXPECT_TRUE(ts[1] >= 0 && ts[1] < 1000000000) << clock;
    }
    // A null result pointer is accepted and still answers 0.
    EXPECT_EQ(h.CallHost("clock_gettime", {CLOCK_MONOTONIC, 0}), 0u);
    for (uint64_t bad : {uint64_t{42}, uint64_t{0xFFFFFFFF}}) {
        int64_t ts[2] = {-1, -1};
        // Clearing errno first means a stale 22 cannot pass the check below.
        SetGuestErrno(0);
        // The failure value is -1 in 32 bits, errno is EINVAL, and the caller's buffer is left
        // untouched.
        EXPECT_EQ(h.CallHost("clock_gettime", {bad, A(ts)}), 0xFFFFFFFFu) << bad;
        EXPECT_EQ(h.GuestErrno(), 22) << bad;
        EXPECT_EQ(ts[0], -1);
    }

    // The fixture answers (a - b) in milliseconds: (5 - 7) x 1000 = -2000.
    EXPECT_EQ(static_cast<int64_t>(h.Call("difftime_millis", 5, 7)), -2000);
    EXPECT_EQ(static_cast<int64_t>(h.Call("difftime_millis", 1000000007, 0)), 1000000007000);
}

TEST(BionicTime, LocalCalendarCarriesTheRealZone) {
    ScopedZone zone("XST-3XDT,M3.2.0,M11.1.0");
    TimeHarness h;
    // timezone counts seconds west of UTC, so a zone at UTC+3 gives -3 x 3600 = -10800.
    EXPECT_EQ(static_cast<int64_t>(h.Call("timezone_value")), -10800);

    struct Case {
        int64_t t;
        int hour, isdst;
        int64_t gmtoff;
        const char* zone;
    };
    // 12:00 UTC plus 4 hours of summer time gives 16; midnight UTC plus 3 hours of winter time
    // gives 3.
    const Case cases[] = {
        {1625140800, 16, 1, 14400, "XDT"},  // 2021-07-01 12:00 UTC
        {1609459200, 3, 0, 10800, "XST"},   // 2021-01-01 00:00 UTC
    };
    for (const Case& c : cases) {
        GuestTm tm{};
        EXPECT_EQ(h.CallHost("localtime_r", {A(&c.t), A(&tm)}), A(&tm));
        EXPECT_EQ(tm.hour, c.hour) << c.t;
        EXPECT_EQ(tm.isdst, c.isdst) << c.t;
        EXPECT_EQ(tm.gmtoff, c.gmtoff) << c.t;
        EXPECT_STREQ(tm.zone, c.zone) << c.t;
        const auto* shared = reinterpret_cast<const GuestTm*>(h.CallHost("localtime", {A(&c.t)}));
        // The byte comparison also covers the zone pointer, so both calls must point at the same
        // zone string.
        EXPECT_EQ(std::memcmp(shared, &tm, sizeof(tm)), 0) << c.t;
    }

    char text[64] = {};
    GuestTm summer{};
    h.CallHost("localtime_r", {A(&cases[0].t), A(&summer)});
    // 29 is the length of "2021-07-01 16:00:00 +0400 XDT", without the terminator.
    EXPECT_EQ(h.CallHost("strftime", {A(text), sizeof(text), A("%Y-%m-%d %H:%M:%S %z %Z"), A(&summer)}), 29u);
    EXPECT_STREQ(text, "2021-07-01 16:00:00 +0400 XDT");
    // %j counts 31+28+31+30+31+30 = 181 days before July, so 1 July is day 182, and "182|Thu" is 7
    // characters long.
    EXPECT_EQ(h.CallHost("strftime_l", {A(text), sizeof(text), A("%j|%a"), A(&summer), 4097}), 7u);
    EXPECT_STREQ(text, "182|Thu");
}

TEST(BionicTime, MktimeNormalisesAndWritesBack) {
    ScopedZone zone("XST-3XDT,M3.2.0,M11.1.0");
    TimeHarness h;
    GuestTm tm{};
    tm.sec = 61;
    tm.mday = 1;
    tm.mon = 0;
    tm.year = 121;
    tm.isdst = -1;
    // The 61 seconds carry into the minutes, giving local 2021-01-01 00:01:01 at UTC+3, which is
    // 21:01:01 UTC the day before. That day is a Friday (wday 5) and the first day of its year
    // (yday 0).
    EXPECT_EQ(h.CallHost("mktime", {A(&tm)}), 1609448461u);  // 2020-12-31 21:01:01 UTC
    EXPECT_EQ(tm.sec, 1);
    EXPECT_EQ(tm.min, 1);
    EXPECT_EQ(tm.wday, 5);
    EXPECT_EQ(tm.yday, 0);
    EXPECT_EQ(tm.isdst, 0);
    EXPECT_EQ(tm.gmtoff, 10800);
    EXPECT_STREQ(tm.zone, "XST");

    GuestTm overflowing{};
    overflowing.mday = 31;
    overflowing.mon = 5;  // 31 June is 1 July, in summer time
    overflowing.year = 121;
    overflowing.isdst = -1;
    // Local midnight on 1 July at UTC+4 is 20:00 UTC on 30 June: 1625140800 (12:00 UTC on 1 July)
    // minus 16 hours is 1625083200.
    EXPECT_EQ(h.CallHost("mktime", {A(&overflowing)}), 1625083200u);
    EXPECT_EQ(overflowing.mon, 6);
    EXPECT_EQ(overflowing.mday, 1);
    EXPECT_EQ(overflowing.isdst, 1);
    EXPECT_EQ(overflowing.gmtoff, 14400);
    EXPECT_STREQ(overflowing.zone, "XDT");
}

TEST(BionicTime, UtcCalendar) {
    TimeHarness h;
    const int64_t zero = 0;
    // Time 0 is 1970-01-01, a Thursday, so wday is 4.
    const auto* tm = reinterpret_cast<const GuestTm*>(h.CallHost("gmtime", {A(&zero)}));
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->year, 70);
    EXPECT_EQ(tm->mon, 0);
    EXPECT_EQ(tm->mday, 1);
    EXPECT_EQ(tm->wday, 4);
    EXPECT_EQ(tm->gmtoff, 0);
    EXPECT_STREQ(tm->zone, "UTC");
    GuestTm own{};
    // 1970 has 365 days, so this lands on 1971-01-01, and the 3661 seconds add 01:01:01.
    const int64_t later = 86400 * 365 + 3661;
    EXPECT_EQ(h.CallHost("gmtime_r", {A(&later), A(&own)}), A(&own));
    EXPECT_EQ(own.year, 71);
    EXPECT_EQ(own.hour, 1);
    EXPECT_EQ(own.min, 1);
    // The per-thread record is not shared between threads.
    uint64_t other = 0;
    std::thread([&] { other = h.CallHost("gmtime", {A(&zero)}); }).join();
    EXPECT_NE(other, A(tm));
    // No time to convert, or one beyond the calendar: null instead of a crash or a zero record.
    EXPECT_EQ(h.CallHost("localtime", {0}), 0u);
    const int64_t huge = INT64_MAX;
    EXPECT_EQ(h.CallHost("gmtime_r", {A(&huge), A(&own)}), 0u);
}

TEST(BionicTime, UsleepAndTheSkipRange) {
    TimeHarness h;
    // Called straight from the host, the return address is the CPU runtime's return stub.
    const uint64_t lr = h.cpu.return_stub;
    // A return address in [begin, end) makes usleep return at once. lr lies in [lr, lr+4), so 3 s
    // finishes fast.
    h.libc.skip_usleep = true;
    h.libc.skip_usleep_begin = lr;
    h.libc.skip_usleep_end = lr + 4;
    h.CallHost("usleep", {0});  // the thread's first guest call also makes its recompiler
    EXPECT_LT(h.MillisOf("usleep", {3'000'000}), 1500);
    // Here lr is the end of the range, which it excludes, so the sleep really happens.
    h.libc.skip_usleep_begin = lr - 4;
    h.libc.skip_usleep_end = lr;
    EXPECT_GE(h.MillisOf("usleep", {30'000}), 30);
    // With the flag off, the range is ignored even though lr lies inside it.
    h.libc.skip_usleep = false;
    h.libc.skip_usleep_begin = lr;
    h.libc.skip_usleep_end = lr + 4;
    EXPECT_GE(h.MillisOf("usleep", {30'000}), 30);
    EXPECT_EQ(h.CallHost("usleep", {0}), 0u);
    EXPECT_EQ(h.CallHost("usleep", {500}), 0u);

    // A guest caller inside the range.
    const uint64_t fn = h.Sym("usleep_from_guest");
    h.libc.skip_usleep = true;
    h.libc.skip_usleep_begin = fn;
    // The 64 bytes from the function's start cover its call to usleep, so the 3 s sleep is skipped
    // on the guest path too.
    h.libc.skip_usleep_end = fn + 64;
    auto start = Clock::now();
    EXPECT_EQ(h.Call("usleep_from_guest", 3'000'000), 7u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(BionicTime, NanosleepAndSleep) {
    TimeHarness h;
    const int64_t short_sleep[2] = {0, 30'000'000};
    EXPECT_GE(h.MillisOf("nanosleep", {A(short_sleep), 0}), 30);
    // Under a millisecond is still a successful call.
    const int64_t below_a_millisecond[2] = {0, 999'999};
    EXPECT_EQ(h.CallHost("nanosleep", {A(below_a_millisecond), 0}), 0u);
    // A null request answers 0 instead of failing.
    EXPECT_EQ(h.CallHost("nanosleep", {0, 0}), 0u);
    EXPECT_EQ(h.CallHost("sleep", {0}), 0u);
    EXPECT_EQ(h.CallHost("sched_yield", {}), 0u);
}

// 115964117 s x 1000 wraps to 8 ms in 32 bits; in 64 bits it is years. The sleeping thread is
// left to the end of the process, with a harness that is never destroyed.
// 115964117 seconds overflow 32 bits as milliseconds and would wrap to a short sleep. The
// sleeping thread is left behind in a child process, which ends without running destructors.
TEST(BionicTimeDeathTest, SleepMultipliesIn64Bits) {
    EXPECT_EXIT(
        {
            TimeHarness h;
            const uint64_t sleep_stub = h.loader.FindHostSymbol("sleep");
            std::atomic<bool> finished{false};
            std::thread([&h, sleep_stub, &finished] {
                // Calls the host sleep stub directly from a fresh host thread. The child exits 0
                // only if this has not come back within 300 ms.
                h.cpu.CallGuest(sleep_stub, {115964117});
                finished = true;
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            _exit(finished ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Arrays of every shape with a bound on comparator calls: equal keys cost one partition pass,
// not a quadratic number of comparisons.
struct SortCase {
    const char* name;
    std::vector<int> values;
    // An upper bound on the comparator calls that sort_ints reports.
    uint64_t max_calls;
};

std::vector<SortCase> SortCases() {
    // The fixed seed keeps the arrays, and so the call counts, the same on every run.
    std::mt19937 rng(12345);
    std::vector<int> random(1000), few(1000), sorted(1000), reversed(1000);
    for (int& v : random) v = static_cast<int>(rng() % 100000) - 50000;
    for (int& v : few) v = static_cast<int>(rng() % 3);
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<int>(i);
    for (size_t i = 0; i < reversed.size(); ++i) reversed[i] = static_cast<int>(reversed.size() - i);
    // Two sizes one element apart put both sides of any size threshold in the sort under test.
    std::vector<int> sixteen(random.begin(), random.begin() + 16), seventeen(random.begin(), random.begin() + 17);
    return {{"random", random, 30000},
            {"sorted", sorted, 30000},
            {"reversed", reversed, 30000},
            {"all equal", std::vector<int>(1000, 7), 2000},
            {"three keys", few, 4000},
            {"sixteen", sixteen, 120},
            {"seventeen", seventeen, 200},
            {"two", {2, 1}, 1},
            {"one", {5}, 0},
            {"empty", {}, 0}};
}

TEST(BionicSort, QsortAgreesWithAHostSort) {
    TimeHarness h;
    for (const SortCase& c : SortCases()) {
        std::vector<int> guest = c.values, host = c.values;
        std::sort(host.begin(), host.end());
        // sort_ints answers its comparator call count, which must stay under the case's bound.
        EXPECT_LE(h.Call("sort_ints", A(guest.data()), guest.size()), c.max_calls) << c.name;
        EXPECT_EQ(guest, host) << c.name;
    }
}

TEST(BionicSort, RecordsOfTwelveBytesKeepTheirPayload) {
    TimeHarness h;
    // At 12 bytes, elements are not a multiple of 8, so swaps must move exactly 12 bytes. Payloads
    // derived from the key show that no record is torn or mixed with another.
    struct Record {
        int32_t key, payload[2];
    };
    std::mt19937 rng(7);
    std::vector<Record> records(300);
    for (Record& r : records) {
        r.key = static_cast<int32_t>(rng() % 50);
        r.payload[0] = r.key * 3;
        r.payload[1] = -r.key;
    }
    h.Call("sort_records", A(records.data()), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // The first element is compared with itself, so the check is only about the payloads
        // there.
        EXPECT_LE(records[i == 0 ? 0 : i - 1].key, records[i].key) << i;
        EXPECT_EQ(records[i].payload[0], records[i].key * 3) << i;
        EXPECT_EQ(records[i].payload[1], -records[i].key) << i;
    }
}

TEST(BionicSort, RefusedArgumentsCallNothing) {
    TimeHarness h;
    std::vector<int> values = {3, 2, 1};
    EXPECT_EQ(h.Call("sort_refused", A(values.data()), 3, 0, 0), 0u);  // element size 0
    EXPECT_EQ(h.Call("sort_refused", A(values.data()), 3, 4, 1), 0u);  // no comparator
    EXPECT_EQ(h.Call("sort_refused", 0, 3, 4, 0), 0u);                 // no array
    // The unchanged order shows that no refused call moved any element.
    EXPECT_EQ(values, (std::vector<int>{3, 2, 1}));
}

TEST(BionicJumps, CalleeSavedRegistersComeBack) {
    TimeHarness h;
    struct Case {
        int32_t value;
        uint64_t x0;
    };
    // A longjmp value of 0 arrives as 1. -5 passed as 32 bits comes back sign-extended to 64 bits
    // as ~0 - 4.
    for (const Case& c : {Case{42, 42}, Case{0, 1}, Case{1, 1}, Case{-5, ~uint64_t{0} - 4}}) {
        uint64_t buffer[32];
        std::fill(std::begin(buffer), std::end(buffer), 0xAAAAAAAAAAAAAAAAull);
        uint64_t x0 = 0;
        EXPECT_EQ(h.Call("jump_check_registers", A(buffer), static_cast<uint32_t>(c.value), A(&x0)), 0u) << c.value;
        EXPECT_EQ(x0, c.x0) << c.value;
        // setjmp must leave words 22 to 31 of the 32-word buffer as they were filled.
        for (int w = 22; w < 32; ++w) EXPECT_EQ(buffer[w], 0xAAAAAAAAAAAAAAAAull) << w;
    }
    EXPECT_EQ(h.Call("jump_back_value", 5), 5u);
    // Jumping back with 0 makes setjmp answer 1, as it does for the other 0 case.
    EXPECT_EQ(h.Call("jump_back_value", 0), 1u);
}

TEST(BionicJumps, JumpsInsideANestedRunWork) {
    TimeHarness h;
    std::vector<int> values = {9, 3, 7, 1, 8, 2, 6, 4, 5, 0, 11, 15, 13, 12, 14, 10, 19, 17, 16, 18};
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    // A positive answer shows that the fixture's inner jumps were taken and the sort still
    // finished correctly.
    EXPECT_GT(h.Call("sort_with_inner_jumps", A(values.data()), values.size()), 0u);
    EXPECT_EQ(values, expected);
}

using BionicJumpsDeathTest = testing::Test;

TEST_F(BionicJumpsDeathTest, JumpsAcrossHostFramesEndTheProcess) {
    // The abort message names the buffer, the nesting depths of setjmp and longjmp, and the return
    // address, each pointer as 16 hex digits.
    EXPECT_DEATH(
        {
            TimeHarness h;
            h.Call("escape_from_comparator");
        },
        "\\[GUEST ABORT\\] longjmp across host frames \\(buffer=0x[0-9a-f]{16} setjmp depth=1 longjmp depth=2 "
        "LR=0x[0-9a-f]{16}\\)");
    // An all-zero buffer was never filled by setjmp, so longjmp must abort instead of jumping.
    EXPECT_DEATH(
        {
            TimeHarness h;
            uint64_t buffer[32] = {};
            h.CallHost("longjmp", {A(buffer), 1});
        },
        "\\[GUEST ABORT\\] longjmp to a buffer setjmp never filled");
}

}  // namespace
