/*
 * Keeps two registries. One holds host descriptors the guest owns, with the close-on-exec flag the
 * guest asked for, under its own lock. The other maps virtual socket numbers to host sockets, with
 * a non-blocking record for each, under g_socket_mutex. AdoptGuestFd keeps owned numbers out of
 * the virtual range, so the two registries never share a number.
 */
#include "bionic/guest_fds.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

struct OwnedFds {
    std::mutex mutex;
    std::unordered_map<int32_t, bool> fds;  // the close-on-exec flag as the guest set it
};

// Process-wide and never destroyed: guest threads may still close descriptors at exit.
OwnedFds& g_owned_fds = *new OwnedFds;
// Where the next virtual-number search starts. AllocVirtSocketFd reads and moves it only while
// holding g_socket_mutex.
int32_t g_next_virt_fd = kFirstVirtSocketFd;

}  // namespace

std::mutex& g_socket_mutex = *new std::mutex;
std::unordered_map<int32_t, int32_t>& g_virt_sockets = *new std::unordered_map<int32_t, int32_t>;
std::unordered_map<int32_t, bool>& g_virt_nonblocking = *new std::unordered_map<int32_t, bool>;

int32_t AdoptGuestFd(int host_fd, bool guest_cloexec) {
    if (host_fd < 0) return -1;
    // No descriptor of the guest's may leak into a process the host starts (the link opener).
    fcntl(host_fd, F_SETFD, FD_CLOEXEC);
    int fd = host_fd;
    // A host number in 512..1023 would read as a virtual socket. It is duplicated to the lowest
    // free number from 1024 up, already close-on-exec, and the first number is closed. For
    // example, host 600 might become 1024.
    if (fd >= kFirstVirtSocketFd && fd <= kLastVirtSocketFd) {
        fd = fcntl(host_fd, F_DUPFD_CLOEXEC, kLastVirtSocketFd + 1);
        close(host_fd);
        if (fd < 0) return -1;
    }
    std::lock_guard<std::mutex> lock(g_owned_fds.mutex);
    g_owned_fds.fds[fd] = guest_cloexec;
    return fd;
}

bool ReleaseGuestFd(int32_t fd) {
    std::lock_guard<std::mutex> lock(g_owned_fds.mutex);
    return g_owned_fds.fds.erase(fd) != 0;
}

bool IsGuestFd(int32_t fd) {
    std::lock_guard<std::mutex> lock(g_owned_fds.mutex);
    return g_owned_fds.fds.count(fd) != 0;
}

bool GuestCloseOnExec(int32_t fd) {
    std::lock_guard<std::mutex> lock(g_owned_fds.mutex);
    auto it = g_owned_fds.fds.find(fd);
    return it != g_owned_fds.fds.end() && it->second;
}

void SetGuestCloseOnExec(int32_t fd, bool on) {
    std::lock_guard<std::mutex> lock(g_owned_fds.mutex);
    if (auto it = g_owned_fds.fds.find(fd); it != g_owned_fds.fds.end()) it->second = on;
}

int32_t AllocVirtSocketFd(int32_t host_socket, bool nonblocking) {
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    int32_t c = g_next_virt_fd;
    // Tries each of the 512 numbers at most once, from the cursor, wrapping 1023 to 512. For
    // example, a free 1023 is returned and the cursor moves to 512.
    for (int i = 0; i < kLastVirtSocketFd - kFirstVirtSocketFd + 1; ++i) {
        int32_t next = c >= kLastVirtSocketFd ? kFirstVirtSocketFd : c + 1;
        if (!g_virt_sockets.count(c)) {
            g_virt_sockets[c] = host_socket;
            g_virt_nonblocking[c] = nonblocking;
            g_next_virt_fd = next;
            return c;
        }
        c = next;
    }
    g_next_virt_fd = c;
    return -1;
}

bool LookupVirtSocket(int32_t fd, int32_t* host_socket) {
    if (fd < kFirstVirtSocketFd) return false;
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    auto it = g_virt_sockets.find(fd);
    if (it == g_virt_sockets.end()) return false;
    if (host_socket) *host_socket = it->second;
    return true;
}

bool RemoveVirtSocket(int32_t fd, int32_t* host_socket) {
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    auto it = g_virt_sockets.find(fd);
    if (it == g_virt_sockets.end()) return false;
    if (host_socket) *host_socket = it->second;
    g_virt_sockets.erase(it);
    // Dropped together with the socket, so a reused number takes only its new allocation's
    // setting.
    g_virt_nonblocking.erase(fd);
    return true;
}

void RecordVirtSocketNonblocking(int32_t fd, bool on) {
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    if (g_virt_sockets.count(fd)) g_virt_nonblocking[fd] = on;
}

bool VirtSocketNonblocking(int32_t fd) {
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    auto it = g_virt_nonblocking.find(fd);
    return it != g_virt_nonblocking.end() && it->second;
}
