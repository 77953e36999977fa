// A guest scanf format and input text from outside, through the library's vsscanf as guest
// code calls it: whatever the format says, the scanner stores only through the pointers the
// guest passed, each into a buffer that the input text could fill, and never calls the host
// scanner with an argument it was not handed.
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

// The guest pointers that the "m" conversions of the format store a string the scanner
// allocated into, by argument index.
std::vector<bool> AllocatingConversions(const std::string& f) {
    std::vector<bool> allocating(kPointers, false);
    size_t next = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (++i == f.size()) break;
        if (f[i] == '%') continue;
        size_t argument = next;
        size_t digits_end = i;
        while (digits_end < f.size() && std::isdigit(static_cast<unsigned char>(f[digits_end]))) ++digits_end;
        if (digits_end > i && digits_end < f.size() && f[digits_end] == '$') {
            argument = std::strtoul(f.substr(i, digits_end - i).c_str(), nullptr, 10) - 1;
            i = digits_end + 1;
        }
        bool counts = true;
        for (; i < f.size() && std::strchr("*'I", f[i]); ++i) counts = counts && f[i] != '*';
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
        const bool m = i < f.size() && f[i] == 'm';
        while (i < f.size() && std::strchr("hlLqjztm", f[i])) ++i;
        if (i == f.size()) break;
        if (counts) {
            if (argument < kPointers && m && std::strchr("sc[SC", f[i])) allocating[argument] = true;
            next = argument + 1;
        }
        if (f[i] == '[') {
            if (++i < f.size() && f[i] == '^') ++i;
            if (i < f.size() && f[i] == ']') ++i;
            while (i < f.size() && f[i] != ']') ++i;
        }
    }
    return allocating;
}

}  // namespace

// The format runs to the first NUL, the input text to the next. Each pointer gets its own
// buffer of four bytes per character of the input or of the widest field, and room for a
// long double: enough for any conversion (wide strings included); a store past it is reported.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library& s_library = *new Library;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string format = bytes.substr(0, bytes.find('\0'));
    const std::string text = format.size() < bytes.size() ? bytes.substr(format.size() + 1) : std::string();
    const std::string input = text.substr(0, text.find('\0'));
    if (EndsInsideConversion(NormalizeScanFormat(format.c_str()).format)) return 0;

    const size_t room = std::max(input.size(), WidestField(format));
    if (room > kMaxField) return 0;
    std::vector<std::vector<uint8_t>> buffers(kPointers, std::vector<uint8_t>(4 * (room + 1) + 16));
    std::vector<uint64_t> pointers;
    for (auto& buffer : buffers) pointers.push_back(GuestAddress(buffer.data()));
    // A va_list whose first eight pointers are in the saved registers and the rest on the stack.
    GuestVaList va{};
    va.gr_top = GuestAddress(pointers.data() + 8);
    va.gr_offs = -64;
    va.stack = GuestAddress(pointers.data() + 8);

    const auto result = static_cast<int32_t>(s_library.cpu.CallGuest(
        s_library.vsscanf, {GuestAddress(input.c_str()), GuestAddress(format.c_str()), GuestAddress(&va)}));
    if (result < -1 || result > static_cast<int32_t>(kPointers)) {
        tvn_fuzz::Fail("vsscanf returned " + std::to_string(result));
    }
    // The strings of assigned "m" conversions belong to the guest, which would free them; so
    // does this input, or every input would leave memory behind for the leak checker to scan.
    const std::vector<bool> allocating = AllocatingConversions(format);
    for (size_t i = 0; i < allocating.size(); ++i) {
        void* string = nullptr;
        std::memcpy(&string, buffers[i].data(), sizeof(string));
        if (allocating[i]) std::free(string);
    }
    return 0;
}
