// Strings, memory searches and numeric conversions, called through a fixture's imports.
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

struct StringsHarness : BionicHarness {
    StringsHarness() { Boot({"bionic_strings"}); }
    int32_t W(uint64_t x) { return static_cast<int32_t>(x); }
};

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
const char* S(uint64_t a) { return reinterpret_cast<const char*>(a); }
int Sign(int64_t v) { return (v > 0) - (v < 0); }

// The exact binary128 value of a double, from the host compiler's own conversion.
std::array<uint64_t, 2> Binary128Of(double d) {
#if defined(__aarch64__)
    long double q = d;
#else
    __float128 q = d;
#endif
    std::array<uint64_t, 2> bits;
    std::memcpy(bits.data(), &q, sizeof(bits));
    return bits;
}

TEST(BionicStrings, MemorySearches) {
    StringsHarness h;
    const char* text = "abca";
    const struct {
        const char* fn;
        uint32_t byte;
        uint64_t length;
        int64_t expected;  // offset, or -1 for none
    } cases[] = {
        {"t_memchr", 'a', 4, 0},   {"t_memchr", 'c', 4, 2},    {"t_memchr", 0x163, 4, 2}, {"t_memchr", 'c', 2, -1},
        {"t_memrchr", 'a', 4, 3},  {"t_memrchr", 'z', 4, -1},  {"t_memrchr", 0x161, 4, 3},
        {"t_memrchr", 'a', 0, -1}, {"t_memrchr", 'a', 3, 0},
    };
    for (const auto& c : cases) {
        uint64_t got = h.Call(c.fn, A(text), c.byte, c.length);
        EXPECT_EQ(got, c.expected < 0 ? 0 : A(text) + c.expected) << c.fn << " " << c.byte << " " << c.length;
    }
}

TEST(BionicStrings, LengthsComparesAndSearches) {
    StringsHarness h;
    EXPECT_EQ(h.Call("t_strnlen", A("hello"), 3), 3u);
    EXPECT_EQ(h.Call("t_strnlen", A("hello"), 99), 5u);
    EXPECT_EQ(h.Call("t_strnlen", A(""), 0), 0u);

    const std::pair<const char*, const char*> compares[] = {
        {"ABC", "abc"}, {"abc", "abd"}, {"b", "A"}, {"", ""}, {"ab", "ABC"}, {"Z_", "z["}};
    for (auto [a, b] : compares) {
        EXPECT_EQ(Sign(h.W(h.Call("t_strcasecmp", A(a), A(b)))), Sign(strcasecmp(a, b))) << a << " " << b;
    }

    const char* hay = "hello, world";
    const struct {
        const char* fn;
        const char* needle;
    } searches[] = {{"t_strstr", "world"}, {"t_strstr", "o, w"}, {"t_strstr", "xyz"}, {"t_strstr", ""},
                    {"t_strpbrk", ",w"},   {"t_strpbrk", "xyz"}};
    for (const auto& s : searches) {
        const char* expected = std::string(s.fn) == "t_strstr" ? std::strstr(hay, s.needle) : std::strpbrk(hay, s.needle);
        EXPECT_EQ(h.Call(s.fn, A(hay), A(s.needle)), A(expected)) << s.fn << " " << s.needle;
    }
    EXPECT_EQ(h.Call("t_strspn", A(hay), A("hel")), 4u);
    EXPECT_EQ(h.Call("t_strcspn", A(hay), A(" ,")), 5u);
    EXPECT_EQ(h.Call("t_strcspn", A(hay), A("")), 12u);

    const struct {
        const char* fn;
        int c;
        int64_t expected;
    } chars[] = {{"t_strchr", 'l', 2},  {"t_strchr", 'z', -1},  {"t_strchr", 0, 12},  {"t_strchr", 0x16F, 4},
                 {"t_strrchr", 'l', 10}, {"t_strrchr", 'z', -1}, {"t_strrchr", 0, 12}, {"t_strrchr", 'h', 0}};
    for (const auto& c : chars) {
        EXPECT_EQ(h.Call(c.fn, A(hay), c.c), c.expected < 0 ? 0 : A(hay) + c.expected) << c.fn << " " << c.c;
        std::string chk = std::string(c.fn) + "_chk";
        EXPECT_EQ(h.Call(chk, A(hay), c.c, 13), c.expected < 0 ? 0 : A(hay) + c.expected) << chk << " " << c.c;
        EXPECT_EQ(h.Call(chk, A(hay), c.c, ~0ull), c.expected < 0 ? 0 : A(hay) + c.expected) << chk << " " << c.c;
    }
}

TEST(BionicStrings, CopiesAndConcatenation) {
    StringsHarness h;
    char buf[16];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(h.Call("t_strcpy", A(buf), A("abc")), A(buf));
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(h.Call("t_strcat", A(buf), A("def")), A(buf));
    EXPECT_STREQ(buf, "abcdef");

    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(h.Call("t_strncpy", A(buf), A("ab"), 5), A(buf));
    EXPECT_EQ(std::memcmp(buf, "ab\0\0\0x", 6), 0);  // padded with zeros up to the count
    h.Call("t_strncpy", A(buf), A("abcdef"), 3);
    EXPECT_EQ(std::memcmp(buf, "abc\0\0x", 6), 0);  // no terminator added

    // The fortified names do the same when the object is large enough or of unknown size.
    for (uint64_t size : {16ull, 7ull, ~0ull}) {
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(h.Call("t_strcpy_chk", A(buf), A("abc"), size), A(buf));
        EXPECT_EQ(h.Call("t_strcat_chk", A(buf), A("def"), size), A(buf));
        EXPECT_STREQ(buf, "abcdef") << size;
        EXPECT_EQ(h.Call("t_strncpy_chk", A(buf), A("zz"), 5, size), A(buf));
        EXPECT_EQ(std::memcmp(buf, "zz\0\0\0f", 6), 0) << size;
        EXPECT_EQ(h.Call("t_strncpy_chk2", A(buf), A("q"), 4, size, 2), A(buf));
        EXPECT_EQ(std::memcmp(buf, "q\0\0\0\0f", 6), 0) << size;
    }
}

TEST(BionicStrings, DupTokensErrorsAndBasenames) {
    StringsHarness h;
    uint64_t copy = h.Call("t_strdup", A("duplicate me"));
    ASSERT_NE(copy, 0u);
    EXPECT_STREQ(S(copy), "duplicate me");
    h.Call("t_free", copy);

    char text[] = "a,b;;c";
    std::vector<std::string> tokens;
    for (uint64_t t = h.Call("t_strtok", A(text), A(",;")); t; t = h.Call("t_strtok", 0, A(",;"))) tokens.push_back(S(t));
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    char text2[] = "  x y  ";
    char* position = nullptr;
    tokens.clear();
    for (uint64_t t = h.Call("t_strtok_r", A(text2), A(" "), A(&position)); t;
         t = h.Call("t_strtok_r", 0, A(" "), A(&position))) {
        tokens.push_back(S(t));
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"x", "y"}));

    for (int error : {2, 22, 34, 110, 9999}) {
        const std::string guest_text = S(h.Call("t_strerror", error));  // copied before the host's strerror
        EXPECT_EQ(guest_text, std::strerror(error)) << error;
    }
    // The text stays the guest's until its next strerror, whatever strerror the host calls.
    const char* unknown = S(h.Call("t_strerror", 9999));
    std::strerror(9998);
    EXPECT_STREQ(unknown, "Unknown error 9999");
    char small[8];
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(h.Call("t_strerror_r", 2, A(small), 5), 0u);
    EXPECT_EQ(std::memcmp(small, std::strerror(2), 4), 0);
    EXPECT_EQ(small[4], 0);
    EXPECT_EQ(small[5], 'x');
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(h.Call("t_strerror_r", 2, A(small), 0), 0u);
    EXPECT_EQ(h.Call("t_strerror_r", 2, 0, 5), 0u);
    EXPECT_EQ(small[0], 'x');

    const char* paths[] = {"/a/b", "/a/b/", "name", "/", "a/"};
    const int64_t offsets[] = {3, 5, 0, 1, 2};
    for (size_t i = 0; i < std::size(paths); ++i) {
        EXPECT_EQ(h.Call("t_basename", A(paths[i])), A(paths[i]) + offsets[i]) << paths[i];
    }
    EXPECT_STREQ(S(h.Call("t_basename", A(""))), ".");
    EXPECT_STREQ(S(h.Call("t_basename", 0)), ".");
}

TEST(BionicStrings, IntegerConversions) {
    StringsHarness h;
    const struct {
        const char* text;
        int base;
        int64_t value;
        int64_t end;
        int32_t error;  // 0: errno left as it was
    } cases[] = {
        {"0x1F", 16, 31, 4, 0},
        {"  -42xyz", 10, -42, 5, 0},
        {"0777", 0, 511, 4, 0},
        {"0x10", 0, 16, 4, 0},
        {"zz", 36, 1295, 2, 0},
        {"abc", 10, 0, 0, 0},
        {"9223372036854775807", 10, LLONG_MAX, 19, 0},
        {"9223372036854775808", 10, LLONG_MAX, 19, 34},
        {"-9223372036854775809", 10, LLONG_MIN, 20, 34},
        {"12", 1, 0, 0, 22},  // an unsupported base: the end pointer gets the start
        {"12", 37, 0, 0, 22},
    };
    for (const char* fn : {"t_strtol", "t_strtoll", "t_strtoll_l"}) {
        for (const auto& c : cases) {
            char* end = nullptr;
            *BionicRuntime::ThreadErrnoPtr() = 77;
            EXPECT_EQ(static_cast<int64_t>(h.Call(fn, A(c.text), A(&end), c.base)), c.value) << fn << " " << c.text;
            EXPECT_EQ(end - c.text, c.end) << fn << " " << c.text;
            EXPECT_EQ(h.GuestErrno(), c.error ? c.error : 77) << fn << " " << c.text;
        }
    }
    const struct {
        const char* text;
        uint64_t value;
        int32_t error;
    } unsigned_cases[] = {
        {"18446744073709551615", ULLONG_MAX, 0},
        {"18446744073709551616", ULLONG_MAX, 34},
        {"-1", ULLONG_MAX, 0},
        {"0x8000000000000000", 1ull << 63, 0},
    };
    for (const char* fn : {"t_strtoul", "t_strtoull", "t_strtoull_l"}) {
        for (const auto& c : unsigned_cases) {
            *BionicRuntime::ThreadErrnoPtr() = 77;
            EXPECT_EQ(h.Call(fn, A(c.text), 0, 0), c.value) << fn << " " << c.text;
            EXPECT_EQ(h.GuestErrno(), c.error ? c.error : 77) << fn << " " << c.text;
        }
    }
    EXPECT_EQ(h.W(h.Call("t_atoi", A("  12abc"))), 12);
    EXPECT_EQ(h.W(h.Call("t_atoi", A("-7"))), -7);
    EXPECT_EQ(static_cast<int64_t>(h.Call("t_atol", A("12abc"))), 12);
    EXPECT_EQ(static_cast<int64_t>(h.Call("t_atol", A("-9000000000"))), -9000000000);
}

TEST(BionicStrings, GuestCodeSeesRangeErrorsThroughErrno) {
    StringsHarness h;
    EXPECT_EQ(h.W(h.Call("strtol_errno", A("99999999999999999999"), 10)), 34);
    EXPECT_EQ(h.W(h.Call("strtol_errno", A("-99999999999999999999"), 10)), 34);
    EXPECT_EQ(h.W(h.Call("strtol_errno", A("12345"), 10)), 0);
    EXPECT_EQ(h.W(h.Call("strtoull_errno", A("99999999999999999999"))), 34);
    EXPECT_EQ(h.W(h.Call("strtod_errno", A("1e999"))), 34);
    EXPECT_EQ(h.W(h.Call("strtod_errno", A("2.5"))), 0);
    EXPECT_EQ(h.W(h.Call("errno_after_good_conversions", 77)), 77);
}

TEST(BionicStrings, FloatingConversions) {
    StringsHarness h;
    const struct {
        const char* text;
        double value;
        int64_t end;
    } doubles[] = {{"1.5", 1.5, 3},           {"  -2.5e3x", -2500.0, 8}, {"0x1p-2", 0.25, 6},
                   {"inf", INFINITY, 3},      {"1e-310", 1e-310, 6},     {"junk", 0.0, 0}};
    for (const auto& c : doubles) {
        char* end = nullptr;
        double got;
        uint64_t bits = h.Call("t_strtod", A(c.text), A(&end));
        std::memcpy(&got, &bits, sizeof(got));
        EXPECT_EQ(got, c.value) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
        bits = h.Call("t_atof", A(c.text));
        std::memcpy(&got, &bits, sizeof(got));
        EXPECT_EQ(got, c.value) << c.text;
    }
    uint64_t bits = h.Call("t_strtod", A("-0"), 0);
    EXPECT_EQ(bits, 1ull << 63);

    const struct {
        const char* text;
        float value;
    } floats[] = {{"0.1", 0.1f}, {"-3.25", -3.25f}, {"1e-45", 1e-45f}, {"3.4e39", INFINITY}};
    for (const auto& c : floats) {
        float got;
        uint32_t fbits = static_cast<uint32_t>(h.Call("t_strtof", A(c.text), 0));
        std::memcpy(&got, &fbits, sizeof(got));
        EXPECT_EQ(got, c.value) << c.text;
    }
    *BionicRuntime::ThreadErrnoPtr() = 0;
    h.Call("t_strtof", A("3.4e39"), 0);
    EXPECT_EQ(h.GuestErrno(), 34);
}

// A desktop toolkit may switch the process to the user's locale: the guest still parses and
// names things as the "C" locale does.
TEST(BionicStrings, ConversionsIgnoreACommaDecimalProcessLocale) {
    StringsHarness h;
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/install-deps.sh generates de_DE.UTF-8";
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);  // the host itself now reads commas
    const char* text = "2.5";
    const struct {
        const char* what;
        uint64_t got, want;
    } cases[] = {
        {"strtod", h.Call("t_strtod", A(text), 0), 0x4004000000000000},
        {"atof", h.Call("t_atof", A(text)), 0x4004000000000000},
        {"strtof", h.Call("t_strtof", A(text), 0), 0x40200000},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    uint64_t q[2] = {};
    h.Call("t_strtold", A(text), 0, A(q));
    EXPECT_EQ((std::array<uint64_t, 2>{q[0], q[1]}), Binary128Of(2.5));
    const char* comma = "1,5";
    char* end = nullptr;
    h.Call("t_strtod", A(comma), A(&end));
    EXPECT_EQ(end - comma, 1) << "a comma ends the number";
    int32_t tm[16] = {};  // Sunday, January
    char out[64] = {};
    EXPECT_EQ(h.CallHost("strftime", {A(out), sizeof(out), A("%A %B %x"), A(tm)}), 23u);
    EXPECT_STREQ(out, "Sunday January 01/00/00");
    EXPECT_NE(h.W(h.CallHost("strcasecmp", {A("ABC"), A("abd")})), 0);
    setlocale(LC_ALL, "C");
}

TEST(BionicStrings, StrtoldFillsTheWholeOfQ0) {
    StringsHarness h;
    const struct {
        const char* text;
        uint64_t high, low;
        int64_t end;
    } exact[] = {
        {"1.5", 0x3FFF800000000000ull, 0, 3},   // exponent 16383, fraction bit 111 only
        {"-0", 0x8000000000000000ull, 0, 2},    // the sign alone
        {"inf", 0x7FFF000000000000ull, 0, 3},   //
        {"-inf", 0xFFFF000000000000ull, 0, 4},  //
        {"nan", 0x7FFF800000000000ull, 0, 3},   // quiet, no payload
        {"-nan", 0xFFFF800000000000ull, 0, 4},  //
        {"4.9406564584124654e-324", 0x3BCD000000000000ull, 0, 23},  // the smallest subnormal: 2^-1074
        {"0.0", 0, 0, 3},
    };
    for (const char* fn : {"t_strtold", "t_strtold_l"}) {
        for (const auto& c : exact) {
            uint64_t out[2] = {1, 1};
            char* end = nullptr;
            h.Call(fn, A(c.text), A(&end), A(out));
            EXPECT_EQ(out[1], c.high) << fn << " " << c.text;
            EXPECT_EQ(out[0], c.low) << fn << " " << c.text;
            EXPECT_EQ(end - c.text, c.end) << fn << " " << c.text;
        }
    }
    // Normal and subnormal doubles become the binary128 number of the same value.
    for (const char* text : {"0.1", "-123.456", "1e300", "2.2250738585072014e-308", "1e-310", "-3e-320",
                             "1.7976931348623157e308", "2.225073858507201e-308"}) {
        uint64_t out[2];
        h.Call("t_strtold", A(text), 0, A(out));
        std::array<uint64_t, 2> expected = Binary128Of(std::strtod(text, nullptr));
        EXPECT_EQ(out[0], expected[0]) << text;
        EXPECT_EQ(out[1], expected[1]) << text;
    }
}

using BionicStringsDeathTest = testing::Test;

TEST_F(BionicStringsDeathTest, FortifiedOverflowsAbort) {
    static char buf[8] = "abc";
    static const char long_source[] = "abcdefghij";
    struct Case {
        const char* fixture;
        const char* name;
        std::vector<uint64_t> args;
    };
    const Case cases[] = {
        {"t_strcpy_chk", "__strcpy_chk", {A(buf), A("12345678"), 8}},
        {"t_strncpy_chk", "__strncpy_chk", {A(buf), A("1"), 9, 8}},
        {"t_strncpy_chk2", "__strncpy_chk2", {A(buf), A("1"), 9, 8, ~0ull}},
        // The source object holds no terminator within its 2 bytes and the copy reads on.
        {"t_strncpy_chk2", "__strncpy_chk2", {A(buf), A(long_source), 4, 8, 2}},
        {"t_strcat_chk", "__strcat_chk", {A(buf), A("defgh"), 8}},
        {"t_strchr_chk", "__strchr_chk", {A(long_source), 'z', 4}},
        {"t_strrchr_chk", "__strrchr_chk", {A(long_source), 'a', 10}},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                StringsHarness h;
                h.cpu.CallGuestRaw(h.Sym(c.fixture), c.args, {});
            },
            std::string("^\\[FORTIFY\\] ") + c.name + ": buffer overflow detected LR=0x[0-9a-f]{16}\n$")
            << c.name;
    }
}

}  // namespace
