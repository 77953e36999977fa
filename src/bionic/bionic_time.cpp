// Clocks, calendar conversion, sleeping, qsort and non-local jumps. Calendar records carry the
// host's real zone: offset, daylight flag and name, matching the guest's `timezone` variable.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bionic/bionic_families.h"
#include "bionic/c_locale.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

// Guest calendar record (56 bytes): nine 32-bit fields from seconds to the daylight flag, 4
// bytes written as 0, the UTC offset in seconds at 40 and the zone name's address at 48.
constexpr size_t kGuestTmSize = 56;
constexpr uint64_t kTmGmtoffOffset = 40;
constexpr uint64_t kTmZoneOffset = 48;

// The jump buffer: X19 to X30 in words 0 to 11, SP in 12, the low halves of V8 to V15 in 13 to
// 20, and in 21 the run depth of the setjmp under a tag (the guest's buffer has 32 words).
constexpr uint64_t kJmpSpWord = 12;
constexpr uint64_t kJmpVectorWord = 13;
constexpr uint64_t kJmpDepthWord = 21;
constexpr uint64_t kJmpDepthTag = 0x544A4D5000000000ull;
constexpr uint64_t kJmpTagMask = 0xFFFFFFFF00000000ull;

constexpr char kUtcName[] = "UTC";

alignas(8) thread_local uint8_t tls_tm[kGuestTmSize];

// Zone names handed to the guest stay valid for the whole run.
const char* InternZoneName(const char* name) {
    static std::mutex& s_mutex = *new std::mutex;
    static std::set<std::string>& s_names = *new std::set<std::string>;
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_names.insert(name != nullptr ? name : "").first->c_str();
}

// Re-reads the host's zone and publishes its standard offset (seconds west of UTC) as `timezone`.
void RefreshTimezone() {
    tzset();
    __atomic_store_n(&g_bionic_timezone, static_cast<int64_t>(::timezone), __ATOMIC_RELAXED);
}

void StoreGuestTm(uint64_t at, const std::tm& tm, const char* zone) {
    const int32_t fields[9] = {tm.tm_sec,  tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon,
                               tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
    std::memcpy(GuestPtr(at), fields, sizeof(fields));
    StoreGuestValue<uint32_t>(at + 36, 0);
    StoreGuestValue<int64_t>(at + kTmGmtoffOffset, tm.tm_gmtoff);
    StoreGuestValue<uint64_t>(at + kTmZoneOffset, GuestAddress(zone));
}

std::tm LoadGuestTm(uint64_t at) {
    int32_t fields[9];
    std::memcpy(fields, GuestPtr(at), sizeof(fields));
    std::tm tm{};
    tm.tm_sec = fields[0];
    tm.tm_min = fields[1];
    tm.tm_hour = fields[2];
    tm.tm_mday = fields[3];
    tm.tm_mon = fields[4];
    tm.tm_year = fields[5];
    tm.tm_wday = fields[6];
    tm.tm_yday = fields[7];
    tm.tm_isdst = fields[8];
    tm.tm_gmtoff = LoadGuestValue<int64_t>(at + kTmGmtoffOffset);
    tm.tm_zone = GuestString(LoadGuestValue<uint64_t>(at + kTmZoneOffset));
    return tm;
}

int64_t SystemMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Whole milliseconds of any length, in pieces the host's Sleep takes.
void SleepMilliseconds(uint64_t ms) {
    while (ms > 0) {
        const uint64_t piece = std::min<uint64_t>(ms, 0x7FFFFFFF);
        Sleep(static_cast<DWORD>(piece));
        ms -= piece;
    }
}

// ---- clocks ----

void Time(BionicRuntime&, CpuContext& ctx) {
    const int64_t now = SystemMicroseconds() / 1000000;
    const uint64_t out = ctx.GetX(0);
    if (out != 0) StoreGuestValue<int64_t>(out, now);
    ctx.SetX(0, static_cast<uint64_t>(now));
}

void Difftime(BionicRuntime&, CpuContext& ctx) {
    const auto difference = static_cast<int64_t>(ctx.GetX(0) - ctx.GetX(1));
    ctx.SetD(0, static_cast<double>(difference));
}

void Gettimeofday(BionicRuntime&, CpuContext& ctx) {
    const uint64_t out = ctx.GetX(0);
    if (out != 0) {
        const int64_t us = SystemMicroseconds();
        StoreGuestValue<int64_t>(out, us / 1000000);
        StoreGuestValue<int64_t>(out + 8, us % 1000000);
    }
    ctx.SetW(0, 0);
}

// Clock numbers are Linux numbers on both sides: each reaches the host clock of that number.
void ClockGettime(BionicRuntime&, CpuContext& ctx) {
    const auto clock = static_cast<clockid_t>(static_cast<int32_t>(ctx.GetW(0)));
    const uint64_t out = ctx.GetX(1);
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) {
        ctx.SetW(0, static_cast<uint32_t>(FailFromHost()));
        return;
    }
    if (out != 0) {
        StoreGuestValue<int64_t>(out, ts.tv_sec);
        StoreGuestValue<int64_t>(out + 8, ts.tv_nsec);
    }
    ctx.SetW(0, 0);
}

// ---- calendar ----

// Writes the conversion of the time at `time_address` into `record`; false (errno set) when
// there is no time or it lies outside the calendar.
bool ConvertTime(uint64_t time_address, uint64_t record, bool local) {
    if (time_address == 0) {
        SetGuestErrno(EINVAL);
        return false;
    }
    const auto t = static_cast<time_t>(LoadGuestValue<int64_t>(time_address));
    std::tm tm{};
    if (local) {
        RefreshTimezone();
        if (localtime_r(&t, &tm) == nullptr) {
            SyncErrno();
            return false;
        }
        StoreGuestTm(record, tm, InternZoneName(tm.tm_zone));
        return true;
    }
    if (gmtime_r(&t, &tm) == nullptr) {
        SyncErrno();
        return false;
    }
    StoreGuestTm(record, tm, kUtcName);
    return true;
}

void Localtime(BionicRuntime&, CpuContext& ctx) {
    const uint64_t record = GuestAddress(tls_tm);
    ctx.SetX(0, ConvertTime(ctx.GetX(0), record, true) ? record : 0);
}

void LocaltimeR(BionicRuntime&, CpuContext& ctx) {
    const uint64_t record = ctx.GetX(1);
    ctx.SetX(0, ConvertTime(ctx.GetX(0), record, true) ? record : 0);
}

void Gmtime(BionicRuntime&, CpuContext& ctx) {
    const uint64_t record = GuestAddress(tls_tm);
    ctx.SetX(0, ConvertTime(ctx.GetX(0), record, false) ? record : 0);
}

void GmtimeR(BionicRuntime&, CpuContext& ctx) {
    const uint64_t record = ctx.GetX(1);
    ctx.SetX(0, ConvertTime(ctx.GetX(0), record, false) ? record : 0);
}

// Normalises the record in the host's zone and writes it back, weekday, day of year, daylight
// flag, offset and zone name included.
void Mktime(BionicRuntime&, CpuContext& ctx) {
    const uint64_t record = ctx.GetX(0);
    if (record == 0) return FailX(ctx, EINVAL);
    std::tm tm = LoadGuestTm(record);
    tm.tm_gmtoff = 0;
    tm.tm_zone = nullptr;
    RefreshTimezone();
    errno = 0;
    const time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0) {
        SyncErrno();
    } else {
        StoreGuestTm(record, tm, InternZoneName(tm.tm_zone));
    }
    ctx.SetX(0, static_cast<uint64_t>(static_cast<int64_t>(t)));
}

// strftime and strftime_l: the guest's locale is ignored and names are the "C" locale's,
// whatever the process is in; nothing is written without a format and a record.
void Strftime(BionicRuntime&, CpuContext& ctx) {
    const uint64_t format = ctx.GetX(2);
    const uint64_t record = ctx.GetX(3);
    if (format == 0 || record == 0) {
        ctx.SetX(0, 0);
        return;
    }
    const std::tm tm = LoadGuestTm(record);
    ctx.SetX(0, strftime_l(GuestPtr<char>(ctx.GetX(0)), ctx.GetX(1), GuestString(format), &tm, HostCLocale()));
}

// ---- sleeping ----

void SleepSeconds(BionicRuntime&, CpuContext& ctx) {
    SleepMilliseconds(static_cast<uint64_t>(ctx.GetW(0)) * 1000);
    ctx.SetW(0, 0);
}

// Callers whose return address lies in the shell's skip range do not sleep at all.
void Usleep(BionicRuntime& rt, CpuContext& ctx) {
    const uint32_t us = ctx.GetW(0);
    const uint64_t lr = ctx.GetLR();
    const bool skipped = rt.skip_usleep && lr >= rt.skip_usleep_begin && lr < rt.skip_usleep_end;
    if (!skipped) {
        if (us >= 1000) {
            SleepMilliseconds(us / 1000);
        } else if (us > 0) {
            sched_yield();
        }
    }
    ctx.SetW(0, 0);
}

void Nanosleep(BionicRuntime&, CpuContext& ctx) {
    const uint64_t request = ctx.GetX(0);
    if (request != 0) {
        const __int128 ms = static_cast<__int128>(LoadGuestValue<int64_t>(request)) * 1000 +
                            LoadGuestValue<int64_t>(request + 8) / 1000000;
        if (ms >= 1) {
            SleepMilliseconds(ms > static_cast<__int128>(INT64_MAX) ? INT64_MAX : static_cast<uint64_t>(ms));
        } else {
            sched_yield();
        }
    }
    ctx.SetW(0, 0);
}

void SchedYield(BionicRuntime&, CpuContext& ctx) {
    sched_yield();
    ctx.SetW(0, 0);
}

// ---- sorting ----

// Quicksort over guest elements with the guest's comparator. The partition keeps keys equal to
// the pivot together in the middle, and only the smaller side is sorted by recursion, so equal
// keys cost one pass and the host's recursion depth stays logarithmic.
class GuestSorter {
public:
    GuestSorter(CpuRuntime& cpu, uint64_t base, uint64_t size, uint64_t comparator)
        : cpu_(cpu), base_(base), size_(size), comparator_(comparator), scratch_(size) {}

    void Sort(uint64_t first, uint64_t n) {
        while (n > kInsertionLimit) {
            const uint64_t last = first + n - 1;
            Swap(first + n / 2, last);
            // [first, lt) < pivot, [lt, i) == pivot, [gt, last) > pivot; the pivot waits at last.
            uint64_t lt = first, i = first, gt = last;
            while (i < gt) {
                const int32_t c = Compare(At(i), At(last));
                if (c < 0) {
                    Swap(lt++, i++);
                } else if (c > 0) {
                    Swap(i, --gt);
                } else {
                    ++i;
                }
            }
            Swap(gt, last);
            const uint64_t left_n = lt - first;
            const uint64_t right_first = gt + 1;
            const uint64_t right_n = first + n - right_first;
            if (left_n < right_n) {
                Sort(first, left_n);
                first = right_first;
                n = right_n;
            } else {
                Sort(right_first, right_n);
                n = left_n;
            }
        }
        InsertionSort(first, n);
    }

private:
    static constexpr uint64_t kInsertionLimit = 16;

    uint64_t At(uint64_t index) const { return base_ + index * size_; }

    int32_t Compare(uint64_t a, uint64_t b) { return static_cast<int32_t>(cpu_.CallGuest(comparator_, {a, b})); }

    void Swap(uint64_t i, uint64_t j) {
        if (i == j) return;
        uint8_t* a = GuestPtr<uint8_t>(At(i));
        std::swap_ranges(a, a + size_, GuestPtr<uint8_t>(At(j)));
    }

    void Copy(uint64_t to, uint64_t from) { std::memcpy(GuestPtr(to), GuestPtr(from), size_); }

    // The comparator's second argument is the scratch element, which guest code reads in place.
    void InsertionSort(uint64_t first, uint64_t n) {
        const uint64_t scratch = GuestAddress(scratch_.data());
        for (uint64_t i = 1; i < n; ++i) {
            Copy(scratch, At(first + i));
            uint64_t j = i;
            while (j > 0 && Compare(At(first + j - 1), scratch) > 0) {
                Copy(At(first + j), At(first + j - 1));
                --j;
            }
            Copy(At(first + j), scratch);
        }
    }

    CpuRuntime& cpu_;
    const uint64_t base_;
    const uint64_t size_;
    const uint64_t comparator_;
    std::vector<uint8_t> scratch_;
};

void Qsort(BionicRuntime& rt, CpuContext& ctx) {
    const uint64_t base = ctx.GetX(0);
    const uint64_t n = ctx.GetX(1);
    const uint64_t size = ctx.GetX(2);
    const uint64_t comparator = ctx.GetX(3);
    if (n < 2 || size == 0 || base == 0 || comparator == 0) return;
    GuestSorter(rt.cpu, base, size, comparator).Sort(0, n);
}

// ---- non-local jumps ----

uint64_t CurrentRunDepth(BionicRuntime& rt) { return rt.cpu.GetOrCreateThreadState().depth; }

void Setjmp(BionicRuntime& rt, CpuContext& ctx) {
    const uint64_t buffer = ctx.GetX(0);
    if (buffer != 0) {
        for (int r = 19; r <= 30; ++r) StoreGuestValue<uint64_t>(buffer + 8 * (r - 19), ctx.GetX(r));
        StoreGuestValue<uint64_t>(buffer + 8 * kJmpSpWord, ctx.GetSP());
        for (int v = 0; v < 8; ++v) StoreGuestValue<uint64_t>(buffer + 8 * (kJmpVectorWord + v), ctx.GetV(8 + v)[0]);
        StoreGuestValue<uint64_t>(buffer + 8 * kJmpDepthWord, kJmpDepthTag | (CurrentRunDepth(rt) & ~kJmpTagMask));
    }
    ctx.SetX(0, 0);
}

[[noreturn]] void LongjmpFail(const char* what, uint64_t buffer, uint64_t setjmp_depth, uint64_t depth,
                              uint64_t lr) {
    std::fprintf(stderr,
                 "[GUEST ABORT] longjmp %s (buffer=0x%016" PRIx64 " setjmp depth=%" PRIu64 " longjmp depth=%" PRIu64
                 " LR=0x%016" PRIx64 ")\n",
                 what, buffer, setjmp_depth, depth, lr);
    std::fflush(stderr);
    std::abort();
}

// Resumes after the matching setjmp in the same guest run. A jump into another run (out of a
// comparator or callback that a host function called) would resume on the wrong recompiler
// instance with host frames still pending: that ends the process with a tagged line.
void Longjmp(BionicRuntime& rt, CpuContext& ctx) {
    const uint64_t buffer = ctx.GetX(0);
    const auto value = static_cast<int32_t>(ctx.GetW(1));
    const uint64_t depth = CurrentRunDepth(rt);
    const uint64_t tag = buffer != 0 ? LoadGuestValue<uint64_t>(buffer + 8 * kJmpDepthWord) : 0;
    if ((tag & kJmpTagMask) != kJmpDepthTag) LongjmpFail("to a buffer setjmp never filled", buffer, 0, depth, ctx.GetLR());
    const uint64_t setjmp_depth = tag & ~kJmpTagMask;
    if (setjmp_depth != depth) LongjmpFail("across host frames", buffer, setjmp_depth, depth, ctx.GetLR());

    for (int r = 19; r <= 30; ++r) ctx.SetX(r, LoadGuestValue<uint64_t>(buffer + 8 * (r - 19)));
    ctx.SetSP(LoadGuestValue<uint64_t>(buffer + 8 * kJmpSpWord));
    for (int v = 0; v < 8; ++v) ctx.SetV(8 + v, {LoadGuestValue<uint64_t>(buffer + 8 * (kJmpVectorWord + v)), 0});
    ctx.SetX(0, value == 0 ? 1 : static_cast<uint64_t>(static_cast<int64_t>(value)));
}

const BionicFunction kTimeFunctions[] = {
    {"time", Time},
    {"difftime", Difftime},
    {"gettimeofday", Gettimeofday},
    {"clock_gettime", ClockGettime},
    {"localtime", Localtime},
    {"localtime_r", LocaltimeR},
    {"gmtime", Gmtime},
    {"gmtime_r", GmtimeR},
    {"mktime", Mktime},
    {"strftime", Strftime},
    {"strftime_l", Strftime},
    {"sleep", SleepSeconds},
    {"usleep", Usleep},
    {"nanosleep", Nanosleep},
    {"sched_yield", SchedYield},
    {"qsort", Qsort},
    {"setjmp", Setjmp},
    {"longjmp", Longjmp},
};

}  // namespace

void RegisterTime(BionicRuntime& rt) {
    RefreshTimezone();
    rt.RegisterFamily(kTimeFunctions);
}
