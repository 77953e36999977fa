// Text from outside through the base interface's converters: any bytes and any 32-bit
// units convert without reading or writing past the buffers given, a result never exceeds
// the capacity, and well-formed text survives the round trip unchanged.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/win_base.h"

namespace {

// Converts with an exact and with a short buffer; the short one must be filled exactly.
std::wstring ToWide(const char* src, int src_len) {
    int needed = MultiByteToWideChar(CP_UTF8, 0, src, src_len, nullptr, 0);
    if (needed < 0) tvn_fuzz::Fail("a negative wide length");
    std::vector<wchar_t> exact(static_cast<size_t>(needed));
    if (MultiByteToWideChar(CP_UTF8, 0, src, src_len, exact.data(), needed) != needed) {
        tvn_fuzz::Fail("the wide length changed between the query and the conversion");
    }
    int cap = needed / 2;
    std::vector<wchar_t> shorter(static_cast<size_t>(cap));
    if (cap > 0 && MultiByteToWideChar(CP_UTF8, 0, src, src_len, shorter.data(), cap) != cap) {
        tvn_fuzz::Fail("a short wide buffer was not filled to its capacity");
    }
    return std::wstring(exact.begin(), exact.end());
}

std::string ToNarrow(const wchar_t* src, int src_len) {
    int needed = WideCharToMultiByte(CP_UTF8, 0, src, src_len, nullptr, 0, nullptr, nullptr);
    if (needed < 0) tvn_fuzz::Fail("a negative narrow length");
    std::vector<char> exact(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_UTF8, 0, src, src_len, exact.data(), needed, nullptr, nullptr) != needed) {
        tvn_fuzz::Fail("the narrow length changed between the query and the conversion");
    }
    int cap = needed / 2;
    std::vector<char> shorter(static_cast<size_t>(cap));
    if (cap > 0 && WideCharToMultiByte(CP_UTF8, 0, src, src_len, shorter.data(), cap, nullptr, nullptr) != cap) {
        tvn_fuzz::Fail("a short narrow buffer was not filled to its capacity");
    }
    return std::string(exact.begin(), exact.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Narrow text, counted and terminated (the terminated copy ends at the first NUL).
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::wstring counted = ToWide(bytes.data(), static_cast<int>(bytes.size()));
    std::wstring terminated = ToWide(bytes.c_str(), -1);
    if (bytes.find('\0') == std::string::npos && tvn_fuzz::IsWellFormedUtf8(bytes)) {
        std::string back = ToNarrow(counted.data(), static_cast<int>(counted.size()));
        if (back != bytes) tvn_fuzz::Fail("well-formed UTF-8 changed in a round trip");
        if (terminated.empty() || terminated.back() != L'\0' || terminated.substr(0, terminated.size() - 1) != counted) {
            tvn_fuzz::Fail("the terminated conversion differs from the counted one");
        }
    }

    // The same bytes as 32-bit wide units, any value at all, counted and terminated.
    std::vector<wchar_t> units(size / sizeof(wchar_t) + 1, L'\0');
    std::memcpy(units.data(), data, size / sizeof(wchar_t) * sizeof(wchar_t));
    const int unit_count = static_cast<int>(units.size() - 1);
    std::string narrow = ToNarrow(units.data(), unit_count);
    ToNarrow(units.data(), -1);
    bool scalar_values = true;
    for (int i = 0; i < unit_count; ++i) {
        auto v = static_cast<uint32_t>(units[i]);
        if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) scalar_values = false;
    }
    if (scalar_values && ToWide(narrow.data(), static_cast<int>(narrow.size())) !=
                             std::wstring(units.data(), static_cast<size_t>(unit_count))) {
        tvn_fuzz::Fail("Unicode scalar values changed in a round trip");
    }
    return 0;
}
