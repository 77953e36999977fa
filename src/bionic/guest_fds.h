#pragma once
// The descriptors guest code owns. Files, pipes and duplicates are host descriptor numbers
// kept outside 512..1023; sockets are virtual descriptors in 512..1023 mapped to host
// sockets. The guest may close only what it owns, never the host's own descriptors.

#include <cstdint>
#include <mutex>
#include <unordered_map>

constexpr int32_t kFirstVirtSocketFd = 512;
constexpr int32_t kLastVirtSocketFd = 1023;

// Records a host descriptor the guest opened, made close-on-exec whatever the guest asked
// for (the host starts other processes), and returns the number the guest sees: the
// same one, or a duplicate above the virtual range when the host chose a number inside it
// (the original is then closed). Returns -1 with the host's errno set when that fails.
int32_t AdoptGuestFd(int host_fd, bool guest_cloexec = false);
// Forgets a descriptor the guest owned; false when the guest did not own it.
bool ReleaseGuestFd(int32_t fd);
bool IsGuestFd(int32_t fd);
// The close-on-exec flag as the guest last set it (false for descriptors it does not own).
bool GuestCloseOnExec(int32_t fd);
void SetGuestCloseOnExec(int32_t fd, bool on);

// Virtual socket descriptors (the maps and their lock).
extern std::mutex& g_socket_mutex;
extern std::unordered_map<int32_t, int32_t>& g_virt_sockets;
extern std::unordered_map<int32_t, bool>& g_virt_nonblocking;

// A new guest descriptor in 512..1023 for the host socket, or -1 when all are in use.
int32_t AllocVirtSocketFd(int32_t host_socket, bool nonblocking);
// True with the host socket when `fd` is an open virtual descriptor; numbers below 512 are
// answered without taking the lock.
bool LookupVirtSocket(int32_t fd, int32_t* host_socket);
// Removes an open virtual descriptor, giving back its host socket (the caller closes it).
bool RemoveVirtSocket(int32_t fd, int32_t* host_socket);
// The guest's record of a virtual socket's non-blocking state, which fcntl answers from; a
// socket closed meanwhile gets no new entry.
void RecordVirtSocketNonblocking(int32_t fd, bool on);
bool VirtSocketNonblocking(int32_t fd);
