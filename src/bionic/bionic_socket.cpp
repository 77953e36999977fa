// Sockets and readiness waits. Online, every host socket reaches the guest as a virtual
// descriptor in 512..1023 (guest_fds.h); offline, every socket call fails with "network
// unreachable" before the host is asked, and waits never see a socket become ready.
//
// On Linux the guest's socket families, option numbers, errno values, poll bits and
// socket-address layouts are the host's own numbers, so the translations below are the
// identity and a number outside a table passes unchanged.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "bionic/bionic_families.h"
#include "bionic/bionic_socket.h"
#include "bionic/flag_table.h"
#include "bionic/guest_fds.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

// Guest socket constants.
constexpr uint32_t kGuestSockTypeMask = 0xF;
constexpr uint32_t kGuestSockNonblock = 0x800;
constexpr int32_t kGuestSolSocket = 1;
constexpr int32_t kGuestSoReuseAddr = 2;
constexpr int32_t kGuestSoError = 4;
constexpr int32_t kGuestSoSndBuf = 7;
constexpr int32_t kGuestSoRcvBuf = 8;
constexpr int32_t kGuestSoKeepAlive = 9;
constexpr int32_t kGuestSoRcvTimeo = 20;
constexpr int32_t kGuestSoSndTimeo = 21;
constexpr int32_t kGuestIpProtoTcp = 6;
constexpr int32_t kGuestTcpNoDelay = 1;

static_assert(SOCK_STREAM == 1 && SOCK_DGRAM == 2 && SOCK_RAW == 3, "guest socket types are the host's");
static_assert(SHUT_RD == 0 && SHUT_WR == 1 && SHUT_RDWR == 2, "guest shutdown modes are the host's");

// Address families, guest value first.
constexpr FlagPair kFamilies[] = {{kGuestAfInet, AF_INET}, {kGuestAfInet6, AF_INET6}};

// Message flags the host shares with the guest, guest value first.
constexpr FlagPair kRecvFlags[] = {
    {0x1, MSG_OOB}, {0x2, MSG_PEEK}, {0x20, MSG_TRUNC}, {0x40, MSG_DONTWAIT}, {0x100, MSG_WAITALL},
};
constexpr FlagPair kSendFlags[] = {
    {0x1, MSG_OOB}, {0x4, MSG_DONTROUTE}, {0x40, MSG_DONTWAIT}, {0x80, MSG_EOR}, {0x8000, MSG_MORE},
};

// A send on a connection the peer has closed reports EPIPE instead of raising SIGPIPE.
int HostSendFlags(uint32_t guest) { return HostFlags(kSendFlags, guest) | MSG_NOSIGNAL; }
int HostRecvFlags(uint32_t guest) { return HostFlags(kRecvFlags, guest); }

// Guest pollfd records and poll bits are the host's.
static_assert(sizeof(pollfd) == 8 && offsetof(pollfd, events) == 4 && offsetof(pollfd, revents) == 6);
static_assert(POLLIN == 0x1 && POLLPRI == 0x2 && POLLOUT == 0x4 && POLLERR == 0x8 && POLLHUP == 0x10 &&
              POLLNVAL == 0x20 && POLLRDNORM == 0x40 && POLLRDBAND == 0x80 && POLLWRNORM == 0x100 &&
              POLLWRBAND == 0x200 && POLLRDHUP == 0x2000);

// Results: 32-bit ones go to W0, byte counts to X0 sign-extended.
void SetCount(CpuContext& ctx, ssize_t n) { ctx.SetX(0, static_cast<uint64_t>(static_cast<int64_t>(n))); }

// Offline: network unreachable, -1 in all of X0, before any argument is looked at.
bool Offline(const BionicRuntime& rt, CpuContext& ctx) {
    if (rt.online_mode) return false;
    FailX(ctx, ENETUNREACH);
    return true;
}

// The host socket behind the descriptor in W0, or "bad descriptor".
bool HostSocketOf(CpuContext& ctx, int* host, bool wide) {
    int32_t s = 0;
    if (LookupVirtSocket(static_cast<int32_t>(ctx.GetW(0)), &s)) {
        *host = s;
        return true;
    }
    wide ? FailX(ctx, EBADF) : FailW(ctx, EBADF);
    return false;
}

// The online socket behind W0: false when offline or not a virtual descriptor (already answered).
bool OnlineSocket(const BionicRuntime& rt, CpuContext& ctx, int* host, bool wide = false) {
    return !Offline(rt, ctx) && HostSocketOf(ctx, host, wide);
}

void HostResultW(CpuContext& ctx, int rc) {
    if (rc < 0) return FailW(ctx, HostErrnoToGuest(errno));
    ctx.SetW(0, static_cast<uint32_t>(rc));
}

void HostCountX(CpuContext& ctx, ssize_t n) {
    if (n < 0) return FailX(ctx, HostErrnoToGuest(errno));
    SetCount(ctx, n);
}

// A byte count argument: its low 32 bits, signed; a negative one is refused.
bool Length(CpuContext& ctx, int reg, size_t* length) {
    int32_t n = static_cast<int32_t>(ctx.GetX(reg));
    if (n < 0) {
        FailX(ctx, EINVAL);
        return false;
    }
    *length = static_cast<size_t>(n);
    return true;
}

void Socket(BionicRuntime& rt, CpuContext& ctx) {
    if (Offline(rt, ctx)) return;
    int32_t family = static_cast<int32_t>(ctx.GetW(0));
    if (family != kGuestAfInet && family != kGuestAfInet6) {
        // Only the network families: guest code must not reach host services through AF_UNIX.
        return FailW(ctx, EAFNOSUPPORT);
    }
    uint32_t type = ctx.GetW(1);
    bool nonblocking = (type & kGuestSockNonblock) != 0;
    int host_type = static_cast<int>(type & kGuestSockTypeMask) | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
    int s = socket(HostFamily(static_cast<uint16_t>(family)), host_type, static_cast<int32_t>(ctx.GetW(2)));
    if (s < 0) return FailW(ctx, HostErrnoToGuest(errno));
    int32_t fd = AllocVirtSocketFd(s, nonblocking);
    if (fd < 0) {
        close(s);
        return FailW(ctx, EMFILE);
    }
    ctx.SetW(0, static_cast<uint32_t>(fd));
}

// connect and bind: the host call with the guest's address.
template <int (*kCall)(int, const sockaddr*, socklen_t)>
void GiveAddress(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    HostSockAddr addr;
    if (!GuestToHostSockAddr(ctx.GetX(1), ctx.GetW(2), addr)) return FailW(ctx, EINVAL);
    HostResultW(ctx, kCall(s, addr.sa(), addr.length));
}

void Listen(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    HostResultW(ctx, listen(s, static_cast<int32_t>(ctx.GetW(1))));
}

void Accept(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    HostSockAddr peer;
    int a = accept4(s, peer.sa(), &peer.length, SOCK_CLOEXEC);
    if (a < 0) return FailW(ctx, HostErrnoToGuest(errno));
    // Accepted sockets start blocking whatever the listening socket's mode.
    int32_t fd = AllocVirtSocketFd(a, false);
    if (fd < 0) {
        close(a);
        return FailW(ctx, EMFILE);
    }
    HostToGuestSockAddr(peer, ctx.GetX(1), ctx.GetX(2));
    ctx.SetW(0, static_cast<uint32_t>(fd));
}

void Send(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    size_t length;
    if (!OnlineSocket(rt, ctx, &s, true) || !Length(ctx, 2, &length)) return;
    HostCountX(ctx, send(s, GuestPtr<const void>(ctx.GetX(1)), length, HostSendFlags(ctx.GetW(3))));
}

void SendTo(BionicRuntime& rt, CpuContext& ctx) {
    if (ctx.GetX(4) == 0) return Send(rt, ctx);
    int s;
    size_t length;
    if (!OnlineSocket(rt, ctx, &s, true) || !Length(ctx, 2, &length)) return;
    HostSockAddr to;
    if (!GuestToHostSockAddr(ctx.GetX(4), ctx.GetW(5), to)) return FailX(ctx, EINVAL);
    HostCountX(ctx, sendto(s, GuestPtr<const void>(ctx.GetX(1)), length, HostSendFlags(ctx.GetW(3)), to.sa(),
                           to.length));
}

// sendmmsg and recvmmsg are not offered: the guest always sees an unreachable network.
void MultiMessage(BionicRuntime&, CpuContext& ctx) { FailX(ctx, ENETUNREACH); }

void Recv(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    size_t length;
    if (!OnlineSocket(rt, ctx, &s, true) || !Length(ctx, 2, &length)) return;
    HostCountX(ctx, recv(s, GuestPtr<void>(ctx.GetX(1)), length, HostRecvFlags(ctx.GetW(3))));
}

void RecvFrom(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    size_t length;
    if (!OnlineSocket(rt, ctx, &s, true) || !Length(ctx, 2, &length)) return;
    HostSockAddr from;
    bool want_address = ctx.GetX(4) != 0;
    ssize_t n = recvfrom(s, GuestPtr<void>(ctx.GetX(1)), length, HostRecvFlags(ctx.GetW(3)),
                         want_address ? from.sa() : nullptr, want_address ? &from.length : nullptr);
    if (n < 0) return FailX(ctx, HostErrnoToGuest(errno));
    if (want_address) HostToGuestSockAddr(from, ctx.GetX(4), ctx.GetX(5));
    SetCount(ctx, n);
}

void Shutdown(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    HostResultW(ctx, shutdown(s, static_cast<int32_t>(ctx.GetW(1))));
}

// A socket option the host knows, by name: guest level and number first. Every value listed
// has the same layout on both sides (integers, struct linger, struct timeval, group records).
struct SocketOption {
    int32_t guest_level, guest_option;
    int host_level, host_option;
};

constexpr int32_t kGuestIpProtoIp = 0;
constexpr int32_t kGuestIpProtoIpv6 = 41;

constexpr SocketOption kSocketOptions[] = {
    {kGuestSolSocket, 1, SOL_SOCKET, SO_DEBUG},
    {kGuestSolSocket, kGuestSoReuseAddr, SOL_SOCKET, SO_REUSEADDR},
    {kGuestSolSocket, 3, SOL_SOCKET, SO_TYPE},
    {kGuestSolSocket, kGuestSoError, SOL_SOCKET, SO_ERROR},
    {kGuestSolSocket, 5, SOL_SOCKET, SO_DONTROUTE},
    {kGuestSolSocket, 6, SOL_SOCKET, SO_BROADCAST},
    {kGuestSolSocket, kGuestSoSndBuf, SOL_SOCKET, SO_SNDBUF},
    {kGuestSolSocket, kGuestSoRcvBuf, SOL_SOCKET, SO_RCVBUF},
    {kGuestSolSocket, kGuestSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
    {kGuestSolSocket, 10, SOL_SOCKET, SO_OOBINLINE},
    {kGuestSolSocket, 12, SOL_SOCKET, SO_PRIORITY},
    {kGuestSolSocket, 13, SOL_SOCKET, SO_LINGER},
    {kGuestSolSocket, 15, SOL_SOCKET, SO_REUSEPORT},
    {kGuestSolSocket, 18, SOL_SOCKET, SO_RCVLOWAT},
    {kGuestSolSocket, 19, SOL_SOCKET, SO_SNDLOWAT},
    {kGuestSolSocket, kGuestSoRcvTimeo, SOL_SOCKET, SO_RCVTIMEO},
    {kGuestSolSocket, kGuestSoSndTimeo, SOL_SOCKET, SO_SNDTIMEO},
    {kGuestSolSocket, 30, SOL_SOCKET, SO_ACCEPTCONN},
    {kGuestSolSocket, 38, SOL_SOCKET, SO_PROTOCOL},
    {kGuestSolSocket, 39, SOL_SOCKET, SO_DOMAIN},
    {kGuestIpProtoTcp, kGuestTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
    {kGuestIpProtoTcp, 2, IPPROTO_TCP, TCP_MAXSEG},
    {kGuestIpProtoTcp, 3, IPPROTO_TCP, TCP_CORK},
    {kGuestIpProtoTcp, 4, IPPROTO_TCP, TCP_KEEPIDLE},
    {kGuestIpProtoTcp, 5, IPPROTO_TCP, TCP_KEEPINTVL},
    {kGuestIpProtoTcp, 6, IPPROTO_TCP, TCP_KEEPCNT},
    {kGuestIpProtoTcp, 7, IPPROTO_TCP, TCP_SYNCNT},
    {kGuestIpProtoTcp, 8, IPPROTO_TCP, TCP_LINGER2},
    {kGuestIpProtoTcp, 9, IPPROTO_TCP, TCP_DEFER_ACCEPT},
    {kGuestIpProtoTcp, 10, IPPROTO_TCP, TCP_WINDOW_CLAMP},
    {kGuestIpProtoTcp, 12, IPPROTO_TCP, TCP_QUICKACK},
    {kGuestIpProtoTcp, 18, IPPROTO_TCP, TCP_USER_TIMEOUT},
    {kGuestIpProtoIp, 1, IPPROTO_IP, IP_TOS},
    {kGuestIpProtoIp, 2, IPPROTO_IP, IP_TTL},
    {kGuestIpProtoIp, 32, IPPROTO_IP, IP_MULTICAST_IF},
    {kGuestIpProtoIp, 33, IPPROTO_IP, IP_MULTICAST_TTL},
    {kGuestIpProtoIp, 34, IPPROTO_IP, IP_MULTICAST_LOOP},
    {kGuestIpProtoIp, 35, IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {kGuestIpProtoIp, 36, IPPROTO_IP, IP_DROP_MEMBERSHIP},
    {kGuestIpProtoIpv6, 16, IPPROTO_IPV6, IPV6_UNICAST_HOPS},
    {kGuestIpProtoIpv6, 17, IPPROTO_IPV6, IPV6_MULTICAST_IF},
    {kGuestIpProtoIpv6, 18, IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
    {kGuestIpProtoIpv6, 19, IPPROTO_IPV6, IPV6_MULTICAST_LOOP},
    {kGuestIpProtoIpv6, 20, IPPROTO_IPV6, IPV6_JOIN_GROUP},
    {kGuestIpProtoIpv6, 21, IPPROTO_IPV6, IPV6_LEAVE_GROUP},
    {kGuestIpProtoIpv6, 26, IPPROTO_IPV6, IPV6_V6ONLY},
    {kGuestIpProtoIpv6, 67, IPPROTO_IPV6, IPV6_TCLASS},
};

// The host's name for a guest option; null for one the host does not know.
const SocketOption* FindSocketOption(CpuContext& ctx) {
    const int32_t level = static_cast<int32_t>(ctx.GetW(1)), option = static_cast<int32_t>(ctx.GetW(2));
    for (const SocketOption& o : kSocketOptions) {
        if (o.guest_level == level && o.guest_option == option) return &o;
    }
    return nullptr;
}

// Every known option is the host's answer, written straight into the guest's buffer; an
// unknown one fails with ENOPROTOOPT rather than succeeding without an answer.
void GetSockOpt(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    const SocketOption* o = FindSocketOption(ctx);
    if (!o) return FailW(ctx, ENOPROTOOPT);
    HostResultW(ctx, getsockopt(s, o->host_level, o->host_option, GuestPtr<void>(ctx.GetX(3)),
                                GuestPtr<socklen_t>(ctx.GetX(4))));
}

// A guest timeval as a host socket timeout: a negative or zero time means none.
timeval SocketTimeout(uint64_t guest) {
    int64_t sec = LoadGuestValue<int64_t>(guest), usec = LoadGuestValue<int64_t>(guest + 8);
    int64_t total = 0;
    if (__builtin_mul_overflow(sec, 1000000, &total) || __builtin_add_overflow(total, usec, &total)) {
        total = sec < 0 ? 0 : INT64_MAX;
    }
    if (total < 0) total = 0;
    return timeval{static_cast<time_t>(total / 1000000), static_cast<suseconds_t>(total % 1000000)};
}

// Every known option reaches the host socket, whose answer is the result; an unknown one fails
// with ENOPROTOOPT. Timeouts are normalised first, as the guest's library accepts any time.
void SetSockOpt(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    const SocketOption* o = FindSocketOption(ctx);
    if (!o) return FailW(ctx, ENOPROTOOPT);
    const uint64_t value = ctx.GetX(3);
    const auto length = static_cast<socklen_t>(ctx.GetW(4));
    const bool timeout = o->host_level == SOL_SOCKET && (o->host_option == SO_RCVTIMEO || o->host_option == SO_SNDTIMEO);
    if (timeout && value != 0 && length >= sizeof(timeval)) {
        const timeval tv = SocketTimeout(value);
        return HostResultW(ctx, setsockopt(s, o->host_level, o->host_option, &tv, sizeof(tv)));
    }
    HostResultW(ctx, setsockopt(s, o->host_level, o->host_option, GuestPtr<const void>(value), length));
}

// getsockname and getpeername: the host's answer in the guest's buffer.
template <int (*kCall)(int, sockaddr*, socklen_t*)>
void TakeAddress(BionicRuntime& rt, CpuContext& ctx) {
    int s;
    if (!OnlineSocket(rt, ctx, &s)) return;
    HostSockAddr addr;
    if (kCall(s, addr.sa(), &addr.length) != 0) return FailW(ctx, HostErrnoToGuest(errno));
    HostToGuestSockAddr(addr, ctx.GetX(1), ctx.GetX(2));
    ctx.SetW(0, 0);
}

// Offline waits last at most this long so guest loops keep an even pace without a network.
constexpr int kOfflineWaitCapMs = 50;

constexpr int kNeverReady = -1;  // a socket while offline, or a negative number
constexpr int kNotOwned = -2;    // no descriptor of the guest's: the kernel's POLLNVAL or EBADF

// The host descriptor a wait watches for a guest descriptor: sockets only while online, the
// guest's own files and pipes and the standard streams always. Anything else is not the
// guest's to watch.
int WaitDescriptor(const BionicRuntime& rt, int32_t fd) {
    if (fd < 0) return kNeverReady;
    int32_t s = 0;
    if (LookupVirtSocket(fd, &s)) return rt.online_mode ? s : kNeverReady;
    return fd <= 2 || IsGuestFd(fd) ? fd : kNotOwned;
}

// Offline timeouts: at most 50 ms, and 50 ms for "no limit".
int OfflinePollTimeout(int32_t t) { return t < 0 ? kOfflineWaitCapMs : std::min(t, kOfflineWaitCapMs); }

// The host refuses more poll entries than the process may open descriptors.
bool TooManyEntries(uint64_t count) {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && count > limit.rlim_cur;
}

// An entry that names no descriptor of the guest's reports POLLNVAL and counts as ready, so
// the wait does not block, as the kernel answers.
void Poll(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t guest = ctx.GetX(0);
    uint32_t count = guest ? ctx.GetW(1) : 0;
    int32_t timeout = static_cast<int32_t>(ctx.GetW(2));
    if (!rt.online_mode) timeout = OfflinePollTimeout(timeout);
    if (TooManyEntries(count)) return FailW(ctx, EINVAL);
    std::vector<pollfd> host(count);
    std::vector<bool> not_owned(count);
    bool any = false;
    int invalid = 0;
    for (uint32_t i = 0; i < count; ++i) {
        pollfd entry = LoadGuestValue<pollfd>(guest + 8 * i);
        const int h = WaitDescriptor(rt, entry.fd);
        host[i] = pollfd{std::max(h, -1), entry.events, 0};
        not_owned[i] = h == kNotOwned;
        invalid += not_owned[i] ? 1 : 0;
        any |= h >= 0;
    }
    if (invalid > 0) timeout = 0;
    int n = 0;
    if (any || rt.online_mode) {
        n = poll(host.data(), count, timeout);
        if (n < 0) return FailW(ctx, HostErrnoToGuest(errno));
    } else if (timeout > 0) {
        Sleep(static_cast<DWORD>(timeout));  // nothing the guest waits on can become ready offline
    }
    for (uint32_t i = 0; i < count; ++i) {
        StoreGuestValue<int16_t>(guest + 8 * i + 6, not_owned[i] ? POLLNVAL : host[i].revents);
    }
    ctx.SetW(0, static_cast<uint32_t>(n + invalid));
}

// The three guest descriptor sets of select: 1024 bits each, bit d of word d / 64.
constexpr int kGuestFdSetBits = 1024;

bool FdBit(uint64_t set, int fd) { return set && (LoadGuestValue<uint8_t>(set + fd / 8) >> (fd % 8)) & 1; }

void SetFdBit(uint64_t set, int fd) {
    uint64_t byte = set + static_cast<uint32_t>(fd) / 8;
    StoreGuestValue<uint8_t>(byte, LoadGuestValue<uint8_t>(byte) | (1u << (fd % 8)));
}

void ClearFdBits(uint64_t set, int count) {
    if (!set) return;
    for (int fd = 0; fd < count; ++fd) {
        uint64_t byte = set + fd / 8;
        StoreGuestValue<uint8_t>(byte, LoadGuestValue<uint8_t>(byte) & ~(1u << (fd % 8)));
    }
}

// The guest's select timeout: null for no limit; false when the time is invalid.
bool SelectTimeout(uint64_t guest, timespec* out, bool* limited) {
    *limited = guest != 0;
    if (!guest) return true;
    int64_t sec = LoadGuestValue<int64_t>(guest), usec = LoadGuestValue<int64_t>(guest + 8);
    if (sec < 0 || usec < 0) return false;
    sec += usec / 1000000;
    *out = timespec{static_cast<time_t>(sec), static_cast<long>(usec % 1000000) * 1000};
    return true;
}

// A guest timeval in whole milliseconds, saturating.
int64_t TimevalMs(uint64_t guest) {
    int64_t sec = LoadGuestValue<int64_t>(guest), usec = LoadGuestValue<int64_t>(guest + 8);
    int64_t ms = 0;
    if (__builtin_mul_overflow(sec, 1000, &ms) || __builtin_add_overflow(ms, usec / 1000, &ms)) {
        return sec < 0 ? INT64_MIN : INT64_MAX;
    }
    return ms;
}

// Offline with nothing to watch: sleep as long as the timeout, at most 50 ms.
void OfflineSelectSleep(uint64_t guest_timeout) {
    int64_t ms = guest_timeout ? TimevalMs(guest_timeout) : kOfflineWaitCapMs;
    if (ms >= 1) Sleep(static_cast<DWORD>(std::min<int64_t>(ms, kOfflineWaitCapMs)));
}

void Select(BionicRuntime& rt, CpuContext& ctx) {
    int32_t nfds = static_cast<int32_t>(ctx.GetW(0));
    const uint64_t sets[3] = {ctx.GetX(1), ctx.GetX(2), ctx.GetX(3)};
    const short kSetEvents[3] = {POLLIN, POLLOUT, POLLPRI};
    // What readiness each set reports, as the host's own select does.
    const short kSetReady[3] = {POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR,
                                POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR, POLLPRI};
    uint64_t guest_timeout = ctx.GetX(4);
    timespec ts{};
    bool limited = false;
    if (rt.online_mode && (nfds < 0 || !SelectTimeout(guest_timeout, &ts, &limited))) {
        return FailW(ctx, EINVAL);
    }
    int n = std::clamp(nfds, 0, kGuestFdSetBits);

    std::vector<pollfd> host;
    std::vector<int> guest_fds;
    for (int fd = 0; fd < n; ++fd) {
        short events = 0;
        for (int k = 0; k < 3; ++k) {
            if (FdBit(sets[k], fd)) events |= kSetEvents[k];
        }
        if (!events) continue;
        int h = WaitDescriptor(rt, fd);
        if (h == kNotOwned) return FailW(ctx, EBADF);  // the sets stay as they are
        if (h < 0) continue;
        host.push_back(pollfd{h, events, 0});
        guest_fds.push_back(fd);
    }
    if (!rt.online_mode) {
        if (host.empty()) {
            // Offline with nothing the guest owns to watch: the sets stay as they are.
            OfflineSelectSleep(guest_timeout);
            return ctx.SetW(0, 0);
        }
        // The guest's own files and pipes are still watched, for at most 50 ms.
        int64_t ms = guest_timeout ? std::clamp<int64_t>(TimevalMs(guest_timeout), 0, kOfflineWaitCapMs)
                                   : kOfflineWaitCapMs;
        ts = timespec{0, static_cast<long>(ms) * 1000000L};
        limited = true;
    }
    int r = ppoll(host.data(), host.size(), limited ? &ts : nullptr, nullptr);
    if (r < 0) return FailW(ctx, HostErrnoToGuest(errno));
    for (uint64_t set : sets) ClearFdBits(set, n);
    int ready = 0;
    for (size_t i = 0; i < host.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            if (sets[k] && (host[i].events & kSetEvents[k]) && (host[i].revents & kSetReady[k])) {
                SetFdBit(sets[k], guest_fds[i]);
                ++ready;
            }
        }
    }
    ctx.SetW(0, static_cast<uint32_t>(ready));
}

// The fortified descriptor-set helpers: descriptors past 1023 are ignored; a set smaller than
// the descriptor's byte is an overflow the caller's compiler could see.
bool FdSetArgs(CpuContext& ctx, const char* name, uint32_t* fd, uint64_t* set) {
    *fd = ctx.GetW(0);
    *set = ctx.GetX(1);
    if (*set == 0 || *fd >= static_cast<uint32_t>(kGuestFdSetBits)) return false;
    if (*fd / 8 >= ctx.GetX(2)) FortifyFail(name, ctx.GetLR());
    return true;
}

void FdSetChk(BionicRuntime&, CpuContext& ctx) {
    uint32_t fd;
    uint64_t set;
    if (FdSetArgs(ctx, "__FD_SET_chk", &fd, &set)) SetFdBit(set, static_cast<int>(fd));
}

void FdIsSetChk(BionicRuntime&, CpuContext& ctx) {
    uint32_t fd;
    uint64_t set;
    bool on = FdSetArgs(ctx, "__FD_ISSET_chk", &fd, &set) && FdBit(set, static_cast<int>(fd));
    ctx.SetW(0, on ? 1 : 0);
}

// Control messages are never produced, so there is no next header.
void CmsgNxtHdr(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, 0); }

const BionicFunction kSocketFunctions[] = {
    {"socket", Socket},
    {"connect", GiveAddress<::connect>},
    {"bind", GiveAddress<::bind>},
    {"listen", Listen},
    {"accept", Accept},
    {"send", Send},
    {"sendto", SendTo},
    {"sendmmsg", MultiMessage},
    {"recv", Recv},
    {"recvfrom", RecvFrom},
    {"recvmmsg", MultiMessage},
    {"shutdown", Shutdown},
    {"getsockopt", GetSockOpt},
    {"setsockopt", SetSockOpt},
    {"getsockname", TakeAddress<::getsockname>},
    {"getpeername", TakeAddress<::getpeername>},
    {"poll", Poll},
    {"select", Select},
    {"__FD_SET_chk", FdSetChk},
    {"__FD_ISSET_chk", FdIsSetChk},
    {"__cmsg_nxthdr", CmsgNxtHdr},
};

}  // namespace

int HostFamily(int32_t guest_family) {
    return HostValue(kFamilies, static_cast<uint32_t>(guest_family), guest_family);
}

int32_t GuestFamily(int host_family) {
    return static_cast<int32_t>(GuestValue(kFamilies, host_family, static_cast<uint32_t>(host_family)));
}

bool GuestToHostSockAddr(uint64_t guest, uint32_t length, HostSockAddr& out) {
    if (guest == 0 || length < 2 || length > sizeof(out.storage)) return false;
    out = HostSockAddr{};
    std::memcpy(&out.storage, GuestPtr<const void>(guest), length);
    out.storage.ss_family = static_cast<sa_family_t>(HostFamily(LoadGuestValue<uint16_t>(guest)));
    out.length = length;
    return true;
}

void WriteGuestSockAddr(const void* host, uint32_t length, uint64_t guest) {
    std::memcpy(GuestPtr<void>(guest), host, length);
    if (length >= 2) {
        StoreGuestValue<uint16_t>(guest, static_cast<uint16_t>(GuestFamily(static_cast<const sockaddr*>(host)->sa_family)));
    }
}

void HostToGuestSockAddr(const HostSockAddr& host, uint64_t guest, uint64_t guest_length) {
    if (guest == 0 || guest_length == 0) return;
    int64_t room = LoadGuestValue<int32_t>(guest_length);
    int64_t n = std::min<int64_t>({room, host.length, static_cast<int64_t>(sizeof(host.storage))});
    if (n > 0) {
        alignas(8) uint8_t form[sizeof(host.storage)];
        WriteGuestSockAddr(&host.storage, sizeof(form), GuestAddress(form));
        std::memcpy(GuestPtr<void>(guest), form, static_cast<size_t>(n));
    }
    StoreGuestValue<uint32_t>(guest_length, host.length);
}

void RegisterSockets(BionicRuntime& rt) {
    // Writing to a connection the peer closed must give the guest EPIPE, not end the host;
    // this also covers write() on a socket descriptor, which sends without flags.
    std::signal(SIGPIPE, SIG_IGN);
    rt.RegisterFamily(kSocketFunctions);
}
