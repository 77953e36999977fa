// The printf engine over hand-built AArch64 va_list records: argument placement (register
// save areas, then the shared stack), Android's output forms and the capped fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bionic/arg_reader.h"
#include "bionic/format_aapcs64.h"

namespace {

// A guest va_list in host memory (guest addresses are host addresses), filled the way an
// AArch64 caller of a variadic function lays out its arguments.
class VaList {
public:
    // Each integer takes the next of eight general-register slots; the ninth and later go to the
    // stack area in call order, one 8-byte word each.
    VaList& Int(uint64_t v) {
        if (gr_used_ < 8) {
            gr_[gr_used_++] = v;
        } else {
            stack_.push_back(v);
        }
        return *this;
    }
    // The double's bits are copied whole. Vector slots are 16 bytes, so slot n starts at word 2n
    // and the double fills only its low word. Past eight it takes one stack word, as an integer
    // does.
    VaList& Double(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        if (vr_used_ < 8) {
            vr_[2 * vr_used_++] = bits;
        } else {
            stack_.push_back(bits);
        }
        return *this;
    }
    // A binary128 value fills both words of one vector slot, low word first, so it uses up a slot
    // just as a double does.
    VaList& LongDouble(uint64_t lo, uint64_t hi) {
        if (vr_used_ < 8) {
            vr_[2 * vr_used_] = lo;
            vr_[2 * vr_used_++ + 1] = hi;
        } else {
            // On the stack the pair must start at an even word index. With three words queued, a
            // zero pad makes four, and lo and hi land at indices 4 and 5.
            if (stack_.size() % 2) stack_.push_back(0);
            stack_.push_back(lo);
            stack_.push_back(hi);
        }
        return *this;
    }
    // Negative offsets count back from each area's top, so the reader starts at the first slot of
    // each area. It then reads the arguments in the order they were added.
    std::string Format(const char* format) {
        GuestVaList va{};
        // Keeps stack_ non-empty, so data() points at real storage even when every argument fitted
        // in registers.
        stack_.push_back(0);
        va.stack = reinterpret_cast<uint64_t>(stack_.data());
        // Each top points one past the last slot of its save area.
        va.gr_top = reinterpret_cast<uint64_t>(gr_ + 8);
        va.vr_top = reinterpret_cast<uint64_t>(vr_ + 16);
        // Eight general slots of 8 bytes are -64 bytes, and eight vector slots of 16 bytes are
        // -128 bytes.
        va.gr_offs = -8 * 8;
        va.vr_offs = -16 * 8;
        // The reader is handed the record's address, and the record lives only for this call.
        ArgReader reader(reinterpret_cast<uint64_t>(&va));
        return FormatAapcs64(format, reader);
    }

private:
    uint64_t gr_[8] = {};
    // The sixteen words form eight 16-byte vector slots, laid out like a q-register save area.
    alignas(16) uint64_t vr_[16] = {};
    int gr_used_ = 0;
    int vr_used_ = 0;
    std::vector<uint64_t> stack_;
};

std::string F(const char* format) { return VaList().Format(format); }
std::string FI(const char* format, uint64_t v) { return VaList().Int(v).Format(format); }
std::string FD(const char* format, double v) { return VaList().Double(v).Format(format); }

uint64_t P(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Binary128 bit patterns of a few long doubles.
constexpr uint64_t kThreeHi = 0x4000800000000000ull;  // 3.0
constexpr uint64_t kTenthLo = 0x999999999999999Aull;  // 0.1 (rounded to 113 bits)
constexpr uint64_t kTenthHi = 0x3FFB999999999999ull;

TEST(FormatAapcs64, LiteralTextAndBrokenConversions) {
    EXPECT_EQ(F("plain"), "plain");
    EXPECT_EQ(F("100%%"), "100%");
    // A conversion the engine does not know, such as "%5%", "%q" or positional "%1$d", is copied
    // through as written.
    EXPECT_EQ(F("%5%|%q|%1$d"), "%5%|%q|%1$d");
    // An unfinished conversion at the end of the format is dropped, flags and width included.
    EXPECT_EQ(F("abc%"), "abc");
    EXPECT_EQ(F("abc%-5"), "abc");
    ArgReader none(0);
    // A null format gives an empty result, and the reader at address 0 is never read.
    EXPECT_EQ(FormatAapcs64(nullptr, none), "");
}

// Every argument is a full 64-bit word, and the length modifier decides how much of it is kept.
// For example, %hhd of 0x1FF keeps the byte 0xFF, which is -1, and %Ld is read as an int.
TEST(FormatAapcs64, IntegerLengths) {
    const struct {
        const char* format;
        uint64_t value;
        const char* expected;
    } cases[] = {
        {"%hhd", 0x1FF, "-1"},
        {"%hhu", 0x1FF, "255"},
        {"%hd", 0x18000, "-32768"},
        {"%d", (1ull << 32) + 5, "5"},
        {"%ld", (1ull << 32) + 5, "4294967301"},
        {"%lld", ~0ull, "-1"},
        {"%zu", ~0ull, "18446744073709551615"},
        {"%jd", 1ull << 63, "-9223372036854775808"},
        {"%td", ~0ull, "-1"},
        {"%Ld", (1ull << 32) + 7, "7"},
        {"%i", 7, "7"},
        {"%u", ~0ull, "4294967295"},
        {"%#o", 8, "010"},
        {"%#x", 255, "0xff"},
        {"%#X", 255, "0XFF"},
        {"%lx", 0xDEADBEEFCAFEull, "deadbeefcafe"},
        {"%'d", 1000, "1000"},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"%05d", static_cast<uint64_t>(-42), "-0042"},
        {"%-5d|", 1, "1    |"},
        {"%.3d", 7, "007"},
        {"%.0d", 0, ""},
        {"%c", 'A', "A"},
        {"%3c|", 'z', "  z|"},
    };
    for (const auto& c : cases) EXPECT_EQ(FI(c.format, c.value), c.expected) << c.format;
}

TEST(FormatAapcs64, StarWidthAndPrecision) {
    // The star width -5 becomes the "-" flag with width 5.
    EXPECT_EQ(VaList().Int(static_cast<uint64_t>(-5)).Int(1).Format("%*d|"), "1    |");
    EXPECT_EQ(VaList().Int(2).Double(3.14159).Format("%.*f"), "3.14");
    // The low 32 bits of the argument, sign-extended: 0x1_0000_0003 is a width of 3.
    EXPECT_EQ(VaList().Int(0x100000003ull).Int(7).Format("%*d"), "  7");
    // A negative precision counts as none.
    EXPECT_EQ(VaList().Int(static_cast<uint64_t>(-1)).Double(0.5).Format("%.*f"), "0.500000");
    // Absurd fields are capped at one mebibyte instead of allocating gigabytes.
    EXPECT_EQ(VaList().Int(0x7FFFFFFF).Int(1).Format("%*d").size(), size_t{1} << 20);
    // 0x80000000 read as a 32-bit int is INT_MIN: it is negative, so it left-justifies, and its
    // magnitude still hits the cap.
    EXPECT_EQ(VaList().Int(0x80000000).Int(1).Format("%*d").size(), size_t{1} << 20);
    EXPECT_EQ(FI("%2147483647d", 1).size(), size_t{1} << 20);
    // The precision is capped at 2^20 digits, and "1." adds two more characters.
    EXPECT_EQ(VaList().Int(0x7FFFFFFF).Double(1.0).Format("%.*f").size(), (size_t{1} << 20) + 2);
}

TEST(FormatAapcs64, LongResults) {
    std::string s = FI("%5000d", 1);
    ASSERT_EQ(s.size(), 5000u);
    // 4999 spaces come before the digit.
    EXPECT_EQ(s.find_first_not_of(' '), 4999u);
    EXPECT_EQ(s.back(), '1');
    std::string big(3000, 'x');
    EXPECT_EQ(FI("<%s>", P(big.c_str())), "<" + big + ">");
}

TEST(FormatAapcs64, StringsAndPointers) {
    EXPECT_EQ(FI("%s", 0), "(null)");
    EXPECT_EQ(FI("%.2s", 0), "(n");
    EXPECT_EQ(FI("%-6s|", P("ab")), "ab    |");
    EXPECT_EQ(FI("%.1s", P("ab")), "a");
    EXPECT_EQ(FI("%p", 0), "0x0");
    EXPECT_EQ(FI("%5p|", 0), "  0x0|");
    EXPECT_EQ(FI("%-5p|", 0), "0x0  |");
    EXPECT_EQ(FI("%p", 0x1234), "0x1234");
    // A width shorter than the result never truncates it.
    EXPECT_EQ(FI("%10p", 0x7fff0000abcdull), "0x7fff0000abcd");
}

TEST(FormatAapcs64, WideStringsWalkWholeCharacters) {
    const uint32_t wide[] = {'h', 0x100 + 'i', 0xE9, '!', 0};
    // A character above 0xFF has no byte in the guest's locale: '?'. Zero bytes inside a
    // character never end the string.
    EXPECT_EQ(FI("%ls", P(wide)), std::string("h?\xE9!"));
    EXPECT_EQ(FI("%.2ls", P(wide)), "h?");
    // The width counts converted bytes: the four characters get two spaces of padding.
    EXPECT_EQ(FI("%6ls|", P(wide)), std::string("  h?\xE9!|"));
    EXPECT_EQ(FI("%ls", 0), "(null)");
    EXPECT_EQ(FI("%lc", 'x'), "x");
    EXPECT_EQ(FI("%lc", 0x263A), "?");
}

// Infinity with the 0 flag is padded with spaces. NaN never shows a sign, even with "+" or " ".
// 2.25 is exact, so %.1f rounds the tie to even, giving 2.2.
TEST(FormatAapcs64, Doubles) {
    const struct {
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        {"%f", 2.5, "2.500000"},
        {"%.2f", 3.14159, "3.14"},
        {"%e", 12345.678, "1.234568e+04"},
        {"%E", 0.0, "0.000000E+00"},
        {"%g", 0.0001, "0.0001"},
        {"%G", 1e-10, "1E-10"},
        {"%a", 1.0, "0x1p+0"},
        {"%A", 3.0, "0X1.8P+1"},
        {"%f", INFINITY, "inf"},
        {"%F", -INFINITY, "-INF"},
        {"%05f", INFINITY, "  inf"},
        {"%f", -NAN, "nan"},
        {"%+f", NAN, "nan"},
        {"% F", -NAN, "NAN"},
        {"%+.1f", 2.25, "+2.2"},
        {"%#.0f", 3.0, "3."},
        {"%010.3f", -1.5, "-00001.500"},
        {"%'.1f", 1234.5, "1234.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(FD(c.format, c.value), c.expected) << c.format;
}

TEST(FormatAapcs64, LongDoublesUseAll128Bits) {
    EXPECT_EQ(VaList().LongDouble(0, kThreeHi).Format("%Lf"), "3.000000");
    EXPECT_EQ(VaList().LongDouble(kTenthLo, kTenthHi).Format("%.25Lf"), "0.1000000000000000000000000");
    EXPECT_EQ(VaList().LongDouble(0, kThreeHi).Format("%La"), "0x1.8p+1");
    EXPECT_EQ(VaList().LongDouble(0, kThreeHi).Format("%+10.2Le"), " +3.00e+00");
    // Both highs have an all-ones exponent. With a low word of 1 the fraction is nonzero, so the
    // value is NaN; the second has a zero fraction and the sign bit set, which is negative
    // infinity.
    EXPECT_EQ(VaList().LongDouble(1, 0xFFFF800000000000ull).LongDouble(0, 0xFFFF000000000000ull).Format("%Lf|%+LF"),
              "nan|-INF");
    // A long double between integers takes a whole vector slot; later arguments stay in place.
    EXPECT_EQ(VaList().Int(1).LongDouble(0, kThreeHi).Int(2).Double(0.5).Format("%d %Lg %d %g"), "1 3 2 0.5");
}

TEST(FormatAapcs64, ArgumentsPastTheRegisters) {
    VaList va;
    // Integers 8 and 9 take stack words 0 and 1, and doubles 8.5 and 9.5 take words 2 and 3. The
    // long double then lands at the even words 4 and 5 with no pad, and 10 at word 6.
    for (int i = 0; i < 10; ++i) va.Int(i);
    for (int i = 0; i < 10; ++i) va.Double(i + 0.5);
    va.LongDouble(0, kThreeHi);
    va.Int(10);
    EXPECT_EQ(va.Format("%d%d%d%d%d%d%d%d%d%d %g %g %g %g %g %g %g %g %g %g %Lg %d"),
              "0123456789 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 3 10");
}

TEST(FormatAapcs64, PercentNWritesNothing) {
    int target = 77;
    // %n reports on stderr; capturing keeps that report out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(VaList().Int(P(&target)).Int(5).Format("abc%n%d"), "abc5");
    // Each %n form still takes a pointer argument but stores nothing.
    EXPECT_EQ(VaList().Int(P(&target)).Format("%hhn%lln"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(target, 77);
}

// %c of zero emits a NUL byte instead of ending the result.
TEST(FormatAapcs64, ZeroCharacterIsKept) { EXPECT_EQ(FI("a%cb", 0), std::string("a\0b", 3)); }

TEST(FormatAapcs64, WideFormat) {
    // Characters above 0xFF, in the format and in a %ls argument, pass through unchanged here,
    // unlike the narrow engine's '?'.
    const uint32_t format[] = {0xE9, '%', 'd', ' ', 0x263A, ' ', '%', 'l', 's', 0};
    const uint32_t wide[] = {0x3042, 'x', 0};
    std::u32string expected = {0xE9, '4', '2', ' ', 0x263A, ' ', 0x3042, 'x'};
    GuestVaList record{};
    uint64_t gr[8] = {42, P(wide)};
    record.gr_top = P(gr + 8);
    // -64 starts reading at gr[0], so 42 feeds %d and the pointer feeds %ls. No vector area is set
    // because no floating argument is read.
    record.gr_offs = -64;
    ArgReader reader(P(&record));
    EXPECT_EQ(FormatAapcs64Wide(format, reader), expected);
}

}  // namespace
