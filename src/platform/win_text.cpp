// UTF-8 <-> 32-bit wide text, whatever code page the caller names.
#include <cstring>
#include <cwchar>
#include <strings.h>

#include "platform/win_base.h"

// Returns the byte count of the one well-formed UTF-8 character at the start of text and stores
// its code point in code. It returns 0 for empty, truncated, overlong, surrogate or out-of-range
// input, and code may already be partly written by then.
size_t DecodeUtf8Char(std::string_view text, uint32_t& code) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // Leads 0x80 to 0xC1 get length 0: these are continuation bytes, plus C0 and C1, which could
    // only start overlong two-byte forms.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9, 0x03 << 6 | 0x29 gives 0xE9, and the function returns 2.
    code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(k) & 0x3Fu);
    }
    // Holds the smallest code point each length may carry. E0 80 80 decodes to 0, which is below
    // 0x800, so it is rejected as overlong.
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < kLeast[length] || code > 0x10FFFF || surrogate ? 0 : length;
}

// Emits one to four bytes, chosen by the magnitude of v; 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t v) {
    if (v <= 0x7F) {
        out.push_back(static_cast<char>(v));
    } else if (v <= 0x7FF) {
        out.push_back(static_cast<char>(0xC0 | (v >> 6)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (v >> 12)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((v >> 18) & 0xFF)));
        out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
}

std::wstring Utf8ToWideLocal(const char* text) {
    std::wstring out;
    if (!text) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    // Lenient: a byte that starts no complete sequence is skipped on its own.
    while (s[i]) {
        unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && s[i + 1]) {
            out.push_back(static_cast<wchar_t>(((lead & 0x1F) << 6) | (s[i + 1] & 0x3F)));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0 && s[i + 1] && s[i + 2]) {
            out.push_back(static_cast<wchar_t>(((lead & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
            i += 3;
        } else if ((lead & 0xF8) == 0xF0 && s[i + 1] && s[i + 2] && s[i + 3]) {
            out.push_back(static_cast<wchar_t>(((lead & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) |
                                               ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F)));
            i += 4;
        } else {
            i += 1;
        }
    }
    return out;
}

namespace {

// Stops at limit code units or at the first zero, whichever comes first.
std::string WideToUtf8N(const wchar_t* text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && text[i]; ++i) AppendUtf8(out, static_cast<uint32_t>(text[i]));
    return out;
}

// Copies min(count, cap) items when a destination is given, else reports the count.
template <typename T>
int CopyOut(const T* items, size_t count, T* dst, int dst_cap) {
    if (dst && dst_cap > 0) {
        size_t n = count < static_cast<size_t>(dst_cap) ? count : static_cast<size_t>(dst_cap);
        std::memcpy(dst, items, n * sizeof(T));
        return static_cast<int>(n);
    }
    return static_cast<int>(count);
}

}  // namespace

std::string WideToUtf8Local(const wchar_t* text) {
    return text ? WideToUtf8N(text, static_cast<size_t>(-1)) : std::string();
}

// The code page and flags are not used. The source is always decoded as UTF-8 and handed to
// CopyOut, so a null dst reports the needed count.
int MultiByteToWideChar(UINT, DWORD, const char* src, int src_len, wchar_t* dst, int dst_cap) {
    if (!src) return 0;
    std::wstring wide;
    // A negative length means a zero-terminated source, and the terminator is counted in the
    // result; "hé" yields 3.
    if (src_len < 0) {
        wide = Utf8ToWideLocal(src);
        wide.push_back(L'\0');
    } else {
        // Otherwise at most src_len bytes are decoded, stopping early at an embedded zero, and no
        // terminator is counted.
        wide = Utf8ToWideLocal(std::string(src, strnlen(src, static_cast<size_t>(src_len))).c_str());
    }
    return CopyOut(wide.data(), wide.size(), dst, dst_cap);
}

int WideCharToMultiByte(UINT, DWORD, const wchar_t* src, int src_len, char* dst, int dst_cap, const char*, BOOL*) {
    if (!src) return 0;
    std::string narrow;
    if (src_len < 0) {
        narrow = WideToUtf8Local(src);
        narrow.push_back('\0');
    } else {
        narrow = WideToUtf8N(src, static_cast<size_t>(src_len));
    }
    return CopyOut(narrow.data(), narrow.size(), dst, dst_cap);
}

int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int _wcsicmp(const wchar_t* a, const wchar_t* b) { return wcscasecmp(a, b); }

int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncasecmp(a, b, n); }
