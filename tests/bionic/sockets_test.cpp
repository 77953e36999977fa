// Sockets and readiness waits: offline answers, virtual descriptors, loopback traffic with
// servers started here, non-blocking connects, poll and select over sockets and pipes.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <string>

#include "net_harness.h"

namespace {

using tvn_test::HostServer;
using tvn_test::Loopback;
using tvn_test::NetHarness;

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, so a change to the wall clock cannot alter the measured
// wait.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts every entry in the directory, including "." and ".." and the directory's own descriptor.
// The tests only compare two counts, so this fixed extra amount cancels out.
size_t OpenHostDescriptors() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// A pipe the guest owns, as the descriptor functions hand one out.
struct GuestPipe {
    int fds[2];
    GuestPipe() {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fds[0] = AdoptGuestFd(fds[0]);
        fds[1] = AdoptGuestFd(fds[1]);
    }
    ~GuestPipe() {
        for (int fd : fds) {
            ReleaseGuestFd(fd);
            close(fd);
        }
    }
};

// Two 64-bit fields, 16 bytes in all: the guest's timeval layout, which is passed by pointer with
// the length 16.
struct GuestTimeval {
    int64_t sec, usec;
};

// The guest's own values for the family, type and flag arguments of socket. They are passed as
// they are and translated by the library.
constexpr int kAfInet = 2, kAfInet6 = 10, kStream = 1, kDgram = 2, kNonblock = 0x800;

TEST(BionicSockets, OfflineEverySocketCallIsUnreachable) {
    // false starts the library offline.
    NetHarness h(false);
    // Arguments are not looked at: the same garbage for every call.
    for (const char* name : {"socket", "connect", "bind", "listen", "accept", "send", "sendto", "sendmmsg", "recv",
                             "recvfrom", "recvmmsg", "shutdown", "getsockopt", "setsockopt", "getsockname",
                             "getpeername"}) {
        SetGuestErrno(0);
        // Every call gets the same six meaningless arguments, returns all ones (-1), and sets
        // error 101. This shows no argument is checked before the offline refusal.
        EXPECT_EQ(h.Libc(name, 1, 2, 3, 4, 5, 6), ~0ull) << name;
        EXPECT_EQ(h.GuestErrno(), 101) << name;
    }
    int status = 0;
    // net_connect takes family, port, flags and a pointer to the status it reports.
    EXPECT_EQ(h.GuestW("net_connect", kAfInet, 80, 0, &status), -1);
    EXPECT_EQ(status, 101);
}

TEST(BionicSockets, OfflineWaitsSleepAtMost50Ms) {
    // A wait without a limit returning at all shows the cap; the lower bounds show the sleep.
    NetHarness h(false);
    struct {
        int timeout;
        int64_t at_least;
    } polls[] = {{-1, 49}, {30, 29}, {0, 0}};
    for (const auto& p : polls) {
        auto start = Clock::now();
        EXPECT_EQ(h.LibcW("poll", 0, 0, p.timeout), 0);
        EXPECT_GE(MsSince(start), p.at_least) << p.timeout;
    }
    // A socket left from an online period never becomes ready offline.
    h.libc.SetOnlineMode(true);
    int32_t s = h.NewSocket(kAfInet, kDgram);
    h.libc.SetOnlineMode(false);
    int rev1 = 0, rev2 = 0;
    auto start = Clock::now();
    EXPECT_EQ(h.Guest("net_poll", s, -1, POLLOUT, -1, &rev1, &rev2), 0);
    EXPECT_GE(MsSince(start), 49);
    EXPECT_EQ(rev1, 0);

    GuestTimeval long_time{30, 0}, tiny{0, 500};
    struct {
        const GuestTimeval* tv;
        int64_t at_least, below;
    } selects[] = {{nullptr, 49, 30000}, {&long_time, 49, 30000}, {&tiny, 0, 30000}};
    for (const auto& c : selects) {
        uint64_t set[16] = {};
        // Marks descriptor s in a 1024-bit set made of 64-bit words. For example, s = 512 sets bit
        // 0 of word 8.
        set[s / 64] = 1ull << (s % 64);
        start = Clock::now();
        EXPECT_EQ(h.LibcW("select", s + 1, set, 0, 0, c.tv), 0);
        int64_t ms = MsSince(start);
        EXPECT_GE(ms, c.at_least);
        EXPECT_LT(ms, c.below);
        EXPECT_EQ(set[s / 64], 1ull << (s % 64));  // left as the guest wrote it
    }
}

TEST(BionicSockets, OfflineWaitsStillSeeTheGuestsPipes) {
    NetHarness h(false);
    GuestPipe p;
    int rev1 = 0, rev2 = 0;
    auto start = Clock::now();
    // Nothing has been written yet, so this poll sleeps the capped time and reports nothing.
    EXPECT_EQ(h.Guest("net_poll", p.fds[0], -1, POLLIN, -1, &rev1, &rev2), 0);
    EXPECT_GE(MsSince(start), 49);
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_EQ(h.Guest("net_poll", p.fds[0], p.fds[1], POLLIN | POLLOUT, -1, &rev1, &rev2), 2);
    EXPECT_EQ(rev1, POLLIN);
    EXPECT_EQ(rev2, POLLOUT);
    int state = 0;
    // The first argument is the write end plus one, so that both ends fall below the descriptor
    // count.
    EXPECT_EQ(h.Guest("net_select", p.fds[1] + 1, p.fds[0], p.fds[1], -1, 0, &state), 2);
    EXPECT_EQ(state, 3 | (2 << 2));
}

TEST(BionicSockets, DescriptorSetHelpersAndControlMessages) {
    NetHarness h(false);
    uint64_t set[16] = {};
    // The 16 words hold 1024 bits. Descriptor 0 sets set[0] to 1, 65 sets bit 1 of set[1], and
    // 1023 sets the top bit of set[15]. Descriptors 1024 and -1, and the null set, change nothing.
    h.Libc("__FD_SET_chk", 0, set, sizeof(set));
    h.Libc("__FD_SET_chk", 65, set, sizeof(set));
    h.Libc("__FD_SET_chk", 1023, set, sizeof(set));
    h.Libc("__FD_SET_chk", 1024, set, sizeof(set));
    h.Libc("__FD_SET_chk", -1, set, sizeof(set));
    h.Libc("__FD_SET_chk", 3, 0, sizeof(set));
    EXPECT_EQ(set[0], 1u);
    EXPECT_EQ(set[1], 2u);
    EXPECT_EQ(set[15], 1ull << 63);
    for (int i = 2; i < 15; ++i) EXPECT_EQ(set[i], 0u);
    struct {
        int fd;
        uint32_t expected;
    } cases[] = {{0, 1}, {1, 0}, {65, 1}, {1023, 1}, {1024, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(h.LibcW("__FD_ISSET_chk", c.fd, set, sizeof(set)), c.expected) << c.fd;
    // A null set reads as not set.
    EXPECT_EQ(h.LibcW("__FD_ISSET_chk", 0, 0, sizeof(set)), 0);
    // An unknown object size is all ones.
    EXPECT_EQ(h.LibcW("__FD_ISSET_chk", 1023, set, ~0ull), 1);
    // Given a buffer that holds no control message, __cmsg_nxthdr returns null.
    EXPECT_EQ(h.Libc("__cmsg_nxthdr", set, set), 0u);
}

using BionicSocketsDeathTest = testing::Test;

TEST_F(BionicSocketsDeathTest, DescriptorSetSmallerThanTheDescriptorAborts) {
    // Two words hold 128 descriptors, so setting 200 goes past the stated size. For
    // __FD_ISSET_chk, a size of 16 bytes makes 128 the first descriptor past the end; both calls
    // abort with a fortify report.
    EXPECT_DEATH(
        {
            NetHarness h(false);
            uint64_t set[2] = {};
            h.Libc("__FD_SET_chk", 200, set, sizeof(set));
        },
        "\\[FORTIFY\\] __FD_SET_chk");
    EXPECT_DEATH(
        {
            NetHarness h(false);
            uint64_t set[2] = {};
            h.Libc("__FD_ISSET_chk", 128, set, 16);
        },
        "\\[FORTIFY\\] __FD_ISSET_chk");
}

TEST(BionicSockets, OnlySendAndReceiveWithMultipleMessagesAreUnreachable) {
    NetHarness h;
    for (const char* name : {"sendmmsg", "recvmmsg"}) {
        SetGuestErrno(0);
        // While online, these two calls still fail with error 101; sockets are otherwise
        // reachable.
        EXPECT_EQ(h.LibcX(name, 512, 0, 0, 0), -1);
        EXPECT_EQ(h.GuestErrno(), 101);
    }
}

TEST(BionicSockets, DescriptorsAreNumberedInOrderAndWrap) {
    NetHarness h;
    int32_t a = h.NewSocket(kAfInet, kStream);
    int32_t b = h.NewSocket(kAfInet, kStream);
    int32_t c = h.NewSocket(kAfInet, kStream);
    // Guest socket numbers run from 512 to 1023 and wrap, so after 1023 comes 512.
    auto next = [](int32_t fd) { return fd == 1023 ? 512 : fd + 1; };
    ASSERT_GE(a, 512);
    ASSERT_LE(a, 1023);
    EXPECT_EQ(b, next(a));
    EXPECT_EQ(c, next(b));
    NetHarness::CloseGuestSocket(a);
    int32_t d = h.NewSocket(kAfInet, kStream);
    EXPECT_EQ(d, next(c));  // the closed number waits until the counter comes round

    // Fill every number: the next socket is refused and its host socket closed.
    size_t open_before = 0;
    {
        // The lock is held only while the current number of virtual sockets is read.
        std::lock_guard<std::mutex> lock(g_socket_mutex);
        open_before = g_virt_sockets.size();
    }
    std::vector<int32_t> all;
    // Opens datagram sockets until socket fails, then checks error 24. The count shows every one
    // of the 512 numbers not already in use was taken.
    for (int32_t fd; (fd = h.NewSocket(kAfInet, kDgram)) >= 0;) all.push_back(fd);
    EXPECT_EQ(h.GuestErrno(), 24);
    EXPECT_EQ(all.size(), 512u - open_before);
    EXPECT_EQ(all.front(), next(d));
    size_t before = OpenHostDescriptors();
    SetGuestErrno(0);
    EXPECT_EQ(h.LibcW("socket", kAfInet, kDgram, 0), -1);
    EXPECT_EQ(h.GuestErrno(), 24);
    // The host descriptor count is unchanged after the refused call.
    EXPECT_EQ(OpenHostDescriptors(), before);
    NetHarness::CloseGuestSocket(b);
    // With every other number taken, the next socket reuses the only number that was freed.
    EXPECT_EQ(h.NewSocket(kAfInet, kStream), b);
}

TEST(BionicSockets, OnlyNetworkFamiliesAreOffered) {
    NetHarness h;
    // Families outside the two network families, including one with high bits set (0x10002), fail
    // with error 97.
    for (int family : {1, 0, 16, 17, 3, 0x10002}) {
        SetGuestErrno(0);
        EXPECT_EQ(h.LibcW("socket", family, kStream, 0), -1) << family;
        EXPECT_EQ(h.GuestErrno(), 97) << family;
    }
}

TEST(BionicSockets, HostSocketsAreCloseOnExecAndNonBlockingOnRequest) {
    NetHarness h;
    int32_t nb = h.NewSocket(kAfInet6, kStream | kNonblock);
    int32_t bl = h.NewSocket(kAfInet, kStream | 0x80000);  // the guest's close-on-exec bit
    ASSERT_GE(nb, 512);
    ASSERT_GE(bl, 512);
    int hs = NetHarness::HostSocketOf(nb);
    int domain = 0;
    socklen_t len = sizeof(domain);
    // The guest's value 10 became the host's AF_INET6.
    getsockopt(hs, SOL_SOCKET, SO_DOMAIN, &domain, &len);
    EXPECT_EQ(domain, AF_INET6);
    EXPECT_TRUE(fcntl(hs, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(hs, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(NetHarness::HostSocketOf(bl), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(NetHarness::HostSocketOf(bl), F_GETFD) & FD_CLOEXEC);
    std::lock_guard<std::mutex> lock(g_socket_mutex);
    // The library records whether the guest asked for non-blocking mode, separately from the host
    // socket's own flag.
    EXPECT_TRUE(g_virt_nonblocking.at(nb));
    EXPECT_FALSE(g_virt_nonblocking.at(bl));
}

TEST(BionicSockets, BadDescriptorsAndAddresses) {
    NetHarness h;
    int32_t s = h.NewSocket(kAfInet, kStream);
    sockaddr_storage ss;
    Loopback(AF_INET, 9, &ss);
    struct {
        int32_t fd;
        const void* addr;
        int32_t len;
        int32_t err;
    } cases[] = {{5, &ss, 16, 9},  {2000, &ss, 16, 9}, {-1, &ss, 16, 9}, {s, nullptr, 16, 22},
                 {s, &ss, 1, 22},  {s, &ss, 129, 22},  {s, &ss, -16, 22}};
    for (const char* name : {"connect", "bind"}) {
        for (const auto& c : cases) {
            SetGuestErrno(0);
            EXPECT_EQ(h.LibcW(name, c.fd, c.addr, c.len), -1) << name << " " << c.fd << " " << c.len;
            EXPECT_EQ(h.GuestErrno(), c.err) << name << " " << c.fd << " " << c.len;
        }
    }
    char buf[4];
    SetGuestErrno(0);
    // sendto checks its address length the same way and refuses a length of 1.
    EXPECT_EQ(h.LibcX("sendto", s, buf, 4, 0, &ss, 1), -1);
    EXPECT_EQ(h.GuestErrno(), 22);
    for (const char* name : {"listen", "accept", "send", "recv", "recvfrom", "shutdown", "getsockopt", "setsockopt",
                             "getsockname", "getpeername"}) {
        SetGuestErrno(0);
        // Descriptor 7 is not a virtual socket, so each of these calls fails with error 9 before
        // its other arguments matter.
        EXPECT_EQ(static_cast<int32_t>(h.Libc(name, 7, 0, 0, 0, 0, 0)), -1) << name;
        EXPECT_EQ(h.GuestErrno(), 9) << name;
    }
}

class BionicSocketsFamily : public testing::TestWithParam<int> {};

TEST_P(BionicSocketsFamily, TcpEchoRoundTrip) {
    int family = GetParam();
    int guest_family = family == AF_INET ? kAfInet : kAfInet6;
    NetHarness h;
    // The server thread echoes until the guest shuts down its writing side, then closes the
    // connection.
    HostServer server(family, tvn_test::EchoAll);
    int status = -1;
    // Keep records the descriptor only if it is not negative, so a failed connect leaves nothing
    // to close.
    int32_t fd = h.Keep(h.Guest("net_connect", guest_family, server.port, 0, &status));
    ASSERT_GE(fd, 512);
    ASSERT_EQ(status, 0);
    std::string msg(3000, 'q');
    // A repeating a-to-z pattern across 3000 bytes makes any reordering or lost chunk change the
    // compared string.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>('a' + i % 26);
    std::string out(msg.size(), 0);
    EXPECT_EQ(h.Guest("net_echo", fd, msg.c_str(), msg.size(), out.data()), static_cast<int64_t>(msg.size()));
    EXPECT_EQ(out, msg);
    // The peer's address in the guest's layout.
    sockaddr_storage peer{};
    int32_t len = sizeof(peer);
    // The guest's length is a 32-bit value. The library fills it with the guest's address size: 16
    // for IPv4 and 28 for IPv6.
    EXPECT_EQ(h.LibcW("getpeername", fd, &peer, &len), 0);
    EXPECT_EQ(len, family == AF_INET ? 16 : 28);
    EXPECT_EQ(h.Guest("net_addr_family", &peer), guest_family);
    EXPECT_EQ(h.Guest("net_addr_port", &peer), server.port);
    EXPECT_EQ(h.LibcW("shutdown", fd, SHUT_WR), 0);
    char end = 0;
    // Reading 0 bytes means end of stream: EchoAll returned after the shutdown, and the server
    // thread closed its side.
    EXPECT_EQ(h.LibcX("recv", fd, &end, 1, 0), 0);  // the server saw the end and closed
}

TEST_P(BionicSocketsFamily, GuestServerAcceptsAndEchoes) {
    int family = GetParam();
    int guest_family = family == AF_INET ? kAfInet : kAfInet6;
    NetHarness h;
    int port = 0;
    // net_open_server takes a family and type and reports the port it bound to.
    int32_t listener = h.Keep(h.Guest("net_open_server", guest_family, kStream, &port));
    ASSERT_GE(listener, 512);
    int client_port = 0;
    std::string echoed;
    std::thread client([&] {
        int c = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        socklen_t len = Loopback(family, port, &ss);
        // The port was set by the call before the thread started, so the client can read it
        // without locking.
        ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&ss), len), 0);
        client_port = tvn_test::PortOf(c);
        send(c, "hello guest", 11, 0);
        shutdown(c, SHUT_WR);
        char buf[64];
        ssize_t n;
        while ((n = recv(c, buf, sizeof(buf), 0)) > 0) echoed.append(buf, static_cast<size_t>(n));
        close(c);
    });
    sockaddr_storage peer{};
    int32_t peer_len = sizeof(peer);
    int64_t count = 0;
    // net_accept_echo accepts one client, echoes what it reads, and reports the byte count and the
    // peer address.
    int32_t accepted = h.Keep(h.Guest("net_accept_echo", listener, &peer, &peer_len, &count));
    EXPECT_GE(accepted, 512);
    // Closing the accepted socket before the join ends the client thread's read loop; otherwise
    // join could wait forever.
    NetHarness::CloseGuestSocket(accepted);
    client.join();
    EXPECT_EQ(count, 11);
    EXPECT_EQ(echoed, "hello guest");
    EXPECT_EQ(peer_len, family == AF_INET ? 16 : 28);
    EXPECT_EQ(h.Guest("net_addr_family", &peer), guest_family);
    EXPECT_EQ(h.Guest("net_addr_port", &peer), client_port);
}

TEST_P(BionicSocketsFamily, UdpSendAndReceive) {
    int family = GetParam();
    int guest_family = family == AF_INET ? kAfInet : kAfInet6;
    NetHarness h;
    int server_port = 0, client_port = 0;
    int32_t server = h.Keep(h.Guest("net_open_server", guest_family, kDgram, &server_port));
    int32_t client = h.Keep(h.Guest("net_open_server", guest_family, kDgram, &client_port));
    ASSERT_GE(server, 512);
    ASSERT_GE(client, 512);
    // net_sendto takes socket, family, port, data and length.
    EXPECT_EQ(h.Guest("net_sendto", client, guest_family, server_port, "datagram", 8), 8);
    char buf[32] = {};
    sockaddr_storage from{};
    int32_t from_len = sizeof(from);
    EXPECT_EQ(h.LibcX("recvfrom", server, buf, sizeof(buf), 0, &from, &from_len), 8);
    EXPECT_STREQ(buf, "datagram");
    EXPECT_EQ(from_len, family == AF_INET ? 16 : 28);
    EXPECT_EQ(h.Guest("net_addr_family", &from), guest_family);
    EXPECT_EQ(h.Guest("net_addr_port", &from), client_port);
    // Without an address buffer, and with a peek that leaves the datagram queued.
    EXPECT_EQ(h.Guest("net_sendto", client, guest_family, server_port, "second", 6), 6);
    // The flags value 2 peeks, so the later recv reads the same 6 bytes again. Null address
    // pointers are accepted.
    EXPECT_EQ(h.LibcX("recvfrom", server, buf, sizeof(buf), 2, 0, 0), 6);
    EXPECT_EQ(h.LibcX("recv", server, buf, sizeof(buf), 0), 6);
    EXPECT_EQ(std::string(buf, 6), "second");
}

INSTANTIATE_TEST_SUITE_P(LoopbackFamilies, BionicSocketsFamily, testing::Values(AF_INET, AF_INET6));

TEST(BionicSockets, AddressesReturnedToShortBuffersReportTheFullLength) {
    NetHarness h;
    int port = 0;
    int32_t listener = h.Keep(h.Guest("net_open_server", kAfInet, kStream, &port));
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = Loopback(AF_INET, port, &ss);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&ss), len), 0);
    uint8_t peer[16];
    std::memset(peer, 0xAB, sizeof(peer));
    int32_t peer_len = 8;
    int32_t accepted = h.Keep(h.LibcW("accept", listener, peer, &peer_len));
    EXPECT_GE(accepted, 512);
    EXPECT_EQ(peer_len, 16);
    // The family is stored as a little-endian 16-bit value and the port as big-endian, at bytes 2
    // and 3.
    EXPECT_EQ(peer[0] | peer[1] << 8, kAfInet);
    EXPECT_EQ(peer[2] << 8 | peer[3], tvn_test::PortOf(c));
    // Only 8 bytes were given, so bytes 8 and up keep their 0xAB fill, while the returned length
    // gives the full 16.
    EXPECT_EQ(peer[8], 0xAB);  // nothing past the guest's length
    // Accepted sockets start blocking, whatever the listener's mode.
    {
        std::lock_guard<std::mutex> lock(g_socket_mutex);
        EXPECT_FALSE(g_virt_nonblocking.at(accepted));
    }
    EXPECT_FALSE(fcntl(NetHarness::HostSocketOf(accepted), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(NetHarness::HostSocketOf(accepted), F_GETFD) & FD_CLOEXEC);
    // A null buffer or length pointer takes no address.
    int32_t small = 0;
    // With a null buffer, the length stays 0 and the call still succeeds.
    EXPECT_EQ(h.LibcW("getsockname", listener, 0, &small), 0);
    EXPECT_EQ(small, 0);
    small = 4;
    EXPECT_EQ(h.LibcW("getsockname", listener, peer, &small), 0);
    // A 4-byte buffer gets the full length of 16 back, even though most of the address did not
    // fit.
    EXPECT_EQ(small, 16);
    close(c);
}

TEST(BionicSockets, NonBlockingConnectWithPoll) {
    NetHarness h;
    HostServer server(AF_INET, tvn_test::EchoAll);
    int status = -1;
    // net_connect is asked for a non-blocking socket, so the connect may already be done or still
    // pending.
    int32_t fd = h.Keep(h.Guest("net_connect", kAfInet, server.port, kNonblock, &status));
    ASSERT_GE(fd, 512);
    EXPECT_TRUE(status == 0 || status == 115) << status;
    int rev = 0, unused = 0;
    // Waits up to 5000 ms for the connection to become writable.
    EXPECT_EQ(h.Guest("net_poll", fd, -1, POLLOUT, 5000, &rev, &unused), 1);
    EXPECT_EQ(rev, POLLOUT);
    // net_so_error reads the socket's pending error, which is 0 once the connect has succeeded.
    EXPECT_EQ(h.Guest("net_so_error", fd), 0);
    // Nothing to read yet: the guest sees EAGAIN, not an I/O error.
    char buf[8];
    SetGuestErrno(0);
    EXPECT_EQ(h.LibcX("recv", fd, buf, sizeof(buf), 0), -1);
    EXPECT_EQ(h.GuestErrno(), 11);
    // Data arriving wakes a poll for reading.
    EXPECT_EQ(h.LibcX("send", fd, "ping", 4, 0), 4);
    EXPECT_EQ(h.Guest("net_poll", fd, -1, POLLIN, 5000, &rev, &unused), 1);
    EXPECT_EQ(rev, POLLIN);
    EXPECT_EQ(h.LibcX("recv", fd, buf, sizeof(buf), 0), 4);
    EXPECT_EQ(h.LibcW("shutdown", fd, SHUT_WR), 0);
}

TEST(BionicSockets, RefusedNonBlockingConnectReportsThePendingError) {
    NetHarness h;
    // A port nobody listens on: bound, then released.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = Loopback(AF_INET, 0, &ss);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&ss), len), 0);
    int port = tvn_test::PortOf(probe);
    close(probe);
    int status = -1;
    int32_t fd = h.Keep(h.Guest("net_connect", kAfInet, port, kNonblock, &status));
    ASSERT_GE(fd, 512);
    // A pending connect shows the refusal through the poll events and the socket error. One
    // refused at once reports error 111 directly in the status.
    if (status == 115) {
        int rev = 0, unused = 0;
        EXPECT_EQ(h.Guest("net_poll", fd, -1, POLLOUT, 5000, &rev, &unused), 1);
        EXPECT_TRUE(rev & (POLLERR | POLLHUP)) << rev;
        EXPECT_EQ(h.Guest("net_so_error", fd), 111);
    } else {
        EXPECT_EQ(status, 111);
    }
    // A blocking connect is refused outright.
    int32_t blocking = h.Keep(h.Guest("net_connect", kAfInet, port, 0, &status));
    // The descriptor is still returned when the connect is refused, and Keep closes it later.
    EXPECT_GE(blocking, 512);
    EXPECT_EQ(status, 111);
}

TEST(BionicSockets, ReceiveHonoursDontWaitAndPeek) {
    NetHarness h;
    HostServer server(AF_INET, [](int c) {
        char b;
        // Waiting for a byte from the guest keeps "abc" from being sent until after the
        // non-blocking reads below have found nothing.
        recv(c, &b, 1, 0);  // wait for the go-ahead, then answer
        send(c, "abc", 3, 0);
        recv(c, &b, 1, 0);
    });
    int status = -1;
    int32_t fd = h.Keep(h.Guest("net_connect", kAfInet, server.port, 0, &status));
    ASSERT_EQ(status, 0);
    char buf[8] = {};
    SetGuestErrno(0);
    // 0x40 makes a single call non-blocking even though the socket is blocking, so it returns
    // error 11 at once.
    EXPECT_EQ(h.LibcX("recv", fd, buf, sizeof(buf), 0x40), -1);  // blocking socket, MSG_DONTWAIT
    EXPECT_EQ(h.GuestErrno(), 11);
    EXPECT_EQ(h.LibcX("recvfrom", fd, buf, sizeof(buf), 0x40, 0, 0), -1);
    EXPECT_EQ(h.GuestErrno(), 11);
    EXPECT_EQ(h.LibcX("send", fd, "g", 1, 0), 1);
    // 0x100 | 2 waits for all 3 bytes and peeks, so the next read, with 0x100 alone, returns the
    // same "abc".
    EXPECT_EQ(h.LibcX("recv", fd, buf, 3, 0x100 | 2), 3);  // wait for all three, peek
    EXPECT_EQ(h.LibcX("recv", fd, buf + 3, 3, 0x100), 3);
    EXPECT_EQ(std::string(buf, 6), "abcabc");
    // Releases the server's second recv, so its thread can finish before the HostServer destructor
    // joins it.
    EXPECT_EQ(h.LibcX("send", fd, "g", 1, 0), 1);
}

TEST(BionicSockets, WritingToAClosedConnectionGivesEpipe) {
    NetHarness h;
    struct sigaction current{};
    sigaction(SIGPIPE, nullptr, &current);
    // SIGPIPE is already ignored in the process under test.
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    HostServer server(AF_INET, [](int) {});  // closes at once
    int status = -1;
    int32_t fd = h.Keep(h.Guest("net_connect", kAfInet, server.port, 0, &status));
    ASSERT_EQ(status, 0);
    char end;
    // A read of 0 bytes confirms the server has already closed its end.
    EXPECT_EQ(h.LibcX("recv", fd, &end, 1, 0), 0);
    int64_t rc = 0;
    // The first sends may still succeed into the host's buffer before the peer's reset arrives, so
    // the test retries up to 50 times, 5 ms apart, until one fails.
    for (int i = 0; i < 50 && rc >= 0; ++i) {
        rc = h.LibcX("send", fd, "data", 4, 0);
        if (rc >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rc, -1);
    // The failure is error 32.
    EXPECT_EQ(h.GuestErrno(), 32);
    // A send without flags, as a descriptor write does, must not end the process either.
    EXPECT_EQ(send(NetHarness::HostSocketOf(fd), "x", 1, 0), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(BionicSockets, PollSeesSocketsAndTheGuestsOwnPipes) {
    NetHarness h;
    HostServer server(AF_INET, [](int c) { send(c, "r", 1, 0); });
    int status = -1;
    int32_t fd = h.Keep(h.Guest("net_connect", kAfInet, server.port, 0, &status));
    ASSERT_EQ(status, 0);
    GuestPipe p;
    int rev1 = 0, rev2 = 0;
    // Only the server's byte is ready at first, so only the socket reports POLLIN and the count is
    // 1.
    EXPECT_EQ(h.Guest("net_poll", fd, p.fds[0], POLLIN, 5000, &rev1, &rev2), 1);  // the server's byte
    EXPECT_EQ(rev1, POLLIN);
    EXPECT_EQ(rev2, 0);
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    // After the host writes into the guest pipe, both entries are readable and the count is 2.
    EXPECT_EQ(h.Guest("net_poll", fd, p.fds[0], POLLIN, 5000, &rev1, &rev2), 2);
    EXPECT_EQ(rev1, POLLIN);
    EXPECT_EQ(rev2, POLLIN);
    // A descriptor the guest does not own is never watched: poll reports POLLNVAL at once,
    // even without a timeout, and select fails with EBADF, leaving the sets as they were.
    int host_pipe[2];
    ASSERT_EQ(pipe2(host_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(write(host_pipe[1], "x", 1), 1);
    // A host-only pipe with data waiting still reports POLLNVAL and never POLLIN. The count is 1
    // even though the pipe's write end, which has no events requested, reports 0.
    EXPECT_EQ(h.Guest("net_poll", host_pipe[0], p.fds[1], POLLIN, -1, &rev1, &rev2), 1);
    EXPECT_EQ(rev1, POLLNVAL);
    EXPECT_EQ(rev2, 0);
    int state = 0;
    EXPECT_EQ(static_cast<int32_t>(h.Guest("net_select", host_pipe[0] + 1, host_pipe[0], -1, -1, 0, &state)), -1);
    EXPECT_EQ(h.GuestErrno(), EBADF);
    // The value of state shows the select sets were left as the guest wrote them.
    EXPECT_EQ(state, 1 | (1 << 2));
    close(host_pipe[0]);
    close(host_pipe[1]);
}

TEST(BionicSockets, PollWithoutATimeoutWaitsForThePipe) {
    NetHarness h;
    GuestPipe p;
    // The writer waits 30 ms, so a poll with no limit must block until then. The check allows for
    // clock rounding, expecting at least 25 ms.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)!write(p.fds[1], "x", 1);
    });
    int rev1 = 0, rev2 = 0;
    auto start = Clock::now();
    EXPECT_EQ(h.Guest("net_poll", p.fds[0], -1, POLLIN, -1, &rev1, &rev2), 1);
    EXPECT_GE(MsSince(start), 25);
    EXPECT_EQ(rev1, POLLIN);
    writer.join();
    // No entries at all: the timeout is still honoured.
    start = Clock::now();
    // With no entries, the call sleeps for the full 20 ms instead of returning at once.
    EXPECT_EQ(h.LibcW("poll", 0, 0, 20), 0);
    EXPECT_GE(MsSince(start), 19);
}

TEST(BionicSockets, SelectReportsReadySocketsAndTimesOut) {
    NetHarness h;
    // The server sends "r" only after the guest's first byte, then waits for one more byte so its
    // thread can finish when the test sends one.
    HostServer server(AF_INET, [](int c) {
        char b;
        recv(c, &b, 1, 0);
        send(c, "r", 1, 0);
        recv(c, &b, 1, 0);
    });
    int status = -1;
    int32_t fd = h.Keep(h.Guest("net_connect", kAfInet, server.port, 0, &status));
    ASSERT_EQ(status, 0);
    int state = 0;
    // Nothing to read: the timeout passes and the read bit is cleared.
    auto start = Clock::now();
    // The time here is 0 seconds and 20000 microseconds, which is 20 ms.
    EXPECT_EQ(h.Guest("net_select", fd + 1, fd, -1, 0, 20000, &state), 0);
    EXPECT_GE(MsSince(start), 19);
    EXPECT_EQ(state, 0);
    // Writable at once; a descriptor at or above the count is not looked at.
    EXPECT_EQ(h.Guest("net_select", fd + 1, -1, fd, 0, 0, &state), 1);
    EXPECT_EQ(state, 2 | (1 << 2));
    // A count equal to fd leaves fd out of range, so nothing is ready and the result is 0.
    EXPECT_EQ(h.Guest("net_select", fd, -1, fd, 0, 0, &state), 0);
    EXPECT_EQ(h.LibcX("send", fd, "g", 1, 0), 1);
    // Readable: only that bit is left, without a timeout.
    EXPECT_EQ(h.Guest("net_select", fd + 1, fd, -1, -1, 0, &state), 1);
    EXPECT_EQ(state, 1 | (1 << 2));
    // Invalid counts and times.
    GuestTimeval negative{-1, 0};
    SetGuestErrno(0);
    // A count of -1 fails with error 22, and so does a negative time with a valid count.
    EXPECT_EQ(h.LibcW("select", -1, 0, 0, 0, &negative), -1);
    EXPECT_EQ(h.GuestErrno(), 22);
    EXPECT_EQ(h.LibcW("select", 1, 0, 0, 0, &negative), -1);
    // Releases the server thread's last recv so the HostServer destructor can join it.
    EXPECT_EQ(h.LibcX("send", fd, "g", 1, 0), 1);
}

TEST(BionicSockets, SelectWaitsOnTheGuestsPipes) {
    NetHarness h;
    GuestPipe p;
    int state = 0;
    // A 1000-microsecond wait expires with nothing to read, clearing the read bit.
    EXPECT_EQ(h.Guest("net_select", p.fds[0] + 1, p.fds[0], -1, 0, 1000, &state), 0);
    EXPECT_EQ(state, 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)!write(p.fds[1], "x", 1);
    });
    // With no limit, select blocks until the writer thread's byte arrives about 20 ms later.
    EXPECT_EQ(h.Guest("net_select", p.fds[0] + 1, p.fds[0], -1, -1, 0, &state), 1);
    EXPECT_EQ(state, 1 | (1 << 2));
    writer.join();
}

int HostIntOption(int s, int level, int option) {
    int v = -1;
    socklen_t len = sizeof(v);
    // The result stays -1 if getsockopt fails.
    getsockopt(s, level, option, &v, &len);
    return v;
}

int64_t HostTimeoutUs(int s, int option) {
    timeval tv{};
    socklen_t len = sizeof(tv);
    getsockopt(s, SOL_SOCKET, option, &tv, &len);
    // Joins seconds and microseconds into one microsecond count, so {1, 500000} gives 1500000.
    return tv.tv_sec * 1000000 + tv.tv_usec;
}

TEST(BionicSockets, SocketOptionsReachTheHostSocket) {
    NetHarness h;
    int32_t fd = h.NewSocket(kAfInet, kStream);
    int hs = NetHarness::HostSocketOf(fd);
    int one = 1, big = 65536;
    // Guest levels 1 and 6 with options 2, 9, 7, 8 and 1 map to the host options checked below:
    // reuse address, keep-alive, send buffer, receive buffer and TCP no-delay.
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 2, &one, 4), 0);
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 9, &one, 4), 0);
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 7, &big, 4), 0);
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 8, &big, 4), 0);
    EXPECT_EQ(h.LibcW("setsockopt", fd, 6, 1, &one, 4), 0);
    EXPECT_EQ(HostIntOption(hs, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(HostIntOption(hs, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The check only asks for at least 65536 for the buffer sizes, since the host may store a
    // larger figure than it was given.
    EXPECT_GE(HostIntOption(hs, SOL_SOCKET, SO_SNDBUF), big);
    EXPECT_GE(HostIntOption(hs, SOL_SOCKET, SO_RCVBUF), big);
    EXPECT_EQ(HostIntOption(hs, IPPROTO_TCP, TCP_NODELAY), 1);

    GuestTimeval one_and_a_half{1, 500000}, negative{-3, 0}, sub_ms{0, 500};
    // Options 20 and 21 take a 16-byte guest timeval and set the host's receive and send timeouts.
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 20, &one_and_a_half, 16), 0);
    EXPECT_EQ(HostTimeoutUs(hs, SO_RCVTIMEO), 1500000);
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 21, &one_and_a_half, 16), 0);
    EXPECT_EQ(HostTimeoutUs(hs, SO_SNDTIMEO), 1500000);
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 20, &negative, 8), -1);  // too short: nothing set
    EXPECT_EQ(h.GuestErrno(), EINVAL);
    EXPECT_EQ(HostTimeoutUs(hs, SO_RCVTIMEO), 1500000);
    // A negative time with the full length is accepted and clears the timeout to zero.
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 20, &negative, 16), 0);
    EXPECT_EQ(HostTimeoutUs(hs, SO_RCVTIMEO), 0);
    // 500 microseconds must stay a nonzero timeout below 100 ms. It must not round down to zero,
    // which would mean no timeout.
    EXPECT_EQ(h.LibcW("setsockopt", fd, 1, 20, &sub_ms, 16), 0);  // stays a timeout, not "none"
    EXPECT_GT(HostTimeoutUs(hs, SO_RCVTIMEO), 0);
    EXPECT_LT(HostTimeoutUs(hs, SO_RCVTIMEO), 100000);

    // Anything the host refuses, or does not know, fails with its reason.
    int zero = 0;
    const struct {
        const char* what;
        int32_t level, option;
        const void* value;
        int32_t length, error;
    } refused[] = {
        {"unknown option", 1, 1234, &one, 4, ENOPROTOOPT},
        {"unknown level", 99, 1, &one, 4, ENOPROTOOPT},
        {"short value", 1, 2, &zero, 2, EINVAL},
        {"null value", 1, 2, nullptr, 4, EFAULT},
        {"IPv6 option on an IPv4 socket", 41, 26, &one, 4, ENOPROTOOPT},
    };
    for (const auto& c : refused) {
        // Each refusal passes on the host's own error.
        EXPECT_EQ(h.LibcW("setsockopt", fd, c.level, c.option, c.value, c.length), -1) << c.what;
        EXPECT_EQ(h.GuestErrno(), c.error) << c.what;
    }
    // None of the refused calls changed the option that was set earlier.
    EXPECT_EQ(HostIntOption(hs, SOL_SOCKET, SO_REUSEADDR), 1);

    // getsockopt answers every option the host knows.
    int value = 77;
    int32_t len = 4;
    EXPECT_EQ(h.LibcW("getsockopt", fd, 1, 4, &value, &len), 0);
    EXPECT_EQ(value, 0);
    // Option 9 reads back 1 because keep-alive was set above.
    EXPECT_EQ(h.LibcW("getsockopt", fd, 1, 9, &value, &len), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(h.LibcW("getsockopt", fd, 1, 3, &value, &len), 0);
    EXPECT_EQ(value, 1);  // SOCK_STREAM
    EXPECT_EQ(h.LibcW("getsockopt", fd, 6, 1, &value, &len), 0);
    EXPECT_EQ(value, 1);
    GuestTimeval got{};
    len = 16;
    // The send timeout comes back in the guest's 16-byte layout, with the length left at 16.
    EXPECT_EQ(h.LibcW("getsockopt", fd, 1, 21, &got, &len), 0);
    EXPECT_EQ(got.sec * 1000000 + got.usec, 1500000);
    EXPECT_EQ(len, 16);
    len = 4;
    EXPECT_EQ(h.LibcW("getsockopt", fd, 1, 1234, &value, &len), -1);
    EXPECT_EQ(h.GuestErrno(), ENOPROTOOPT);
}

}  // namespace
