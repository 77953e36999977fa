// Clocks, calendar, sleeping, sorting and non-local jumps as an Android AArch64 program sees
// them: the C library's prototypes, constants and record layouts.
#ifndef GUEST_TIME_H
#define GUEST_TIME_H

#include <stddef.h>
#include <stdint.h>

typedef int64_t time_t;
typedef int clockid_t;

// The record is 16 bytes, and tv_nsec runs from 0 to 999999999.
struct timespec {
    time_t tv_sec;
    long tv_nsec;
};

struct timeval {
    time_t tv_sec;
    long tv_usec;
};

// tm_year counts from 1900 and tm_mon from 0. With tm_gmtoff and tm_zone the record is 36 + 4
// padding + 8 + 8 = 56 bytes.
struct tm {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
    long tm_gmtoff;
    const char* tm_zone;
};

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1

// timezone holds seconds west of UTC.
extern long timezone;

time_t time(time_t* out);
double difftime(time_t later, time_t earlier);
int gettimeofday(struct timeval* tv, void* tz);
int clock_gettime(clockid_t clock, struct timespec* ts);
struct tm* localtime(const time_t* t);
struct tm* localtime_r(const time_t* t, struct tm* out);
struct tm* gmtime(const time_t* t);
struct tm* gmtime_r(const time_t* t, struct tm* out);
time_t mktime(struct tm* tm);
size_t strftime(char* buffer, size_t size, const char* format, const struct tm* tm);

unsigned sleep(unsigned seconds);
// The argument is in microseconds, so 1500 is 1.5 ms.
int usleep(unsigned microseconds);
int nanosleep(const struct timespec* request, struct timespec* remainder);
int sched_yield(void);

void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));

// The buffer is 32 longs (256 bytes). setjmp answers 0 directly, and later answers the value
// passed to longjmp.
typedef long jmp_buf[32];
__attribute__((returns_twice)) int setjmp(jmp_buf buffer);
__attribute__((noreturn)) void longjmp(jmp_buf buffer, int value);

#endif
