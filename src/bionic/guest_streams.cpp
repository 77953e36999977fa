/*
 * Maps guest FILE* values to host streams. The three standard records map straight to stdin,
 * stdout and stderr. Any other value maps only if AddGuestStream registered it and
 * RemoveGuestStream has not yet dropped it. One mutex-guarded set of guest addresses, shared by
 * all threads, holds those open values.
 */
#include "bionic/guest_streams.h"

#include <mutex>
#include <unordered_set>

#include "bionic/bionic_libc.h"
#include "guest/guest_ptr.h"

namespace {

// The guest addresses handed out by AddGuestStream and not yet removed; every access holds the
// mutex.
struct OpenStreams {
    std::mutex mutex;
    std::unordered_set<uint64_t> streams;
};

// Process-wide and never destroyed: guest threads may still use streams at exit.
OpenStreams& g_open_streams = *new OpenStreams;

}  // namespace

bool IsGuestStdStream(uint64_t guest_stream) {
    return guest_stream == GuestStdStreamRecord(0) || guest_stream == GuestStdStreamRecord(1) ||
           guest_stream == GuestStdStreamRecord(2);
}

FILE* HostStream(uint64_t guest_stream) {
    if (guest_stream == 0) return nullptr;
    if (guest_stream == GuestStdStreamRecord(0)) return stdin;
    if (guest_stream == GuestStdStreamRecord(1)) return stdout;
    if (guest_stream == GuestStdStreamRecord(2)) return stderr;
    std::lock_guard<std::mutex> lock(g_open_streams.mutex);
    // A value never added, or already removed, yields null instead of being turned into a host
    // pointer.
    return g_open_streams.streams.count(guest_stream) ? GuestPtr<FILE>(guest_stream) : nullptr;
}

uint64_t AddGuestStream(FILE* stream) {
    uint64_t guest_stream = GuestAddress(stream);
    std::lock_guard<std::mutex> lock(g_open_streams.mutex);
    g_open_streams.streams.insert(guest_stream);
    return guest_stream;
}

FILE* RemoveGuestStream(uint64_t guest_stream) {
    std::lock_guard<std::mutex> lock(g_open_streams.mutex);
    return g_open_streams.streams.erase(guest_stream) ? GuestPtr<FILE>(guest_stream) : nullptr;
}
