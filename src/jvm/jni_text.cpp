/*
 * Converts text between UTF-8 and UTF-16 and brings class names to one form. Decoding reads one
 * lead byte at a time and checks that all of its continuation bytes are present. A malformed
 * sequence becomes U+FFFD, and for a truncated one only the lead byte is consumed, so decoding
 * picks up again at the next byte. Encoding joins each high and low surrogate pair into one code
 * point, turns an unpaired surrogate into U+FFFD, and hands each code point to AppendUtf8.
 */
#include "jvm/jni_text.h"

#include <cstdint>

#include "platform/win_base.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// Indexed by the number of continuation bytes: the smallest code point that needs that many.
// Overlong forms fail this check, e.g. C0 80 decodes to 0 with one continuation byte, which is
// below 0x80.
constexpr uint32_t kMinCodePoint[4] = {0, 0x80, 0x800, 0x10000};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::u16string JniUtf8ToUtf16(const std::string& text) {
    std::u16string out;
    // One byte never yields more than one UTF-16 unit: a 4-byte sequence yields two units and
    // every replacement consumes at least one byte, so this reservation bounds the output.
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        int follow;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            follow = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            cp = c & 0x07;
        } else {
            out += kReplacement;  // a stray continuation byte, or 0xF8 to 0xFF
            ++i;
            continue;
        }
        // The last continuation byte sits at i + follow, which must still be before n.
        bool complete = i + static_cast<size_t>(follow) < n;
        // The loop stops at the first byte that is not a continuation. The bits folded in from
        // that byte are discarded, because the sequence is then replaced.
        for (int k = 1; complete && k <= follow; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            complete = IsContinuation(next);
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!complete) {
            out += kReplacement;  // only the lead byte is consumed
            ++i;
            continue;
        }
        // This rejects directly encoded surrogates, values above 0x10FFFF (possible from F4 90 or
        // from F5 to F7 leads) and overlong forms. A complete but invalid sequence still consumes
        // all its bytes: E0 80 80 decodes to 0, which is below 0x800, so it gives one U+FFFD and i
        // advances by 3.
        const bool valid = !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF && cp >= kMinCodePoint[follow];
        if (!valid) {
            out += kReplacement;
        } else if (cp <= 0xFFFF) {
            out += static_cast<char16_t>(cp);
        } else {
            // Example: U+1F600 leaves 0xF600 after subtracting 0x10000. 0xF600 >> 10 is 0x3D,
            // giving the unit D83D, and 0x1F600 & 0x3FF is 0x200, giving DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += 1 + follow;
    }
    return out;
}

std::string JniUtf16ToUtf8(const char16_t* units, size_t count) {
    std::string out;
    if (!units || count == 0) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = units[i];
        uint32_t cp = u;
        // A high surrogate is joined only when a low surrogate follows it within count. The pair
        // consumes both units.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string NormalizeClassName(const char* name) {
    if (!name) return {};
    std::string out(name);
    for (char& c : out) {
        if (c == '.') c = '/';
    }
    // Example: "Ljava.lang.String;" first becomes "Ljava/lang/String;" and then
    // "java/lang/String". "[Ljava/lang/String;" starts with '[' and is left whole.
    if (out.size() >= 2 && out.front() == 'L' && out.back() == ';') out = out.substr(1, out.size() - 2);
    return out;
}
