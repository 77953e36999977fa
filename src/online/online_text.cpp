/*
 * Text helpers for the online classes: UTF-8 to wide text through the platform layer's
 * MultiByteToWideChar, and lower-casing that touches only ASCII letters.
 */
#include "online/online_text.h"

#include <vector>

#include "platform/win_base.h"

namespace {

constexpr UINT kUtf8CodePage = 65001;

}  // namespace

std::wstring Utf8ToWideStr(const std::string& text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // A first call with no output buffer only measures the wide length needed; 0 means the text
    // does not convert, and the function then returns empty text.
    const int needed = MultiByteToWideChar(kUtf8CodePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(kUtf8CodePage, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}
