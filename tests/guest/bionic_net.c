// Guest side of the socket and name-resolution tests: loopback clients, servers, waits and
// lookups written as Android code writes them, reading every record in the guest's layout.
#include "guest_net.h"

static int last_errno(void) { return *__errno(); }

int net_errno(void) { return last_errno(); }

// The loopback address of `family` with `port`; returns its length.
static socklen_t loopback(int family, int port, struct sockaddr_storage* ss) {
    *ss = (struct sockaddr_storage){0};
    if (family == AF_INET) {
        struct sockaddr_in* a = (struct sockaddr_in*)ss;
        a->sin_family = AF_INET;
        a->sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
        return sizeof(*a);
    }
    struct sockaddr_in6* a6 = (struct sockaddr_in6*)ss;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons((uint16_t)port);
    inet_pton(AF_INET6, "::1", &a6->sin6_addr);
    return sizeof(*a6);
}

int net_addr_family(const struct sockaddr* a) { return a->sa_family; }

int net_addr_port(const struct sockaddr* a) {
    if (a->sa_family == AF_INET) return ntohs(((const struct sockaddr_in*)a)->sin_port);
    if (a->sa_family == AF_INET6) return ntohs(((const struct sockaddr_in6*)a)->sin6_port);
    return -1;
}

// The address as text; 0 when it is neither IPv4 nor IPv6.
const char* net_addr_text(const struct sockaddr* a, char* out, int size) {
    if (a->sa_family == AF_INET) return inet_ntop(AF_INET, &((const struct sockaddr_in*)a)->sin_addr, out, size);
    if (a->sa_family == AF_INET6) return inet_ntop(AF_INET6, &((const struct sockaddr_in6*)a)->sin6_addr, out, size);
    return 0;
}

// A socket of `type` bound to the loopback on an ephemeral port, listening when it is a
// stream; returns the descriptor with its port, or -1.
int net_open_server(int family, int type, int* port) {
    int fd = socket(family, type, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_storage ss;
    socklen_t len = loopback(family, 0, &ss);
    if (bind(fd, (struct sockaddr*)&ss, len) != 0) return -1;
    if (type == SOCK_STREAM && listen(fd, 8) != 0) return -1;
    socklen_t got = sizeof(ss);
    if (getsockname(fd, (struct sockaddr*)&ss, &got) != 0) return -1;
    *port = net_addr_port((struct sockaddr*)&ss);
    return fd;
}

// A stream socket connected to the loopback port; *status is 0 or connect's errno.
int net_connect(int family, int port, int type_flags, int* status) {
    int fd = socket(family, SOCK_STREAM | type_flags, 0);
    if (fd < 0) {
        *status = last_errno();
        return -1;
    }
    struct sockaddr_storage ss;
    socklen_t len = loopback(family, port, &ss);
    *status = connect(fd, (struct sockaddr*)&ss, len) == 0 ? 0 : last_errno();
    return fd;
}

// Sends the message and reads as many bytes back; the count read, or -errno.
long net_echo(int fd, const char* msg, long len, char* out) {
    long sent = 0, got = 0;
    while (sent < len) {
        ssize_t n = send(fd, msg + sent, (size_t)(len - sent), 0);
        if (n < 0) return -last_errno();
        sent += n;
    }
    while (got < len) {
        ssize_t n = recv(fd, out + got, (size_t)(len - got), 0);
        if (n < 0) return -last_errno();
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Accepts one connection and echoes everything until the peer shuts its side down; returns
// the accepted descriptor (or -1) with the peer's address and the bytes echoed.
int net_accept_echo(int listen_fd, struct sockaddr_storage* peer, socklen_t* peer_len, long* echoed) {
    int a = accept(listen_fd, (struct sockaddr*)peer, peer_len);
    if (a < 0) return -1;
    char buf[256];
    long total = 0;
    for (;;) {
        ssize_t n = recv(a, buf, sizeof(buf), 0);
        if (n <= 0) break;
        if (send(a, buf, (size_t)n, 0) != n) break;
        total += n;
    }
    *echoed = total;
    return a;
}

// poll over up to two descriptors (fd2 < 0: one); revents come back through the pointers.
int net_poll(int fd1, int fd2, int events, int timeout_ms, int* revents1, int* revents2) {
    struct pollfd p[2] = {{fd1, (short)events, 0x7777}, {fd2, (short)events, 0x7777}};
    int rc = poll(p, fd2 < 0 ? 1 : 2, timeout_ms);
    *revents1 = p[0].revents;
    *revents2 = p[1].revents;
    return rc;
}

int net_so_error(int fd) {
    int value = -1;
    socklen_t len = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return -1000 - last_errno();
    return len == 4 ? value : -2000 - len;
}

static int count_bits(const fd_set* s) {
    int n = 0;
    for (int i = 0; i < 16; ++i) n += __builtin_popcountl(s->fds_bits[i]);
    return n;
}

// select with `rfd` in the read set and `wfd` in the write set (-1: set not passed); with
// sec < 0, no timeout. *state: bit 0 rfd still set, bit 1 wfd still set, bits 2 up the
// number of bits left in both sets.
int net_select(int nfds, int rfd, int wfd, long sec, long usec, int* state) {
    fd_set r = {{0}}, w = {{0}};
    if (rfd >= 0) __FD_SET_chk(rfd, &r, sizeof(r));
    if (wfd >= 0) __FD_SET_chk(wfd, &w, sizeof(w));
    struct timeval tv = {sec, usec};
    int rc = select(nfds, rfd >= 0 ? &r : 0, wfd >= 0 ? &w : 0, 0, sec < 0 ? 0 : &tv);
    int rset = rfd >= 0 && __FD_ISSET_chk(rfd, &r, sizeof(r));
    int wset = wfd >= 0 && __FD_ISSET_chk(wfd, &w, sizeof(w));
    *state = rset | (wset << 1) | ((count_bits(&r) + count_bits(&w)) << 2);
    return rc;
}

long net_sendto(int fd, int family, int port, const char* msg, long len) {
    struct sockaddr_storage ss;
    socklen_t alen = loopback(family, port, &ss);
    ssize_t n = sendto(fd, msg, (size_t)len, 0, (struct sockaddr*)&ss, alen);
    return n < 0 ? -last_errno() : n;
}

int net_getaddrinfo(const char* node, const char* service, int use_hints, int flags, int family, int socktype,
                    struct addrinfo** out) {
    struct addrinfo hints = {0};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    return getaddrinfo(node, service, use_hints ? &hints : 0, out);
}

// One field of a record, read through the guest's own layout.
long net_ai_field(const struct addrinfo* ai, int which) {
    switch (which) {
        case 0: return ai->ai_flags;
        case 1: return ai->ai_family;
        case 2: return ai->ai_socktype;
        case 3: return ai->ai_protocol;
        case 4: return ai->ai_addrlen;
        case 5: return (long)ai->ai_canonname;
        case 6: return (long)ai->ai_addr;
        case 7: return (long)ai->ai_next;
        default: return -1;
    }
}

// Connects a socket made from the record to the record's address; *status as net_connect.
int net_connect_ai(const struct addrinfo* ai, int* status) {
    int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
        *status = last_errno();
        return -1;
    }
    *status = connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : last_errno();
    return fd;
}

// One field of a host entry, read through the guest's own layout.
long net_he_field(const struct hostent* he, int which) {
    switch (which) {
        case 0: return (long)he->h_name;
        case 1: return (long)he->h_aliases[0];
        case 2: return he->h_addrtype;
        case 3: return he->h_length;
        case 4: return *(const uint32_t*)he->h_addr_list[0];
        case 5: return (long)he->h_addr_list[1];
        default: return -1;
    }
}

// getnameinfo of a loopback address built here.
int net_getnameinfo(int family, int port, char* host, int host_len, char* serv, int serv_len, int flags) {
    struct sockaddr_storage ss;
    socklen_t len = loopback(family, port, &ss);
    return getnameinfo((struct sockaddr*)&ss, len, host, host_len, serv, serv_len, flags);
}
