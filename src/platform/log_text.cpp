/*
 * Turns guest and network text into single-line log text. EscapeLogText rewrites control bytes,
 * DEL and backslashes. RedactAddressForLog first hides query values through RedactQuery, then
 * passes the whole address through the same escaping.
 */
#include "platform/log_text.h"

#include <cstdio>

namespace {

// Each parameter of a query (without its "?") with its value hidden.
std::string RedactQuery(std::string_view query) {
    std::string out;
    size_t start = 0;
    // The loop runs once more with start equal to the size, so a trailing empty parameter is seen.
    // An empty parameter adds nothing but its separator, so "a=1&&b" becomes "a=***&&***".
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view parameter = query.substr(start, end - start);
        const size_t equals = parameter.find('=');
        if (!parameter.empty()) {
            out += equals == std::string_view::npos ? "***" : std::string(parameter.substr(0, equals + 1)) + "***";
        }
        if (end < query.size()) out += '&';
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof(code), "\\x%02X", c);
            out += code;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string RedactAddressForLog(std::string_view address) {
    const size_t query = address.find('?');
    if (query == std::string_view::npos) return EscapeLogText(address);
    const size_t fragment = address.find('#', query);
    // The fragment from '#' on is kept unchanged and only the query between '?' and it is
    // redacted: "p?t=9#x" becomes "p?t=***#x".
    const std::string_view tail = fragment == std::string_view::npos ? std::string_view() : address.substr(fragment);
    const size_t end = fragment == std::string_view::npos ? address.size() : fragment;
    const std::string_view parameters = address.substr(query + 1, end - query - 1);
    return EscapeLogText(std::string(address.substr(0, query + 1)) + RedactQuery(parameters) + std::string(tail));
}
