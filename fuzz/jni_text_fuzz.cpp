// Text from outside through the Java VM's converters: any bytes and any UTF-16 units convert
// without reading or writing past them, always into well-formed text, and well-formed text
// survives the round trip unchanged (ill-formed parts become U+FFFD).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "jvm/jni_text.h"

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The units with every unpaired surrogate replaced by U+FFFD.
std::u16string WellFormed(const std::u16string& units) {
    std::u16string out = units;
    for (size_t i = 0; i < out.size(); ++i) {
        if (IsHighSurrogate(out[i]) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(out[i]) || IsLowSurrogate(out[i])) {
            out[i] = 0xFFFD;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string from_bytes = JniUtf8ToUtf16(bytes);
    if (WellFormed(from_bytes) != from_bytes) tvn_fuzz::Fail("UTF-8 decoded to unpaired surrogates");
    if (tvn_fuzz::IsWellFormedUtf8(bytes) && JniUtf16ToUtf8(from_bytes.data(), from_bytes.size()) != bytes) {
        tvn_fuzz::Fail("well-formed UTF-8 changed in a round trip");
    }

    // The same bytes as UTF-16 units, in a buffer of exactly their size.
    const size_t count = size / 2;
    auto units = std::make_unique<char16_t[]>(count);
    std::memcpy(units.get(), data, count * 2);
    const std::string utf8 = JniUtf16ToUtf8(units.get(), count);
    if (!tvn_fuzz::IsWellFormedUtf8(utf8)) tvn_fuzz::Fail("UTF-16 encoded to ill-formed UTF-8");
    if (JniUtf8ToUtf16(utf8) != WellFormed(std::u16string(units.get(), count))) {
        tvn_fuzz::Fail("UTF-16 changed in a round trip beyond its unpaired surrogates");
    }
    NormalizeClassName(bytes.c_str());
    return 0;
}
