// The printf and scanf families from guest code: the case tables of bionic_formatted.c in the
// register, stack and va_list forms, compared with Android's expected text and with glibc's
// answers from the same source run under qemu-aarch64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bionic/arg_reader.h"
#include "bionic/scan_format.h"
#include "bionic_harness.h"

namespace {

using tvn_test::BionicHarness;

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

constexpr size_t kScanSlotBytes = 12 * 48;
const char kStackPrefix[] = "00000000";

// --- glibc's answers: the fixture source built as a static AArch64 Linux program.

struct GlibcAnswer {
    int result = 0;
    std::vector<uint8_t> bytes;
};

struct GlibcReference {
    std::string unavailable;  // why there is none
    std::map<std::tuple<char, int, int>, GlibcAnswer> answers;
};

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

GlibcReference RunGlibcReference() {
    GlibcReference ref;
    static tvn_test::TempDir dir;
    // From the source folder the build names: compiler caches may make __FILE__ relative.
    std::filesystem::path guest_src = std::filesystem::path(TVN_SOURCE_DIR) / "tests" / "guest";
    std::string program = (dir / "formatted_reference").string();
    std::string build = "aarch64-linux-gnu-gcc -static -O1 -w -o " + program + " " +
                        (guest_src / "bionic_formatted.c").string() + " " +
                        (guest_src / "formatted_reference_main.c").string() + " 2>&1";
    if (std::system(build.c_str()) != 0) {
        ref.unavailable = "aarch64-linux-gnu-gcc could not build the reference program";
        return ref;
    }
    FILE* run = popen(("qemu-aarch64 " + program).c_str(), "r");
    if (run == nullptr) {
        ref.unavailable = "qemu-aarch64 did not start";
        return ref;
    }
    char line[16384];
    while (std::fgets(line, sizeof(line), run)) {
        std::istringstream in(line);
        char kind;
        int index, form;
        GlibcAnswer answer;
        std::string hex;
        in >> kind >> index >> form >> answer.result >> hex;
        answer.bytes = FromHex(hex);
        ref.answers[{kind, index, form}] = answer;
    }
    if (pclose(run) != 0 || ref.answers.empty()) ref.unavailable = "qemu-aarch64 failed to run the reference program";
    return ref;
}

const GlibcReference& Glibc() {
    static const GlibcReference s_ref = RunGlibcReference();
    return s_ref;
}

// glibc's text for a printf case; "<-1>" when the call failed.
std::string GlibcText(const GlibcAnswer& a) {
    return a.result < 0 ? "<-1>" : std::string(a.bytes.begin(), a.bytes.end());
}

std::u32string WideFromBytes(const std::vector<uint8_t>& bytes) {
    std::u32string text(bytes.size() / 4, 0);
    std::memcpy(text.data(), bytes.data(), text.size() * 4);
    return text;
}

std::u32string WideString(uint64_t address) {
    std::u32string text;
    for (auto* p = reinterpret_cast<const char32_t*>(address); *p; ++p) text.push_back(*p);
    return text;
}

std::string Printable(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\\u" + std::to_string(c);
    return out;
}

struct FormattedHarness : BionicHarness {
    FormattedHarness() { Boot({"bionic_formatted"}); }

    int32_t I(uint64_t v) { return static_cast<int32_t>(v); }
    std::string Text(const char* fn) { return reinterpret_cast<const char*>(Call(fn)); }

    std::string PrintfCase(int index, int form, int32_t& result) {
        std::vector<char> buf(8192, '\x55');
        result = I(Call("printf_case", index, form, A(buf.data()), buf.size()));
        EXPECT_EQ(buf[result >= 0 ? result : 0], result >= 0 ? '\0' : '\x55');
        return std::string(buf.data(), result > 0 ? result : 0);
    }

    std::u32string WideCase(int index, int form, int32_t& result) {
        std::vector<char32_t> buf(1024, 0x55);
        result = I(Call("wide_case", index, form, A(buf.data()), buf.size()));
        return std::u32string(buf.data(), result > 0 ? result : 0);
    }

    std::vector<uint8_t> ScanCase(int index, int form, int32_t& result) {
        result = I(Call("scan_case", index, form));
        auto* slots = reinterpret_cast<const uint8_t*>(Call("scan_slots"));
        return std::vector<uint8_t>(slots, slots + kScanSlotBytes);
    }
};

TEST(BionicFormatted, PrintfTableInEveryForm) {
    FormattedHarness h;
    int count = h.I(h.Call("printf_case_count"));
    ASSERT_GT(count, 50);
    for (int i = 0; i < count; ++i) {
        for (int form = 0; form < 3; ++form) {
            int32_t result = 0;
            std::string text = h.PrintfCase(i, form, result);
            std::string expected = (form == 1 ? kStackPrefix : "") + h.Text("case_android");
            EXPECT_EQ(text, expected) << "case " << i << " form " << form << ": " << h.Text("case_format");
            EXPECT_EQ(result, static_cast<int32_t>(expected.size())) << h.Text("case_format");
        }
    }
}

// Where Android and glibc agree the fixture gives one answer for both; the D cases of the
// fixture list every documented difference with glibc's own answer.
TEST(BionicFormatted, PrintfTableAgainstGlibc) {
    const GlibcReference& ref = Glibc();
    if (!ref.unavailable.empty()) GTEST_SKIP() << ref.unavailable;
    FormattedHarness h;
    int count = h.I(h.Call("printf_case_count"));
    for (int i = 0; i < count; ++i) {
        int32_t result = 0;
        h.PrintfCase(i, 0, result);  // selects the case's columns
        std::string glibc = h.Text("case_glibc");
        for (int form = 0; form < 3; ++form) {
            // glibc's positional arguments count the padding of the stack form too.
            if (form == 1 && h.Text("case_format").find('$') != std::string::npos) continue;
            auto it = ref.answers.find({'P', i, form});
            ASSERT_NE(it, ref.answers.end()) << i;
            std::string expected = glibc == "<-1>" || form != 1 ? glibc : kStackPrefix + glibc;
            EXPECT_EQ(GlibcText(it->second), expected) << "case " << i << " form " << form << ": " << h.Text("case_format");
        }
    }
}

TEST(BionicFormatted, SwprintfTable) {
    FormattedHarness h;
    const GlibcReference& ref = Glibc();
    int count = h.I(h.Call("wide_case_count"));
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        for (int form = 0; form < 2; ++form) {
            int32_t result = 0;
            std::u32string text = h.WideCase(i, form, result);
            std::u32string expected = (form == 1 ? U"00000000" : U"") + WideString(h.Call("wide_case_expected"));
            EXPECT_EQ(Printable(text), Printable(expected)) << "wide case " << i << " form " << form;
            EXPECT_EQ(result, static_cast<int32_t>(expected.size()));
            if (!ref.unavailable.empty()) continue;
            auto it = ref.answers.find({'W', i, form});
            ASSERT_NE(it, ref.answers.end());
            EXPECT_EQ(Printable(WideFromBytes(it->second.bytes)), Printable(expected)) << "glibc, wide case " << i;
        }
    }
}

TEST(BionicFormatted, ScanfTableAgainstGlibcInEveryForm) {
    const GlibcReference& ref = Glibc();
    if (!ref.unavailable.empty()) GTEST_SKIP() << ref.unavailable;
    FormattedHarness h;
    int count = h.I(h.Call("scan_case_count"));
    ASSERT_GT(count, 20);
    for (int i = 0; i < count; ++i) {
        for (int form = 0; form < 3; ++form) {
            int32_t result = 0;
            std::vector<uint8_t> slots = h.ScanCase(i, form, result);
            auto it = ref.answers.find({'S', i, form});
            ASSERT_NE(it, ref.answers.end());
            std::string where = "scan case " + std::to_string(i) + " form " + std::to_string(form) + ": \"" +
                                h.Text("scan_case_input") + "\" with " + h.Text("case_format");
            EXPECT_EQ(result, it->second.result) << where;
            EXPECT_EQ(slots, it->second.bytes) << where;
        }
    }
}

template <typename T>
T SlotValue(const std::vector<uint8_t>& slots, int slot) {
    T v;
    std::memcpy(&v, slots.data() + 48 * slot, sizeof(T));
    return v;
}

// Key answers checked without the reference as well.
TEST(BionicFormatted, ScanfKeyCases) {
    FormattedHarness h;
    int32_t r = 0;
    std::vector<uint8_t> s = h.ScanCase(1, 2, r);  // "%d %ld %lld %jd %zu %td" through a va_list
    EXPECT_EQ(r, 6);
    EXPECT_EQ(SlotValue<int32_t>(s, 0), 1);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(SlotValue<int64_t>(s, i), i + 1);
    s = h.ScanCase(6, 1, r);  // "%f %lf %Lf" of "1.5 2.25 0.1" from the stack
    EXPECT_EQ(r, 3);
    EXPECT_EQ(SlotValue<float>(s, 0), 1.5f);
    EXPECT_EQ(SlotValue<double>(s, 1), 2.25);
    // The guest's binary128 0.1, correctly rounded to 113 bits, never the host's 80-bit value.
    EXPECT_EQ(SlotValue<uint64_t>(s, 2), 0x999999999999999Aull);
    uint64_t hi;
    std::memcpy(&hi, s.data() + 2 * 48 + 8, 8);
    EXPECT_EQ(hi, 0x3FFB999999999999ull);
    s = h.ScanCase(13, 0, r);  // "%*d %d"
    EXPECT_EQ(r, 1);
    EXPECT_EQ(SlotValue<int32_t>(s, 0), 2);
    h.ScanCase(16, 0, r);  // "" with "%d"
    EXPECT_EQ(r, -1);
    h.ScanCase(17, 0, r);  // "x" with "%d"
    EXPECT_EQ(r, 0);
}

// A percent sign after suppression, a width, "m" or a length is a literal one: no pointer.
// Counted as a conversion, it handed the long double's pointer to the host's "%n" and the
// binary128 store to the int after it.
TEST(BionicFormatted, ScanfLiteralPercentTakesNoPointer) {
    FormattedHarness h;
    uint8_t binary128[16] = {};
    int32_t value = -7;
    EXPECT_EQ(h.I(h.Call("sscanf", A("%1.5 64"), A("%5%%Lf%d"), A(binary128), A(&value))), 2);
    EXPECT_EQ(value, 64);
    uint64_t high;
    std::memcpy(&high, binary128 + 8, sizeof(high));
    EXPECT_EQ(high, 0x3FFF800000000000ull);  // 1.5

    ScanFormat scan = NormalizeScanFormat("%5%%Lf%d");
    EXPECT_EQ(scan.pointer_count, 2);
    EXPECT_EQ(scan.long_double_slots, std::vector<int32_t>{0});
    scan = NormalizeScanFormat("%*%%l%%m%%hh%%12%%L%%j%");
    EXPECT_EQ(scan.pointer_count, 0);
    EXPECT_EQ(scan.format, "%%%%%%%%%%%%%%");
}

// Where the host's scanner reads more into a length than Android's does, each conversion
// stores what Android stores and not a byte more.
TEST(BionicFormatted, ScanfStoresWhatAndroidStores) {
    FormattedHarness h;
    auto bytes = [](auto value) {
        std::vector<uint8_t> v(sizeof(value));
        std::memcpy(v.data(), &value, sizeof(value));
        return v;
    };
    const struct {
        const char* input;
        const char* format;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"7", "%Ld", bytes(int32_t{7})},
        {"-2", "%qd", bytes(int64_t{-2})},
        {"1.5", "%llf", bytes(1.5f)},
        {"1.5", "%qf", bytes(1.5f)},
        {"1.5", "%jf", bytes(1.5f)},
        {"ab", "%Ls", {'a', 'b', 0}},
        {"x", "%Lc", {'x'}},
        // A float and then a literal "s", not the host's allocating string conversion.
        {"0x1p1s", "%as", bytes(2.0f)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> slot(32, 0x55);
        EXPECT_EQ(h.I(h.Call("sscanf", A(c.input), A(c.format), A(slot.data()))), 1) << c.format;
        std::vector<uint8_t> expected = c.stored;
        expected.resize(slot.size(), 0x55);
        EXPECT_EQ(slot, expected) << c.format;
    }
}

TEST(BionicFormatted, ScanfTakesAtMostSixteenPointers) {
    FormattedHarness h;
    std::vector<int32_t> v(20, -7);
    const char* input = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20";
    EXPECT_EQ(h.I(h.Call("scan_twenty", A(input), A(v.data()))), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v[i], i + 1);
    for (int i = 16; i < 20; ++i) EXPECT_EQ(v[i], -7) << i;
}

// A positional conversion ends the format: the host scanner must not fetch the fifth
// argument of a guest that passed two.
TEST(BionicFormatted, ScanfPositionalConversionEndsTheFormat) {
    FormattedHarness h;
    int32_t first = -7, second = -7;
    uint64_t pointers[2] = {A(&first), A(&second)};
    GuestVaList va{};
    va.gr_top = A(pointers + 2);
    va.gr_offs = -16;
    EXPECT_EQ(h.I(h.Call("vsscanf", A("12 34"), A("%d %5$d"), A(&va))), 1);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, -7);
    EXPECT_EQ(NormalizeScanFormat("%d %*3$d %d").format, "%d ");
    // So do the host's own flags, which would make it count the conversions differently.
    EXPECT_EQ(NormalizeScanFormat("%d %I*Ilf %Lf").format, "%d ");
    EXPECT_EQ(NormalizeScanFormat("%d %*'d %Lf").format, "%d ");
}

// So does any character that is no conversion: after "%zj" the host reads "%j%" as a literal
// percent sign, and the long double after it then went to the float's pointer.
TEST(BionicFormatted, ScanfUnknownConversionEndsTheFormat) {
    FormattedHarness h;
    std::vector<uint8_t> first(32, 0x55), second(32, 0x55), third(32, 0x55);
    EXPECT_EQ(h.I(h.Call("sscanf", A("%f1.5"), A("%zj%f%Lf"), A(first.data()), A(second.data()), A(third.data()))), 0);
    for (const auto* slot : {&first, &second, &third}) EXPECT_EQ(*slot, std::vector<uint8_t>(32, 0x55));
    EXPECT_EQ(NormalizeScanFormat("%d %y %d").format, "%d ");
    EXPECT_EQ(NormalizeScanFormat("%d %hq %d").format, "%d ");
    EXPECT_EQ(NormalizeScanFormat("%d %l5d").format, "%d ");
}

TEST(BionicFormatted, LongOutputsAndCutBuffers) {
    FormattedHarness h;
    std::string tail(3000, 'x');
    std::vector<char> buf(9000);
    int32_t r = h.I(h.Call("printf_long", A(buf.data()), buf.size(), A(tail.c_str())));
    std::string expected = std::string(4999, ' ') + "1|" + tail + "|";
    EXPECT_EQ(r, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(buf.data()), expected);
    char small[8];
    std::memset(small, 'z', sizeof(small));
    EXPECT_EQ(h.I(h.Call("printf_cut", A(small), 4)), 5);
    EXPECT_STREQ(small, "hel");
    EXPECT_EQ(small[4], 'z');
    EXPECT_EQ(h.I(h.Call("printf_cut", 0, 0)), 5);
    EXPECT_EQ(h.I(h.Call("printf_cut", A(small), 0)), 5);
    EXPECT_EQ(small[0], 'h');
}

TEST(BionicFormatted, PercentNIsRefusedAndToldOnce) {
    FormattedHarness h;
    int32_t target = 77;
    char buf[32];
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.I(h.Call("printf_percent_n", A(buf), sizeof(buf), A(&target))), 4);
    EXPECT_EQ(h.I(h.Call("printf_percent_n", A(buf), sizeof(buf), A(&target))), 4);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "abc5");
    EXPECT_EQ(target, 77);
    // Told at most once per process (an earlier test may have told already).
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(BionicFormatted, SwprintfWideTextAndCuts) {
    FormattedHarness h;
    std::vector<char32_t> buf(64, 0x55);
    EXPECT_EQ(h.I(h.Call("wide_unicode", A(buf.data()), buf.size())), 5);
    EXPECT_EQ(std::u32string(buf.data()), (std::u32string{0xE9, '7', 0x2603, 0x3042, 0x263A}));
    // Cut output: the first size - 1 characters, a terminator and -1.
    std::fill(buf.begin(), buf.end(), 0x55);
    EXPECT_EQ(h.I(h.Call("wide_cut", A(buf.data()), 3)), -1);
    EXPECT_EQ(std::u32string(buf.data()), U"12");
    EXPECT_EQ(buf[3], 0x55u);
    EXPECT_EQ(h.I(h.Call("wide_cut", A(buf.data()), 5)), -1);
    EXPECT_EQ(h.I(h.Call("wide_cut", A(buf.data()), 6)), 5);
    EXPECT_EQ(std::u32string(buf.data()), U"12345");
    EXPECT_EQ(h.I(h.Call("wide_cut", A(buf.data()), 0)), -1);
}

}  // namespace
