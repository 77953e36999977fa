// Sockets, readiness waits and name resolution as Android AArch64 code sees them: the
// record layouts and constants of the public socket, poll, select and netdb interfaces.
#ifndef GUEST_NET_H
#define GUEST_NET_H

#include <stddef.h>
#include <stdint.h>

typedef int socklen_t;
typedef unsigned short sa_family_t;
typedef long ssize_t;

// SOCK_NONBLOCK (0x800) and SOCK_CLOEXEC (0x80000) are ORed into socket's type argument and equal
// the O_NONBLOCK and O_CLOEXEC open flags, 04000 and 02000000 in octal.
#define AF_UNIX 1
#define AF_INET 2
#define AF_INET6 10
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_NONBLOCK 0x800
#define SOCK_CLOEXEC 0x80000
// Level and option names for getsockopt and setsockopt; SO_ERROR reads a socket's pending error,
// such as the outcome of a non-blocking connect that failed with EINPROGRESS.
#define SOL_SOCKET 1
#define SO_REUSEADDR 2
#define SO_ERROR 4
#define SO_SNDBUF 7
#define SO_RCVBUF 8
#define SO_KEEPALIVE 9
#define SO_RCVTIMEO 20
#define SO_SNDTIMEO 21
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define TCP_NODELAY 1
// MSG_PEEK makes recv return data without removing it from the queue.
#define MSG_PEEK 0x2
#define MSG_DONTWAIT 0x40
#define MSG_WAITALL 0x100
#define SHUT_WR 1

// Bits for pollfd.events and revents; POLLERR, POLLHUP and POLLNVAL are reported in revents even
// when not requested.
#define POLLIN 0x1
#define POLLPRI 0x2
#define POLLOUT 0x4
#define POLLERR 0x8
#define POLLHUP 0x10
#define POLLNVAL 0x20

// AI_ flags go in the hints' ai_flags for getaddrinfo and NI_ flags in getnameinfo's flags; EAI_
// values are those functions' return codes, not errno values, and gai_strerror turns them into
// text.
#define AI_PASSIVE 0x1
#define AI_CANONNAME 0x2
#define AI_NUMERICHOST 0x4
#define AI_NUMERICSERV 0x8
#define NI_NUMERICHOST 0x2
#define NI_NAMEREQD 0x4
#define NI_NUMERICSERV 0x8
#define NI_DGRAM 0x10
#define EAI_NONAME 8
#define EAI_OVERFLOW 14

#define EAGAIN 11
#define EPIPE 32
#define EINPROGRESS 115
#define ECONNREFUSED 111

struct sockaddr {
    sa_family_t sa_family;
    char sa_data[14];
};

struct in_addr {
    uint32_t s_addr;
};

// 2 + 2 + 4 + 8 = 16 bytes, the size of struct sockaddr, so it is passed cast to sockaddr with
// length sizeof(struct sockaddr_in); sin_port and sin_addr hold network byte order.
struct sockaddr_in {
    sa_family_t sin_family;
    uint16_t sin_port;
    struct in_addr sin_addr;
    unsigned char sin_zero[8];
};

struct in6_addr {
    uint8_t s6_addr[16];
};

// 2 + 2 + 4 + 16 + 4 = 28 bytes, larger than struct sockaddr, so the length argument matters.
struct sockaddr_in6 {
    sa_family_t sin6_family;
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    struct in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};

// ss_padding puts ss_align at offset 120, making the record 128 bytes with 8-byte alignment, large
// enough for either address family when the peer's family is not known beforehand.
struct sockaddr_storage {
    sa_family_t ss_family;
    char ss_padding[118];
    uint64_t ss_align;
};

struct pollfd {
    int fd;
    short events;
    short revents;
};

// With an 8-byte long this is 16 words holding 1024 bits, one per descriptor 0 through 1023; the
// _chk helpers receive the set's size along with the descriptor.
typedef struct {
    unsigned long fds_bits[1024 / (8 * sizeof(unsigned long))];
} fd_set;

struct timeval {
    long tv_sec;
    long tv_usec;
};

// getaddrinfo returns a singly linked list through ai_next, each node with an ai_addr of
// ai_addrlen bytes; one freeaddrinfo call on the head releases it.
struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    socklen_t ai_addrlen;
    char* ai_canonname;
    struct sockaddr* ai_addr;
    struct addrinfo* ai_next;
};

struct hostent {
    char* h_name;
    char** h_aliases;
    int h_addrtype;
    int h_length;
    char** h_addr_list;
};

int* __errno(void);
int socket(int family, int type, int protocol);
int connect(int fd, const struct sockaddr* addr, socklen_t len);
int bind(int fd, const struct sockaddr* addr, socklen_t len);
int listen(int fd, int backlog);
int accept(int fd, struct sockaddr* addr, socklen_t* len);
ssize_t send(int fd, const void* buf, size_t len, int flags);
ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t to_len);
ssize_t recv(int fd, void* buf, size_t len, int flags);
ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* from_len);
int shutdown(int fd, int how);
int getsockopt(int fd, int level, int option, void* value, socklen_t* len);
int setsockopt(int fd, int level, int option, const void* value, socklen_t len);
int getsockname(int fd, struct sockaddr* addr, socklen_t* len);
int getpeername(int fd, struct sockaddr* addr, socklen_t* len);
int poll(struct pollfd* fds, unsigned int count, int timeout_ms);
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* errorfds, struct timeval* timeout);
void __FD_SET_chk(int fd, fd_set* set, size_t set_size);
int __FD_ISSET_chk(int fd, const fd_set* set, size_t set_size);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result);
void freeaddrinfo(struct addrinfo* list);
const char* gai_strerror(int code);
struct hostent* gethostbyname(const char* name);
int getnameinfo(const struct sockaddr* addr, socklen_t len, char* host, socklen_t host_len, char* serv,
                socklen_t serv_len, int flags);
int gethostname(char* name, size_t size);
uint32_t inet_addr(const char* text);
int inet_pton(int family, const char* text, void* dst);
const char* inet_ntop(int family, const void* src, char* dst, socklen_t size);

// The swap is unconditional, which gives network order because the AArch64 guest is little-endian:
// port 8080 (0x1F90) becomes 0x901F, and ntohs applies the same swap, so ntohs(htons(x)) == x.
static inline uint16_t htons(uint16_t v) { return __builtin_bswap16(v); }
static inline uint16_t ntohs(uint16_t v) { return __builtin_bswap16(v); }

#endif
