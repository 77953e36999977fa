// One transfer of the framework's HttpRequest through the platform's HTTP client, run by the
// worker thread, and the parsing of the response headers it hands back.
#include <algorithm>
#include <climits>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "online/http_request.h"
#include "online/online_text.h"
#include "platform/winhttp_shim.h"
#include "settings/verbose.h"

namespace {

constexpr const char* kDefaultUserAgent = "Torvane/14.0.1 (Linux; Android 12; SM-S918B)";
constexpr size_t kMaxHostChars = 255;
constexpr size_t kMaxPathChars = 4095;  // also the query's

// The caller's headers, in order, but the agent, which goes with the session; a pair the client
// refuses (a name that is no token, a value holding a line break) is left out. A form type is
// added for a body without a caller's content type when asked for.
void AddHeaders(HINTERNET handle, const HttpRequestFields& request) {
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        const std::string lower = LowerAscii(name);
        if (lower == "user-agent") continue;
        has_content_type = has_content_type || lower == "content-type";
        AddHttpRequestHeader(handle, name, value);
    }
    if (!request.body.empty() && request.add_form_content_type && !has_content_type) {
        AddHttpRequestHeader(handle, "Content-Type", "application/x-www-form-urlencoded");
    }
}

// The client widens each header byte to one wide unit: narrowing gives the bytes back.
std::string NarrowHeaderText(const std::vector<wchar_t>& wide) {
    std::string text;
    text.reserve(wide.size());
    for (wchar_t unit : wide) {
        if (unit == L'\0') break;
        text += static_cast<char>(static_cast<unsigned char>(unit));
    }
    return text;
}

std::string RawHeaders(HINTERNET request) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &bytes, nullptr);
    if (bytes == 0) return {};
    std::vector<wchar_t> wide(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, wide.data(), &bytes, nullptr)) return {};
    return NarrowHeaderText(wide);
}

// Handles closed when the transfer ends, in any order.
struct HandleSet {
    HINTERNET session = nullptr, connection = nullptr, request = nullptr;
    ~HandleSet() {
        for (HINTERNET handle : {request, connection, session}) {
            if (handle) WinHttpCloseHandle(handle);
        }
    }
};

HINTERNET OpenSession(const std::string& user_agent) {
    const std::wstring agent = Utf8ToWideStr(user_agent.empty() ? kDefaultUserAgent : user_agent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
    return session ? session : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
}

void SetSecureProtocols(HINTERNET session) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
}

// Sends the request and fills the result; false when no response came, with the client's
// reason in `error` when it got as far as sending.
bool Exchange(const HttpPost& post, const CirraneHttpReqState& state, const std::atomic<bool>& stopping,
              CirraneHttpResult& result, HttpError& error) {
    const HttpRequestFields& request = post.request;
    const auto address = CrackHttpAddress(Utf8ToWideStr(request.url), kMaxHostChars, kMaxPathChars, kMaxPathChars);
    if (!address) return false;
    const bool secure = address->scheme == INTERNET_SCHEME_HTTPS;
    HandleSet handles;
    handles.session = OpenSession(request.user_agent);
    if (!handles.session) return false;
    const int timeout = std::clamp(request.timeout_ms, 5000, 60000);
    WinHttpSetTimeouts(handles.session, 10000, 10000, timeout, timeout);
    if (secure) SetSecureProtocols(handles.session);
    handles.connection = WinHttpConnect(handles.session, address->host.c_str(), address->port, 0);
    if (!handles.connection) return false;
    const std::wstring method = Utf8ToWideStr(request.method.empty() ? "GET" : request.method);
    handles.request = WinHttpOpenRequest(handles.connection, method.c_str(), address->object_path.c_str(), nullptr,
                                         nullptr, nullptr, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handles.request) return false;
    // No security flags are set: certificates and host names are verified for every request,
    // against the system's authorities and those the settings add.
    SetHttpExtraCertificates(handles.request, post.extra_certificates);
    SetHttpRedirectPolicy(handles.request, HttpRedirectPolicy::kHttpOrHttps);
    HINTERNET handle = handles.request;
    // A request closed or initialised again stops once its final response's body is being
    // read; the connection, the request and a redirect before it are carried through, so that
    // a post made before the close reaches its server whole.
    SetHttpCancelCheck(handle, [&state, &post, &stopping, handle] {
        return stopping || (!state.IsCurrent(post.generation) && HttpReadingFinalBody(handle));
    });
    // A longer body fails the send while it arrives, rather than being cut and passed as whole.
    SetHttpBodyLimit(handle, kHttpBodyLimit);
    // The body goes straight into the result as it arrives (the client holds no second copy),
    // until the request is closed or initialised again.
    SetHttpBodySink(handle, [&result, &state, &post](std::string_view bytes) {
        result.body.insert(result.body.end(), bytes.begin(), bytes.end());
        return state.IsCurrent(post.generation);
    });
    AddHeaders(handles.request, request);
    void* body = request.body.empty() ? nullptr : const_cast<uint8_t*>(request.body.data());
    const auto body_size = static_cast<DWORD>(request.body.size());
    if (!WinHttpSendRequest(handles.request, nullptr, 0, body, body_size, body_size, 0)) {
        error = HttpRequestError(handles.request);
        return false;
    }
    if (!WinHttpReceiveResponse(handles.request, nullptr) || !state.IsCurrent(post.generation)) return false;
    result.status = static_cast<int32_t>(HttpResponseStatus(handles.request));
    ParseRawHttpHeaders(RawHeaders(handles.request), result.headers, result.content_length);
    if (result.content_length == 0 && !result.body.empty()) {
        result.content_length = static_cast<int32_t>(result.body.size());
    }
    return true;
}

// The decimal value of a header: an optional sign and the leading digits; none without digits
// or beyond 32 bits.
std::optional<int32_t> ReadDecimal(std::string_view text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
    int64_t value = 0;
    const size_t first_digit = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (i == first_digit) return std::nullopt;
    value = negative ? -value : value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

bool IsStatusLine(std::string_view line) { return line.substr(0, 5) == "HTTP/"; }

}  // namespace

void ParseRawHttpHeaders(const std::string& text, JavaHeaderMapState& headers, int32_t& content_length) {
    headers.entries.clear();
    content_length = 0;
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    // Redirect responses come first, each with its status line: only the last response counts.
    auto last_status = std::find_if(lines.rbegin(), lines.rend(), IsStatusLine);
    auto first = last_status != lines.rend() ? last_status.base() : lines.begin() + (lines.empty() ? 0 : 1);
    for (auto it = first; it != lines.end(); ++it) {
        const std::string_view line = *it;
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        const std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        const std::string lower = LowerAscii(name);
        if (lower == "content-length") {
            if (auto length = ReadDecimal(value)) content_length = *length;
        }
        auto entry = std::find_if(headers.entries.begin(), headers.entries.end(),
                                  [&lower](const auto& e) { return LowerAscii(e.first) == lower; });
        if (entry == headers.entries.end()) {
            headers.entries.push_back({name, {std::string(value)}});
        } else {
            entry->second.emplace_back(value);
        }
    }
}

CirraneHttpResult RunHttpTransfer(const HttpPost& post, const CirraneHttpReqState& state,
                                  const std::atomic<bool>& stopping) {
    CirraneHttpResult result;
    HttpError error;
    result.ok = Exchange(post, state, stopping, result, error);
    if (!result.ok) result = CirraneHttpResult{};
    if (error.kind == HttpErrorKind::kCertificate || error.kind == HttpErrorKind::kTls) {
        std::fprintf(stderr, "[ONLINE] Secure connection for %s failed: %s (%s)%s\n",
                     RedactAddressForLog(post.request.url).c_str(), HttpErrorCause(error.kind),
                     EscapeLogText(error.text).c_str(),
                     error.kind == HttpErrorKind::kCertificate
                         ? "; a private server's authority can be trusted with online_ca_file in the settings"
                         : "");
    }
    if (IsVerboseLogging()) {
        std::printf("[ONLINE] HTTP %s %s -> status=%d (%zu bytes, ok=%d)\n",
                    EscapeLogText(post.request.method).c_str(), RedactAddressForLog(post.request.url).c_str(),
                    result.status, result.body.size(), result.ok ? 1 : 0);
    }
    return result;
}
