#pragma once
// The C library with the network fixture loaded, plus loopback helpers on the host side:
// servers the tests start themselves on 127.0.0.1 and ::1, nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "bionic/guest_fds.h"
#include "bionic_harness.h"

namespace tvn_test {

template <typename T>
uint64_t GuestArg(T v) {
    if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uint64_t>(v);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<uint64_t>(static_cast<int64_t>(v));
    } else {
        return static_cast<uint64_t>(v);
    }
}

struct NetHarness : BionicHarness {
    explicit NetHarness(bool online = true) {
        Boot({"bionic_net"});
        libc.SetOnlineMode(online);
    }

    ~NetHarness() {
        for (int32_t fd : opened) CloseGuestSocket(fd);
    }

    // Calls a library function through its own entry point, as guest code does.
    template <typename... Args>
    uint64_t Libc(const char* name, Args... args) {
        uint64_t entry = loader.FindHostSymbol(name);
        EXPECT_NE(entry, 0u) << name;
        return cpu.CallGuest(entry, {GuestArg(args)...});
    }
    template <typename... Args>
    int32_t LibcW(const char* name, Args... args) {
        return static_cast<int32_t>(Libc(name, args...));
    }
    template <typename... Args>
    int64_t LibcX(const char* name, Args... args) {
        return static_cast<int64_t>(Libc(name, args...));
    }
    // Calls a fixture function.
    template <typename... Args>
    int64_t Guest(const char* name, Args... args) {
        return static_cast<int64_t>(cpu.CallGuest(Sym(name), {GuestArg(args)...}));
    }

    template <typename... Args>
    int32_t GuestW(const char* name, Args... args) {
        return static_cast<int32_t>(Guest(name, args...));
    }

    // A guest socket closed when the harness ends.
    int32_t Keep(int64_t fd) {
        if (fd >= 0) opened.push_back(static_cast<int32_t>(fd));
        return static_cast<int32_t>(fd);
    }
    int32_t NewSocket(int family, int type) { return Keep(LibcW("socket", family, type, 0)); }

    static int HostSocketOf(int32_t fd) {
        int32_t s = -1;
        EXPECT_TRUE(LookupVirtSocket(fd, &s)) << fd;
        return s;
    }
    // Closes a virtual descriptor the way the descriptor functions do.
    static void CloseGuestSocket(int32_t fd) {
        int32_t s = -1;
        if (RemoveVirtSocket(fd, &s)) close(s);
    }

    std::vector<int32_t> opened;
};

// The loopback address of a host family on a port.
inline socklen_t Loopback(int family, int port, sockaddr_storage* ss) {
    std::memset(ss, 0, sizeof(*ss));
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(*a);
    }
    auto* a6 = reinterpret_cast<sockaddr_in6*>(ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    a6->sin6_addr = in6addr_loopback;
    return sizeof(*a6);
}

inline int PortOf(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A host stream server on the loopback serving one connection in a thread with `serve`.
struct HostServer {
    int listen_fd = -1;
    int port = 0;
    std::thread thread;

    template <typename Serve>
    HostServer(int family, Serve serve) {
        listen_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        socklen_t len = Loopback(family, 0, &ss);
        EXPECT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
        EXPECT_EQ(listen(listen_fd, 8), 0);
        port = PortOf(listen_fd);
        thread = std::thread([this, serve] {
            int c = accept(listen_fd, nullptr, nullptr);
            if (c < 0) return;
            serve(c);
            close(c);
        });
    }
    ~HostServer() {
        shutdown(listen_fd, SHUT_RDWR);  // wakes an accept nobody connected to
        thread.join();
        close(listen_fd);
    }
};

// Echoes until the peer shuts its side down.
inline void EchoAll(int c) {
    char buf[512];
    ssize_t n;
    while ((n = recv(c, buf, sizeof(buf), 0)) > 0) send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
}

}  // namespace tvn_test
