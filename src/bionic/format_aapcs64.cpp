#include "bionic/format_aapcs64.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "bionic/c_locale.h"
#include "bionic/format_length.h"
#include "guest/guest_ptr.h"

#if LDBL_MANT_DIG != 113
#include <quadmath.h>
#endif

namespace {

// Widths and numeric precisions are capped: a guest asking for a two-gigabyte field gets
// one mebibyte of padding instead of a host allocation of that size.
constexpr int kMaxField = 1 << 20;

struct Conversion {
    std::string flags;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    FormatLength length = FormatLength::kNone;
};

template <typename Ch>
bool IsDigit(Ch c) {
    return c >= '0' && c <= '9';
}

template <typename Ch>
int ReadDigits(const Ch*& p) {
    int64_t value = 0;
    for (; IsDigit(*p); ++p) value = std::min<int64_t>(value * 10 + (*p - '0'), INT_MAX);
    return static_cast<int>(value);
}

void DropFlags(Conversion& c, const char* drop) {
    std::erase_if(c.flags, [drop](char f) { return std::strchr(drop, f) != nullptr; });
}

bool HasFlag(const Conversion& c, char flag) { return c.flags.find(flag) != std::string::npos; }

// The conversion text for the host: '%', flags, width, precision, then the host's length
// modifier and letter.
std::string HostSpec(const Conversion& c, const char* tail) {
    std::string spec = "%" + c.flags;
    if (c.width >= 0) spec += std::to_string(c.width);
    if (c.precision >= 0) spec += "." + std::to_string(c.precision);
    return spec + tail;
}

void AppendBytes(std::string& out, const char* p, size_t n) { out.append(p, n); }
void AppendBytes(std::u32string& out, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(p[i]));
}

// Runs one host formatting call: into a local buffer, or once more into a heap buffer of the
// exact size for a result of 1024 bytes or more. Nothing is appended for a failed call.
template <typename Out, typename Format>
void AppendFormatted(Out& out, Format format) {
    char local[1024];
    int n = format(local, sizeof(local));
    if (n <= 0) return;
    if (n < static_cast<int>(sizeof(local))) {
        AppendBytes(out, local, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    format(big.data(), big.size());
    AppendBytes(out, big.data(), static_cast<size_t>(n));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename Out, typename Value>
void AppendHost(Out& out, const std::string& spec, Value value) {
    AppendFormatted(out, [&](char* buf, size_t size) { return std::snprintf(buf, size, spec.c_str(), value); });
}
#pragma GCC diagnostic pop

// Wide text padded to the field width (swprintf's %lc and %ls).
void AppendPadded(std::u32string& out, const std::u32string& text, const Conversion& c) {
    size_t pad = c.width > 0 && static_cast<size_t>(c.width) > text.size() ? c.width - text.size() : 0;
    if (HasFlag(c, '-')) {
        out += text;
        out.append(pad, U' ');
    } else {
        out.append(pad, U' ');
        out += text;
    }
}

// A wide character in the guest's single-byte locale; one without a byte becomes '?'.
char NarrowChar(uint32_t wc) { return wc <= 0xFF ? static_cast<char>(wc) : '?'; }

// The characters of a guest wide string, at most `limit` of them (-1: up to the terminator).
std::u32string GuestWideString(uint64_t address, int limit) {
    std::u32string text;
    for (uint64_t p = address; limit < 0 || text.size() < static_cast<size_t>(limit); p += 4) {
        uint32_t wc = LoadGuestValue<uint32_t>(p);
        if (wc == 0) break;
        text.push_back(wc);
    }
    return text;
}

void AppendWideText(std::string& out, Conversion c, const std::u32string& text) {
    std::string bytes;
    for (char32_t wc : text) bytes.push_back(NarrowChar(wc));
    c.precision = -1;
    AppendHost(out, HostSpec(c, "s"), bytes.c_str());
}
void AppendWideText(std::u32string& out, const Conversion& c, const std::u32string& text) { AppendPadded(out, text, c); }

// Android prints a null pointer as "0x0" where the host prints "(nil)"; any other pointer is
// "%#llx" on both.
template <typename Out>
void AppendPointer(Out& out, Conversion c, uint64_t value) {
    c.precision = std::min(c.precision, kMaxField);
    if (value != 0) {
        c.flags.push_back('#');
        AppendHost(out, HostSpec(c, "llx"), static_cast<unsigned long long>(value));
        return;
    }
    std::string digits = c.precision < 0 ? "0" : std::string(c.precision, '0');
    size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    size_t pad = width > digits.size() + 2 ? width - digits.size() - 2 : 0;
    std::string text;
    if (HasFlag(c, '-')) {
        text = "0x" + digits + std::string(pad, ' ');
    } else if (HasFlag(c, '0') && c.precision < 0) {
        text = "0x" + std::string(pad, '0') + digits;
    } else {
        text = std::string(pad, ' ') + "0x" + digits;
    }
    AppendBytes(out, text.data(), text.size());
}

// NaN prints as "nan" without a sign, whatever its sign bit and the sign flags say.
template <typename Out>
void AppendDouble(Out& out, Conversion c, char letter, double value) {
    if (std::isnan(value)) {
        value = std::fabs(value);
        DropFlags(c, "+ ");
    }
    AppendHost(out, HostSpec(c, std::string(1, letter).c_str()), value);
}

// A long double from all 128 bits of its binary128 value.
template <typename Out>
void AppendLongDouble(Out& out, Conversion c, char letter, std::array<uint64_t, 2> bits) {
    bool nan = ((bits[1] >> 48) & 0x7FFF) == 0x7FFF && ((bits[1] & 0xFFFFFFFFFFFFull) != 0 || bits[0] != 0);
    if (nan) {
        bits[1] &= ~(uint64_t{1} << 63);
        DropFlags(c, "+ ");
    }
#if LDBL_MANT_DIG == 113
    long double value;
    std::memcpy(&value, bits.data(), sizeof(value));
    AppendHost(out, HostSpec(c, (std::string("L") + letter).c_str()), value);
#else
    __float128 value;
    std::memcpy(&value, bits.data(), sizeof(value));
    std::string spec = HostSpec(c, (std::string("Q") + letter).c_str());
    AppendFormatted(out, [&](char* buf, size_t size) { return quadmath_snprintf(buf, size, spec.c_str(), value); });
#endif
}

int64_t SignedArgument(uint64_t v, FormatLength length) {
    if (Takes64Bits(length)) return static_cast<int64_t>(v);
    if (length == FormatLength::kShort) return static_cast<int16_t>(v);
    if (length == FormatLength::kChar) return static_cast<int8_t>(v);
    return static_cast<int32_t>(v);
}

uint64_t UnsignedArgument(uint64_t v, FormatLength length) {
    if (Takes64Bits(length)) return v;
    if (length == FormatLength::kShort) return static_cast<uint16_t>(v);
    if (length == FormatLength::kChar) return static_cast<uint8_t>(v);
    return static_cast<uint32_t>(v);
}

// Android refuses %n; the argument is consumed and nothing is written. Told once per process.
void RefusePercentN() {
    static std::atomic<bool> s_told{false};
    if (!s_told.exchange(true)) {
        std::fputs("[TVN] printf: %n in a guest format is ignored; nothing is written through its argument\n",
                   stderr);
    }
}

template <typename Ch, typename Out>
void AppendConversion(Out& out, Conversion& c, Ch letter, const Ch* start, const Ch* end, ArgReader& reader) {
    // "C" and "S" are the C library's other names of "lc" and "ls".
    if (letter == 'C' || letter == 'S') {
        c.length = FormatLength::kLong;
        letter = letter == 'C' ? 'c' : 's';
    }
    const bool numeric = letter != 's';
    if (numeric) c.precision = std::min(c.precision, kMaxField);
    switch (letter) {
        case 'd':
        case 'i':
            AppendHost(out, HostSpec(c, "lld"), static_cast<long long>(SignedArgument(reader.NextInt(), c.length)));
            return;
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            const char tail[] = {'l', 'l', static_cast<char>(letter), 0};
            AppendHost(out, HostSpec(c, tail),
                       static_cast<unsigned long long>(UnsignedArgument(reader.NextInt(), c.length)));
            return;
        }
        case 'c': {
            auto wc = static_cast<uint32_t>(reader.NextInt());
            c.precision = -1;
            if (c.length != FormatLength::kLong) {
                AppendHost(out, HostSpec(c, "c"), static_cast<int>(static_cast<uint8_t>(wc)));
            } else if constexpr (std::is_same_v<Out, std::u32string>) {
                AppendPadded(out, std::u32string(1, wc), c);
            } else {
                AppendHost(out, HostSpec(c, "c"), static_cast<int>(static_cast<uint8_t>(NarrowChar(wc))));
            }
            return;
        }
        case 's': {
            uint64_t address = reader.NextInt();
            if (address != 0 && c.length == FormatLength::kLong) {
                AppendWideText(out, c, GuestWideString(address, c.precision));
            } else {
                AppendHost(out, HostSpec(c, "s"), address != 0 ? GuestString(address) : "(null)");
            }
            return;
        }
        case 'p':
            AppendPointer(out, c, reader.NextInt());
            return;
        case 'n':
            reader.NextInt();
            RefusePercentN();
            return;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            if (c.length == FormatLength::kLongDouble) {
                AppendLongDouble(out, c, static_cast<char>(letter), reader.NextLongDouble());
            } else {
                AppendDouble(out, c, static_cast<char>(letter), reader.NextDouble());
            }
            return;
        default:
            // Not a conversion: the guest's own text from '%' through this character.
            for (const Ch* p = start; p != end; ++p) out.push_back(static_cast<typename Out::value_type>(*p));
            return;
    }
}

template <typename Ch, typename Out>
void RunFormat(const Ch* f, ArgReader& reader, Out& out) {
    out.reserve(128);
    if (f == nullptr) return;
    ScopedCLocale c_locale;
    while (*f != 0) {
        if (*f != '%') {
            out.push_back(static_cast<typename Out::value_type>(*f++));
            continue;
        }
        const Ch* start = f++;
        if (*f == '%') {
            out.push_back('%');
            ++f;
            continue;
        }
        Conversion c;
        for (;; ++f) {
            if (*f == ' ' || *f == '#' || *f == '+' || *f == '-' || *f == '0') {
                c.flags.push_back(static_cast<char>(*f));
            } else if (*f != '\'') {  // grouping means nothing in the "C" locale
                break;
            }
        }
        if (*f == '*') {
            ++f;
            auto width = static_cast<int32_t>(reader.NextInt());
            if (width < 0) c.flags.push_back('-');
            c.width = static_cast<int>(std::min<int64_t>(std::abs(static_cast<int64_t>(width)), kMaxField));
        } else if (IsDigit(*f)) {
            c.width = std::min(ReadDigits(f), kMaxField);
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                ++f;
                auto precision = static_cast<int32_t>(reader.NextInt());
                c.precision = precision < 0 ? -1 : precision;
            } else {
                c.precision = ReadDigits(f);
            }
        }
        c.length = ReadFormatLength(f);
        Ch letter = *f;
        if (letter == 0) break;  // an unfinished conversion produces nothing
        ++f;
        AppendConversion(out, c, letter, start, f, reader);
    }
}

}  // namespace

std::string FormatAapcs64(const char* format, ArgReader& reader) {
    std::string out;
    RunFormat(format, reader, out);
    return out;
}

std::u32string FormatAapcs64Wide(const uint32_t* format, ArgReader& reader) {
    std::u32string out;
    RunFormat(format, reader, out);
    return out;
}
