#pragma once
// The online framework's HttpRequest: the state behind each Java object, what a post hands to the
// worker, the transfer's result and the parsing of response headers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "online/java_substitutes.h"

class HttpExtraCertificates;

// The fields `init` sets and `addHeader` extends.
struct HttpRequestFields {
    std::string user_agent;  // empty: the game's default agent
    std::string method = "GET";  // empty is sent as GET
    std::string url;
    std::vector<uint8_t> body;
    int32_t chunk_size = 65536;  // preferred size of the pieces handed to the data native
    uint64_t native_handle = 0;  // the game's value for the request; 0 makes post do nothing
    bool error_on_http_status = false;
    double server_time = 0.0;  // stored and answered only
    bool ssl_check = false;    // stored and answered only: certificates are always verified
    bool add_form_content_type = false;
    int32_t timeout_ms = 30000;
    std::vector<std::pair<std::string, std::string>> headers;  // in call order, duplicates kept
};

// Shared by the Java object, the worker and the deliveries queued for the render thread.
struct CirraneHttpReqState {
    std::mutex mutex;  // guards `fields`
    HttpRequestFields fields;
    std::atomic<bool> closed{false};
    std::atomic<bool> sent{false};
    // Raised by every init: a post's results reach the game only while its generation is current,
    // so a request closed and initialised again never receives an earlier transfer's results.
    std::atomic<uint64_t> generation{0};

    bool IsCurrent(uint64_t posted_generation) const {
        return !closed.load(std::memory_order_acquire) &&
               generation.load(std::memory_order_acquire) == posted_generation;
    }
};

// What an accepted post sends: the request as it stood, its generation, and the certificates
// trusted besides the system's (none unless the settings name a file).
struct HttpPost {
    HttpRequestFields request;
    uint64_t generation = 0;
    std::shared_ptr<const HttpExtraCertificates> extra_certificates;
};

struct CirraneHttpResult {
    bool ok = false;  // a response arrived (its status may still be an error)
    int32_t status = -1;
    int32_t content_length = 0;  // the final response's Content-Length, else the body's size
    JavaHeaderMapState headers;  // the final response's headers
    std::vector<uint8_t> body;
};

// The most body a transfer accepts; a longer one fails the request.
constexpr size_t kHttpBodyLimit = size_t{64} << 20;

// Parses the headers of the last response in a raw block (CR LF or LF lines, each response
// beginning with its status line): names grouped without case under their first spelling,
// values in order. `content_length` becomes the last Content-Length that reads as a number, 0
// when there is none.
void ParseRawHttpHeaders(const std::string& text, JavaHeaderMapState& headers, int32_t& content_length);

// Performs one transfer through the platform's HTTP client. Never touches the Java VM. The
// connection, the request and its redirects are carried through even when `state` no longer
// holds the post's generation open (a post made before a close still reaches its server); the
// reading of the final response's body then stops within about a second, as it does at once
// when `stopping` is set. A failed secure connection is reported in one "[ONLINE]" line naming
// the cause.
CirraneHttpResult RunHttpTransfer(const HttpPost& post, const CirraneHttpReqState& state,
                                  const std::atomic<bool>& stopping);
