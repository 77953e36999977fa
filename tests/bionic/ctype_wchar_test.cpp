// Character classes, the fixed "C" locale and wide characters: tables of cases through the
// library's host functions, and wide-text numbers returned in vector registers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bionic_harness.h"

namespace {

// A host pointer becomes the 64-bit register value the host calls take.
uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
// Sign-extends to 64 bits, so -1 goes in as 0xFFFFFFFFFFFFFFFF.
uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

struct CtypeHarness : tvn_test::BionicHarness {
    CtypeHarness() { Boot({"bionic_wchar"}); }
    // Keeps the low 32 bits of the result as a signed int, so an answer of -1 reads as -1 whatever
    // the upper half holds.
    int32_t W(const char* name, std::initializer_list<uint64_t> args) { return static_cast<int32_t>(CallHost(name, args)); }
};

TEST(BionicCtype, CaseMapping) {
    CtypeHarness h;
    // 0x161 and 0x141 map through their low bytes 'a' and 'A'; 0xE9 and 200 lie outside ASCII and
    // come back unchanged, as does -1.
    const struct {
        const char* name;
        int64_t in;
        int32_t out;
    } cases[] = {
        {"toupper", 'a', 'A'}, {"toupper", 0x161, 'A'},  {"toupper", 'Z', 'Z'}, {"toupper", 0xE9, 0xE9},
        {"tolower", 'Q', 'q'}, {"tolower", 0x141, 'a'},  {"tolower", '1', '1'}, {"tolower", 200, 200},
        {"toupper", -1, -1},   {"tolower", -1, -1},      {"toupper_l", 'b', 'B'}, {"tolower_l", -1, -1},
        {"tolower_l", 'B', 'b'},
    };
    // Every call passes 4097, the handle newlocale returns, as a second argument, so the plain and
    // _l forms share one call shape.
    for (const auto& c : cases) EXPECT_EQ(h.W(c.name, {U(c.in), 4097}), c.out) << c.name << " " << c.in;
}

TEST(BionicCtype, ClassTestsAnswerZeroOrOne) {
    CtypeHarness h;
    const char* names[] = {"isalnum", "isupper", "isxdigit", "isdigit_l", "islower_l", "isupper_l", "isxdigit_l"};
    auto expected = [](const std::string& n, int c) {
        // Anything outside 0..127, EOF included, must answer 0; inside that range the host's
        // classes serve as the reference.
        if (c < 0 || c > 127) return false;
        if (n == "isalnum") return std::isalnum(c) != 0;
        if (n == "isupper" || n == "isupper_l") return std::isupper(c) != 0;
        if (n == "isxdigit" || n == "isxdigit_l") return std::isxdigit(c) != 0;
        if (n == "isdigit_l") return std::isdigit(c) != 0;
        return std::islower(c) != 0;
    };
    for (const char* name : names) {
        for (int c = -1; c < 256; ++c) {
            // The answer must be exactly 1, not a nonzero flag mask, and ASSERT stops at the first
            // mismatch rather than reporting 257 of them.
            ASSERT_EQ(h.W(name, {U(c), 4097}), expected(name, c) ? 1 : 0) << name << " " << c;
        }
        EXPECT_EQ(h.W(name, {0x100 + '5', 4097}), expected(name, '5') ? 1 : 0) << name;  // the low byte
    }
}

TEST(BionicCtype, FixedCLocale) {
    CtypeHarness h;
    // Whatever mask and name are asked for, newlocale returns the fixed handle 4097, and uselocale
    // reports it as current.
    EXPECT_EQ(h.CallHost("newlocale", {63, A("de_DE.UTF-8"), 0}), 4097u);
    EXPECT_EQ(h.CallHost("uselocale", {0}), 4097u);
    EXPECT_EQ(h.CallHost("freelocale", {1234}), 1234u);  // X0 left as the guest passed it
    // setlocale answers "C" both when asked to change and when queried with a null name.
    EXPECT_STREQ(reinterpret_cast<const char*>(h.CallHost("setlocale", {6, A("fr_FR")})), "C");
    EXPECT_STREQ(reinterpret_cast<const char*>(h.CallHost("setlocale", {0, 0})), "C");
    EXPECT_EQ(h.CallHost("__ctype_get_mb_cur_max", {}), 1u);
    // The guest's struct lconv: ten text fields, then fourteen CHAR_MAX bytes.
    auto* lconv = reinterpret_cast<const char* const*>(h.CallHost("localeconv", {}));
    EXPECT_STREQ(lconv[0], ".");
    for (int i = 1; i < 10; ++i) EXPECT_STREQ(lconv[i], "") << i;
    auto* bytes = reinterpret_cast<const uint8_t*>(lconv + 10);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(bytes[i], 127) << i;
    EXPECT_LT(h.W("strcoll_l", {A("abc"), A("abd"), 4097}), 0);
    EXPECT_EQ(h.W("strcoll_l", {A("abc"), A("abc"), 4097}), 0);
    char dest[8];
    std::memset(dest, 'z', sizeof(dest));
    // With room for 4 bytes, strxfrm_l writes "hel" and a terminator over the 'z' fill but returns
    // 5, the full length, so a caller can see the cut; a null destination of size 0 still gives 5.
    EXPECT_EQ(h.CallHost("strxfrm_l", {A(dest), A("hello"), 4, 4097}), 5u);
    EXPECT_STREQ(dest, "hel");
    EXPECT_EQ(h.CallHost("strxfrm_l", {0, A("hello"), 0, 4097}), 5u);
    EXPECT_EQ(h.CallHost("strxfrm_l", {A(dest), A("hi"), 8, 4097}), 2u);
    EXPECT_STREQ(dest, "hi");
}

TEST(BionicWchar, WideClassesKnowOnlyAscii) {
    CtypeHarness h;
    const struct {
        const char* name;
        int (*host)(int);
    } classes[] = {
        {"iswalpha_l", std::isalpha}, {"iswcntrl_l", std::iscntrl}, {"iswdigit_l", std::isdigit},
        {"iswlower_l", std::islower}, {"iswprint_l", std::isprint}, {"iswpunct_l", std::ispunct},
        {"iswspace_l", std::isspace}, {"iswupper_l", std::isupper}, {"iswxdigit_l", std::isxdigit},
    };
    for (const auto& c : classes) {
        // Each wide class must agree with the host's narrow class on every ASCII value.
        for (int ch = 0; ch < 128; ++ch) ASSERT_EQ(h.W(c.name, {U(ch), 4097}), c.host(ch) ? 1 : 0) << c.name << ch;
        // The wide forms do not reduce to the low byte: 0x161 answers 0 even though its low byte
        // is 'a'.
        for (int64_t ch : {0xE9, 0x100 + 'a', 0x3042, -1}) EXPECT_EQ(h.W(c.name, {U(ch), 4097}), 0) << c.name << ch;
    }
    // Blank covers tab and space only; newline counts as space but not as blank.
    EXPECT_EQ(h.W("iswblank_l", {9, 4097}), 1);
    EXPECT_EQ(h.W("iswblank_l", {' ', 4097}), 1);
    EXPECT_EQ(h.W("iswblank_l", {'\n', 4097}), 0);
    EXPECT_EQ(h.W("towupper_l", {'q', 4097}), 'Q');
    EXPECT_EQ(h.W("towupper_l", {0xE9, 4097}), 0xE9);
    EXPECT_EQ(h.W("towlower_l", {'Q', 4097}), 'q');
    // 0x141 comes back unchanged, again without taking its low byte.
    EXPECT_EQ(h.W("towlower_l", {0x100 + 'A', 4097}), 0x100 + 'A');
}

// A C++ runtime imports the plain forms: they answer as the "C" locale forms do.
TEST(BionicWchar, PlainFormsAnswerAsTheLocaleForms) {
    CtypeHarness h;
    const char* single[] = {"islower",  "iswalpha", "iswblank", "iswcntrl",  "iswdigit", "iswlower",
                            "iswprint", "iswpunct", "iswspace", "iswupper", "iswxdigit", "towlower", "towupper"};
    for (const char* name : single) {
        const std::string locale_form = std::string(name) + "_l";
        // The inputs cover letters, a digit, both blanks, punctuation, DEL and three values
        // outside ASCII, including -1.
        for (int64_t ch : std::initializer_list<int64_t>{'a', 'Q', '5', ' ', '\t', '!', 0x7F, 0xE9, 0x3042, -1}) {
            EXPECT_EQ(h.W(name, {U(ch)}), h.W(locale_form.c_str(), {U(ch), 4097})) << name << " " << ch;
        }
    }
    EXPECT_LT(h.W("strcoll", {A("abc"), A("abd")}), 0);
    EXPECT_EQ(h.W("strcoll", {A("abc"), A("abc")}), 0);
    char dest[8] = {};
    EXPECT_EQ(h.CallHost("strxfrm", {A(dest), A("hello"), 4}), 5u);
    EXPECT_STREQ(dest, "hel");
    uint32_t a[] = {'a', 'b', 'c', 0}, b[] = {'a', 'b', 0}, buf[4] = {};
    // "ab" against "abc" gives exactly -1, not merely a negative number.
    EXPECT_EQ(h.W("wcscoll", {A(b), A(a)}), -1);
    // wcsxfrm returns the source length 3 and copies "abc" with its terminator into the four units
    // given.
    EXPECT_EQ(h.CallHost("wcsxfrm", {A(buf), A(a), 4}), 3u);
    EXPECT_EQ(buf[2], 'c');
}

TEST(BionicWchar, WideMemoryAndStrings) {
    CtypeHarness h;
    // Wide characters are 32-bit units here, so uint32_t arrays stand in for guest wide strings.
    uint32_t a[] = {'a', 'b', 'c', 0}, b[] = {'a', 'b', 0}, buf[8] = {};
    EXPECT_EQ(h.CallHost("wcslen", {A(a)}), 3u);
    EXPECT_EQ(h.CallHost("wmemcpy", {A(buf), A(a), 4}), A(buf));
    EXPECT_EQ(std::memcmp(buf, a, sizeof(a)), 0);
    // Moving units 0..2 up by one overlaps; buf[1..3] ending as a, b, c shows that no unit was
    // overwritten before it was read.
    EXPECT_EQ(h.CallHost("wmemmove", {A(buf + 1), A(buf), 3}), A(buf + 1));
    EXPECT_EQ(buf[1], 'a');
    EXPECT_EQ(buf[3], 'c');
    EXPECT_EQ(h.CallHost("wmemset", {A(buf), 0x263A, 8}), A(buf));
    EXPECT_EQ(buf[7], 0x263Au);
    EXPECT_EQ(h.CallHost("wmemchr", {A(a), 'c', 4}), A(a + 2));
    // A limit of 2 covers only 'a' and 'b', so the search finds nothing and returns null.
    EXPECT_EQ(h.CallHost("wmemchr", {A(a), 'c', 2}), 0u);
    uint32_t minus_one[] = {0xFFFFFFFF}, one[] = {1};
    // 0xFFFFFFFF sorts above 1, so units compare as unsigned; a signed compare would put -1 first.
    EXPECT_EQ(h.W("wmemcmp", {A(minus_one), A(one), 1}), 1);
    EXPECT_EQ(h.W("wmemcmp", {A(a), A(b), 2}), 0);
    EXPECT_EQ(h.W("wcscoll_l", {A(b), A(a), 4097}), -1);
    EXPECT_EQ(h.W("wcscoll_l", {A(a), A(b), 4097}), 1);
    EXPECT_EQ(h.W("wcscoll_l", {A(a), A(a), 4097}), 0);
    std::memset(buf, 0x55, sizeof(buf));
    // With room for 3 units, the copy keeps "ab" and puts the terminator at index 2 over the 0x55
    // fill, while the result stays at the full length 3.
    EXPECT_EQ(h.CallHost("wcsxfrm_l", {A(buf), A(a), 3, 4097}), 3u);
    EXPECT_EQ(buf[1], 'b');
    EXPECT_EQ(buf[2], 0u);
}

TEST(BionicWchar, SingleCharacters) {
    CtypeHarness h;
    EXPECT_EQ(h.W("btowc", {'A'}), 'A');
    // Only bytes up to 0x7F convert; 200 gives -1.
    EXPECT_EQ(h.W("btowc", {200}), -1);
    EXPECT_EQ(h.W("wctob", {0x7F}), 0x7F);
    // wctob rejects 0xE9, even though wcrtomb below stores it as one byte.
    EXPECT_EQ(h.W("wctob", {0xE9}), -1);
    EXPECT_EQ(h.CallHost("mbrlen", {A("x"), 1, 0}), 1u);
    EXPECT_EQ(h.CallHost("mbrlen", {A(""), 1, 0}), 0u);
    EXPECT_EQ(h.CallHost("mbrlen", {A("x"), 0, 0}), 0u);
    uint32_t wc = 0;
    // Bytes are taken as their own values, with no multibyte decoding, so the lone byte 0xC3
    // becomes the character 0xC3 with a count of 1.
    EXPECT_EQ(h.W("mbtowc", {A(&wc), A("\xC3"), 1}), 1);
    EXPECT_EQ(wc, 0xC3u);
    // A null source answers 0, a zero length answers -1, and an empty string answers 0 for its
    // terminator.
    EXPECT_EQ(h.W("mbtowc", {A(&wc), 0, 1}), 0);
    EXPECT_EQ(h.W("mbtowc", {A(&wc), A("a"), 0}), -1);
    EXPECT_EQ(h.W("mbtowc", {A(&wc), A(""), 1}), 0);
    EXPECT_EQ(h.CallHost("mbrtowc", {A(&wc), A("q"), 4, 0}), 1u);
    EXPECT_EQ(wc, 'q');
    EXPECT_EQ(h.CallHost("mbrtowc", {A(&wc), A("q"), 0, 0}), 0u);
    char byte = 0;
    EXPECT_EQ(h.CallHost("wcrtomb", {A(&byte), 0xE9, 0}), 1u);
    EXPECT_EQ(static_cast<uint8_t>(byte), 0xE9);
    // A character without a byte fails with EILSEQ and stores nothing.
    SetGuestErrno(0);
    EXPECT_EQ(h.CallHost("wcrtomb", {A(&byte), 0x20AC, 0}), ~0ull);
    EXPECT_EQ(h.GuestErrno(), EILSEQ);
    EXPECT_EQ(static_cast<uint8_t>(byte), 0xE9);
    // With a null destination the call reports 1, the size of a terminator, and no EILSEQ check is
    // made on 0x20AC.
    EXPECT_EQ(h.CallHost("wcrtomb", {0, 0x20AC, 0}), 1u);
}

TEST(BionicWchar, MultibyteStrings) {
    CtypeHarness h;
    const char* text = "abc";
    uint32_t out[8];
    // Trace for limit 3: three characters are written but no terminator, so source stops at text +
    // 3; a limit of 4 adds the terminator and sets source to null.
    const struct {
        uint64_t limit;
        uint64_t result;
        int64_t source_after;  // offset into text, -1 for null
        int stored;            // wide characters written, terminator included
    } cases[] = {{2, 2, 2, 2}, {3, 3, 3, 3}, {4, 3, -1, 4}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        // The 0x55 fill marks untouched slots, so any write past the stored count shows up.
        std::memset(out, 0x55, sizeof(out));
        const char* source = text;
        EXPECT_EQ(h.CallHost("mbsrtowcs", {A(out), A(&source), c.limit, 0}), c.result) << c.limit;
        EXPECT_EQ(source, c.source_after < 0 ? nullptr : text + c.source_after) << c.limit;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], i < c.stored ? (i < 3 ? text[i] : 0u) : 0x55555555u) << i;
    }
    const char* source = text;
    // With a null destination the limit of 1 is ignored, the full length 3 comes back, and source
    // does not move.
    EXPECT_EQ(h.CallHost("mbsrtowcs", {0, A(&source), 1, 0}), 3u);
    EXPECT_EQ(source, text);

    std::memset(out, 0x55, sizeof(out));
    // source still points at text; the 2-byte source limit ends before the terminator, so two
    // characters are stored with no terminator, and out[2] keeps the fill.
    EXPECT_EQ(h.CallHost("mbsnrtowcs", {A(out), A(&source), 2, 8, 0}), 2u);
    EXPECT_EQ(source, text + 2);
    EXPECT_EQ(out[2], 0x55555555u);
    source = text;
    EXPECT_EQ(h.CallHost("mbsnrtowcs", {A(out), A(&source), 0, 8, 0}), 0u);
    EXPECT_EQ(source, text);
    // A null destination only counts, here 2 characters within the 2-byte limit.
    EXPECT_EQ(h.CallHost("mbsnrtowcs", {0, A(&source), 2, 0, 0}), 2u);

    const uint32_t wide[] = {'x', 0xE9, 'z', 0};
    const uint32_t* wsource = wide;
    char bytes[8];
    std::memset(bytes, 0x55, sizeof(bytes));
    // 0xE9 becomes the single byte 0xE9, and reaching the terminator within both limits sets
    // wsource to null.
    EXPECT_EQ(h.CallHost("wcsnrtombs", {A(bytes), A(&wsource), 10, 8, 0}), 3u);
    EXPECT_EQ(wsource, nullptr);
    EXPECT_STREQ(bytes, "x\xE9z");
    wsource = wide;
    // A byte limit of 2 stops after 'x' and 0xE9, leaving wsource on 'z'.
    EXPECT_EQ(h.CallHost("wcsnrtombs", {A(bytes), A(&wsource), 10, 2, 0}), 2u);
    EXPECT_EQ(wsource, wide + 2);
    wsource = wide;
    EXPECT_EQ(h.CallHost("wcsnrtombs", {0, A(&wsource), 2, 0, 0}), 2u);
    EXPECT_EQ(wsource, wide);
    // A character without a byte stops the conversion with EILSEQ, the source on it.
    const uint32_t euro[] = {'1', 0x20AC, 0};
    wsource = euro;
    SetGuestErrno(0);
    EXPECT_EQ(h.CallHost("wcsnrtombs", {A(bytes), A(&wsource), 10, 8, 0}), ~0ull);
    EXPECT_EQ(h.GuestErrno(), EILSEQ);
    EXPECT_EQ(wsource, euro + 1);
}

TEST(BionicWchar, WideTextToNumbers) {
    CtypeHarness h;
    auto wide = [](const char32_t* s) { return std::u32string(s); };
    // consumed counts the characters parsed. Parsing stops at the first character that is not an
    // ASCII digit valid in the base, and text with no digits leaves end at its start.
    const struct {
        std::u32string text;
        int base;
        int64_t value;
        size_t consumed;
    } cases[] = {
        {wide(U"42xyz"), 10, 42, 2},       {wide(U"  -17"), 10, -17, 5},  {wide(U"ff"), 16, 255, 2},
        {wide(U"0x1A"), 0, 26, 4},         {wide(U"1\u0661"), 10, 1, 1}, {wide(U"\u0661"), 10, 0, 0},
        {wide(U"9\u00e9"), 10, 9, 1},      {wide(U""), 10, 0, 0},
    };
    for (const auto& c : cases) {
        const char32_t* end = nullptr;
        EXPECT_EQ(static_cast<int64_t>(h.CallHost("wcstol", {A(c.text.c_str()), A(&end), U(c.base)})), c.value);
        EXPECT_EQ(end, c.text.c_str() + c.consumed);
        // wcstoull gives the same 64-bit pattern: -17 wraps to 2^64 - 17, which reads back as -17
        // after the cast.
        EXPECT_EQ(static_cast<int64_t>(h.CallHost("wcstoull", {A(c.text.c_str()), A(&end), U(c.base)})),
                  c.value);
        EXPECT_EQ(end, c.text.c_str() + c.consumed);
    }
    // Overflow sets ERANGE like the narrow parsers; success leaves errno alone.
    std::u32string big = U"99999999999999999999";
    SetGuestErrno(0);
    // Twenty nines exceed INT64_MAX, so the result clamps to 0x7FFFFFFFFFFFFFFF; a null end
    // pointer is accepted.
    EXPECT_EQ(h.CallHost("wcstoll", {A(big.c_str()), 0, 10}), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(h.GuestErrno(), ERANGE);
    SetGuestErrno(5);
    // "77" in base 8 is 7 * 8 + 7 = 63.
    EXPECT_EQ(h.CallHost("wcstoul", {A(U"77"), 0, 8}), 63u);
    EXPECT_EQ(h.GuestErrno(), 5);

    std::u32string number = U"2.5e3 rest";
    const char32_t* end = nullptr;
    double d = 0;
    // The parsed double is read back through d, the helper's third argument; "2.5e3" uses five
    // characters and stops at the space.
    h.Call("wcstod_into", A(number.c_str()), A(&end), A(&d));
    EXPECT_EQ(d, 2500.0);
    EXPECT_EQ(end, number.c_str() + 5);
    float f = 0;
    // A null end pointer is accepted, and parsing stops at the non-ASCII character after "-0.5".
    h.Call("wcstof_into", A(U"-0.5\u00e9"), 0, A(&f));
    EXPECT_EQ(f, -0.5f);
    uint64_t out[2] = {};
    end = nullptr;
    // out receives the binary128 value as two 64-bit halves, low half first.
    h.Call("wcstold_bits", A(number.c_str()), A(&end), A(out));
    EXPECT_EQ(end, number.c_str() + 5);
    EXPECT_EQ(out[0], 0u);  // binary128 2500
    // 2500 = 1.220703125 * 2^11, so the exponent is 16383 + 11 = 0x400A, and the fraction
    // 0.220703125 begins with the hex digits 388, with every lower bit zero.
    EXPECT_EQ(out[1], 0x400A388000000000ull);
    std::u32string tenth = U"0.1";
    h.Call("wcstold_bits", A(tenth.c_str()), 0, A(out));
    // Parsed in double precision, then widened exactly.
    EXPECT_EQ(out[1], 0x3FFB999999999999ull);
    EXPECT_EQ(out[0], 0xA000000000000000ull);
}

}  // namespace
