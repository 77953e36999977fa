// WinHttp-style client over libcurl's easy interface. Each WinHttpSendRequest runs one
// complete transfer (redirects included) on an easy handle of its own and buffers the final
// response's status, raw header lines and body for the query and read functions, or hands
// the body to the request's sink as it arrives.
#include "platform/winhttp_shim.h"
#include "settings/verbose.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string_view>

class HttpExtraCertificates {
public:
    HttpExtraCertificates() = default;
    HttpExtraCertificates(const HttpExtraCertificates&) = delete;
    HttpExtraCertificates& operator=(const HttpExtraCertificates&) = delete;
    ~HttpExtraCertificates() {
        for (X509* cert : certificates) X509_free(cert);
    }

    std::vector<X509*> certificates;
};

namespace {

// Never destroyed, so a worker still sending while the process exits finds them alive.
std::mutex& g_test_pem_mtx = *new std::mutex;
std::string& g_test_trusted_pem = *new std::string;  // guarded by g_test_pem_mtx
std::atomic<uint64_t> g_response_limit{kHttpResponseLimit};

constexpr int kMaxRedirects = 10;
constexpr int64_t kMaxConnectTimeoutMs = 10000;
// The longest wait handed to libcurl (about 24 days); longer timeouts saturate here.
constexpr int64_t kMaxTimeoutMs = INT32_MAX;

HttpHandle* AsHandle(HINTERNET handle) { return static_cast<HttpHandle*>(handle); }

// libcurl's global set-up is not thread-safe, so it runs once before the first handle
// can exist rather than implicitly inside whichever worker transfers first.
bool CurlReady() {
    static std::once_flag s_once;
    static bool s_ready = false;
    std::call_once(s_once, [] { s_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return s_ready;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// A host that carries a path, query, fragment, user information or white space would
// move the request to another server once it is pasted into an address.
bool IsAcceptableHost(std::string_view host) {
    if (host.empty()) return false;
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') return false;
    }
    return true;
}

// Method names are HTTP tokens; anything else would rewrite the request line.
bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c))) return false;
    }
    return true;
}

std::string_view HeaderName(std::string_view line) { return line.substr(0, line.find(':')); }

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return EqualsNoCase(HeaderName(line), name); });
}

// Credentials never follow a redirect to another server.
bool IsCredentialHeader(std::string_view line) {
    std::string_view name = HeaderName(line);
    return EqualsNoCase(name, "authorization") || EqualsNoCase(name, "proxy-authorization") ||
           EqualsNoCase(name, "cookie");
}

bool IsHeaderValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos; }

// "name: value" with a token name; libcurl's "name;" form for an empty header is kept.
bool IsHeaderLine(std::string_view line) {
    size_t end = line.find_first_of(":;");
    return end != line.npos && IsToken(line.substr(0, end)) && IsHeaderValue(line);
}

// Splits the caller's header text into lines; a lone CR or LF also ends a line, so no line
// can carry a line break into the request. Appends nothing when a line is malformed.
bool AppendHeaderLines(HttpHandle& request, const wchar_t* headers, DWORD length) {
    if (!headers || !*headers) return true;
    size_t count = length == 0xFFFFFFFFu ? std::wcslen(headers) : wcsnlen(headers, length);
    std::string text = WideToUtf8Local(std::wstring(headers, count).c_str());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return IsHeaderLine(line); })) {
        return false;
    }
    request.headers.insert(request.headers.end(), lines.begin(), lines.end());
    return true;
}

// Collects one response's bytes from `base` on, at most `limit` of them, passes them to
// the request's body sink, or, without `out`, only counts them. Past the limit it keeps the
// part that fits when asked to, marks the overflow and ends the transfer.
struct Sink {
    std::string* out;  // none: bytes not passed on are dropped
    size_t base = 0;
    uint64_t limit = 0;
    bool keep_cut = false;
    bool overflowed = false;
    const HttpBodySink* pass_on = nullptr;  // takes the bytes instead of `out` when set
    bool refused = false;                   // pass_on asked to stop
    uint64_t passed = 0;                    // bytes passed on or dropped in this response
};

size_t AppendBounded(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    bool keeps = sink->out && !sink->pass_on;
    uint64_t held = keeps ? sink->out->size() - sink->base : sink->passed;
    if (held + n > sink->limit) {
        if (sink->keep_cut && keeps) sink->out->append(data, static_cast<size_t>(sink->limit - held));
        sink->overflowed = true;
        return 0;  // ends the transfer with a write error
    }
    if (keeps) {
        sink->out->append(data, n);
        return n;
    }
    sink->passed += n;
    if (sink->pass_on && !(*sink->pass_on)(std::string_view(data, n))) {
        sink->refused = true;
        return 0;
    }
    return n;
}

// 301, 302, 303, 307 and 308: the statuses whose Location the client may follow.
bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header lines of one response; a new status line (an informational response or the next
// one of a proxy) starts the block again, so only the final response's lines stay. At the
// end of a final response's header block the status becomes readable on the request, and
// the body goes to the request's sink unless the response redirects (a redirect's body is
// never the answer).
struct HeaderSink : Sink {
    CURL* curl = nullptr;
    HttpHandle* request = nullptr;
    Sink* body = nullptr;
    bool has_location = false;
};

size_t AppendHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<HeaderSink*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        sink->out->resize(sink->base);
        sink->has_location = false;
    } else if (line.size() > 9 && EqualsNoCase(line.substr(0, 9), "location:")) {
        sink->has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            sink->request->status = status;
            bool redirects = IsRedirectStatus(status) && sink->has_location;
            sink->request->reading_final_body = !redirects;
            sink->body->pass_on = sink->request->body_sink && !redirects ? &sink->request->body_sink : nullptr;
        }
    }
    return AppendBounded(data, size, count, static_cast<Sink*>(sink));
}

// Polled by libcurl while a transfer runs, also while nothing moves: ends it when the
// caller cancels or when no byte has moved for the stall time.
struct Watch {
    const HttpCancelCheck* cancel = nullptr;
    int64_t stall_ms = 0;
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point last_move;
    bool cancelled = false;
    bool stalled = false;

    void Restart() {
        moved = -1;
        last_move = std::chrono::steady_clock::now();
    }
};

int CheckTransfer(void* user, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) {
    auto* watch = static_cast<Watch*>(user);
    if (*watch->cancel && (*watch->cancel)()) {
        watch->cancelled = true;
        return 1;
    }
    auto now = std::chrono::steady_clock::now();
    if (dl_now + ul_now != watch->moved) {
        watch->moved = dl_now + ul_now;
        watch->last_move = now;
    } else if (watch->stall_ms > 0 && now - watch->last_move >= std::chrono::milliseconds(watch->stall_ms)) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

struct UrlParts {
    std::string scheme;
    std::string origin;  // scheme, host and port
};

std::optional<UrlParts> ParseUrl(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> parts;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string lower_host = host;
        std::transform(lower_host.begin(), lower_host.end(), lower_host.begin(), AsciiLower);
        parts = UrlParts{scheme, std::string(scheme) + "://" + lower_host + ":" + port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return parts;
}

struct Hop {
    std::string url;
    std::string verb;
    bool send_body;
};

bool RedirectAllowed(HttpRedirectPolicy policy, const UrlParts& from, const UrlParts& to) {
    switch (policy) {
    case HttpRedirectPolicy::kNone:
        return false;
    case HttpRedirectPolicy::kHttpsOnly:
        return to.scheme == "https";
    case HttpRedirectPolicy::kHttpOrHttps:
        return to.scheme == "https" || (to.scheme == "http" && from.scheme == "http");
    }
    return false;
}

// The next request after a redirect response, or none when the response is final: only
// 301, 302, 303, 307 and 308 with a location are followed, only where the policy allows
// (otherwise the redirect response stands as the answer). 303 turns every method but HEAD
// into a GET, 301 and 302 turn a POST into a GET, 307 and 308 keep the method and the body.
std::optional<Hop> NextHop(CURL* curl, long status, const Hop& current, HttpRedirectPolicy policy) {
    if (!IsRedirectStatus(status)) return std::nullopt;
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return std::nullopt;
    auto from = ParseUrl(current.url);
    auto to = ParseUrl(location);
    if (!from || !to || !RedirectAllowed(policy, *from, *to)) return std::nullopt;
    Hop next{location, current.verb, current.send_body};
    bool to_get = (status == 303 && current.verb != "HEAD") ||
                  ((status == 301 || status == 302) && current.verb == "POST");
    if (to_get) {
        next.verb = "GET";
        next.send_body = false;
    }
    return next;
}

// Headers that describe a body; a request that sends none (a GET, or the GET a redirect
// turned a POST into) leaves them out.
bool IsBodyHeader(std::string_view line) {
    std::string_view name = HeaderName(line.substr(0, line.find(';')));
    for (std::string_view body_name :
         {"content-type", "content-length", "content-encoding", "content-language", "content-location"}) {
        if (EqualsNoCase(name, body_name)) return true;
    }
    return false;
}

curl_slist* BuildHeaderList(const std::vector<std::string>& lines, bool drop_credentials, bool sends_body) {
    curl_slist* list = nullptr;
    auto add = [&list](const char* line) {
        if (curl_slist* grown = curl_slist_append(list, line)) list = grown;
    };
    // No "Expect: 100-continue" pause before a body, and no form content type that the
    // caller did not ask for.
    add("Expect:");
    if (!sends_body || !HasHeader(lines, "content-type")) add("Content-Type:");
    for (const std::string& line : lines) {
        if (drop_credentials && IsCredentialHeader(line)) continue;
        if (!sends_body && IsBodyHeader(line)) continue;
        add(line.c_str());
    }
    return list;
}

// Methods whose request carries content: sent with a Content-Length even when the body is
// empty, as strict servers require.
bool MethodTakesBody(std::string_view verb) { return verb == "POST" || verb == "PUT" || verb == "PATCH"; }

void ApplyMethod(CURL* curl, const Hop& hop, const std::string& body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);  // clears what an earlier hop set
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (hop.verb == "GET") return;
    if (hop.verb == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);  // no body will come: do not wait for one
        return;
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
    if (hop.send_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
}

// Adds the request's extra certificates to the store libcurl verifies against.
CURLcode AddExtraCertificates(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : static_cast<const HttpExtraCertificates*>(user)->certificates) {
        X509_STORE_add_cert(store, cert);  // a certificate the store already has is no error
    }
    return CURLE_OK;
}

HttpErrorKind KindOf(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpErrorKind::kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::kTls;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpErrorKind::kTooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpErrorKind::kTooManyRedirects;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HttpErrorKind::kConnect;
    default:
        return HttpErrorKind::kOther;
    }
}

// One transfer of a request on an easy handle that it owns. The request's header and
// body buffers may already hold earlier sends' responses; this one's start after them.
class Transfer {
public:
    Transfer(HttpHandle& request, CURL* curl)
        : request_(request),
          curl_(curl),
          // With a sink, a body it does not take (a redirect's) is dropped, never buffered.
          body_sink_{request.body_sink ? nullptr : &request.response_body, request.response_body.size(),
                     BodyLimit(request), request.keep_cut_body} {
        header_sink_.out = &request.response_headers;
        header_sink_.base = request.response_headers.size();
        header_sink_.limit = kHttpHeaderLimit;
        header_sink_.curl = curl;
        header_sink_.request = &request;
        header_sink_.body = &body_sink_;
        watch_.cancel = &request.cancel;
        watch_.stall_ms = request.stall_timeout_ms;
    }

    ~Transfer() {
        curl_slist_free_all(header_list_);
        curl_easy_cleanup(curl_);
    }

    // The final status, or none with request_.error set when the transfer failed.
    std::optional<long> Run(const std::string& url) {
        if (!SetCommonOptions()) return Fail(HttpErrorKind::kTls, "extra certificates need libcurl built with OpenSSL");
        auto origin = ParseUrl(url);
        if (!origin) return Fail(HttpErrorKind::kOther, "invalid request address");
        bool sends_body = request_.verb != "GET" && request_.verb != "HEAD" &&
                          (!request_.body.empty() || MethodTakesBody(request_.verb));
        Hop hop{url, request_.verb, sends_body};
        auto started = std::chrono::steady_clock::now();
        for (int redirects = 0;; ++redirects) {
            auto here = ParseUrl(hop.url);
            if (!here) return Fail(HttpErrorKind::kOther, "invalid redirect address");
            SetHeaders(here->origin != origin->origin, hop.send_body);
            ApplyMethod(curl_, hop, request_.body);
            curl_easy_setopt(curl_, CURLOPT_URL, hop.url.c_str());
            if (!SetTimeLeft(started)) return Fail(HttpErrorKind::kTimeout, "timed out");
            // An announced length beyond the limit fails before the body comes, unless the
            // caller takes what fits.
            uint64_t announced_limit = request_.keep_cut_body || body_sink_.limit > INT64_MAX ? 0 : body_sink_.limit;
            curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announced_limit));
            request_.response_headers.resize(header_sink_.base);
            request_.response_body.resize(body_sink_.base);  // a redirect's own body is not the answer
            body_sink_.overflowed = false;
            body_sink_.pass_on = nullptr;
            body_sink_.passed = 0;
            request_.reading_final_body = false;
            watch_.Restart();
            CURLcode code = curl_easy_perform(curl_);
            bool cut = code == CURLE_WRITE_ERROR && body_sink_.overflowed && request_.keep_cut_body;
            if (code != CURLE_OK && !cut) return FailWith(code);
            long status = 0;
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
            auto next = NextHop(curl_, status, hop, request_.redirect_policy);
            if (!next) {
                request_.body_cut = cut;
                return status;
            }
            if (redirects == kMaxRedirects) return Fail(HttpErrorKind::kTooManyRedirects, "too many redirects");
            hop = *next;
        }
    }

private:
    static uint64_t BodyLimit(const HttpHandle& request) {
        // A sink keeps nothing in memory: only the request's own limit applies to it.
        if (request.body_sink) return request.body_limit ? request.body_limit : UINT64_MAX;
        uint64_t limit = g_response_limit.load();
        return request.body_limit ? std::min(request.body_limit, limit) : limit;
    }

    std::optional<long> Fail(HttpErrorKind kind, std::string message) {
        request_.error = {kind, std::move(message)};
        return std::nullopt;
    }

    std::optional<long> FailWith(CURLcode code) {
        if (header_sink_.overflowed) {
            return Fail(HttpErrorKind::kTooLarge,
                        "response headers exceed the limit of " + std::to_string(kHttpHeaderLimit) + " bytes");
        }
        if (body_sink_.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
            return Fail(HttpErrorKind::kTooLarge,
                        "response body exceeds the limit of " + std::to_string(body_sink_.limit) + " bytes");
        }
        if (body_sink_.refused) return Fail(HttpErrorKind::kCancelled, "stopped by the body's receiver");
        if (watch_.cancelled) return Fail(HttpErrorKind::kCancelled, "cancelled");
        if (watch_.stalled) {
            return Fail(HttpErrorKind::kTimeout, "no data for " + std::to_string(watch_.stall_ms) + " ms");
        }
        std::string message = curl_easy_strerror(code);
        if (error_text_[0]) message += std::string(": ") + error_text_;
        return Fail(KindOf(code), message);
    }

    // False when the request's extra certificates cannot be handed to the TLS library.
    bool SetCommonOptions() {
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, by NextHop's rules
        curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not ours
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text_);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, request_.user_agent.c_str());
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, AppendHeaderLine);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &header_sink_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendBounded);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_sink_);
        if (request_.cancel || request_.stall_timeout_ms > 0) {
            curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, CheckTransfer);
            curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &watch_);
            curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        }
        if (request_.identity_encoding) {
            curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "identity");
            // libcurl would otherwise undo a "Transfer-Encoding: gzip" it never asked for.
            curl_easy_setopt(curl_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        }
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
        {
            std::lock_guard<std::mutex> lock(g_test_pem_mtx);
            if (!g_test_trusted_pem.empty()) {
                // libcurl keeps its own copy of the text.
                curl_blob blob{g_test_trusted_pem.data(), g_test_trusted_pem.size(), CURL_BLOB_COPY};
                curl_easy_setopt(curl_, CURLOPT_CAINFO_BLOB, &blob);
                curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr);
            }
        }
        if (!request_.extra_certificates) return true;
        curl_easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, const_cast<HttpExtraCertificates*>(request_.extra_certificates.get()));
        return curl_easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, AddExtraCertificates) == CURLE_OK;
    }

    void SetHeaders(bool drop_credentials, bool sends_body) {
        curl_slist* list = BuildHeaderList(request_.headers, drop_credentials, sends_body);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_slist_free_all(header_list_);
        header_list_ = list;
    }

    // The transfer timeout covers every hop together; the connect timeout is at most 10 s
    // and applies also when the transfer has no limit.
    bool SetTimeLeft(std::chrono::steady_clock::time_point started) {
        int64_t total = std::min(request_.timeout_ms, kMaxTimeoutMs);
        int64_t left = 0;  // none
        int64_t connect = kMaxConnectTimeoutMs;
        if (total > 0) {
            auto spent = std::chrono::steady_clock::now() - started;
            left = total - std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
            if (left <= 0) return false;
            connect = std::min(connect, left);
        }
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect));
        return true;
    }

    HttpHandle& request_;
    CURL* curl_;
    HeaderSink header_sink_;
    Sink body_sink_;
    Watch watch_;
    curl_slist* header_list_ = nullptr;
    char error_text_[CURL_ERROR_SIZE] = {};
};

// Copies text widened byte by byte, then `terminator_bytes` zero bytes, when the caller's
// byte count allows; reports the count the Win32 way.
BOOL CopyWidened(std::string_view text, void* buffer, DWORD* length_inout, DWORD terminator_bytes,
                 DWORD length_on_success) {
    DWORD needed = static_cast<DWORD>(text.size() * 4 + terminator_bytes);
    if (!buffer || *length_inout < needed) {
        *length_inout = needed;
        return FALSE;
    }
    auto* out = static_cast<uint32_t*>(buffer);
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    std::memset(out + text.size(), 0, terminator_bytes);
    *length_inout = length_on_success;
    return TRUE;
}

// The value of the last "Content-Length" header line, so that after redirects the final
// response's value wins.
std::optional<std::string_view> LastContentLength(std::string_view headers) {
    static constexpr std::string_view kName = "content-length:";
    std::optional<std::string_view> value;
    for (size_t start = 0; start < headers.size();) {
        size_t end = headers.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = headers.size();
        std::string_view line = headers.substr(start, end - start);
        if (line.size() >= kName.size() && EqualsNoCase(line.substr(0, kName.size()), kName)) {
            std::string_view rest = line.substr(kName.size());
            size_t first = rest.find_first_not_of(" \t");
            value = first == std::string_view::npos ? std::string_view() : rest.substr(first);
        }
        start = end + 1;
    }
    return value;
}

struct CrackedUrl {
    int scheme = 0;
    unsigned port = 0;
    std::wstring user, password, host, path, extra;
};

// Reads the leading decimal digits of a port; none keeps the default, a value beyond
// 65535 is an error.
bool ReadPort(std::wstring_view text, unsigned& port) {
    size_t i = 0;
    unsigned value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - L'0');
        if (value > 65535) return false;
    }
    if (i > 0) port = value;
    return true;
}

std::optional<CrackedUrl> CrackUrl(std::wstring_view url) {
    CrackedUrl out;
    size_t sep = url.find(L"://");
    if (sep == std::wstring_view::npos) return std::nullopt;
    std::wstring_view scheme = url.substr(0, sep);
    if (scheme == L"http") {
        out.scheme = INTERNET_SCHEME_HTTP;
        out.port = INTERNET_DEFAULT_HTTP_PORT;
    } else if (scheme == L"https") {
        out.scheme = INTERNET_SCHEME_HTTPS;
        out.port = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        return std::nullopt;
    }
    std::wstring_view rest = url.substr(sep + 3);
    size_t end = std::min(rest.find_first_of(L"/?#"), rest.size());
    std::wstring_view authority = rest.substr(0, end);
    if (authority.find(L'\\') != std::wstring_view::npos) return std::nullopt;
    out.path = end < rest.size() ? std::wstring(rest.substr(end)) : L"/";

    size_t at = authority.rfind(L'@');
    if (at != std::wstring_view::npos) {
        std::wstring_view userinfo = authority.substr(0, at);
        size_t colon = userinfo.find(L':');
        out.user = userinfo.substr(0, colon);
        if (colon != std::wstring_view::npos) out.password = userinfo.substr(colon + 1);
        authority = authority.substr(at + 1);
    }
    std::wstring_view after_host;
    if (!authority.empty() && authority[0] == L'[') {  // IPv6 literal, kept in brackets
        size_t close = authority.find(L']');
        if (close == std::wstring_view::npos) return std::nullopt;
        out.host = authority.substr(0, close + 1);
        after_host = authority.substr(close + 1);
        if (!after_host.empty() && after_host[0] != L':') return std::nullopt;
    } else {
        size_t colon = std::min(authority.find(L':'), authority.size());
        out.host = authority.substr(0, colon);
        after_host = authority.substr(colon);
    }
    if (!after_host.empty() && !ReadPort(after_host.substr(1), out.port)) return std::nullopt;

    size_t query = out.path.find(L'?');
    if (query != std::wstring::npos) {
        out.extra = out.path.substr(query);
        out.path.resize(query);
    }
    return out;
}

struct ComponentSlot {
    const std::wstring& value;
    wchar_t* buffer;
    DWORD& length;
};

// A slot without a buffer or with a zero capacity is not wanted and always fits.
bool Fits(const ComponentSlot& slot) { return !slot.buffer || slot.length == 0 || slot.value.size() < slot.length; }

// The value and a terminator; the length field becomes the count copied.
void CopyComponent(const ComponentSlot& slot) {
    if (!slot.buffer || slot.length == 0) return;
    std::wmemcpy(slot.buffer, slot.value.data(), slot.value.size());
    slot.buffer[slot.value.size()] = L'\0';
    slot.length = static_cast<DWORD>(slot.value.size());
}

}  // namespace

std::string BuildHttpRequestUrl(const HttpHandle& request) {
    if (!IsAcceptableHost(request.host)) return {};
    std::string url = request.secure ? "https://" : "http://";
    // A bare IPv6 literal needs brackets, or its colons would be read as a port.
    bool bare_ipv6 = request.host.find(':') != std::string::npos && request.host[0] != '[';
    url += bare_ipv6 ? "[" + request.host + "]" : request.host;
    int default_port = request.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (request.port != default_port) url += ":" + std::to_string(request.port);
    if (request.path.empty() || request.path[0] != '/') url += '/';
    return url + request.path;
}

void SetHttpTrustedCertificatesForTesting(const std::string& pem) {
    std::lock_guard<std::mutex> lock(g_test_pem_mtx);
    g_test_trusted_pem = pem;
}

const char* HttpErrorCause(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::kNone:
        return "";
    case HttpErrorKind::kConnect:
        return "connection failed";
    case HttpErrorKind::kCertificate:
        return "certificate not trusted";
    case HttpErrorKind::kTls:
        return "secure connection failed";
    case HttpErrorKind::kTimeout:
        return "timed out";
    case HttpErrorKind::kTooLarge:
        return "too large";
    case HttpErrorKind::kTooManyRedirects:
        return "too many redirects";
    case HttpErrorKind::kCancelled:
        return "cancelled";
    case HttpErrorKind::kOther:
        break;
    }
    return "request failed";
}

std::shared_ptr<const HttpExtraCertificates> LoadHttpExtraCertificates(const std::string& pem_path,
                                                                       std::string& error) {
    FILE* file = std::fopen(pem_path.c_str(), "rb");
    if (!file) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return nullptr;
    }
    auto loaded = std::make_shared<HttpExtraCertificates>();
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) loaded->certificates.push_back(cert);
    std::fclose(file);
    ERR_clear_error();  // the read that ended the loop left "no start line" behind
    if (loaded->certificates.empty()) {
        error = "no PEM certificate in the file";
        return nullptr;
    }
    return loaded;
}

void SetHttpResponseLimitForTesting(uint64_t bytes) {
    g_response_limit = bytes && bytes < kHttpResponseLimit ? bytes : kHttpResponseLimit;
}

HINTERNET WinHttpOpen(const wchar_t* user_agent, DWORD, const wchar_t*, const wchar_t*, DWORD) {
    CurlReady();
    auto* session = new HttpHandle;
    if (user_agent) session->user_agent = WideToUtf8Local(user_agent);
    return session;
}

HINTERNET WinHttpConnect(HINTERNET session_handle, const wchar_t* server, INTERNET_PORT port, DWORD) {
    HttpHandle* session = AsHandle(session_handle);
    if (!session || !server) return nullptr;
    std::string host = WideToUtf8Local(server);
    if (!IsAcceptableHost(host)) return nullptr;
    auto* connection = new HttpHandle;
    connection->kind = 1;
    connection->user_agent = session->user_agent;
    connection->timeout_ms = session->timeout_ms;
    connection->stall_timeout_ms = session->stall_timeout_ms;
    connection->host = std::move(host);
    connection->port = port;
    connection->secure = port == INTERNET_DEFAULT_HTTPS_PORT;
    return connection;
}

HINTERNET WinHttpOpenRequest(HINTERNET connection_handle, const wchar_t* verb, const wchar_t* object_path,
                             const wchar_t*, const wchar_t*, const wchar_t**, DWORD flags) {
    HttpHandle* connection = AsHandle(connection_handle);
    if (!connection) return nullptr;
    std::string method = verb && *verb ? WideToUtf8Local(verb) : "GET";
    if (!IsToken(method)) return nullptr;
    auto* request = new HttpHandle;
    request->kind = 2;
    request->user_agent = connection->user_agent;
    request->host = connection->host;
    request->port = connection->port;
    request->timeout_ms = connection->timeout_ms;
    request->stall_timeout_ms = connection->stall_timeout_ms;
    request->secure = connection->secure || (flags & WINHTTP_FLAG_SECURE);
    request->verb = std::move(method);
    if (object_path && *object_path) request->path = WideToUtf8Local(object_path);
    return request;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int, int, int send_ms, int receive_ms) {
    return SetHttpTimeoutMs(handle, std::max(send_ms, receive_ms));
}

BOOL SetHttpTimeoutMs(HINTERNET handle, int64_t milliseconds) {
    HttpHandle* h = AsHandle(handle);
    if (!h) return FALSE;
    h->timeout_ms = std::clamp<int64_t>(milliseconds, 0, kMaxTimeoutMs);
    return TRUE;
}

BOOL SetHttpStallTimeoutMs(HINTERNET handle, int64_t milliseconds) {
    HttpHandle* h = AsHandle(handle);
    if (!h) return FALSE;
    h->stall_timeout_ms = std::max<int64_t>(milliseconds, 0);
    return TRUE;
}

BOOL SetHttpBodyLimit(HINTERNET request, uint64_t bytes, bool keep_cut_body) {
    HttpHandle* h = AsHandle(request);
    if (!h) return FALSE;
    h->body_limit = bytes;  // a buffered body is held to kHttpResponseLimit when sending
    h->keep_cut_body = keep_cut_body;
    return TRUE;
}

BOOL SetHttpCancelCheck(HINTERNET request, HttpCancelCheck cancel) {
    HttpHandle* h = AsHandle(request);
    if (!h) return FALSE;
    h->cancel = std::move(cancel);
    return TRUE;
}

BOOL SetHttpBodySink(HINTERNET request, HttpBodySink sink) {
    HttpHandle* h = AsHandle(request);
    if (!h) return FALSE;
    h->body_sink = std::move(sink);
    return TRUE;
}

BOOL SetHttpIdentityEncoding(HINTERNET request) {
    HttpHandle* h = AsHandle(request);
    if (!h) return FALSE;
    h->identity_encoding = true;
    return TRUE;
}

BOOL SetHttpExtraCertificates(HINTERNET request, std::shared_ptr<const HttpExtraCertificates> certificates) {
    HttpHandle* h = AsHandle(request);
    if (!h) return FALSE;
    h->extra_certificates = std::move(certificates);
    return TRUE;
}

BOOL SetHttpRedirectPolicy(HINTERNET request, HttpRedirectPolicy policy) {
    HttpHandle* h = AsHandle(request);
    if (!h) return FALSE;
    h->redirect_policy = policy;
    return TRUE;
}

BOOL AddHttpRequestHeader(HINTERNET request, std::string_view name, std::string_view value) {
    HttpHandle* h = AsHandle(request);
    if (!h || !IsToken(name) || !IsHeaderValue(value)) return FALSE;
    // libcurl drops a header whose value is empty unless it is written "name;".
    h->headers.push_back(std::string(name) + (value.empty() ? ";" : ": " + std::string(value)));
    return TRUE;
}

bool HttpBodyWasCut(HINTERNET request) {
    HttpHandle* h = AsHandle(request);
    return h && h->body_cut;
}

HttpError HttpRequestError(HINTERNET request) {
    HttpHandle* h = AsHandle(request);
    return h ? h->error : HttpError{};
}

bool HttpReadingFinalBody(HINTERNET request) {
    const HttpHandle* handle = AsHandle(request);
    return handle && handle->reading_final_body;
}

uint32_t HttpResponseStatus(HINTERNET request) {
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    WinHttpQueryHeaders(request, WINHTTP_QUERY_FLAG_NUMBER | WINHTTP_QUERY_STATUS_CODE, nullptr, &status, &status_size,
                        nullptr);
    return status;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
    if (!handle) return FALSE;
    if (option == WINHTTP_OPTION_SECURITY_FLAGS && IsVerboseLogging()) {
        uint32_t flags = 0;
        if (buffer && length >= sizeof(flags)) std::memcpy(&flags, buffer, sizeof(flags));
        std::printf("[HTTP] security flags 0x%x ignored: certificates and host names are still verified\n", flags);
    }
    return TRUE;
}

BOOL WinHttpSendRequest(HINTERNET handle, const wchar_t* headers, DWORD headers_length, void* optional,
                        DWORD optional_length, DWORD, DWORD_PTR) {
    HttpHandle* request = AsHandle(handle);
    if (!request) return FALSE;
    request->error = {};
    request->body_cut = false;
    if (!AppendHeaderLines(*request, headers, headers_length)) {
        request->error = {HttpErrorKind::kOther, "malformed request header line"};
        return FALSE;
    }
    if (optional && optional_length) request->body.assign(static_cast<const char*>(optional), optional_length);
    std::string url = BuildHttpRequestUrl(*request);
    if (url.empty()) {
        request->error = {HttpErrorKind::kOther, "invalid request address"};
        return FALSE;
    }
    CURL* curl = CurlReady() ? curl_easy_init() : nullptr;
    if (!curl) {
        request->error = {HttpErrorKind::kOther, "HTTP library unavailable"};
        return FALSE;
    }

    size_t headers_before = request->response_headers.size();
    size_t body_before = request->response_body.size();
    int64_t status_before = request->status;
    std::optional<long> status = Transfer(*request, curl).Run(url);
    if (!status) {
        // A failed transfer leaves nothing half-received behind.
        request->response_headers.resize(headers_before);
        request->response_body.resize(body_before);
        request->status = status_before;
        return FALSE;
    }
    request->status = *status;
    request->done = true;
    request->read_pos = 0;
    return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET handle, void*) {
    HttpHandle* request = AsHandle(handle);
    return request && request->done ? TRUE : FALSE;
}

BOOL WinHttpQueryHeaders(HINTERNET handle, DWORD info_level, const wchar_t*, void* buffer, DWORD* length_inout,
                         DWORD*) {
    HttpHandle* request = AsHandle(handle);
    if (!request || !length_inout) return FALSE;
    switch (info_level & ~WINHTTP_QUERY_FLAG_NUMBER) {
    case WINHTTP_QUERY_STATUS_CODE: {
        bool fits = buffer && *length_inout >= 4;
        if (fits) {
            auto status = static_cast<uint32_t>(request->status);
            std::memcpy(buffer, &status, 4);
        }
        *length_inout = 4;
        return fits ? TRUE : FALSE;
    }
    case WINHTTP_QUERY_RAW_HEADERS_CRLF: {
        size_t n = request->response_headers.size();
        return CopyWidened(request->response_headers, buffer, length_inout, 8, static_cast<DWORD>(n * 4 + 4));
    }
    case WINHTTP_QUERY_CONTENT_LENGTH: {
        auto value = LastContentLength(request->response_headers);
        if (!value) return FALSE;
        return CopyWidened(*value, buffer, length_inout, 4, static_cast<DWORD>(value->size() * 4 + 4));
    }
    default:
        return FALSE;
    }
}

BOOL WinHttpQueryDataAvailable(HINTERNET handle, DWORD* available_out) {
    HttpHandle* request = AsHandle(handle);
    if (!request || !available_out) return FALSE;
    uint64_t size = request->response_body.size();
    uint64_t unread = request->read_pos < size ? size - request->read_pos : 0;
    *available_out = static_cast<DWORD>(std::min<uint64_t>(unread, kHttpResponseLimit));
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET handle, void* buffer, DWORD size, DWORD* read_out) {
    HttpHandle* request = AsHandle(handle);
    if (!request || !buffer) return FALSE;
    uint64_t total = request->response_body.size();
    uint64_t unread = request->read_pos < total ? total - request->read_pos : 0;
    auto n = static_cast<DWORD>(std::min<uint64_t>(unread, size));
    if (n) std::memcpy(buffer, request->response_body.data() + request->read_pos, n);
    request->read_pos += n;
    if (read_out) *read_out = n;
    return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
    delete AsHandle(handle);
    return TRUE;
}

BOOL WinHttpCrackUrl(const wchar_t* url, DWORD, DWORD, URL_COMPONENTS* components) {
    if (!url || !components) return FALSE;
    auto cracked = CrackUrl(url);
    if (!cracked) return FALSE;
    const ComponentSlot slots[] = {
        {cracked->host, components->lpszHostName, components->dwHostNameLength},
        {cracked->user, components->lpszUserName, components->dwUserNameLength},
        {cracked->password, components->lpszPassword, components->dwPasswordLength},
        {cracked->path, components->lpszUrlPath, components->dwUrlPathLength},
        {cracked->extra, components->lpszExtraInfo, components->dwExtraInfoLength},
    };
    // A cut host or path would send the request somewhere else: report the size needed.
    bool all_fit = true;
    for (const ComponentSlot& slot : slots) {
        if (Fits(slot)) continue;
        slot.length = static_cast<DWORD>(slot.value.size() + 1);
        all_fit = false;
    }
    if (!all_fit) return FALSE;
    components->nScheme = cracked->scheme;
    components->nPort = static_cast<INTERNET_PORT>(cracked->port);
    for (const ComponentSlot& slot : slots) CopyComponent(slot);
    return TRUE;
}

std::optional<HttpAddress> CrackHttpAddress(const std::wstring& url, size_t max_host, size_t max_path,
                                            size_t max_query) {
    // One character beyond each limit for the terminator: the cracker fails rather than cut.
    std::vector<wchar_t> host(max_host + 1), path(max_path + 1), query(max_query + 1);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = query.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(query.size());
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    HttpAddress out;
    out.scheme = parts.nScheme;
    out.port = parts.nPort;
    out.host.assign(host.data(), parts.dwHostNameLength);
    out.object_path.assign(path.data(), parts.dwUrlPathLength);
    if (out.object_path.empty()) out.object_path = L"/";
    out.object_path.append(query.data(), parts.dwExtraInfoLength);
    return out;
}
