#pragma once
// Socket addresses crossing between guest and host, shared by the socket and the name
// resolution families. Guest addresses carry a 16-bit family at offset 0 followed by the
// family's fields; on Linux the host's layout and family numbers are the same.

#include <sys/socket.h>

#include <cstdint>

constexpr int32_t kGuestAfInet = 2;
constexpr int32_t kGuestAfInet6 = 10;

// Family numbers by meaning; any other value passes unchanged.
int HostFamily(int32_t guest_family);
int32_t GuestFamily(int host_family);

// A host socket address in a zeroed 128-byte buffer with its length.
struct HostSockAddr {
    sockaddr_storage storage{};
    socklen_t length = sizeof(sockaddr_storage);

    sockaddr* sa() { return reinterpret_cast<sockaddr*>(&storage); }
};
static_assert(sizeof(sockaddr_storage) == 128);

// Copies a guest address of `length` bytes into host form; false for a null address or a
// length outside 2..128.
bool GuestToHostSockAddr(uint64_t guest, uint32_t length, HostSockAddr& out);

// Hands a host address to the guest's buffer and length cell (both must be non-zero): at most
// the guest's length is copied, and the full length is reported.
void HostToGuestSockAddr(const HostSockAddr& host, uint64_t guest, uint64_t guest_length);

// The guest form of a host address: the family field rewritten in guest numbers.
void WriteGuestSockAddr(const void* host, uint32_t length, uint64_t guest);
