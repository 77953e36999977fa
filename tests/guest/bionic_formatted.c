// Guest side of the formatted output and input tests: tables of printf, swprintf and scanf
// cases, each run through the register form, the stack form (the argument registers filled
// first, so the case's own arguments travel on the stack) and the va_list form.
//
// The same source, linked with formatted_reference_main.c as a static AArch64 Linux program
// and run under qemu-aarch64, gives glibc's answers. P cases are printed alike by Android and
// glibc; D cases document a difference with both answers ("<-1>": glibc fails the call).
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

int snprintf(char* buf, size_t n, const char* format, ...);
int vsnprintf(char* buf, size_t n, const char* format, va_list ap);
int swprintf(uint32_t* buf, size_t n, const uint32_t* format, ...);
int sscanf(const char* input, const char* format, ...);
int vsscanf(const char* input, const char* format, va_list ap);

// --- printf ---------------------------------------------------------------------------------

// Fills X3 to X7 and D0 to D7 before the case's own arguments: "%.0d" of 0 prints nothing,
// "%.0f" of 0.0 prints "0".
#define PAD_FORMAT "%.0d%.0d%.0d%.0d%.0d%.0f%.0f%.0f%.0f%.0f%.0f%.0f%.0f"
#define PAD_ARGS 0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
const char printf_stack_prefix[] = "00000000";

static const char* g_format;
static const char* g_android;
static const char* g_glibc;

const char* case_format(void) { return g_format; }
const char* case_android(void) { return g_android; }
const char* case_glibc(void) { return g_glibc; }

static int vformat(char* buf, size_t n, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vsnprintf(buf, n, format, ap);
    va_end(ap);
    return r;
}

#define D(android, glibc, format, ...)                                                   \
    case __COUNTER__ - kPrintfFirst:                                                     \
        g_format = format;                                                               \
        g_android = android;                                                             \
        g_glibc = glibc;                                                                 \
        if (form == 0) return snprintf(buf, n, format, ##__VA_ARGS__);                   \
        if (form == 1) return snprintf(buf, n, PAD_FORMAT format, PAD_ARGS, ##__VA_ARGS__); \
        return vformat(buf, n, format, ##__VA_ARGS__);
#define P(expected, format, ...) D(expected, expected, format, ##__VA_ARGS__)

static const uint32_t kWideAbc[] = {'a', 'b', 'c', 0};
static const uint32_t kWideAccent[] = {'c', 'a', 'f', 0xE9, 0};

enum { kPrintfFirst = __COUNTER__ + 1 };

int printf_case(int index, int form, char* buf, size_t n) {
    switch (index) {
        // Literal text and percent signs.
        P("plain text", "plain text")
        P("100%", "100%%")
        P("a%b", "a%%b")
        // Integers: lengths.
        P("42", "%d", 42)
        P("7", "%i", 7)
        P("-1|255", "%hhd|%hhu", 0x1FF, 0x1FF)
        P("-32768|32768", "%hd|%hu", 0x18000, 0x18000)
        P("5|4294967301", "%d|%ld", (long)((1L << 32) + 5), (1L << 32) + 5)
        P("-1|18446744073709551615", "%lld|%llu", -1LL, -1LL)
        P("-9223372036854775808", "%jd", (long)(1UL << 63))
        P("18446744073709551615|-1", "%zu|%td", (size_t)-1, (long)-1)
        P("4294967295|ffffffff", "%u|%x", -1, -1)
        // Integers: flags, widths, precisions.
        P("+5| 5|+5", "%+d|% d|%+ d", 5, 5, 5)
        P("-0042|00042", "%05d|%05d", -42, 42)
        P("1    |    1|1    ", "%-5d|%5d|%-05d", 1, 1, 1)
        P("007|  007|", "%.3d|%5.3d|%.0d", 7, 7, 0)
        P("0|010|0x1f|0X1F|0", "%#o|%#o|%#x|%#X|%#x", 0, 8, 31, 31, 0)
        P("1000", "%'d", 1000)
        P("    0x00ff", "%#10.4x", 255)
        P("17|777|deadbeef|DEADBEEF", "%o|%o|%x|%X", 15, 511, 0xDEADBEEFu, 0xDEADBEEFu)
        P("cafe0000beef", "%lx", 0xCAFE0000BEEFUL)
        // Star widths and precisions, the value taken last.
        P("1    |    2", "%*d|%*d", -5, 1, 5, 2)
        P("3.14|00042", "%.*f|%.*d", 2, 3.14159, 5, 42)
        P("  3.1", "%*.*f", 5, 1, 3.14159)
        P("0.500000", "%.*f", -1, 0.5)
        // Characters and strings.
        P("A|  z|q  |", "%c|%3c|%-3c|", 'A', 'z', 'q')
        P("hello|   hi|hi   |hel|(null)", "%s|%5s|%-5s|%.3s|%s", "hello", "hi", "hi", "hello", (char*)0)
        P("abc|ab|  abc", "%ls|%.2ls|%5ls", kWideAbc, kWideAbc, kWideAbc)
        P("A", "%lc", (uint32_t)'A')
        D("(n", "", "%.2s", (char*)0)
        D("caf\xE9", "<-1>", "%ls", kWideAccent)
        D("\xE9", "<-1>", "%lc", (uint32_t)0xE9)
        // Pointers.
        P("0x1234|    0x1234|0x1234    ", "%p|%10p|%-10p", (void*)0x1234, (void*)0x1234, (void*)0x1234)
        D("0x0", "(nil)", "%p", (void*)0)
        D("  0x0|0x0  ", "(nil)|(nil)", "%5p|%-5p", (void*)0, (void*)0)
        // Doubles.
        P("2.500000|-0.000000|1e+06", "%f|%f|%g", 2.5, -0.0, 1e6)
        P("1.234568e+04|1.234568E+04", "%e|%E", 12345.678, 12345.678)
        P("0.0001|1e-10|1.23e+03|100000", "%g|%g|%.3g|%g", 0.0001, 1e-10, 1234.5, 100000.0)
        P("1.00000|3.|+2.2|-00001.500", "%#g|%#.0f|%+.1f|%010.3f", 1.0, 3.0, 2.25, -1.5)
        P("0x1p+0|0x1.8p+1|0X1.8P+1|0x1p-1", "%a|%a|%A|%a", 1.0, 3.0, 3.0, 0.5)
        P("inf|-INF|  inf|inf  |", "%f|%F|%5f|%-5f|", __builtin_inf(), -__builtin_inf(), __builtin_inf(),
          __builtin_inf())
        P("nan|NAN", "%f|%F", __builtin_nan(""), __builtin_nan(""))
        D("nan|nan|NAN", "-nan|+nan|-NAN", "%f|%+f|% F", -__builtin_nan(""), __builtin_nan(""), -__builtin_nan(""))
        P("0.1000000000000000055511151231257827", "%.34f", 0.1)
        // Long doubles from all 128 bits.
        P("3.000000", "%Lf", 3.0L)
        P("0.1000000000000000000000000000000000", "%.34Lf", 0.1L)
        P("1.000000e+4000|0x1.8p+1", "%Le|%La", 1.0e4000L, 3.0L)
        P("1 2.5 3 0.25 4", "%d %Lg %d %g %d", 1, 2.5L, 3, 0.25, 4)
        D("nan|-inf", "-nan|-inf", "%Lf|%Lf", -__builtin_nanl(""), -__builtin_infl())
        // Mixed arguments beyond the registers: integers and doubles share the stack words.
        P("1 2 3 4 5 6 7 8 9 10 | 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5",
          "%d %d %d %d %d %d %d %d %d %d | %g %g %g %g %g %g %g %g %g %g", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.5, 1.5,
          2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5)
        P("a1.5b2.5c3.5d4.5e", "a%gb%gc%gd%ge", 1.5, 2.5, 3.5, 4.5)
        // Broken and unknown conversions are copied as text; positional forms are not read.
        D("%5%", "%", "%5%")
        D("%q|", "%|", "%q|")
        D("%1$d", "42", "%1$d", 42)
        D("abc", "<-1>", "abc%")
        D("abc", "<-1>", "abc%-5")
        // Flags, widths, precisions and lengths before a literal percent sign: the text is kept,
        // and a '*' still takes its argument as in the C library.
        D("%-5%|7", "%|7", "%-5%|%d", 7)
        D("%*%|7", "%|7", "%*%|%d", 5, 7)
        D("%+.*%|7", "%|7", "%+.*%|%d", 5, 7)
        D("%*.*%|7", "%|7", "%*.*%|%d", 3, 4, 7)
        D("%l%|%hh%|%L%|%j%|7", "%|%|%|%|7", "%l%|%hh%|%L%|%j%|%d", 7)
        D("%q%|7", "%|7", "%q%|%d", 7)
        // "q" is the length "ll"; "C" and "S" are "lc" and "ls".
        P("-1|5", "%qd|%qu", -1LL, 5ULL)
        P("A|abc|x", "%C|%S|%s", (uint32_t)'A', kWideAbc, "x")
        // Integer length "L" keeps the low 32 bits.
        D("7", "4294967303", "%Ld", (long)((1L << 32) + 7))
    }
    return -1000;
}

int printf_case_count(void) { return __COUNTER__ - kPrintfFirst; }

// Outputs longer than the engine's local buffer, and a format cut by the buffer size.
int printf_long(char* buf, size_t n, const char* text) { return snprintf(buf, n, "%5000d|%s|", 1, text); }
int printf_cut(char* buf, size_t n) { return snprintf(buf, n, "hello"); }
int printf_percent_n(char* buf, size_t n, int* target) { return snprintf(buf, n, "abc%n%d", target, 5); }

// --- swprintf -------------------------------------------------------------------------------

static const uint32_t* g_wide_format;
static const uint32_t* g_wide_expected;
const uint32_t* wide_case_format(void) { return g_wide_format; }
const uint32_t* wide_case_expected(void) { return g_wide_expected; }

#define U(s) ((const uint32_t*)(s))
#define W(expected, format, ...)                                                            \
    case __COUNTER__ - kWideFirst:                                                          \
        g_wide_format = U(format);                                                          \
        g_wide_expected = U(expected);                                                      \
        if (form == 0) return swprintf(buf, n, U(format), ##__VA_ARGS__);                   \
        return swprintf(buf, n, U(L"%.0d%.0d%.0d%.0d%.0d%.0f%.0f%.0f%.0f%.0f%.0f%.0f%.0f" format), PAD_ARGS, \
                        ##__VA_ARGS__);

enum { kWideFirst = __COUNTER__ + 1 };

int wide_case(int index, int form, uint32_t* buf, size_t n) {
    switch (index) {
        W(L"12345", L"%d", 12345)
        W(L"x=  1.50|abc", L"x=%6.2f|%ls", 1.5, kWideAbc)
        W(L"hi   |   ok|", L"%-5s|%5s|", "hi", "ok")
        W(L"A|0x10|(null)", L"%lc|%p|%s", (uint32_t)'A', (void*)16, (char*)0)
    }
    return -1000;
}

int wide_case_count(void) { return __COUNTER__ - kWideFirst; }

// Characters above 0x7F in the wide format are literal text; so are wide %ls characters.
int wide_unicode(uint32_t* buf, size_t n) {
    static const uint32_t text[] = {0x3042, 0x263A, 0};
    return swprintf(buf, n, U(L"\u00e9%d\u2603%ls"), 7, text);
}
int wide_cut(uint32_t* buf, size_t n) { return swprintf(buf, n, U(L"%d"), 12345); }

// --- scanf ----------------------------------------------------------------------------------

#define SLOT_COUNT 12
#define SLOT_SIZE 48
typedef union {
    char bytes[SLOT_SIZE];
    long double align;
} Slot;
static Slot g_slots[SLOT_COUNT];
static int g_pad[6];
static const char* g_input;

Slot* scan_slots(void) { return g_slots; }
const char* scan_case_input(void) { return g_input; }

static int vscan(const char* input, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vsscanf(input, format, ap);
    va_end(ap);
    return r;
}

#define SLOTS                                                                                                   \
    g_slots[0].bytes, g_slots[1].bytes, g_slots[2].bytes, g_slots[3].bytes, g_slots[4].bytes, g_slots[5].bytes, \
        g_slots[6].bytes, g_slots[7].bytes, g_slots[8].bytes, g_slots[9].bytes, g_slots[10].bytes, g_slots[11].bytes
// "%n" stores the count so far and assigns nothing: six of them fill X2 to X7.
#define SCAN_PAD "%n%n%n%n%n%n"
#define SCAN_PAD_ARGS &g_pad[0], &g_pad[1], &g_pad[2], &g_pad[3], &g_pad[4], &g_pad[5]

#define S(input, format)                                                                   \
    case __COUNTER__ - kScanFirst:                                                         \
        g_input = input;                                                                   \
        g_format = format;                                                                 \
        if (form == 0) return sscanf(input, format, SLOTS);                                \
        if (form == 1) return sscanf(input, SCAN_PAD format, SCAN_PAD_ARGS, SLOTS);        \
        return vscan(input, format, SLOTS);

enum { kScanFirst = __COUNTER__ + 1 };

int scan_case(int index, int form) {
    for (int i = 0; i < SLOT_COUNT; ++i) {
        for (int j = 0; j < SLOT_SIZE; ++j) ((volatile char*)g_slots[i].bytes)[j] = 0;
    }
    switch (index) {
        S("42", "%d")
        S("1 2 3 4 5 6", "%d %ld %lld %jd %zu %td")
        S("-1 -2 -3", "%ld %li %lu")
        S("300 70000 255 -1", "%hhd %hd %hhu %hu")
        S("ff FF 17 0x1f 017 -9", "%x %X %o %i %i %i")
        S("4294967295 ffffffffffff", "%u %llx")
        S("1.5 2.25 0.1", "%f %lf %Lf")
        S("1e4000 -2.5e-4000 0x1.8p1", "%Lf %Le %La")
        S("nan -inf 3", "%Lg %Lg %Lg")
        S("6.02e23 1e-310 0x1p-3", "%e %lg %la")
        S("hello worldwide xyz!", "%s %5s %c %3c")
        S("abc123,def]x;", "%[a-z]%[0-9],%[]defx]")
        S("abc;tail", "%[^;];%s")
        S("1 2", "%*d %d")
        S("5%6", "%d%%%d")
        S("abcdef", "%3c%n%s")
        S("", "%d")
        S("x", "%d")
        S("12345", "%2d%3d")
        S("  7", " %d")
        S("A abc", "%lc %ls")
        S("0x1234", "%p")
        S("3.25 9", "%Lf%n %d")
        S("1 2 3 4 5 6 7 8 9 10", "%d %d %d %d %d %d %d %d %d %d")
        // A percent sign after suppression, a width, an allocation flag or a length is a literal
        // percent sign too: it takes no pointer, and the long double after it gets its own.
        S("%1.5 64", "%5%%Lf%d")
        S("%1 %2 %3 %4 %5 %6", "%*%%d %l%%d %m%%d %hh%%d %L%%d %12%%d")
        S("%%0.25 8", "%L%%*3%%Lg %hhd")
    }
    return -1000;
}

int scan_case_count(void) { return __COUNTER__ - kScanFirst; }

// Twenty conversions with twenty pointers: the host scanner takes sixteen.
int scan_twenty(const char* input, int* v) {
    return sscanf(input, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3],
                  &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16],
                  &v[17], &v[18], &v[19]);
}
