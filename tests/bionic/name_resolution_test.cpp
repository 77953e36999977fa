// Name resolution and address text: offline answers, getaddrinfo and gethostbyname records
// read in the guest's layout, getnameinfo with Android flags and codes, the machine name and
// the address-text conversions. Only names the host resolves locally are looked up.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <thread>

#include "net_harness.h"

namespace {

using tvn_test::NetHarness;

// Android's values, which match Linux: AF_INET 2, AF_INET6 10, SOCK_STREAM 1, SOCK_DGRAM 2.
constexpr int kAfInet = 2, kAfInet6 = 10, kStream = 1, kDgram = 2;
// Android's addrinfo and getnameinfo flags and resolver codes.
constexpr int kAiPassive = 0x1, kAiCanonName = 0x2, kAiNumericHost = 0x4, kAiNumericServ = 0x8;
constexpr int kNiNumericHost = 0x2, kNiNumericServ = 0x8, kNiDgram = 0x10;
constexpr int kEaiOverflow = 14;

// Indices handed to net_ai_field, in the order the fixture reads the fields.
enum AiField { kFlags, kFamily, kSockType, kProtocol, kAddrLen, kCanonName, kAddr, kNext };

// Runs one lookup through the guest fixture and owns the resulting list. The destructor frees it
// with the guest's freeaddrinfo only when a list came back, so failed lookups that leave list at 0
// free nothing.
struct Resolved {
    NetHarness& h;
    uint64_t list = 0;
    int rc = 0;

    Resolved(NetHarness& harness, const char* node, const char* service, int flags, int family, int socktype,
             bool hints = true)
        : h(harness) {
        rc = h.GuestW("net_getaddrinfo", node, service, hints ? 1 : 0, flags, family, socktype, &list);
    }
    ~Resolved() {
        if (list) h.Libc("freeaddrinfo", list);
    }
    // Reads fields through guest code, so the offsets are those of the guest's addrinfo layout,
    // not the host's.
    int64_t Field(uint64_t record, AiField f) { return h.Guest("net_ai_field", record, static_cast<int>(f)); }
    std::string Text(uint64_t record) {
        // Zeroed first, so the string is empty when the helper writes nothing.
        char buf[64] = {};
        h.Guest("net_addr_text", Field(record, kAddr), buf, static_cast<int>(sizeof(buf)));
        return buf;
    }
    int Port(uint64_t record) { return static_cast<int>(h.Guest("net_addr_port", Field(record, kAddr))); }
};

TEST(BionicNameResolution, OfflineLookupsFailAtOnce) {
    // NetHarness(false) is used for the offline case. getaddrinfo fails with -2 and leaves the
    // result word at its 0x1234 sentinel.
    NetHarness h(false);
    uint64_t result = 0x1234;
    EXPECT_EQ(h.LibcW("getaddrinfo", "127.0.0.1", "80", 0, &result), -2);
    EXPECT_EQ(result, 0x1234u);
    EXPECT_EQ(h.LibcW("getaddrinfo", "127.0.0.1", "80", 0, 0), -2);
    EXPECT_EQ(h.Libc("gethostbyname", "127.0.0.1"), 0u);
    char host[64] = "untouched", serv[16] = "untouched";
    EXPECT_EQ(h.GuestW("net_getnameinfo", kAfInet, 80, host, 64, serv, 16, kNiNumericHost), -2);
    EXPECT_STREQ(host, "untouched");
    // The rest answers as online.
    EXPECT_STREQ(reinterpret_cast<const char*>(h.Libc("gai_strerror", -2)), "name resolution failed");
    char name[16];
    EXPECT_EQ(h.LibcW("gethostname", name, sizeof(name)), 0);
    EXPECT_STREQ(name, "tvn-pc");
    EXPECT_EQ(h.LibcW("if_nametoindex", "lo"), 0);
    EXPECT_EQ(h.LibcW("inet_addr", "1.2.3.4"), 0x04030201);
    uint8_t addr[16];
    EXPECT_EQ(h.LibcW("inet_pton", kAfInet6, "::1", addr), 1);
    char text[64];
    EXPECT_EQ(h.Libc("inet_ntop", kAfInet6, addr, text, sizeof(text)), reinterpret_cast<uint64_t>(text));
    EXPECT_STREQ(text, "::1");
    // Freeing a null list must be harmless.
    h.Libc("freeaddrinfo", 0);
}

TEST(BionicNameResolution, LocalhostInTheGuestsLayout) {
    NetHarness h;
    Resolved r(h, "localhost", "80", 0, kAfInet, kStream);
    ASSERT_EQ(r.rc, 0);
    ASSERT_NE(r.list, 0u);
    uint64_t ai = r.list;
    EXPECT_EQ(r.Field(ai, kFamily), kAfInet);
    EXPECT_EQ(r.Field(ai, kSockType), kStream);
    // Protocol 6 is TCP, and an address length of 16 is an IPv4 sockaddr. Asking for the canonical
    // name was not requested, so the field is null. Exactly one record comes back.
    EXPECT_EQ(r.Field(ai, kProtocol), 6);
    EXPECT_EQ(r.Field(ai, kAddrLen), 16);
    EXPECT_EQ(r.Field(ai, kCanonName), 0);
    EXPECT_EQ(h.Guest("net_addr_family", r.Field(ai, kAddr)), kAfInet);
    EXPECT_EQ(r.Port(ai), 80);
    EXPECT_EQ(r.Text(ai), "127.0.0.1");
    EXPECT_EQ(r.Field(ai, kNext), 0);

    // Without hints every record is a stream, datagram or raw one of a loopback address.
    Resolved any(h, "localhost", nullptr, 0, 0, 0, false);
    ASSERT_EQ(any.rc, 0);
    int count = 0;
    // Follows each record's next field until it reads 0, counting records.
    for (uint64_t rec = any.list; rec; rec = static_cast<uint64_t>(any.Field(rec, kNext)), ++count) {
        int64_t family = any.Field(rec, kFamily);
        ASSERT_TRUE(family == kAfInet || family == kAfInet6) << family;
        // 16 bytes for an IPv4 address and 28 for IPv6.
        EXPECT_EQ(any.Field(rec, kAddrLen), family == kAfInet ? 16 : 28);
        EXPECT_TRUE(any.Text(rec) == "127.0.0.1" || any.Text(rec) == "::1") << any.Text(rec);
    }
    EXPECT_GE(count, 1);
}

TEST(BionicNameResolution, NumericAddressesAndAndroidFlags) {
    NetHarness h;
    {
        Resolved r(h, "::1", "8080", kAiNumericHost | kAiNumericServ, kAfInet6, kDgram);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.Field(r.list, kFamily), kAfInet6);
        // The flags from the hints are copied into the record. Protocol 17 is UDP.
        EXPECT_EQ(r.Field(r.list, kFlags), kAiNumericHost | kAiNumericServ);
        EXPECT_EQ(r.Field(r.list, kSockType), kDgram);
        EXPECT_EQ(r.Field(r.list, kProtocol), 17);
        EXPECT_EQ(r.Field(r.list, kAddrLen), 28);
        EXPECT_EQ(h.Guest("net_addr_family", r.Field(r.list, kAddr)), kAfInet6);
        EXPECT_EQ(r.Port(r.list), 8080);
        EXPECT_EQ(r.Text(r.list), "::1");
    }
    {
        // A named service is refused when Android's numeric-service flag is given ...
        Resolved r(h, "127.0.0.1", "http", kAiNumericServ, kAfInet, kStream);
        EXPECT_EQ(r.rc, -2);
        EXPECT_EQ(r.list, 0u);
    }
    {
        // ... and a name when the numeric-host flag is.
        Resolved r(h, "localhost", "80", kAiNumericHost, kAfInet, kStream);
        EXPECT_EQ(r.rc, -2);
    }
    {
        // Without the numeric-service flag, "http" resolves to port 80.
        Resolved r(h, "127.0.0.1", "http", 0, kAfInet, kStream);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.Port(r.list), 80);
    }
    {
        Resolved r(h, "localhost", nullptr, kAiCanonName, kAfInet, kStream);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.Field(r.list, kCanonName), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(r.Field(r.list, kCanonName)), "localhost");
        EXPECT_EQ(r.Field(r.list, kFlags), kAiCanonName);
    }
    {
        Resolved r(h, nullptr, "7000", kAiPassive, kAfInet, kStream);
        ASSERT_EQ(r.rc, 0);
        // A passive lookup with no node gives the IPv4 wildcard.
        EXPECT_EQ(r.Text(r.list), "0.0.0.0");
        EXPECT_EQ(r.Port(r.list), 7000);
    }
    // Online, a null result pointer gives -1, not the offline -2.
    EXPECT_EQ(h.LibcW("getaddrinfo", "127.0.0.1", "80", 0, 0), -1);
}

TEST(BionicNameResolution, AnAddressFromGetaddrinfoConnects) {
    NetHarness h;
    tvn_test::HostServer server(AF_INET6, tvn_test::EchoAll);
    std::string port = std::to_string(server.port);
    Resolved r(h, "::1", port.c_str(), kAiNumericHost, kAfInet6, kStream);
    ASSERT_EQ(r.rc, 0);
    int status = -1;
    // Keep holds on to the descriptor for the harness. The test expects guest descriptors to be
    // numbered from 512 upward.
    int32_t fd = h.Keep(h.Guest("net_connect_ai", r.list, &status));
    ASSERT_GE(fd, 512);
    EXPECT_EQ(status, 0);
    char out[5] = {};
    EXPECT_EQ(h.Guest("net_echo", fd, "four", 4, out), 4);
    EXPECT_STREQ(out, "four");
    // 1 shuts down only the writing side.
    h.LibcW("shutdown", fd, 1);
}

TEST(BionicNameResolution, GetHostByNameKeepsOneEntryPerThread) {
    NetHarness h;
    uint64_t he = h.Libc("gethostbyname", "localhost");
    ASSERT_NE(he, 0u);
    // Field indices passed to net_he_field: 0 name, 1 alias list, 2 family, 3 address length, 4
    // first address, 5 second address.
    auto field = [&](uint64_t entry, int which) { return h.Guest("net_he_field", entry, which); };
    EXPECT_STREQ(reinterpret_cast<const char*>(field(he, 0)), "localhost");
    EXPECT_EQ(field(he, 1), 0);  // no aliases
    EXPECT_EQ(field(he, 2), kAfInet);
    EXPECT_EQ(field(he, 3), 4);
    EXPECT_EQ(static_cast<uint32_t>(field(he, 4)), 0x0100007Fu);
    EXPECT_EQ(field(he, 5), 0);

    // A second thread gets its own entry, and the first thread's entry must keep its contents
    // afterwards.
    std::thread([&] {
        uint64_t other = h.Libc("gethostbyname", "127.0.0.2");
        ASSERT_NE(other, 0u);
        EXPECT_NE(other, he);
        EXPECT_EQ(static_cast<uint32_t>(field(other, 4)), 0x0200007Fu);
    }).join();
    EXPECT_STREQ(reinterpret_cast<const char*>(field(he, 0)), "localhost");
    EXPECT_EQ(static_cast<uint32_t>(field(he, 4)), 0x0100007Fu);

    // A failed lookup leaves the last entry as it was.
    EXPECT_EQ(h.Libc("gethostbyname", 0), 0u);
    EXPECT_EQ(h.Libc("gethostbyname", "::1"), 0u);  // not an IPv4 name
    EXPECT_STREQ(reinterpret_cast<const char*>(field(he, 0)), "localhost");
}

TEST(BionicNameResolution, GetNameInfoTranslatesFlagsAndCodes) {
    NetHarness h;
    char host[64], serv[16];
    // With both numeric flags, the address and port come back as digits. Without them, the test
    // expects the names "localhost" and "http".
    EXPECT_EQ(h.GuestW("net_getnameinfo", kAfInet, 80, host, 64, serv, 16, kNiNumericHost | kNiNumericServ), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(serv, "80");
    EXPECT_EQ(h.GuestW("net_getnameinfo", kAfInet, 80, host, 64, serv, 16, 0), 0);
    EXPECT_STREQ(host, "localhost");
    EXPECT_STREQ(serv, "http");
    // The datagram flag makes port 53 name the UDP service.
    EXPECT_EQ(h.GuestW("net_getnameinfo", kAfInet, 53, host, 64, serv, 16, kNiNumericHost | kNiDgram), 0);
    EXPECT_STREQ(serv, "domain");
    EXPECT_EQ(h.GuestW("net_getnameinfo", kAfInet6, 443, host, 64, serv, 16, kNiNumericHost | kNiNumericServ), 0);
    EXPECT_STREQ(host, "::1");
    EXPECT_STREQ(serv, "443");
    // A host buffer too small: Android's overflow code.
    EXPECT_EQ(h.GuestW("net_getnameinfo", kAfInet, 80, host, 3, serv, 16, kNiNumericHost), kEaiOverflow);
    // Addresses that cannot be taken.
    uint8_t addr[130] = {2, 0};
    // Lengths 0, 1, 129 and nearly 2^32 must all be refused with -2 before any address is read.
    for (uint32_t len : {0u, 1u, 129u, 0xFFFFFFF0u}) {
        EXPECT_EQ(h.LibcW("getnameinfo", addr, len, host, 64, serv, 16, kNiNumericHost), -2) << len;
    }
    EXPECT_EQ(h.LibcW("getnameinfo", 0, 16, host, 64, serv, 16, kNiNumericHost), -2);
}

TEST(BionicNameResolution, MachineNameAndFixedAnswers) {
    NetHarness h;
    char buf[16];
    std::memset(buf, 'x', sizeof(buf));
    // A 4-byte buffer gets "tvn" and a terminator. Byte 4 keeps its 'x', so nothing is written
    // past the size.
    EXPECT_EQ(h.LibcW("gethostname", buf, 4), 0);
    EXPECT_EQ(std::string(buf, 5), std::string("tvn\0x", 5));
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(h.LibcW("gethostname", buf, 10), 0);
    // A 10-byte buffer gets "tvn-pc" padded with NULs up to byte 9. Byte 10 stays 'x'.
    EXPECT_EQ(std::string(buf, 11), std::string("tvn-pc\0\0\0\0x", 11));
    std::memset(buf, 'x', sizeof(buf));
    // A zero size and a null buffer both return 0 and write nothing.
    EXPECT_EQ(h.LibcW("gethostname", buf, 0), 0);
    EXPECT_EQ(h.LibcW("gethostname", 0, 8), 0);
    EXPECT_EQ(buf[0], 'x');
    // Every code, including 0, maps to the same text.
    for (int code : {-2, 0, 8, 100}) {
        EXPECT_STREQ(reinterpret_cast<const char*>(h.Libc("gai_strerror", code)), "name resolution failed");
    }
}

TEST(BionicNameResolution, InetAddrAcceptsDottedDecimalOnly) {
    NetHarness h;
    struct {
        const char* text;
        uint32_t value;
    } cases[] = {{"1.2.3.4", 0x04030201}, {"127.0.0.1", 0x0100007F}, {"0.0.0.0", 0},
                 {"1.2.3", 0xFFFFFFFF},   {"1.2.3.4.5", 0xFFFFFFFF}, {"256.1.1.1", 0xFFFFFFFF},
                 {" 1.2.3.4", 0xFFFFFFFF}, {"0x7f.0.0.1", 0xFFFFFFFF}, {"", 0xFFFFFFFF}};
    // Only four decimal parts of 0-255 are accepted. Fewer or extra parts, a value of 256, a
    // leading space, hex or an empty string all give 0xFFFFFFFF.
    for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(h.LibcW("inet_addr", c.text)), c.value) << c.text;
    EXPECT_EQ(static_cast<uint32_t>(h.LibcW("inet_addr", 0)), 0xFFFFFFFFu);
}

TEST(BionicNameResolution, InetPtonAndNtopTables) {
    NetHarness h;
    struct {
        int family;
        const char* text;
        const char* canonical;  // null: refused
    } cases[] = {
        {kAfInet, "1.2.3.4", "1.2.3.4"},
        {kAfInet, "255.255.255.255", "255.255.255.255"},
        {kAfInet, "1.2.3", nullptr},
        {kAfInet, "1.2.3.256", nullptr},
        {kAfInet, "::1", nullptr},
        {kAfInet6, "::1", "::1"},
        {kAfInet6, "::", "::"},
        {kAfInet6, "2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {kAfInet6, "fe80::1:2", "fe80::1:2"},
        {kAfInet6, "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {kAfInet6, "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {kAfInet6, "1:2:3:4:5:6:7:8:9", nullptr},
        {kAfInet6, ":::", nullptr},
        {kAfInet6, "12345::", nullptr},
        {kAfInet6, "1.2.3.4", nullptr},
    };
    // Each accepted text is converted back, and the canonical form must be exact: lower-case hex,
    // the longest zero run compressed, and mapped IPv4 kept dotted.
    for (const auto& c : cases) {
        uint8_t addr[16] = {};
        ASSERT_EQ(h.LibcW("inet_pton", c.family, c.text, addr), c.canonical ? 1 : 0) << c.text;
        if (!c.canonical) continue;
        char text[64];
        EXPECT_EQ(h.Libc("inet_ntop", c.family, addr, text, sizeof(text)), reinterpret_cast<uint64_t>(text));
        EXPECT_STREQ(text, c.canonical);
    }
    uint8_t addr[16] = {1, 2, 3, 4};
    char text[64];
    // Unsupported families, null pointers and short buffers.
    EXPECT_EQ(h.LibcW("inet_pton", 1, "1.2.3.4", addr), -1);
    EXPECT_EQ(h.LibcW("inet_pton", kAfInet, "1.2.3.4", 0), 0);
    EXPECT_EQ(h.LibcW("inet_pton", kAfInet, 0, addr), 0);
    EXPECT_EQ(h.Libc("inet_ntop", 1, addr, text, sizeof(text)), 0u);
    EXPECT_EQ(h.Libc("inet_ntop", kAfInet, 0, text, sizeof(text)), 0u);
    EXPECT_EQ(h.Libc("inet_ntop", kAfInet, addr, 0, sizeof(text)), 0u);
    EXPECT_EQ(h.Libc("inet_ntop", kAfInet, addr, text, 7), 0u);
    EXPECT_EQ(h.Libc("inet_ntop", kAfInet, addr, text, 8), reinterpret_cast<uint64_t>(text));
    EXPECT_STREQ(text, "1.2.3.4");
}

}  // namespace
