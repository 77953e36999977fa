// A guest scanf format and input text from outside, through the library's vsscanf as guest
// code calls it: whatever the format says, the scanner stores only through the pointers the
// guest passed, each into a buffer that the input text could fill, and never calls the host
// scanner with an argument it was not handed. The host format the library makes is read by
// the host scanner's own rules: its conversions must take the library's arguments one for
// one and store a host long double only where the library expects one.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bionic/arg_reader.h"
#include "bionic/bionic_families.h"
#include "bionic/bionic_libc.h"
#include "bionic/scan_format.h"
#include "fuzz_support.h"
#include "guest/elf_loader.h"
#include "guest/guest_ptr.h"
#include "vfs/layered_vfs.h"

namespace {

// The C library with only its scanf family registered; vsscanf is called through its stub.
struct Library {
    Library() {
        RegisterScanf(libc);
        vsscanf = loader.FindHostSymbol("vsscanf");
        if (vsscanf == 0) tvn_fuzz::Fail("vsscanf is not registered");
        // The first guest call makes the recompiler, seconds of work under the sanitizers.
        cpu.CallGuest(vsscanf, {GuestAddress(""), GuestAddress(""), 0});
    }
    CpuRuntime cpu;
    ElfLoader loader{cpu};
    LayeredVfs vfs;
    BionicRuntime libc{cpu, loader, vfs};
    uint64_t vsscanf = 0;
};

// Every conversion the library hands on takes one of these; more than it ever passes.
constexpr size_t kPointers = 20;

// A field width promises the scanner room for that many characters (the address sanitizer
// holds the caller to it), so every buffer has room for the widest field as well; formats
// with wider fields are left out.
constexpr size_t kMaxField = 4096;

// The largest number written in the format: no field width is larger.
size_t WidestField(const std::string& f) {
    size_t widest = 0, value = 0;
    for (char c : f) {
        value = std::isdigit(static_cast<unsigned char>(c)) ? std::min(value * 10 + (c - '0'), kMaxField + 1) : 0;
        widest = std::max(widest, value);
    }
    return widest;
}

// Whether a host format stops inside a conversion ("%3", "%l", "%[a"). The host's scanner
// takes such a format, but the address sanitizer's own scanf interceptor reads past its end
// and stops on an internal check, so these formats are left out here.
bool EndsInsideConversion(const std::string& f) {
    const size_t n = f.size();
    for (size_t i = 0; i < n; ++i) {
        if (f[i] != '%') continue;
        if (++i == n) return true;
        if (f[i] == '%') continue;
        if (f[i] == '*') ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
        while (i < n && std::strchr("hlLqjztm", f[i])) ++i;
        if (i == n) return true;
        if (f[i] != '[') continue;
        if (++i < n && f[i] == '^') ++i;
        if (i < n && f[i] == ']') ++i;
        while (i < n && f[i] != ']') ++i;
        if (i == n) return true;
    }
    return false;
}

// A conversion of a host format that takes an argument.
struct HostConversion {
    bool allocating = false;   // "m": the argument receives a string the scanner allocated
    bool long_double = false;  // a float conversion that stores a host long double
    char letter = 0;
};

// The conversions of a host format that take an argument, read by the host scanner's own
// rules: flags, width, one length modifier (or "m", maybe with "l"), then the conversion, where
// a "%" is a literal one. The scanner stops at a conversion it does not know, and so does this.
std::vector<HostConversion> HostConversions(const std::string& f) {
    std::vector<HostConversion> conversions;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        bool counts = true;
        for (++i; i < f.size() && std::strchr("*'I", f[i]); ++i) counts = counts && f[i] != '*';
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
        HostConversion c;
        bool wide = false;  // "L", "q" or "ll"
        if (i < f.size() && (f[i] == 'h' || f[i] == 'l')) {
            wide = f[i] == 'l' && i + 1 < f.size() && f[i + 1] == 'l';
            if (++i < f.size() && f[i] == f[i - 1]) ++i;
        } else if (i < f.size() && f[i] == 'm') {
            c.allocating = true;
            if (++i < f.size() && f[i] == 'l') ++i;
        } else if (i < f.size() && std::strchr("qLjzt", f[i])) {
            wide = f[i] == 'q' || f[i] == 'L';
            ++i;
        }
        if (i == f.size() || f[i] == '%') continue;
        if (!std::strchr("cCsS[diouxXnpeEfFgGaA", f[i])) break;
        c.letter = f[i];
        c.long_double = wide && std::strchr("eEfFgGaA", f[i]);
        if (counts) conversions.push_back(c);
        if (f[i] == '[') {
            if (++i < f.size() && f[i] == '^') ++i;
            if (i < f.size() && f[i] == ']') ++i;
            while (i < f.size() && f[i] != ']') ++i;
        }
    }
    return conversions;
}

// Which guest pointers receive a string the scanner allocated. The library hands the host
// scanner one argument per guest pointer, three for a long double where the host's differs
// (its two "%n" and its value): up to where the host scanner stops, the host format's
// conversions must take them one for one, and store a host long double exactly where the
// library expects one.
std::vector<bool> AllocatingPointers(const ScanFormat& scan) {
    const std::vector<HostConversion> host = HostConversions(scan.format);
    auto is = [&](size_t k, char letter, bool long_double) {
        return k >= host.size() || ((letter == 0 || host[k].letter == letter) && host[k].long_double == long_double);
    };
    std::vector<bool> allocating(kPointers, false);
    size_t next = 0, next_long_double = 0;
    for (int32_t i = 0; i < scan.pointer_count && next < host.size(); ++i) {
        const bool long_double = next_long_double < scan.long_double_slots.size() &&
                                 scan.long_double_slots[next_long_double] == i;
        if (long_double) ++next_long_double;
        allocating[i] = host[next].allocating && !long_double;
        const bool lined_up = !long_double               ? is(next, 0, false)
                              : kHostLongDoubleIsBinary128 ? is(next, 0, true)
                                                         : is(next, 'n', false) && is(next + 1, 0, true) &&
                                                               is(next + 2, 'n', false);
        if (!lined_up) tvn_fuzz::Fail("the host format \"" + scan.format + "\" stores a long double elsewhere");
        next += long_double && !kHostLongDoubleIsBinary128 ? 3 : 1;
    }
    if (next != host.size()) {
        tvn_fuzz::Fail("the host format \"" + scan.format + "\" takes " + std::to_string(host.size()) +
                       " arguments where the library passes " + std::to_string(next));
    }
    return allocating;
}

// "%mc": the host scanner leaves the characters it allocates unterminated, as the C library
// does, and the address sanitizer's scanf interceptor reads them as a string past their end.
bool AllocatesCharacters(const std::string& f) {
    for (const HostConversion& c : HostConversions(f)) {
        if (c.allocating && (c.letter == 'c' || c.letter == 'C')) return true;
    }
    return false;
}

Library& TheLibrary() {
    static Library& s_library = *new Library;
    return s_library;
}

}  // namespace

// Made before the first input, so that making it does not count against that input's time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheLibrary();
    return 0;
}

// The format runs to the first NUL, the input text to the next. Each pointer gets its own
// buffer of four bytes per character of the input or of the widest field, and room for a
// long double: enough for any conversion (wide strings included); a store past it is reported.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Library& library = TheLibrary();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string format = bytes.substr(0, bytes.find('\0'));
    const std::string text = format.size() < bytes.size() ? bytes.substr(format.size() + 1) : std::string();
    const std::string input = text.substr(0, text.find('\0'));
    const ScanFormat scan = NormalizeScanFormat(format.c_str());
    if (EndsInsideConversion(scan.format) || AllocatesCharacters(scan.format)) return 0;
    const std::vector<bool> allocating = AllocatingPointers(scan);

    const size_t room = std::max(input.size(), WidestField(scan.format));
    if (room > kMaxField) return 0;
    std::vector<std::vector<uint8_t>> buffers(kPointers, std::vector<uint8_t>(4 * (room + 1) + 16));
    std::vector<uint64_t> pointers;
    for (auto& buffer : buffers) pointers.push_back(GuestAddress(buffer.data()));
    // A va_list whose first eight pointers are in the saved registers and the rest on the stack.
    GuestVaList va{};
    va.gr_top = GuestAddress(pointers.data() + 8);
    va.gr_offs = -64;
    va.stack = GuestAddress(pointers.data() + 8);

    const auto result = static_cast<int32_t>(library.cpu.CallGuest(
        library.vsscanf, {GuestAddress(input.c_str()), GuestAddress(format.c_str()), GuestAddress(&va)}));
    if (result < -1 || result > static_cast<int32_t>(kPointers)) {
        tvn_fuzz::Fail("vsscanf returned " + std::to_string(result));
    }
    // The strings of assigned "m" conversions belong to the guest, which would free them; so
    // does this input, or every input would leave memory behind for the leak checker to scan.
    for (size_t i = 0; i < allocating.size(); ++i) {
        void* string = nullptr;
        std::memcpy(&string, buffers[i].data(), sizeof(string));
        if (allocating[i]) std::free(string);
    }
    return 0;
}
