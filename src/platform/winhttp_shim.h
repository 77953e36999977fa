#pragma once
// A small blocking HTTP client with the names and signatures of the WinHttp functions,
// over libcurl. Every transfer happens inside WinHttpSendRequest on its own libcurl handle,
// so transfers on different threads run side by side; the other functions build handles,
// set options and read back the stored response. Certificates and host names are always
// verified. Redirects follow the request's policy (by default only to http or https and
// never from https down to http); after redirects only the final response's status,
// headers and body are kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_base.h"

using HINTERNET = void*;
using INTERNET_PORT = uint16_t;
using DWORD_PTR = uintptr_t;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;

constexpr DWORD WINHTTP_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD WINHTTP_OPTION_SECURE_PROTOCOLS = 84;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY = 88;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100;
constexpr DWORD SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x200;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x1000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x2000;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 = 0x800;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 = 0x2000;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS = 2;

constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr int INTERNET_SCHEME_HTTP = 1;
constexpr int INTERNET_SCHEME_HTTPS = 2;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Bound on the buffered response body: a transfer that would grow it beyond this (or the
// request's own smaller limit) stops while receiving.
constexpr uint64_t kHttpResponseLimit = 0x10000000;  // 256 MiB
// Bound on the header text of one response.
constexpr uint64_t kHttpHeaderLimit = 256 * 1024;

enum class HttpRedirectPolicy : int32_t {
    kNone,         // a redirect response is the answer
    kHttpOrHttps,  // to http or https, never from https down to http
    kHttpsOnly,    // to https only
};

// Why a send failed, in the classes that messages name.
enum class HttpErrorKind : int32_t {
    kNone,
    kConnect,           // name resolution, connection refused or lost, nothing received
    kCertificate,       // the server's certificate is not trusted or not for this host
    kTls,               // the secure connection failed for another reason
    kTimeout,           // the transfer limit passed, or no byte moved for the stall time
    kTooLarge,          // the response is beyond the limit
    kTooManyRedirects,  // more than 10 redirects
    kCancelled,         // the cancel check or the body sink asked to stop
    kOther,             // a request the client refuses, or an unexpected library error
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::kNone;
    std::string text;  // the detail: libcurl's text or the client's own
};

// The cause in a few words for a user's message ("certificate not trusted", "timed out",
// "too large", "too many redirects", "connection failed", ...); "" for kNone.
const char* HttpErrorCause(HttpErrorKind kind);

// Certificates that a request trusts besides the system's authorities.
class HttpExtraCertificates;

// Polled while a transfer runs (at least about once a second, also while nothing arrives);
// true ends it with kCancelled.
using HttpCancelCheck = std::function<bool()>;
// Takes the final response's body as it arrives instead of buffering it; the response's
// status and headers can be queried on the request handle from inside it. False ends the
// transfer with kCancelled. A redirect response's body, even when the redirect is not
// followed, is neither passed to it nor kept.
using HttpBodySink = std::function<bool(std::string_view bytes)>;

// One record type for session (kind 0), connection (1) and request (2) handles. Each
// handle copies what it needs from its parent, so handles may be closed in any order.
struct HttpHandle {
    int32_t kind = 0;
    std::string user_agent = "Torvane-PC-Port";
    std::string host;  // UTF-8
    int32_t port = 443;
    bool secure = false;
    std::string verb = "GET";
    std::string path = "/";
    std::vector<std::string> headers;  // extra request header lines, in order
    std::string body;
    int64_t timeout_ms = 30000;  // whole transfer; 0 means no limit
    int64_t stall_timeout_ms = 0;  // longest time without a byte sent or received; 0: none
    uint64_t body_limit = 0;     // 0: kHttpResponseLimit
    // At the body limit: false fails the send, true ends it with the bytes that fitted and
    // sets body_cut.
    bool keep_cut_body = false;
    HttpRedirectPolicy redirect_policy = HttpRedirectPolicy::kHttpOrHttps;
    HttpCancelCheck cancel;
    HttpBodySink body_sink;  // when set, response_body stays empty
    bool identity_encoding = false;  // see SetHttpIdentityEncoding
    std::shared_ptr<const HttpExtraCertificates> extra_certificates;
    int64_t status = 0;  // set once the final response's headers are in
    bool reading_final_body = false;  // those headers are in and its body is arriving
    std::string response_headers;  // header lines of the final response of each send, CRLF included
    std::string response_body;
    uint64_t read_pos = 0;
    bool done = false;
    bool body_cut = false;
    HttpError error;  // why the last send failed; kNone after a success
};

struct URL_COMPONENTS {
    DWORD dwStructSize;
    wchar_t* lpszScheme;
    DWORD dwSchemeLength;
    int nScheme;
    wchar_t* lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    wchar_t* lpszUserName;
    DWORD dwUserNameLength;
    wchar_t* lpszPassword;
    DWORD dwPasswordLength;
    wchar_t* lpszUrlPath;
    DWORD dwUrlPathLength;
    wchar_t* lpszExtraInfo;
    DWORD dwExtraInfoLength;
};

HINTERNET WinHttpOpen(const wchar_t* user_agent, DWORD access_type, const wchar_t* proxy, const wchar_t* bypass,
                      DWORD flags);
// Null for a missing session or host, and for a host that could smuggle another
// authority into the address ("/", "\\", "@", "?", "#", white space or control characters).
HINTERNET WinHttpConnect(HINTERNET session, const wchar_t* server, INTERNET_PORT port, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object_path,
                             const wchar_t* version, const wchar_t* referrer, const wchar_t** accept_types,
                             DWORD flags);
// The transfer timeout becomes the larger of send and receive; 0 or less means none.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve_ms, int connect_ms, int send_ms, int receive_ms);
// Accepts every option without effect. The security flags (31) are logged and ignored:
// verification is never switched off.
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length);
// The whole transfer, on a libcurl handle of its own. headers_length counts wide characters; 0xFFFFFFFF means the header
// text ends at its terminator. The text is split at CR and LF; a line that is not
// "name: value" with a token name fails the send.
BOOL WinHttpSendRequest(HINTERNET request, const wchar_t* headers, DWORD headers_length, void* optional,
                        DWORD optional_length, DWORD total_length, DWORD_PTR context);
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, const wchar_t* name, void* buffer,
                         DWORD* length_inout, DWORD* index);
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* available_out);
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read_out);
BOOL WinHttpCloseHandle(HINTERNET handle);
// Fails, instead of cutting, when a component does not fit its buffer: that component's
// length field then holds the size needed, terminator included. An authority holding a
// backslash fails too.
BOOL WinHttpCrackUrl(const wchar_t* url, DWORD length, DWORD flags, URL_COMPONENTS* components);

// An http or https address split into what a request connects to and asks for.
struct HttpAddress {
    int scheme = INTERNET_SCHEME_HTTPS;
    INTERNET_PORT port = 0;
    std::wstring host;
    std::wstring object_path;  // path ("/" when empty) and query
};
// None for another scheme, an address the cracker refuses, or a host, path or query longer
// than its limit in characters: a cut component would send the request elsewhere.
std::optional<HttpAddress> CrackHttpAddress(const std::wstring& url, size_t max_host, size_t max_path,
                                            size_t max_query);

// Per-request settings beyond the WinHttp names; each is FALSE for a missing handle.
// The body limit (0: kHttpResponseLimit; never above it unless a body sink takes the body)
// is enforced while receiving: with keep_cut_body false the send fails and keeps nothing,
// with true it succeeds with the first `bytes` bytes and HttpBodyWasCut reports it.
BOOL SetHttpBodyLimit(HINTERNET request, uint64_t bytes, bool keep_cut_body = false);
BOOL SetHttpCancelCheck(HINTERNET request, HttpCancelCheck cancel);
BOOL SetHttpBodySink(HINTERNET request, HttpBodySink sink);
// Asks for the body as the server holds it ("Accept-Encoding: identity") and undoes no
// content or transfer coding the server applies anyway: the body, its limit and its
// Content-Length all count the bytes that arrive.
BOOL SetHttpIdentityEncoding(HINTERNET request);
// Ends a transfer in which no byte has moved for this long (0 or less: never), whatever
// the whole-transfer timeout.
BOOL SetHttpStallTimeoutMs(HINTERNET handle, int64_t milliseconds);
BOOL SetHttpExtraCertificates(HINTERNET request, std::shared_ptr<const HttpExtraCertificates> certificates);
// Reads the PEM certificates of a file; none, with the reason in error, when the file
// cannot be read or holds no certificate.
std::shared_ptr<const HttpExtraCertificates> LoadHttpExtraCertificates(const std::string& pem_path,
                                                                       std::string& error);
BOOL SetHttpRedirectPolicy(HINTERNET request, HttpRedirectPolicy policy);
// The whole-transfer timeout in milliseconds, saturated to what the transfer can wait;
// 0 or less means none.
BOOL SetHttpTimeoutMs(HINTERNET handle, int64_t milliseconds);
// Adds one request header; FALSE when the name is no HTTP token or the value holds CR, LF
// or NUL (a line break would smuggle in another header).
BOOL AddHttpRequestHeader(HINTERNET request, std::string_view name, std::string_view value);
bool HttpBodyWasCut(HINTERNET request);
// Why the last WinHttpSendRequest failed (kNone after a success or for a missing handle).
HttpError HttpRequestError(HINTERNET request);
// The final response's status code (0 before one arrived or for a missing handle).
uint32_t HttpResponseStatus(HINTERNET request);
// Whether the final response's headers are in and its body is arriving: a redirect the
// client follows is not final, nor is any response before its headers end.
bool HttpReadingFinalBody(HINTERNET request);

// The address a request is sent to: scheme, host (an IPv6 literal in brackets), ":" and
// the port unless it is the scheme's default, then the path with a leading "/". Empty when
// the host is empty or could change the authority.
std::string BuildHttpRequestUrl(const HttpHandle& request);

// Test hook: PEM certificates that every later transfer trusts instead of the system's
// authorities (empty restores the system's). Verification itself stays on.
void SetHttpTrustedCertificatesForTesting(const std::string& pem);
// Test hook: a smaller response bound for later transfers (0 restores kHttpResponseLimit).
void SetHttpResponseLimitForTesting(uint64_t bytes);
