// Name resolution and address text. The three functions that reach the network
// (getaddrinfo, gethostbyname, getnameinfo) follow the online switch and fail at once
// offline; the others behave the same in both modes. The machine's name is "tvn-pc".
//
// glibc's addrinfo record orders its fields differently from the guest's, and its AI_, NI_
// and EAI_ numbers differ from Android's: records are rebuilt field by field and flags and
// codes translated value by value.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bionic/bionic_families.h"
#include "bionic/bionic_socket.h"
#include "bionic/flag_table.h"
#include "guest/guest_ptr.h"

namespace {

// What every resolver failure returns to the guest, offline included.
constexpr int32_t kResolveFailed = -2;

// The guest's addrinfo record (48 bytes).
struct GuestAddrInfo {
    int32_t ai_flags;
    int32_t ai_family;
    int32_t ai_socktype;
    int32_t ai_protocol;
    uint32_t ai_addrlen;
    uint32_t padding;
    uint64_t ai_canonname;
    uint64_t ai_addr;
    uint64_t ai_next;
};
// Guest code reads these records in place, so the layout must match the guest's byte for byte; the
// padding field is what puts ai_canonname at offset 24.
static_assert(sizeof(GuestAddrInfo) == 48 && offsetof(GuestAddrInfo, ai_canonname) == 24 &&
              offsetof(GuestAddrInfo, ai_addr) == 32 && offsetof(GuestAddrInfo, ai_next) == 40);

// The guest's hostent record (32 bytes).
struct GuestHostEnt {
    uint64_t h_name;
    uint64_t h_aliases;
    int32_t h_addrtype;
    int32_t h_length;
    uint64_t h_addr_list;
};
static_assert(sizeof(GuestHostEnt) == 32 && offsetof(GuestHostEnt, h_addr_list) == 24);

// addrinfo flags, Android value first.
constexpr FlagPair kAiFlags[] = {
    {0x1, AI_PASSIVE},   {0x2, AI_CANONNAME}, {0x4, AI_NUMERICHOST}, {0x8, AI_NUMERICSERV},
    {0x100, AI_ALL},     {0x400, AI_ADDRCONFIG}, {0x800, AI_V4MAPPED},
};

// getnameinfo flags, Android value first.
constexpr FlagPair kNiFlags[] = {
    {0x1, NI_NOFQDN}, {0x2, NI_NUMERICHOST}, {0x4, NI_NAMEREQD}, {0x8, NI_NUMERICSERV}, {0x10, NI_DGRAM},
};

// Resolver error codes, Android value first.
constexpr FlagPair kEaiCodes[] = {
    {1, EAI_ADDRFAMILY}, {2, EAI_AGAIN},   {3, EAI_BADFLAGS}, {4, EAI_FAIL},     {5, EAI_FAMILY},
    {6, EAI_MEMORY},     {7, EAI_NODATA},  {8, EAI_NONAME},   {9, EAI_SERVICE},  {10, EAI_SOCKTYPE},
    {11, EAI_SYSTEM},    {14, EAI_OVERFLOW},
};
// The guest's EAI_FAIL, as in the table above; it stands in for any host code that the table has
// no pair for.
constexpr uint32_t kGuestEaiFail = 4;

// Host success (0) passes through unchanged; any other code is looked up by its host value, so
// host EAI_NONAME becomes the guest's 8.
int32_t GuestEaiCode(int host) {
    return host == 0 ? 0 : static_cast<int32_t>(GuestValue(kEaiCodes, host, kGuestEaiFail));
}

// Reads ai_next before freeing the record it sits in. Null address or name fields are harmless,
// since free accepts a null pointer.
void FreeGuestList(uint64_t first) {
    while (first) {
        auto* record = GuestPtr<GuestAddrInfo>(first);
        first = record->ai_next;
        std::free(GuestPtr<void>(record->ai_addr));
        std::free(GuestPtr<void>(record->ai_canonname));
        std::free(record);
    }
}

// One guest record from a host record; 0 when memory runs out.
uint64_t GuestRecord(const addrinfo& host) {
    // calloc leaves every pointer at 0. A half-built record can then go through FreeGuestList,
    // which frees only what was set and stops at its null ai_next.
    auto* record = static_cast<GuestAddrInfo*>(std::calloc(1, sizeof(GuestAddrInfo)));
    if (!record) return 0;
    record->ai_flags = GuestFlags(kAiFlags, host.ai_flags);
    record->ai_family = GuestFamily(host.ai_family);
    record->ai_socktype = host.ai_socktype;
    record->ai_protocol = host.ai_protocol;
    record->ai_addrlen = host.ai_addrlen;
    bool ok = true;
    // The socket address is copied only when there is both a pointer and a length;
    // WriteGuestSockAddr writes it in the guest's layout into the new buffer.
    if (host.ai_addr && host.ai_addrlen) {
        void* addr = std::malloc(host.ai_addrlen);
        if (addr) WriteGuestSockAddr(host.ai_addr, host.ai_addrlen, GuestAddress(addr));
        record->ai_addr = GuestAddress(addr);
        ok = addr != nullptr;
    }
    if (host.ai_canonname) {
        char* name = strdup(host.ai_canonname);
        record->ai_canonname = GuestAddress(name);
        ok = ok && name != nullptr;
    }
    // If either copy failed, the whole record is released, so no partly filled record reaches the
    // list.
    if (!ok) {
        FreeGuestList(GuestAddress(record));
        return 0;
    }
    return GuestAddress(record);
}

void GetAddrInfo(BionicRuntime& rt, CpuContext& ctx) {
    if (!rt.online_mode) return ctx.SetW(0, static_cast<uint32_t>(kResolveFailed));
    uint64_t result = ctx.GetX(3);
    // With no place to store the list the result is -1. The offline case above returns -2 without
    // touching the result.
    if (result == 0) return ctx.SetW(0, static_cast<uint32_t>(-1));
    // Clearing *result first means the guest sees a null list after every failure below.
    StoreGuestValue<uint64_t>(result, 0);
    addrinfo hints{};
    if (uint64_t guest_hints = ctx.GetX(2)) {
        GuestAddrInfo h = LoadGuestValue<GuestAddrInfo>(guest_hints);
        hints.ai_flags = HostFlags(kAiFlags, h.ai_flags);
        hints.ai_family = HostFamily(h.ai_family);
        hints.ai_socktype = h.ai_socktype;
        hints.ai_protocol = h.ai_protocol;
    }
    addrinfo* list = nullptr;
    // The translated hints are passed only when the guest gave some; otherwise the host applies
    // its defaults.
    int rc = getaddrinfo(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)), ctx.GetX(2) ? &hints : nullptr, &list);
    // Every host failure becomes -2 here, unlike getnameinfo, which translates its code.
    if (rc != 0 || !list) {
        if (list) freeaddrinfo(list);
        return ctx.SetW(0, static_cast<uint32_t>(kResolveFailed));
    }
    // link always points at the slot for the next record: first for the head, then the previous
    // record's ai_next. This keeps the host's order, so host records A and B give first = A and
    // A.ai_next = B. B's ai_next stays 0 from calloc.
    uint64_t first = 0;
    uint64_t* link = &first;
    for (const addrinfo* h = list; h; h = h->ai_next) {
        uint64_t record = GuestRecord(*h);
        // On a failure midway, both the host list and the guest records built so far are released,
        // and *result stays 0.
        if (!record) {
            freeaddrinfo(list);
            FreeGuestList(first);
            return ctx.SetW(0, static_cast<uint32_t>(kResolveFailed));
        }
        *link = record;
        link = &GuestPtr<GuestAddrInfo>(record)->ai_next;
    }
    freeaddrinfo(list);
    StoreGuestValue<uint64_t>(result, first);
    ctx.SetW(0, 0);
}

// Frees a list made by getaddrinfo, whatever the online switch.
void FreeAddrInfo(BionicRuntime&, CpuContext& ctx) { FreeGuestList(ctx.GetX(0)); }

// The same text is returned for every code. It has static storage, so the pointer stays valid.
void GaiStrerror(BionicRuntime&, CpuContext& ctx) {
    static const char kText[] = "name resolution failed";
    ctx.SetX(0, GuestAddress(kText));
}

// Each thread's last gethostbyname answer, read by guest code in place.
struct HostEntryStore {
    // The hostent pointers all point into this same store. Each thread's answer is overwritten
    // only by that thread's next call.
    GuestHostEnt he;
    char name_buf[256];
    alignas(4) uint8_t ipv4_addr[4];
    uint64_t addr_ptrs[2];
    uint64_t alias_ptrs[1];
};
thread_local HostEntryStore tls_host_entry{};

void GetHostByName(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t name = ctx.GetX(0);
    if (!rt.online_mode || name == 0) return ctx.SetX(0, 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(GuestString(name), nullptr, &hints, &list) != 0 || !list) {
        if (list) freeaddrinfo(list);
        return ctx.SetX(0, 0);
    }
    HostEntryStore& e = tls_host_entry;
    // The store starts zeroed and at most 255 bytes are copied, so name_buf[255] stays 0 and the
    // name is always terminated, even when it is cut.
    std::strncpy(e.name_buf, GuestString(name), sizeof(e.name_buf) - 1);
    // The IPv4 address is taken only from the first record, in network byte order; the hints asked
    // for AF_INET alone.
    std::memcpy(e.ipv4_addr, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, 4);
    freeaddrinfo(list);
    // The address list holds one entry and a null end; the alias list is empty.
    e.addr_ptrs[0] = GuestAddress(e.ipv4_addr);
    e.addr_ptrs[1] = 0;
    e.alias_ptrs[0] = 0;
    e.he = GuestHostEnt{GuestAddress(e.name_buf), GuestAddress(e.alias_ptrs), kGuestAfInet, 4,
                        GuestAddress(e.addr_ptrs)};
    ctx.SetX(0, GuestAddress(&e.he));
}

void GetNameInfo(BionicRuntime& rt, CpuContext& ctx) {
    HostSockAddr addr;
    if (!rt.online_mode || !GuestToHostSockAddr(ctx.GetX(0), ctx.GetW(1), addr)) {
        return ctx.SetW(0, static_cast<uint32_t>(kResolveFailed));
    }
    // The guest's buffers and lengths are passed to the host as they are.
    int rc = getnameinfo(addr.sa(), addr.length, GuestPtr<char>(ctx.GetX(2)), ctx.GetW(3),
                         GuestPtr<char>(ctx.GetX(4)), ctx.GetW(5),
                         HostFlags(kNiFlags, static_cast<int32_t>(ctx.GetW(6))));
    // For EAI_SYSTEM the real cause is in errno, so the host errno is translated into the guest's
    // errno.
    if (rc == EAI_SYSTEM) SetGuestErrno(HostErrnoToGuest(errno));
    ctx.SetW(0, static_cast<uint32_t>(GuestEaiCode(rc)));
}

// At most size - 1 bytes are copied and the buffer's last byte is always 0, so size 4 gives "tvn".
// The result is 0 even when the name was cut.
void GetHostName(BionicRuntime&, CpuContext& ctx) {
    uint64_t buffer = ctx.GetX(0), size = ctx.GetX(1);
    if (buffer && size) {
        std::strncpy(GuestPtr<char>(buffer), "tvn-pc", size - 1);
        StoreGuestValue<char>(buffer + size - 1, 0);
    }
    ctx.SetW(0, 0);
}

// No interface name is known; every name gives index 0.
void IfNameToIndex(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 0); }

// Dotted-decimal a.b.c.d only; 0xFFFFFFFF for anything else.
void InetAddr(BionicRuntime&, CpuContext& ctx) {
    in_addr addr{};
    uint64_t text = ctx.GetX(0);
    // inet_pton with AF_INET accepts only the four-part dotted form. The result stays in network
    // byte order.
    bool ok = text && inet_pton(AF_INET, GuestString(text), &addr) == 1;
    ctx.SetW(0, ok ? addr.s_addr : 0xFFFFFFFFu);
}

void InetPton(BionicRuntime&, CpuContext& ctx) {
    uint64_t text = ctx.GetX(1), dst = ctx.GetX(2);
    if (!text || !dst) return ctx.SetW(0, 0);
    // The guest's family is translated to the host's, and the host's result (1, 0 or -1) is
    // returned unchanged.
    int rc = inet_pton(HostFamily(static_cast<int32_t>(ctx.GetW(0))), GuestString(text), GuestPtr<void>(dst));
    ctx.SetW(0, static_cast<uint32_t>(rc));
}

void InetNtop(BionicRuntime&, CpuContext& ctx) {
    uint64_t src = ctx.GetX(1), dst = ctx.GetX(2);
    if (!src || !dst) return ctx.SetX(0, 0);
    // The output size comes from W3. The result is dst when the text fits, otherwise the host's
    // null.
    const char* text = inet_ntop(HostFamily(static_cast<int32_t>(ctx.GetW(0))), GuestPtr<const void>(src),
                                 GuestPtr<char>(dst), ctx.GetW(3));
    ctx.SetX(0, GuestAddress(text));
}

const BionicFunction kNameResolutionFunctions[] = {
    {"getaddrinfo", GetAddrInfo},
    {"freeaddrinfo", FreeAddrInfo},
    {"gai_strerror", GaiStrerror},
    {"gethostbyname", GetHostByName},
    {"getnameinfo", GetNameInfo},
    {"gethostname", GetHostName},
    {"if_nametoindex", IfNameToIndex},
    {"inet_addr", InetAddr},
    {"inet_pton", InetPton},
    {"inet_ntop", InetNtop},
};

}  // namespace

void RegisterNameResolution(BionicRuntime& rt) { rt.RegisterFamily(kNameResolutionFunctions); }
