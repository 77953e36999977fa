// A guest printf format from outside: any format, narrow or wide, formats its arguments
// without reading past them or touching anything it was not handed.
//
// The arguments come through a guest va_list over host memory: every integer and stack word
// is the address of one short text (so that %s, %ls and %p have something real to read),
// and the floating-point registers hold the input's trailing bytes.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bionic/arg_reader.h"
#include "bionic/format_aapcs64.h"
#include "guest/guest_ptr.h"

namespace {

// The one text that every integer argument points to: narrow "a", wide "ab". Its address has
// small low 32 bits, so that a width or precision taken from an argument ("*") stays small
// instead of making every such field the full capped size.
uint64_t TextAddress() {
    static const uint64_t s_address = [] {
        constexpr uint32_t kText[] = {'a', 'b', 0};
        for (uint64_t hint = uint64_t{1} << 44; hint < uint64_t{0x700000000000}; hint += uint64_t{1} << 32) {
            void* p = mmap(reinterpret_cast<void*>(hint), 4096, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == MAP_FAILED) continue;
            if (p != reinterpret_cast<void*>(hint)) {  // a kernel that does not know the flag
                munmap(p, 4096);
                continue;
            }
            std::memcpy(static_cast<char*>(p) + 16, kText, sizeof(kText));
            return hint + 16;
        }
        std::abort();
    }();
    return s_address;
}

// Each field is capped at one mebibyte, so a long format may rightly ask for gigabytes;
// longer inputs are left out to stay within the fuzzer's memory limit.
constexpr size_t kMaxInput = 1024;

struct Arguments {
    explicit Arguments(size_t format_length, const uint8_t* fp_bytes, size_t fp_size)
        // A conversion takes at most five words ("%*.*Lf": width, precision, an aligned
        // pair) from seven characters, so one word per character always suffices.
        : gp(8, TextAddress()), fp(16, 0), stack(format_length + 8, TextAddress()) {
        std::memcpy(fp.data(), fp_bytes, std::min(fp_size, fp.size() * sizeof(uint64_t)));
        va.stack = GuestAddress(stack.data());
        va.gr_top = GuestAddress(gp.data() + gp.size());
        va.vr_top = GuestAddress(fp.data() + fp.size());
        va.gr_offs = -static_cast<int32_t>(gp.size() * sizeof(uint64_t));
        va.vr_offs = -static_cast<int32_t>(fp.size() * sizeof(uint64_t));
    }
    std::vector<uint64_t> gp, fp, stack;
    GuestVaList va{};
};

}  // namespace

// The first byte picks narrow or wide; the format runs to the first NUL, the rest fills
// the floating-point registers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const bool wide = data[0] & 1;
    const auto* text = data + 1;
    const size_t length = strnlen(reinterpret_cast<const char*>(text), size - 1);
    const uint8_t* fp_bytes = text + std::min(length + 1, size - 1);
    Arguments args(length, fp_bytes, static_cast<size_t>(data + size - fp_bytes));
    ArgReader reader(GuestAddress(&args.va));
    if (wide) {
        std::vector<uint32_t> format(text, text + length);
        format.push_back(0);
        FormatAapcs64Wide(format.data(), reader);
    } else {
        const std::string format(reinterpret_cast<const char*>(text), length);
        FormatAapcs64(format.c_str(), reader);
    }
    return 0;
}
