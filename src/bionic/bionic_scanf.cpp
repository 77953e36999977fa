// The scanf family on the host's scanner. The guest's pointers are collected from its
// registers, stack or va_list and handed to the host scanner as ordinary arguments, which
// stores straight into guest memory; long doubles are stored as the guest's binary128.
#include <array>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "bionic/arg_reader.h"
#include "bionic/bionic_families.h"
#include "bionic/c_locale.h"
#include "bionic/format_length.h"
#include "bionic/guest_streams.h"
#include "bionic/scan_format.h"
#include "guest/guest_ptr.h"

#if LDBL_MANT_DIG != 113
#include <quadmath.h>
#endif

namespace {

bool IsOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool IsFloatConversion(char c) { return IsOneOf(c, "aAeEfFgG"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The host's length modifier that makes its scanner store what Android's stores for this
// conversion. The two differ where the host reads more into a modifier: "L" before an integer
// conversion is an int on Android, "ll" or "q" before a float a float, "L" before a string
// or characters narrow text; each a larger store on the host. Lengths mean nothing to the
// other conversions and are left out.
const char* HostLength(FormatLength length, char letter) {
    if (IsOneOf(letter, "diouxXn")) {
        if (Takes64Bits(length)) return "ll";
        if (length == FormatLength::kShort) return "h";
        if (length == FormatLength::kChar) return "hh";
        return "";
    }
    if (IsFloatConversion(letter)) {
        if (length == FormatLength::kLong) return "l";
        if (length == FormatLength::kLongDouble) return "L";
        return "";
    }
    if (IsOneOf(letter, "sc[")) return length == FormatLength::kLong ? "l" : "";
    return "";
}

// A scan set "[...]" through its closing bracket; false when the format ends inside it.
bool CopyScanSet(const char*& f, std::string& out) {
    out += *f++;  // '['
    if (*f == '^') out += *f++;
    if (*f == ']') out += *f++;
    while (*f != '\0' && *f != ']') out += *f++;
    if (*f == '\0') return false;
    out += *f++;
    return true;
}

}  // namespace

ScanFormat NormalizeScanFormat(const char* f) {
    ScanFormat scan;
    if (f == nullptr) return scan;
    std::string& out = scan.format;
    while (*f != '\0') {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        const size_t conversion_start = out.size();
        ++f;
        // Written as the host reads conversions: suppression, width, allocation, length.
        const bool counts = *f != '*';
        if (!counts) ++f;
        std::string width;
        while (IsDigit(*f)) width += *f++;
        const bool allocate = *f == 'm';
        if (allocate) ++f;
        const FormatLength length = ReadFormatLength(f);
        const char letter = *f;
        // A percent sign after any of these is a literal one, as "%%" is: it takes no pointer.
        if (letter == '%') {
            out += "%%";
            ++f;
            continue;
        }
        // Any other character that is no conversion of the C library ends the format: the host
        // would read it, and what follows, by its own rules (a length "j" or "q", the flags "'"
        // and "I", a position "2$" that Android's scanner does not know), count the conversions
        // differently from this parser and hand a long double's slots to the wrong one.
        if (letter != '\0' && !IsOneOf(letter, "diouxXnpaAeEfFgGscSC[")) break;
        // Conversions beyond what the host scanner is handed are cut off, never given
        // pointers the guest did not pass.
        if (counts && scan.pointer_count == kMaxScanPointers) break;
        out += counts ? "%" : "%*";
        out += width;
        bool finished = letter != '\0';
        if (finished) {
            if (allocate && IsOneOf(letter, "sc[SC")) out += 'm';
            out += HostLength(length, letter);
            if (letter == '[') {
                finished = CopyScanSet(f, out);
            } else {
                out += letter;
                ++f;
            }
        }
        if (counts) {
            if (length == FormatLength::kLongDouble && IsFloatConversion(letter)) {
                scan.long_double_slots.push_back(scan.pointer_count);
                if (!kHostLongDoubleIsBinary128) {
                    out.insert(conversion_start, "%n");
                    out += "%n";
                }
            }
            ++scan.pointer_count;
        }
        if (!finished) break;
    }
    return scan;
}

namespace {

// Three host arguments per long double on a host whose long double differs: the input
// offsets before and after the conversion, and the host value between them.
constexpr size_t kHostArgs = 3 * kMaxScanPointers;

struct LongDoubleTarget {
    uint64_t guest = 0;
    int start = -1;
    long double value = 0;
    int end = -1;
};

template <typename Scan, size_t... I>
int CallWithArgs(Scan scan, const std::array<void*, kHostArgs>& args, std::index_sequence<I...>) {
    return scan(args[I]...);
}

#if LDBL_MANT_DIG != 113
// The binary128 value of what the conversion took: parsed again from the input text where
// there is one, for every bit of precision, else widened from the host's value.
void StoreBinary128(const LongDoubleTarget& t, const char* input) {
    __float128 value = t.value;
    if (input != nullptr && t.start >= 0 && t.end >= t.start) {
        std::string text(input + t.start, input + t.end);
        value = strtoflt128(text.c_str(), nullptr);
    }
    std::memcpy(GuestPtr(t.guest), &value, sizeof(value));
}
#endif

// Runs the host scanner `scan` (called with the host format and the argument slots) over the
// guest's pointers. `input` is the scanned text when there is one (not for streams).
template <typename Scan>
int32_t RunScan(const char* format, ArgReader& reader, const char* input, Scan scan) {
    ScanFormat normal = NormalizeScanFormat(format);
    std::array<void*, kHostArgs> args{};
    std::array<LongDoubleTarget, kMaxScanPointers> long_doubles{};
    size_t used = 0, next_long_double = 0, long_double_count = 0;
    for (int32_t i = 0; i < normal.pointer_count; ++i) {
        uint64_t guest = reader.NextInt();
        bool is_long_double = next_long_double < normal.long_double_slots.size() &&
                              normal.long_double_slots[next_long_double] == i;
        if (is_long_double) ++next_long_double;
        if (!is_long_double || kHostLongDoubleIsBinary128) {
            args[used++] = GuestPtr(guest);
            continue;
        }
        LongDoubleTarget& t = long_doubles[long_double_count++];
        t.guest = guest;
        args[used++] = &t.start;
        args[used++] = &t.value;
        args[used++] = &t.end;
    }
    int result;
    {
        ScopedCLocale c_locale;
        result = CallWithArgs(
            [&](auto... a) { return scan(normal.format.c_str(), a...); }, args, std::make_index_sequence<kHostArgs>());
    }
#if LDBL_MANT_DIG != 113
    for (size_t i = 0; i < long_double_count; ++i) {
        if (long_doubles[i].end >= 0) StoreBinary128(long_doubles[i], input);
    }
#endif
    return result;
}

int32_t ScanString(const char* input, const char* format, ArgReader& reader) {
    if (input == nullptr || format == nullptr) return -1;
    return RunScan(format, reader, input,
                   [input](const char* host_format, auto... a) { return std::sscanf(input, host_format, a...); });
}

void Sscanf(BionicRuntime&, CpuContext& ctx) {
    ArgReader reader(ctx, 2);
    ctx.SetW(0, static_cast<uint32_t>(ScanString(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)), reader)));
}

void Vsscanf(BionicRuntime&, CpuContext& ctx) {
    ArgReader reader(ctx.GetX(2));
    ctx.SetW(0, static_cast<uint32_t>(ScanString(GuestString(ctx.GetX(0)), GuestString(ctx.GetX(1)), reader)));
}

// A stream that names no open stream gives -1, as a null one does.
void Fscanf(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = HostStream(ctx.GetX(0));
    const char* format = GuestString(ctx.GetX(1));
    int32_t result = -1;
    if (stream != nullptr && format != nullptr) {
        ArgReader reader(ctx, 2);
        result = RunScan(format, reader, nullptr,
                         [stream](const char* host_format, auto... a) { return std::fscanf(stream, host_format, a...); });
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

const BionicFunction kScanfFunctions[] = {
    {"sscanf", Sscanf},
    {"vsscanf", Vsscanf},
    {"fscanf", Fscanf},
};

}  // namespace

void RegisterScanf(BionicRuntime& rt) { rt.RegisterFamily(kScanfFunctions); }
