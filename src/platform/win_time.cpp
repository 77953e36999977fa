// Sleeping and the monotonic performance counter (nanosecond ticks).
#include <time.h>

#include <cerrno>

#include "platform/win_base.h"

namespace {

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

void Sleep(DWORD ms) {
    if (ms == 0) return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts nanosleep, it writes the time still left into ts, so each retry
    // sleeps only the remainder; 1500 ms starts as 1 s plus 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* out) {
    if (!out) return FALSE;
    out->QuadPart = static_cast<int64_t>(MonotonicNs());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* out) {
    if (!out) return FALSE;
    out->QuadPart = 1000000000;  // the counter counts nanoseconds
    return TRUE;
}

// Cut to 32 bits, so the value wraps after about 49.7 days of the monotonic clock.
DWORD GetTickCount() { return static_cast<DWORD>(MonotonicNs() / 1000000ull); }

ULONGLONG GetTickCount64() { return MonotonicNs() / 1000000ull; }

void GetSystemTimeAsFileTime(FILETIME* out) {
    // Stores monotonic microseconds, so only differences between calls are meaningful.
    if (out) out->value = MonotonicNs() / 1000;
}
