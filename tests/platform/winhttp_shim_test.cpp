/*
 * Tests a shim that implements the WinHTTP client calls (open, connect, open request, send, query
 * headers, read data, crack URL) and its own extension setters, against a local test server that
 * records every request it gets. Each test opens a session, a connection and a request, sends, and
 * then checks the status, the raw headers, the body and the recorded requests. WinHttpSendRequest
 * performs the whole exchange, redirects included, before it returns, so tests read the result
 * straight from the request's HttpHandle (response_body, response_headers, headers). The fixture
 * trusts the shared test authority before each test and clears that override and the response
 * limit afterwards, so a test that changes either cannot affect the next.
 */
#include "platform/winhttp_shim.h"
#include "settings/verbose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "winhttp_test_server.h"

namespace {

using tvn_test::TestCertificateAuthority;
using tvn_test::TestHttpRequest;
using tvn_test::TestHttpResponse;
using tvn_test::TestHttpServer;

// One authority for the whole program: key generation is the slow part of a TLS test.
TestCertificateAuthority& TrustedCa() {
    // Allocated with new and never deleted, so the reference stays valid until the process exits,
    // static destruction included; C++ runs this function-local initialisation only once, even
    // across threads.
    static TestCertificateAuthority& s_ca = *new TestCertificateAuthority("trusted test authority");
    return s_ca;
}

class WinHttp : public ::testing::Test {
protected:
    // Replaces the certificate trust source with the shared authority's PEM, so servers whose
    // identity it issued pass verification unless a test resets it.
    void SetUp() override { SetHttpTrustedCertificatesForTesting(TrustedCa().CertificatePem()); }
    void TearDown() override {
        // An empty string goes back to the system's store, as
        // ExtraCertificatesAreTrustedBesideTheSystems relies on.
        SetHttpTrustedCertificatesForTesting("");
        // Undoes SetHttpResponseLimitForTesting, which BodyBeyondTheLimitFails and
        // WithABodySinkARedirectsBodyIsNeverBuffered lower to 1 MiB.
        SetHttpResponseLimitForTesting(0);
    }
};

// Handles of one request against 127.0.0.1, closed together.
struct Request {
    // Opaque handles returned by the shim; any of them is null if its open call failed.
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    // Opens no connection yet: the port is only recorded, which is why tests on port 80 or 8080
    // without a server still work until Send.
    Request(uint16_t port, const wchar_t* verb, const std::wstring& path, bool secure = false) {
        // A null agent makes the shim send its default User-Agent, which the first test checks on
        // the server side.
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
        connection = WinHttpConnect(session, L"127.0.0.1", port, 0);
        // A null verb becomes GET; secure adds WINHTTP_FLAG_SECURE so the request uses TLS on any
        // port.
        request = WinHttpOpenRequest(connection, verb, path.c_str(), nullptr, nullptr, nullptr,
                                     secure ? WINHTTP_FLAG_SECURE : 0);
    }
    // Closing a null handle succeeds (see MissingHandlesAndArguments), so teardown is harmless
    // even when an open failed.
    ~Request() {
        WinHttpCloseHandle(request);
        WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
    }
    // The shim's HINTERNET points at an HttpHandle, so the cast lets tests inspect parsed request
    // headers and the buffered response.
    HttpHandle& handle() const { return *static_cast<HttpHandle*>(request); }

    // Empty headers go as a null pointer with length 0; otherwise 0xFFFFFFFF tells WinHTTP to
    // measure the terminated text itself.
    BOOL Send(const std::wstring& headers = L"", const std::string& body = "") {
        const wchar_t* text = headers.empty() ? nullptr : headers.c_str();
        // The body is sent whole, so its size is both the optional length and the total length.
        auto size = static_cast<DWORD>(body.size());
        // WinHttpSendRequest takes a non-const pointer, hence the const_cast; an empty body goes
        // as null.
        return WinHttpSendRequest(request, text, text ? 0xFFFFFFFF : 0,
                                  body.empty() ? nullptr : const_cast<char*>(body.data()), size, size, 0);
    }

    // Returns 0 after marking the test failed if the query fails, so a missing response shows up
    // as status 0.
    uint32_t Status() const {
        uint32_t status = 0;
        DWORD length = sizeof(status);
        EXPECT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                        &status, &length, nullptr));
        return status;
    }

    // Level 22 the way callers use it: ask for the size, then fetch.
    std::string RawHeaders() const {
        // The first call passes a null buffer, fails, and stores the bytes needed; with the 4-byte
        // wchar_t these tests assume, n header characters ask for 4*n + 8.
        DWORD length = 0;
        EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &length, nullptr));
        // Sized in wide characters from the byte count the shim reported.
        std::vector<wchar_t> buffer(length / sizeof(wchar_t));
        DWORD asked = length;
        EXPECT_TRUE(
            WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, buffer.data(), &length, nullptr));
        // After the fetch the shim reports one wide character less than it asked for: for n = 100
        // characters, 408 bytes are asked and 404 come back.
        EXPECT_EQ(length, asked - 4);
        // Keeps length/sizeof(wchar_t) - 1 characters, 404/4 - 1 = 100 in that example, narrowing
        // each wide character to a char.
        return std::string(buffer.begin(), buffer.begin() + length / sizeof(wchar_t) - 1);
    }

    // Reads in pieces of `piece` bytes until a read yields 0 bytes; a failed read also leaves n at
    // 0, so the loop always ends.
    std::string ReadBody(DWORD piece = 65536) const {
        std::string body;
        std::vector<char> buffer(piece);
        for (;;) {
            DWORD n = 0;
            EXPECT_TRUE(WinHttpReadData(request, buffer.data(), piece, &n));
            if (n == 0) return body;
            body.append(buffer.data(), n);
        }
    }
};

// Leaves the status at the TestHttpResponse default, which the first test sees as 200 with the
// reason phrase "Test".
TestHttpResponse Text(const std::string& body, tvn_test::HeaderList headers = {}) {
    TestHttpResponse response;
    response.body = body;
    response.headers = std::move(headers);
    return response;
}

// The body "moved" lets tests tell from ReadBody whether the redirect response itself was returned
// instead of being followed.
TestHttpResponse Redirect(int status, const std::string& location) {
    TestHttpResponse response;
    response.status = status;
    response.headers = {{"Location", location}};
    response.body = "moved";
    return response;
}

// Answers every request with its method, then a space, then its body.
TestHttpResponse Echo(const TestHttpRequest& request) { return Text(request.method + " " + request.body); }

// A null verb is sent as GET, and WinHttpReceiveResponse still succeeds after Send has already
// fetched everything.
TEST_F(WinHttp, GetReadsStatusHeadersAndBodyBack) {
    TestHttpServer server([](const TestHttpRequest&) { return Text("hello world!", {{"X-Test", "yes"}}); });
    Request r(server.port(), nullptr, L"/hello");
    ASSERT_TRUE(r.Send());
    EXPECT_TRUE(WinHttpReceiveResponse(r.request, nullptr));
    EXPECT_EQ(r.Status(), 200u);

    std::string raw = r.RawHeaders();
    // rfind from position 0 only matches at the start, so this checks that the status line comes
    // first.
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 Test\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("X-Test: yes\r\n"), std::string::npos);
    // The raw block ends with the blank line that closes the header section.
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");

    wchar_t length_text[8] = {};
    DWORD length = sizeof(length_text);
    // The Content-Length is returned as wide text, not as a number.
    EXPECT_TRUE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, length_text, &length, nullptr));
    EXPECT_EQ(std::wstring(length_text), L"12");
    // For "12" the length covers two characters and the terminator at 4 bytes each.
    EXPECT_EQ(length, 12u);

    DWORD available = 0;
    EXPECT_TRUE(WinHttpQueryDataAvailable(r.request, &available));
    // All 12 bytes are already buffered, so the whole body counts as available at once.
    EXPECT_EQ(available, 12u);
    EXPECT_EQ(r.ReadBody(5), "hello world!");  // in pieces of 5, 5 and 2
    EXPECT_TRUE(WinHttpQueryDataAvailable(r.request, &available));
    EXPECT_EQ(available, 0u);
    // n starts at 99 so the check proves a read past the end writes 0 and still succeeds.
    DWORD n = 99;
    char byte;
    EXPECT_TRUE(WinHttpReadData(r.request, &byte, 1, &n));
    EXPECT_EQ(n, 0u);

    // One Send produced exactly one request on the server, with no extra round trip.
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/hello");
    EXPECT_EQ(seen[0].Header("User-Agent"), "Torvane-PC-Port");
    // The Host header carries the port, since the server listens on a non-default one.
    EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

// Each header level fails with a too-small buffer, reports the size it needs, and succeeds when
// called again with that size.
TEST_F(WinHttp, HeaderQueriesReportSizesTheWin32Way) {
    TestHttpServer server([](const TestHttpRequest&) { return Text("abc"); });
    Request r(server.port(), L"GET", L"/");
    ASSERT_TRUE(r.Send());
    // The number flag does not change the form.
    for (DWORD level : {WINHTTP_QUERY_STATUS_CODE, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER}) {
        uint32_t status = 0;
        // Two bytes cannot hold the 4-byte number, so the first call fails and sets length to 4.
        DWORD length = 2;
        EXPECT_FALSE(WinHttpQueryHeaders(r.request, level, nullptr, &status, &length, nullptr));
        EXPECT_EQ(length, 4u);
        EXPECT_TRUE(WinHttpQueryHeaders(r.request, level, nullptr, &status, &length, nullptr));
        EXPECT_EQ(status, 200u);
    }
    // n is the byte count of the stored raw header text, one wide character per byte.
    size_t n = r.handle().response_headers.size();
    // Two spare words filled with a pattern show exactly which words the shim writes after the
    // text.
    std::vector<uint32_t> buffer(n + 2, 0xAAAAAAAA);
    DWORD length = static_cast<DWORD>(4 * n + 7);  // one byte short of text and 8 zero bytes
    EXPECT_FALSE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, buffer.data(), &length,
                                     nullptr));
    // The needed size counts the text and two 4-byte terminators: 4*n + 8.
    EXPECT_EQ(length, 4 * n + 8);
    // WINHTTP_QUERY_FLAG_NUMBER is ignored for the raw level, which still returns text.
    EXPECT_TRUE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                    buffer.data(), &length, nullptr));
    // Success reports 4*n + 4, yet both words after the text were zeroed, as the two checks below
    // confirm.
    EXPECT_EQ(length, 4 * n + 4);
    EXPECT_EQ(buffer[n], 0u);
    EXPECT_EQ(buffer[n + 1], 0u);

    wchar_t small[1];
    length = sizeof(small);
    EXPECT_FALSE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, small, &length, nullptr));
    // A 4-byte buffer fails for the single digit because the terminator needs another 4 bytes.
    EXPECT_EQ(length, 8u);  // "3" and a terminator

    // length is set to 64 so that each of the three calls fails only for its stated reason: an
    // unsupported level, a null length pointer, a null handle.
    length = 64;
    EXPECT_FALSE(WinHttpQueryHeaders(r.request, 1 /* another level */, nullptr, buffer.data(), &length, nullptr));
    EXPECT_FALSE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_STATUS_CODE, nullptr, buffer.data(), nullptr, nullptr));
    EXPECT_FALSE(WinHttpQueryHeaders(nullptr, WINHTTP_QUERY_STATUS_CODE, nullptr, buffer.data(), &length, nullptr));
}

// The response carries no Content-Length of its own, only a header whose name ends in it, so the
// lookup must match the whole name.
TEST_F(WinHttp, ContentLengthAbsentOrOnlyInAnotherHeaderName) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.headers = {{"X-Original-Content-Length", "77"}};
        // stream_bytes sends that many 'x' bytes without announcing a length.
        response.stream_bytes = 3;  // no Content-Length of its own
        return response;
    });
    Request r(server.port(), L"GET", L"/");
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.ReadBody(), "xxx");
    wchar_t text[16];
    DWORD length = sizeof(text);
    EXPECT_FALSE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &length, nullptr));
    // A failed lookup for a missing header leaves the caller's length as it was.
    EXPECT_EQ(length, sizeof(text));
}

TEST_F(WinHttp, PostSendsBodyAndHeaderLines) {
    TestHttpServer server(Echo);
    Request r(server.port(), L"POST", L"/form");
    // Blank lines between header lines are dropped; a lone LF still ends a line.
    ASSERT_TRUE(r.Send(L"X-One: 1\r\n\r\nX-Two: 2\r\nX-Three: 3\nX-Four: 4\r\n", "a=1&b=2"));
    // handle().headers keeps the parsed lines with their line ends stripped, in the caller's
    // order.
    EXPECT_EQ(r.handle().headers, (std::vector<std::string>{"X-One: 1", "X-Two: 2", "X-Three: 3", "X-Four: 4"}));
    EXPECT_EQ(r.ReadBody(), "POST a=1&b=2");
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-One"), "1");
    EXPECT_EQ(seen[0].Header("X-Four"), "4");
    // Content-Length comes from the body size, the only header the shim adds for a POST here.
    EXPECT_EQ(seen[0].Header("Content-Length"), "7");
    EXPECT_FALSE(seen[0].HasHeader("Content-Type"));  // only what the caller asked for
    EXPECT_FALSE(seen[0].HasHeader("Expect"));
}

// The header length counts wide characters: 8 covers "X-A: 1\r\n" exactly, so "X-B" is never read
// and the text needs no terminator.
TEST_F(WinHttp, HeaderTextIsCutToTheGivenLength) {
    TestHttpServer server(Echo);
    Request r(server.port(), L"POST", L"/");
    const wchar_t text[] = {L'X', L'-', L'A', L':', L' ', L'1', L'\r', L'\n', L'X', L'-', L'B'};  // no terminator
    std::string body = "{}";
    // The body is passed as a mutable buffer through std::string::data, since C++17 gives a
    // non-const overload.
    ASSERT_TRUE(WinHttpSendRequest(r.request, text, 8, body.data(), 2, 2, 0));
    EXPECT_EQ(r.handle().headers, std::vector<std::string>{"X-A: 1"});
    // A second Send with no body on the same handle resends with the headers and body it already
    // holds.
    ASSERT_TRUE(WinHttpSendRequest(r.request, L"Content-Type: application/json", 0xFFFFFFFF, nullptr, 0, 0, 0));
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Header("X-A"), "1");  // lines of earlier calls stay
    EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, "{}");  // and so does the body
}

// Echo's answer shows which body reached the server: GET drops its body, and the other verbs send
// theirs, even an empty one for POST.
TEST_F(WinHttp, BodyGoesWithEveryVerbButGet) {
    TestHttpServer server(Echo);
    struct Case {
        const wchar_t* verb;
        std::string body;
        std::string answer;
    };
    for (const Case& c : std::vector<Case>{{L"GET", "ignored", "GET "},
                                           {L"POST", "", "POST "},
                                           {L"PUT", "data", "PUT data"},
                                           {L"DELETE", "x", "DELETE x"}}) {
        Request r(server.port(), c.verb, L"/");
        ASSERT_TRUE(r.Send(L"", c.body));
        EXPECT_EQ(r.ReadBody(), c.answer);
    }
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    // A GET without a body carries no Content-Length at all.
    EXPECT_FALSE(seen[0].HasHeader("Content-Length"));
    EXPECT_EQ(seen[1].Header("Content-Length"), "0") << "strict servers answer 411 without it";
}

// The request shapes a local server records: body headers go only with a body.
TEST_F(WinHttp, BodyHeadersGoOnlyWithABody) {
    // /moved answers 302 and /kept 307, both pointing to /final, which falls through to Echo.
    TestHttpServer server([](const TestHttpRequest& request) {
        if (request.target == "/moved") return Redirect(302, "/final");
        if (request.target == "/kept") return Redirect(307, "/final");
        return Echo(request);
    });
    // Content-Type is a body header and X-Keep an ordinary one, so the cases show which of the two
    // a request sheds.
    const std::wstring typed = L"Content-Type: application/x-www-form-urlencoded\r\nX-Keep: 1\r\n";
    struct Case {
        const wchar_t* verb;
        const wchar_t* path;
        std::string body;
        std::string method;  // of the request that reached /final or /
        std::string length;  // its Content-Length, "" for none
        bool typed;          // whether it carried the caller's Content-Type
    };
    // Reading the table: GET drops its body and Content-Type; POST and PUT keep Content-Type and
    // send length 0 even when empty; DELETE with no body sends neither; a 302 turns POST into a
    // bodiless GET, while a 307 keeps POST, body and type.
    const std::vector<Case> cases = {
        {L"GET", L"/", "x=1", "GET", "", false},          {L"POST", L"/", "", "POST", "0", true},
        {L"PUT", L"/", "", "PUT", "0", true},             {L"DELETE", L"/", "", "DELETE", "", false},
        {L"POST", L"/moved", "a=1", "GET", "", false},    {L"POST", L"/kept", "a=1", "POST", "3", true},
        {L"POST", L"/moved", "", "GET", "", false},
    };
    for (const Case& c : cases) {
        std::string label = std::string(c.verb, c.verb + std::wcslen(c.verb)) + " " +
                            std::string(c.path, c.path + std::wcslen(c.path)) + " '" + c.body + "'";
        Request r(server.port(), c.verb, c.path);
        ASSERT_TRUE(r.Send(typed, c.body)) << label;
        // The last recorded request is the one after any redirect, that is the one that reached
        // /final or /.
        const TestHttpRequest last = server.Requests().back();
        EXPECT_EQ(last.method, c.method) << label;
        EXPECT_EQ(last.Header("Content-Length"), c.length) << label;
        // Tells a missing Content-Length apart from one sent with an empty value.
        EXPECT_EQ(last.HasHeader("Content-Length"), !c.length.empty()) << label;
        EXPECT_EQ(last.HasHeader("Content-Type"), c.typed) << label;
        EXPECT_EQ(last.Header("X-Keep"), "1") << label;
        // Only the GET and DELETE cases expect an empty body; the DELETE case sends none anyway.
        EXPECT_EQ(last.body, c.method == "GET" || c.method == "DELETE" ? "" : c.body) << label;
    }
}

// A HEAD response announces 100 bytes but sends none, so Send must return without waiting for
// them.
TEST_F(WinHttp, HeadDoesNotWaitForABody) {
    TestHttpServer server([](const TestHttpRequest&) { return Text(std::string(100, 'b')); });
    Request r(server.port(), L"HEAD", L"/");
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.Status(), 200u);
    EXPECT_EQ(r.ReadBody(), "");
    wchar_t text[8];
    DWORD length = sizeof(text);
    // The announced length stays readable even though no body came.
    EXPECT_TRUE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &length, nullptr));
    EXPECT_EQ(std::wstring(text), L"100");
    EXPECT_EQ(server.Requests().at(0).method, "HEAD");
}

// Per the table, 301, 302 and 303 turn a POST into a bodiless GET, 307 and 308 keep method and
// body, 303 turns PUT into GET, 301 keeps PUT, and HEAD stays HEAD.
TEST_F(WinHttp, RedirectsFollowTheMethodRules) {
    struct Case {
        int status;
        const wchar_t* verb;
        std::string final_answer;  // what the final request was
    };
    const std::vector<Case> cases = {
        {301, L"POST", "GET "},     {302, L"POST", "GET "},         {303, L"POST", "GET "},
        {307, L"POST", "POST body"}, {308, L"POST", "POST body"},   {301, L"PUT", "PUT body"},
        {303, L"PUT", "GET "},      {303, L"HEAD", "HEAD"},         {302, L"GET", "GET "},
    };
    for (const Case& c : cases) {
        // Each case starts its own server so the recorded list holds just the two requests of that
        // case; c is captured by reference and outlives the server within the iteration.
        TestHttpServer server([&c](const TestHttpRequest& request) {
            if (request.target == "/start") return Redirect(c.status, "/final");
            // HEAD gets an empty answer, as a HEAD response has no body to echo.
            return request.method == "HEAD" ? Text("") : Echo(request);
        });
        Request r(server.port(), c.verb, L"/start");
        ASSERT_TRUE(r.Send(L"", "body")) << c.status;
        EXPECT_EQ(r.Status(), 200u);
        auto seen = server.Requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].target, "/final");
        // Builds the same "method body" text Echo would answer so one string describes the final
        // request; HEAD gets no body part.
        EXPECT_EQ(seen[1].method + (seen[1].method == "HEAD" ? "" : " " + seen[1].body), c.final_answer)
            << c.status << " " << c.final_answer;
        if (seen[1].method != "HEAD") {
            EXPECT_EQ(r.ReadBody(), c.final_answer);  // the redirect's body is not kept
        }
        std::string raw = r.RawHeaders();  // only the final response's
        // The raw headers start with the final 200, not the redirect's status line.
        EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
        EXPECT_EQ(raw.find("Location"), std::string::npos) << raw;
    }
}

// The redirect announces 5 bytes for "moved" and the final response 12; only the final one is
// reported.
TEST_F(WinHttp, ContentLengthOfTheFinalResponseWins) {
    TestHttpServer server([](const TestHttpRequest& request) {
        if (request.target == "/old") return Redirect(301, "/new");
        return Text("twelve bytes");
    });
    Request r(server.port(), L"GET", L"/old");
    ASSERT_TRUE(r.Send());
    wchar_t text[8];
    DWORD length = sizeof(text);
    ASSERT_TRUE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &length, nullptr));
    EXPECT_EQ(std::wstring(text), L"12");
}

// The redirect has a Content-Length and a Content-Type while the final response has neither, so
// any header still readable would have come from the redirect.
TEST_F(WinHttp, RedirectHeadersDoNotLeakIntoAFinalResponseWithoutLength) {
    TestHttpServer server([](const TestHttpRequest& request) {
        if (request.target == "/old") {
            TestHttpResponse moved = Redirect(302, "/new");
            moved.headers.push_back({"Content-Type", "text/html"});
            return moved;  // announces the length of "moved"
        }
        TestHttpResponse streamed;
        // Streamed without a length, so there is no Content-Length of the final response to find.
        streamed.stream_bytes = 10;
        return streamed;
    });
    Request r(server.port(), L"GET", L"/old");
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.Status(), 200u);
    wchar_t text[8];
    DWORD length = sizeof(text);
    EXPECT_FALSE(WinHttpQueryHeaders(r.request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &length, nullptr));
    std::string raw = r.RawHeaders();
    EXPECT_EQ(raw.find("Content-Type"), std::string::npos) << raw;
    EXPECT_EQ(r.ReadBody(), std::string(10, 'x'));
}

// A plain and a TLS echo server serve as redirect targets; each case starts a new first server,
// plain or TLS, that answers 302 with the target's absolute URL.
TEST_F(WinHttp, RedirectPolicyDecidesWhichRedirectsAreFollowed) {
    TestHttpServer plain(Echo);
    auto identity = TrustedCa().Issue("IP:127.0.0.1");
    TestHttpServer secure(Echo, &identity);
    struct Case {
        HttpRedirectPolicy policy;
        bool from_secure;
        TestHttpServer* target;
        bool followed;
    };
    using P = HttpRedirectPolicy;
    // kNone never follows; kHttpOrHttps follows except from https down to http; kHttpsOnly follows
    // only to https.
    const std::vector<Case> cases = {
        {P::kNone, false, &plain, false},          {P::kHttpOrHttps, false, &plain, true},
        {P::kHttpOrHttps, false, &secure, true},   {P::kHttpOrHttps, true, &plain, false},
        {P::kHttpsOnly, false, &plain, false},     {P::kHttpsOnly, false, &secure, true},
        {P::kHttpsOnly, true, &secure, true},      {P::kHttpsOnly, true, &plain, false},
        {P::kNone, true, &secure, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto hop = [&c](const TestHttpRequest&) { return Redirect(302, c.target->Url("/end")); };
        TestHttpServer start(hop, c.from_secure ? &identity : nullptr);
        // The two target servers are shared by all cases, so each case counts only the requests
        // added since it began.
        size_t before = c.target->Requests().size();
        Request r(start.port(), L"GET", L"/start", c.from_secure);
        ASSERT_TRUE(SetHttpRedirectPolicy(r.request, c.policy));
        ASSERT_TRUE(r.Send()) << i;
        // An unfollowed redirect is not a failure: Send succeeds and the 302 with its body "moved"
        // is the answer.
        EXPECT_EQ(r.Status(), c.followed ? 200u : 302u) << i;
        EXPECT_EQ(r.ReadBody(), c.followed ? "GET " : "moved") << i;
        EXPECT_EQ(c.target->Requests().size(), before + (c.followed ? 1 : 0)) << i;
    }
    // A null handle is refused.
    EXPECT_FALSE(SetHttpRedirectPolicy(nullptr, HttpRedirectPolicy::kNone));
}

// The second server listens on the same address but another port, and that still counts as another
// server, so credentials are dropped there.
TEST_F(WinHttp, CredentialsDoNotFollowARedirectToAnotherServer) {
    TestHttpServer other(Echo);
    TestHttpServer server([&other](const TestHttpRequest& request) {
        if (request.target == "/here") return Redirect(302, "/same");
        if (request.target == "/away") return Redirect(302, other.Url("/there"));
        return Echo(request);
    });
    for (const wchar_t* path : {L"/here", L"/away"}) {
        Request r(server.port(), L"GET", path);
        ASSERT_TRUE(r.Send(L"Authorization: Bearer secret\r\nCookie: c=1\r\nX-Kept: 1\r\n"));
    }
    auto same = server.Requests();
    // The same-server run records /here and /same, the other run only /away.
    ASSERT_EQ(same.size(), 3u);
    EXPECT_EQ(same[1].Header("Authorization"), "Bearer secret");
    EXPECT_EQ(same[1].Header("Cookie"), "c=1");
    auto away = other.Requests();
    ASSERT_EQ(away.size(), 1u);
    EXPECT_FALSE(away[0].HasHeader("Authorization"));
    EXPECT_FALSE(away[0].HasHeader("Cookie"));
    // Headers other than Authorization and Cookie still cross to the other server.
    EXPECT_EQ(away[0].Header("X-Kept"), "1");
}

// From an https start, a redirect to http or to another scheme is not followed; the redirect
// itself comes back as a successful answer.
TEST_F(WinHttp, RedirectsOnlyToHttpAndNeverDownFromHttps) {
    TestHttpServer plain(Echo);
    auto identity = TrustedCa().Issue("IP:127.0.0.1");
    TestHttpServer secure(
        [&plain](const TestHttpRequest& request) {
            if (request.target == "/down") return Redirect(302, plain.Url("/plain"));
            if (request.target == "/ftp") return Redirect(301, "ftp://127.0.0.1/file");
            return Echo(request);
        },
        &identity);
    for (const wchar_t* path : {L"/down", L"/ftp"}) {
        Request r(secure.port(), L"GET", path, true);
        ASSERT_TRUE(r.Send());
        // EXPECT_GE covers both cases at once: 302 for the downgrade and 301 for the ftp redirect.
        EXPECT_GE(r.Status(), 301u);  // the redirect itself is the answer
        EXPECT_EQ(r.ReadBody(), "moved");
    }
    // Proves the downgrade was never tried, not just that its answer was thrown away.
    EXPECT_TRUE(plain.Requests().empty());

    // Upwards is fine.
    TestHttpServer upgrade([&secure](const TestHttpRequest&) { return Redirect(307, secure.Url("/up")); });
    // A 307 from http to https keeps the POST and its body.
    Request r(upgrade.port(), L"POST", L"/");
    ASSERT_TRUE(r.Send(L"", "payload"));
    EXPECT_EQ(r.ReadBody(), "POST payload");
}

// Every answer redirects again, so the chain only ends at the redirect cap.
TEST_F(WinHttp, TooManyRedirectsFail) {
    TestHttpServer server([](const TestHttpRequest&) { return Redirect(302, "/again"); });
    Request r(server.port(), L"GET", L"/");
    EXPECT_FALSE(r.Send());
    // Once Send has failed there is no response to receive.
    EXPECT_FALSE(WinHttpReceiveResponse(r.request, nullptr));
    // Eleven requests means ten redirects were followed before the eleventh was refused.
    EXPECT_EQ(server.Requests().size(), 11u);  // the first request and ten redirects
    // Nothing from the redirect chain is kept after the failure.
    EXPECT_TRUE(r.handle().response_headers.empty());
}

// Each flag asks WinHTTP to ignore a certificate error, yet the shim still checks trust and host
// name.
TEST_F(WinHttp, HttpsVerifiesWhateverTheSecurityFlagsSay) {
    auto good = TrustedCa().Issue("IP:127.0.0.1");
    TestCertificateAuthority stranger("unknown authority");
    auto untrusted = stranger.Issue("IP:127.0.0.1");
    auto wrong_name = TrustedCa().Issue("DNS:elsewhere.invalid");
    struct Case {
        const tvn_test::TlsIdentity* identity;
        bool succeeds;
    };
    for (const Case& c : std::vector<Case>{{&good, true}, {&untrusted, false}, {&wrong_name, false}}) {
        TestHttpServer server([](const TestHttpRequest&) { return Text("secret"); }, c.identity);
        Request r(server.port(), L"GET", L"/", true);
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_WRONG_USAGE |
                      SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        EXPECT_TRUE(WinHttpSetOption(r.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)));
        EXPECT_EQ(r.Send(), c.succeeds ? TRUE : FALSE);
        // A failed check ends the handshake before any request reaches the server, so none is
        // recorded.
        EXPECT_EQ(server.Requests().size(), c.succeeds ? 1u : 0u);
        if (c.succeeds) {
            EXPECT_EQ(r.ReadBody(), "secret");
        }
    }
}

TEST_F(WinHttp, OtherOptionsAreAcceptedWithoutEffect) {
    // Port 8080 has no server; setting options never connects, so none is needed.
    Request r(8080, L"GET", L"/");
    DWORD value = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    EXPECT_TRUE(WinHttpSetOption(r.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &value, sizeof(value)));
    value = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    EXPECT_TRUE(WinHttpSetOption(r.request, WINHTTP_OPTION_REDIRECT_POLICY, &value, sizeof(value)));
    // Security flags with a null buffer and zero size are still accepted.
    EXPECT_TRUE(WinHttpSetOption(r.request, WINHTTP_OPTION_SECURITY_FLAGS, nullptr, 0));
    // A null handle fails for any option.
    EXPECT_FALSE(WinHttpSetOption(nullptr, WINHTTP_OPTION_SECURITY_FLAGS, &value, sizeof(value)));
}

// The first call runs with verbose logging off and prints nothing; the second prints one line with
// the flag value in hex, and the captured output holds only that line.
TEST_F(WinHttp, IgnoredSecurityFlagsAreLoggedOnlyWhenVerbose) {
    Request r(8080, L"GET", L"/");
    DWORD flags = 0x3300;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(WinHttpSetOption(r.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)));
    SetVerboseLogging(true);
    EXPECT_TRUE(WinHttpSetOption(r.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)));
    SetVerboseLogging(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[HTTP] security flags 0x3300 ignored: certificates and host names are still verified\n");
}

// The session starts at 30000 ms; WinHttpSetTimeouts keeps the larger of the send and receive
// times and turns negative values into 0.
TEST_F(WinHttp, SetTimeoutsTakesTheLongerOfSendAndReceive) {
    HINTERNET session = WinHttpOpen(L"agent", 0, nullptr, nullptr, 0);
    auto& h = *static_cast<HttpHandle*>(session);
    EXPECT_EQ(h.timeout_ms, 30000);
    struct Case {
        int send, receive;
        int64_t expected;
    };
    // The resolve and connect times (1 and 1) are never part of the result: {0, 0} gives 0.
    const std::vector<Case> cases = {{8000, 5000, 8000}, {5000, 30000, 30000}, {1, 0, 1}, {0, 0, 0}, {-1, -1, 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(WinHttpSetTimeouts(session, 1, 1, c.send, c.receive));
        EXPECT_EQ(h.timeout_ms, c.expected) << c.send << " " << c.receive;
    }
    EXPECT_FALSE(WinHttpSetTimeouts(nullptr, 0, 0, 1000, 1000));
    // The 64-bit setter saturates instead of wrapping.
    const std::vector<std::pair<int64_t, int64_t>> wide = {
        {INT64_MAX, INT32_MAX}, {int64_t{1} << 32, INT32_MAX}, {-5, 0}, {INT64_MIN, 0}, {120000, 120000}};
    for (auto [asked, kept] : wide) {
        EXPECT_TRUE(SetHttpTimeoutMs(session, asked));
        EXPECT_EQ(h.timeout_ms, kept) << asked;
    }
    EXPECT_FALSE(SetHttpTimeoutMs(nullptr, 1));
    WinHttpCloseHandle(session);
}

// The server never answers, and the 300 ms limit on the request ends the transfer.
TEST_F(WinHttp, TransferTimeoutEndsAStalledServer) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.stall = true;
        return response;
    });
    Request r(server.port(), L"GET", L"/");
    ASSERT_TRUE(WinHttpSetTimeouts(r.request, 0, 0, 300, 300));
    EXPECT_FALSE(r.Send());
    // After a failed Send, WinHttpReceiveResponse fails too.
    EXPECT_FALSE(WinHttpReceiveResponse(r.request, nullptr));
}

// The server answers after 50 ms; a zero timeout places no limit, so the slow answer still
// arrives.
TEST_F(WinHttp, ZeroTimeoutMeansNoTransferLimit) {
    TestHttpServer server([](const TestHttpRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Text("late");
    });
    HINTERNET session = WinHttpOpen(nullptr, 0, nullptr, nullptr, 0);
    // Connection and request copy the session's value when they are opened, which is why this call
    // comes before WinHttpConnect.
    ASSERT_TRUE(WinHttpSetTimeouts(session, 0, 0, 0, 0));  // copied into connection and request
    HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", server.port(), 0);
    HINTERNET request = WinHttpOpenRequest(connection, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
    // The body is buffered on the handle by Send alone, with no WinHttpReceiveResponse.
    EXPECT_EQ(static_cast<HttpHandle*>(request)->response_body, "late");
    for (HINTERNET h : {request, connection, session}) EXPECT_TRUE(WinHttpCloseHandle(h));
}

// The announced length of kHttpResponseLimit + 1 is refused from the header alone, before the body
// is read.
TEST_F(WinHttp, BodyBeyondTheLimitFails) {
    // Announced beyond 256 MiB: refused before the body arrives.
    TestHttpServer announced([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.announced_length = std::to_string(kHttpResponseLimit + 1);
        response.body = "start";
        return response;
    });
    Request big(announced.port(), L"GET", L"/");
    EXPECT_FALSE(big.Send());

    // Without an announced length the bound applies while receiving.
    SetHttpResponseLimitForTesting(1 << 20);
    TestHttpServer streamed([](const TestHttpRequest& request) {
        TestHttpResponse response;
        // Exactly 1 MiB fits, while one byte more must fail.
        response.stream_bytes = request.target == "/fits" ? (1 << 20) : (1 << 20) + 1;
        return response;
    });
    Request fits(streamed.port(), L"GET", L"/fits");
    EXPECT_TRUE(fits.Send());
    EXPECT_EQ(fits.handle().response_body.size(), 1u << 20);
    Request over(streamed.port(), L"GET", L"/over");
    EXPECT_FALSE(over.Send());
    DWORD available = 1;
    // After the failure the query still succeeds but reports 0 bytes, as the partial body is
    // discarded.
    EXPECT_TRUE(WinHttpQueryDataAvailable(over.request, &available));
    EXPECT_EQ(available, 0u);  // nothing half-received is kept
    EXPECT_TRUE(over.handle().response_headers.empty());
}

// The limit is 1000 bytes per request. Without keep_cut a longer body fails with kTooLarge; with
// keep_cut the first 1000 bytes are kept, Send succeeds and HttpBodyWasCut reports the cut.
TEST_F(WinHttp, PerRequestBodyLimitStopsTheTransferWhileReceiving) {
    TestHttpServer server([](const TestHttpRequest& request) {
        TestHttpResponse response;
        if (request.target == "/announced") {
            response.body = std::string(5000, 'a');
        } else if (request.target == "/huge") {
            // 2^40 bytes would take too long to receive, so this case only ends because the client
            // stops at the limit.
            response.stream_bytes = uint64_t{1} << 40;  // only a client that stops ever finishes
        } else {
            // Any other path "/N" streams N bytes, parsed from the target after its slash.
            response.stream_bytes = std::stoull(request.target.substr(1));
        }
        return response;
    });
    struct Case {
        const wchar_t* path;
        bool keep_cut;
        bool ok;
        size_t kept;
        bool cut;
    };
    // A body of exactly 1000 bytes is not cut, while /announced sends 5000 bytes with a length and
    // is refused the same way as the streamed ones.
    const std::vector<Case> cases = {
        {L"/1000", false, true, 1000, false},      {L"/1001", false, false, 0, false},
        {L"/announced", false, false, 0, false},   {L"/huge", false, false, 0, false},
        {L"/1000", true, true, 1000, false},       {L"/5000", true, true, 1000, true},
        {L"/announced", true, true, 1000, true},   {L"/huge", true, true, 1000, true},
    };
    for (const Case& c : cases) {
        std::string label = std::string(c.path, c.path + std::wcslen(c.path)) + (c.keep_cut ? " keep" : "");
        Request r(server.port(), L"GET", c.path);
        ASSERT_TRUE(SetHttpBodyLimit(r.request, 1000, c.keep_cut));
        EXPECT_EQ(r.Send(), c.ok ? TRUE : FALSE) << label;
        EXPECT_EQ(r.handle().response_body.size(), c.kept) << label;
        EXPECT_EQ(HttpBodyWasCut(r.request), c.cut) << label;
        // The error text is empty whenever Send succeeded, a kept cut included.
        EXPECT_EQ(HttpRequestError(r.request).text, c.ok ? "" : "response body exceeds the limit of 1000 bytes")
            << label;
        EXPECT_EQ(HttpRequestError(r.request).kind, c.ok ? HttpErrorKind::kNone : HttpErrorKind::kTooLarge) << label;
        if (!c.ok) {
            EXPECT_TRUE(r.handle().response_headers.empty()) << label;
        }
    }
    EXPECT_FALSE(SetHttpBodyLimit(nullptr, 1));
}

TEST_F(WinHttp, HeaderBytesAreCapped) {
    TestHttpServer server([](const TestHttpRequest& request) {
        // Each filler line is at least 9 + 1 + 2 + 990 + 2 = 1004 bytes, so kHttpHeaderLimit /
        // 1000 + 1 lines exceed the limit, while 10 stay far below it.
        size_t count = request.target == "/many" ? kHttpHeaderLimit / 1000 + 1 : 10;
        tvn_test::HeaderList headers;
        for (size_t i = 0; i < count; ++i) headers.push_back({"X-Filler-" + std::to_string(i), std::string(990, 'h')});
        return Text("body", headers);
    });
    Request few(server.port(), L"GET", L"/few");
    EXPECT_TRUE(few.Send());
    Request many(server.port(), L"GET", L"/many");
    EXPECT_FALSE(many.Send());
    EXPECT_EQ(HttpRequestError(many.request).kind, HttpErrorKind::kTooLarge);
    EXPECT_EQ(HttpRequestError(many.request).text,
              "response headers exceed the limit of " + std::to_string(kHttpHeaderLimit) + " bytes");
    // No partial headers are kept after the refusal.
    EXPECT_TRUE(many.handle().response_headers.empty());
}

// AddHttpRequestHeader refuses a name that is empty or holds a space or colon, and a value that
// holds CR, LF or NUL; an empty value is fine.
TEST_F(WinHttp, HeaderPairsWithLineBreaksOrNulAreRefused) {
    TestHttpServer server(Echo);
    Request r(server.port(), L"GET", L"/");
    struct Case {
        std::string name, value;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"X-A", "1", true},
        {"X-Empty", "", true},
        {"X-B", "a\r\nX-Injected: 1", false},
        {"X-C", "a\nb", false},
        {"X-D", "a\rb", false},
        {"X-E", std::string("a\0b", 3), false},
        {"X F", "1", false},
        {"X-G:", "1", false},
        {"", "1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddHttpRequestHeader(r.request, c.name, c.value), c.accepted ? TRUE : FALSE) << c.name;
    }
    // A null handle is refused before any check of the pair.
    EXPECT_FALSE(AddHttpRequestHeader(nullptr, "X-A", "1"));
    ASSERT_TRUE(r.Send());
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-A"), "1");
    EXPECT_TRUE(seen[0].HasHeader("X-Empty"));
    // The refused value would have smuggled in a second header line, and the server never saw it.
    EXPECT_FALSE(seen[0].HasHeader("X-Injected"));
    EXPECT_FALSE(seen[0].HasHeader("X-C"));

    // Header text whose line is no "name: value" fails before any connection.
    for (const wchar_t* text : {L"no colon here", L"X-Ok: 1\r\nBad Name: 2", L": empty name"}) {
        Request bad(server.port(), L"GET", L"/");
        EXPECT_FALSE(bad.Send(text));
        EXPECT_EQ(HttpRequestError(bad.request).text, "malformed request header line");
        // Nothing of the refused text is kept, and the server count below shows no connection was
        // made.
        EXPECT_TRUE(bad.handle().headers.empty());
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A second Send on the same handle appends to the stored response instead of replacing it.
TEST_F(WinHttp, ResponsesOfSeveralSendsAccumulate) {
    TestHttpServer server([](const TestHttpRequest&) { return Text("ab"); });
    Request r(server.port(), L"GET", L"/");
    ASSERT_TRUE(r.Send());
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.ReadBody(), "abab");
    std::string raw = r.RawHeaders();
    // Searching from position 1 finds the second status line after the first.
    EXPECT_NE(raw.find("HTTP/1.1 200", 1), std::string::npos);
}

TEST_F(WinHttp, TransfersRunSideBySide) {
    // Each answer waits until all four requests have arrived: only transfers that run at the
    // same time can complete (a process-wide transfer lock would hold them for 5 s each).
    std::atomic<int> arrived{0};
    TestHttpServer server([&](const TestHttpRequest&) {
        // The five-second give-up lets a serialised transfer answer "alone" instead of hanging the
        // test.
        ++arrived;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived < 4 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return Text(arrived >= 4 ? "together" : "alone");
    });
    std::vector<std::thread> workers;
    std::vector<std::string> answers(4);
    for (int i = 0; i < 4; ++i) {
        // Each thread writes only its own slot of answers, so the threads never share an element;
        // a failed Send leaves its slot empty.
        workers.emplace_back([&, i] {
            Request r(server.port(), L"GET", L"/");
            if (r.Send()) answers[i] = r.ReadBody();
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(answers, std::vector<std::string>(4, "together"));
}

// /silent sends nothing and /paused sends a piece then pauses 60 s; without the cancel check, only
// the default 30000 ms timeout would end either transfer.
TEST_F(WinHttp, CancelCheckEndsATransferWithinASecond) {
    TestHttpServer server([](const TestHttpRequest& request) {
        TestHttpResponse response;
        response.stall = request.target == "/silent";  // nothing at all arrives
        response.stream_bytes = uint64_t{1} << 40;     // or a piece, then a long pause
        response.stream_pause_ms = 60000;
        return response;
    });
    for (const wchar_t* path : {L"/silent", L"/paused"}) {
        Request r(server.port(), L"GET", path);
        std::atomic<bool> cancel{false};
        // The shim calls the check while it waits; it returns true once the flag is set.
        ASSERT_TRUE(SetHttpCancelCheck(r.request, [&cancel] { return cancel.load(); }));
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(r.Send());
        auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        // Under 5 s is far below the 30 s timeout, so the cancel check, not the timeout, ended the
        // transfer.
        EXPECT_LT(took, std::chrono::seconds(5)) << "about a second after the flag is set";
        EXPECT_EQ(HttpRequestError(r.request).kind, HttpErrorKind::kCancelled);
        // Bytes that arrived before the cancel are discarded.
        EXPECT_TRUE(r.handle().response_body.empty());
    }
    // A null handle is refused.
    EXPECT_FALSE(SetHttpCancelCheck(nullptr, {}));
}

// /slow sends three pieces with 400 ms pauses, never quiet for 800 ms; /stalled pauses 60 s after
// its first piece.
TEST_F(WinHttp, StallTimeoutEndsOnlyATransferWhereNothingMoves) {
    TestHttpServer server([](const TestHttpRequest& request) {
        TestHttpResponse response;
        response.stream_bytes = 3 * 65536;
        response.stream_pause_ms = request.target == "/slow" ? 400 : 60000;
        return response;
    });
    HINTERNET session = WinHttpOpen(nullptr, 0, nullptr, nullptr, 0);
    // The session's whole-transfer limit is 1000 ms; the connection below sets its own to 0 so
    // only the stall timer can end either request.
    ASSERT_TRUE(SetHttpTimeoutMs(session, 1000));
    ASSERT_TRUE(SetHttpStallTimeoutMs(session, 800));  // copied into connection and request
    HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", server.port(), 0);
    ASSERT_TRUE(SetHttpTimeoutMs(connection, 0));  // no whole-transfer limit
    HINTERNET slow = WinHttpOpenRequest(connection, nullptr, L"/slow", nullptr, nullptr, nullptr, 0);
    HINTERNET stalled = WinHttpOpenRequest(connection, nullptr, L"/stalled", nullptr, nullptr, nullptr, 0);
    // The 800 ms set on the session reached the request through the connection.
    EXPECT_EQ(static_cast<HttpHandle*>(slow)->stall_timeout_ms, 800);
    // Longer than the stall time as a whole, but never quiet that long.
    EXPECT_TRUE(WinHttpSendRequest(slow, nullptr, 0, nullptr, 0, 0, 0)) << HttpRequestError(slow).text;
    EXPECT_EQ(static_cast<HttpHandle*>(slow)->response_body.size(), 3u * 65536);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WinHttpSendRequest(stalled, nullptr, 0, nullptr, 0, 0, 0));
    auto took = std::chrono::steady_clock::now() - start;
    // The stalled transfer ends no earlier than 800 ms of silence and well before the 60 s pause
    // is over.
    EXPECT_GE(took, std::chrono::milliseconds(800));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(HttpRequestError(stalled).kind, HttpErrorKind::kTimeout);
    EXPECT_EQ(HttpRequestError(stalled).text, "no data for 800 ms");
    for (HINTERNET h : {slow, stalled, connection, session}) WinHttpCloseHandle(h);
}

// The first request is redirected; the sink must receive only the 5 * 65536 bytes of the final
// response, in more than one piece, while its status is already readable.
TEST_F(WinHttp, BodySinkTakesTheFinalBodyAsItArrives) {
    TestHttpServer server([](const TestHttpRequest& request) {
        if (request.target == "/start") return Redirect(302, "/data");
        TestHttpResponse response;
        response.stream_bytes = 5 * 65536;
        return response;
    });
    Request r(server.port(), L"GET", L"/start");
    std::vector<uint32_t> statuses;
    uint64_t taken = 0;
    ASSERT_TRUE(SetHttpBodySink(r.request, [&](std::string_view bytes) {
        statuses.push_back(r.Status());  // readable while the body arrives
        taken += bytes.size();
        // The stream is all 'x', so any other byte, such as the redirect's "moved", would make the
        // sink decline and fail the Send.
        return bytes.find_first_not_of('x') == std::string_view::npos;  // never the redirect's "moved"
    }));
    ASSERT_TRUE(r.Send()) << HttpRequestError(r.request).text;
    EXPECT_EQ(taken, 5u * 65536);
    EXPECT_GT(statuses.size(), 1u) << "handed over in pieces";
    EXPECT_EQ(statuses.front(), 200u);
    // Bytes handed to the sink are not buffered as well, so nothing is left to read.
    EXPECT_TRUE(r.handle().response_body.empty());
    EXPECT_EQ(r.ReadBody(), "");

    // A sink that declines ends the transfer.
    Request refused(server.port(), L"GET", L"/data");
    ASSERT_TRUE(SetHttpBodySink(refused.request, [](std::string_view) { return false; }));
    EXPECT_FALSE(refused.Send());
    // A sink that declines ends the transfer as kCancelled.
    EXPECT_EQ(HttpRequestError(refused.request).kind, HttpErrorKind::kCancelled);
    EXPECT_FALSE(SetHttpBodySink(nullptr, {}));
}

// The redirect streams 4 MiB, four times the 1 MiB bound, and is not followed because the policy
// is kNone.
TEST_F(WinHttp, WithABodySinkARedirectsBodyIsNeverBuffered) {
    SetHttpResponseLimitForTesting(1 << 20);
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse moved = Redirect(302, "/elsewhere");
        moved.stream_bytes = 4 << 20;  // beyond the in-memory bound
        return moved;
    });
    Request r(server.port(), L"GET", L"/");
    ASSERT_TRUE(SetHttpRedirectPolicy(r.request, HttpRedirectPolicy::kNone));
    // A 1 GiB body limit rules out the per-request limit as the cause of any failure.
    ASSERT_TRUE(SetHttpBodyLimit(r.request, 1 << 30));
    uint64_t taken = 0;
    ASSERT_TRUE(SetHttpBodySink(r.request, [&taken](std::string_view bytes) {
        taken += bytes.size();
        return true;
    }));
    ASSERT_TRUE(r.Send()) << HttpRequestError(r.request).text;
    // Send succeeds and the 302 is the answer, yet its body goes neither to the sink nor into
    // response_body.
    EXPECT_EQ(r.Status(), 302u);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(r.handle().response_body.size(), 0u);
}

// Each failure maps to one HttpErrorKind, and HttpErrorCause gives its short cause; the detailed
// text is never empty.
TEST_F(WinHttp, FailuresNameTheirCause) {
    auto untrusted = TestCertificateAuthority("unknown authority").Issue("IP:127.0.0.1");
    auto wrong_name = TrustedCa().Issue("DNS:elsewhere.invalid");
    TestHttpServer stranger([](const TestHttpRequest&) { return Text("x"); }, &untrusted);
    TestHttpServer misnamed([](const TestHttpRequest&) { return Text("x"); }, &wrong_name);
    TestHttpServer plain([](const TestHttpRequest& request) {
        if (request.target == "/loop") return Redirect(302, "/loop");
        TestHttpResponse response;
        response.stall = request.target == "/stall";
        // /big announces kHttpResponseLimit + 1 bytes; other targets get an empty value.
        response.announced_length = request.target == "/big" ? std::to_string(kHttpResponseLimit + 1) : "";
        return response;
    });
    // The server is destroyed at the end of the block, so its port no longer accepts connections.
    uint16_t closed_port;
    {
        TestHttpServer gone(Echo);
        closed_port = gone.port();
    }
    struct Case {
        uint16_t port;
        const wchar_t* path;
        bool secure;
        HttpErrorKind kind;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {stranger.port(), L"/", true, HttpErrorKind::kCertificate, "certificate not trusted"},
        {misnamed.port(), L"/", true, HttpErrorKind::kCertificate, "certificate not trusted"},
        {plain.port(), L"/stall", false, HttpErrorKind::kTimeout, "timed out"},
        {plain.port(), L"/big", false, HttpErrorKind::kTooLarge, "too large"},
        {plain.port(), L"/loop", false, HttpErrorKind::kTooManyRedirects, "too many redirects"},
        {closed_port, L"/", false, HttpErrorKind::kConnect, "connection failed"},
    };
    for (const Case& c : cases) {
        Request r(c.port, L"GET", c.path, c.secure);
        // 500 ms keeps the /stall case short.
        ASSERT_TRUE(WinHttpSetTimeouts(r.request, 0, 0, 500, 500));
        EXPECT_FALSE(r.Send());
        const HttpError error = HttpRequestError(r.request);
        EXPECT_EQ(error.kind, c.kind) << c.cause << ": " << error.text;
        EXPECT_EQ(HttpErrorCause(error.kind), c.cause);
        EXPECT_FALSE(error.text.empty());
    }
    // kNone has an empty cause.
    EXPECT_STREQ(HttpErrorCause(HttpErrorKind::kNone), "");
}

// A private server's own authority, trusted through a PEM file beside the system's authorities;
// verification stays on.
TEST_F(WinHttp, ExtraCertificatesAreTrustedBesideTheSystems) {
    // Uses the system's store, as outside tests, so the private authority is not trusted until
    // added.
    SetHttpTrustedCertificatesForTesting("");  // the system's store, as in use
    TestCertificateAuthority private_ca("private server authority");
    auto good = private_ca.Issue("IP:127.0.0.1");
    auto wrong_name = private_ca.Issue("DNS:elsewhere.invalid");
    TestHttpServer server([](const TestHttpRequest&) { return Text("private"); }, &good);
    TestHttpServer misnamed([](const TestHttpRequest&) { return Text("private"); }, &wrong_name);
    const std::string dir = testing::TempDir();
    const std::string pem_path = dir + "/tvn_private_ca.pem";
    const std::string not_pem = dir + "/tvn_not_a_ca.pem";
    {
        FILE* f = std::fopen(pem_path.c_str(), "wb");
        // Another certificate first: every certificate of the file counts.
        const std::string pem = TrustedCa().CertificatePem() + private_ca.CertificatePem();
        std::fwrite(pem.data(), 1, pem.size(), f);
        std::fclose(f);
        f = std::fopen(not_pem.c_str(), "wb");
        std::fputs("not a certificate\n", f);
        std::fclose(f);
    }
    std::string error;
    auto certificates = LoadHttpExtraCertificates(pem_path, error);
    ASSERT_TRUE(certificates) << error;
    // A file with no PEM certificate fails with a fixed message.
    EXPECT_FALSE(LoadHttpExtraCertificates(not_pem, error));
    EXPECT_EQ(error, "no PEM certificate in the file");
    // A missing file fails with a message that contains "cannot open the file".
    EXPECT_FALSE(LoadHttpExtraCertificates(dir + "/missing.pem", error));
    EXPECT_NE(error.find("cannot open the file"), std::string::npos) << error;

    Request without(server.port(), L"GET", L"/", true);
    // Without the extra certificates the private server fails verification.
    EXPECT_FALSE(without.Send());
    EXPECT_EQ(HttpRequestError(without.request).kind, HttpErrorKind::kCertificate);
    Request with(server.port(), L"GET", L"/", true);
    // The extra certificates apply only to the request they are set on.
    ASSERT_TRUE(SetHttpExtraCertificates(with.request, certificates));
    ASSERT_TRUE(with.Send()) << HttpRequestError(with.request).text;
    EXPECT_EQ(with.ReadBody(), "private");
    Request wrong(misnamed.port(), L"GET", L"/", true);
    ASSERT_TRUE(SetHttpExtraCertificates(wrong.request, certificates));
    // The trusted private authority does not excuse a certificate issued for another host name.
    EXPECT_FALSE(wrong.Send()) << "the host name is still checked";
    EXPECT_EQ(HttpRequestError(wrong.request).kind, HttpErrorKind::kCertificate);
    // Only the request with the extra certificates reached the server.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(SetHttpExtraCertificates(nullptr, certificates));
    std::remove(pem_path.c_str());
    std::remove(not_pem.c_str());
}

// Children copy their parent's settings when opened: agent, timeout, host and port.
TEST_F(WinHttp, HandlesCopyTheirParentsSettings) {
    // The wide agent string is stored as UTF-8: é becomes the two bytes C3 A9.
    HINTERNET session = WinHttpOpen(L"Agent/\u00e9", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSetTimeouts(session, 0, 0, 7000, 0));
    HINTERNET secure = WinHttpConnect(session, L"example.test", 443, 0);
    HINTERNET plain = WinHttpConnect(session, L"example.test", 8443, 0);
    auto& s = *static_cast<HttpHandle*>(secure);
    // kind holds 1 for a connection and 2 for a request.
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.user_agent, "Agent/\xC3\xA9");
    EXPECT_EQ(s.timeout_ms, 7000);
    // A connection to port 443 is marked secure, one to 8443 is not.
    EXPECT_TRUE(s.secure);
    EXPECT_FALSE(static_cast<HttpHandle*>(plain)->secure);
    // The children keep their copied settings after the session is closed.
    WinHttpCloseHandle(session);  // children live on by themselves

    // A null verb becomes GET and an empty path becomes "/".
    HINTERNET get = WinHttpOpenRequest(plain, nullptr, L"", nullptr, nullptr, nullptr, 0);
    HINTERNET flagged = WinHttpOpenRequest(plain, L"PUT", L"api/x", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
    auto& g = *static_cast<HttpHandle*>(get);
    EXPECT_EQ(g.kind, 2);
    EXPECT_EQ(g.verb, "GET");
    EXPECT_EQ(g.path, "/");
    EXPECT_EQ(g.port, 8443);
    EXPECT_EQ(g.host, "example.test");
    // Port 8443 is not http's default, so it stays in the URL.
    EXPECT_EQ(BuildHttpRequestUrl(g), "http://example.test:8443/");
    auto& f = *static_cast<HttpHandle*>(flagged);
    // WINHTTP_FLAG_SECURE makes a request on the plain connection https.
    EXPECT_TRUE(f.secure);
    EXPECT_EQ(BuildHttpRequestUrl(f), "https://example.test:8443/api/x");
    HINTERNET on_443 = WinHttpOpenRequest(secure, L"GET", L"/v1?q=1", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
    // On 443 with https the default port is left out, and the query stays part of the path.
    EXPECT_EQ(BuildHttpRequestUrl(*static_cast<HttpHandle*>(on_443)), "https://example.test/v1?q=1");
    for (HINTERNET h : {get, flagged, on_443, secure, plain}) WinHttpCloseHandle(h);
}

// BuildHttpRequestUrl leaves out the port only when it is the scheme's default, adds a leading "/"
// when the path lacks one, brackets a bare IPv6 address, and returns "" for a host that holds more
// than a host or is empty.
TEST_F(WinHttp, UrlsKeepTheHostTheCallerNamed) {
    struct Case {
        std::string host;
        int port;
        bool secure;
        std::string path;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"example.test", 80, false, "/a", "http://example.test/a"},
        {"example.test", 443, false, "/a", "http://example.test:443/a"},
        {"example.test", 80, true, "/a", "https://example.test:80/a"},
        {"example.test", 443, true, "api/x", "https://example.test/api/x"},
        {"example.test", 80, false, "?q", "http://example.test/?q"},
        {"::1", 8080, false, "/", "http://[::1]:8080/"},
        {"[::1]", 80, false, "/", "http://[::1]/"},
        {"evil.test/x", 80, false, "/", ""},
        {"user@evil.test", 80, false, "/", ""},
        {"", 80, false, "/", ""},
    };
    for (const Case& c : cases) {
        HttpHandle h;
        h.host = c.host;
        h.port = c.port;
        h.secure = c.secure;
        h.path = c.path;
        EXPECT_EQ(BuildHttpRequestUrl(h), c.url) << c.host << " " << c.path;
    }
}

// A host with a path, backslash, user part, query, fragment, space or control character is
// refused, as is an empty one.
TEST_F(WinHttp, ConnectRefusesHostsThatCarryMoreThanAHost) {
    HINTERNET session = WinHttpOpen(nullptr, 0, nullptr, nullptr, 0);
    for (const wchar_t* host :
         {L"", L"evil.test/path", L"evil.test\\x", L"a@b", L"a?b", L"a#b", L"a b", L"a\r\nb", L"a\tb"}) {
        EXPECT_EQ(WinHttpConnect(session, host, 80, 0), nullptr) << host;
    }
    // A null host or a null session is refused too.
    EXPECT_EQ(WinHttpConnect(session, nullptr, 80, 0), nullptr);
    EXPECT_EQ(WinHttpConnect(nullptr, L"example.test", 80, 0), nullptr);
    WinHttpCloseHandle(session);
}

TEST_F(WinHttp, OpenRequestRefusesAMethodThatIsNoToken) {
    HINTERNET session = WinHttpOpen(nullptr, 0, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, L"example.test", 80, 0);
    // A verb that is not a token is refused, so a CR LF cannot smuggle a request line or header
    // into it.
    EXPECT_EQ(WinHttpOpenRequest(connection, L"GET / HTTP/1.1\r\nX:", L"/", nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(WinHttpOpenRequest(connection, L"GE T", L"/", nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(WinHttpOpenRequest(nullptr, L"GET", L"/", nullptr, nullptr, nullptr, 0), nullptr);
    // An empty verb is accepted and becomes GET.
    HINTERNET empty = WinHttpOpenRequest(connection, L"", L"/", nullptr, nullptr, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(static_cast<HttpHandle*>(empty)->verb, "GET");
    for (HINTERNET h : {empty, connection, session}) WinHttpCloseHandle(h);
}

// Every call with a null handle fails, except WinHttpCloseHandle, which succeeds.
TEST_F(WinHttp, MissingHandlesAndArguments) {
    char buffer[4];
    DWORD n = 0;
    EXPECT_FALSE(WinHttpSendRequest(nullptr, nullptr, 0, nullptr, 0, 0, 0));
    EXPECT_FALSE(WinHttpReceiveResponse(nullptr, nullptr));
    EXPECT_FALSE(WinHttpQueryDataAvailable(nullptr, &n));
    EXPECT_FALSE(WinHttpReadData(nullptr, buffer, 4, &n));
    EXPECT_TRUE(WinHttpCloseHandle(nullptr));
    // This request is never sent, so the calls below run with no response buffered.
    Request r(80, L"GET", L"/");
    EXPECT_FALSE(WinHttpQueryDataAvailable(r.request, nullptr));
    EXPECT_FALSE(WinHttpReadData(r.request, nullptr, 4, &n));
    // With no response yet, a read with a null count still succeeds.
    EXPECT_TRUE(WinHttpReadData(r.request, buffer, 4, nullptr));  // nothing yet, no count wanted
    // Receiving before any Send fails.
    EXPECT_FALSE(WinHttpReceiveResponse(r.request, nullptr));
}

TEST_F(WinHttp, ConnectionRefusedFails) {
    uint16_t port;
    {
        // The server is destroyed at the end of the block, leaving its port closed.
        TestHttpServer gone(Echo);
        port = gone.port();
    }
    Request r(port, L"GET", L"/");
    EXPECT_FALSE(r.Send());
    EXPECT_EQ(HttpRequestError(r.request).kind, HttpErrorKind::kConnect);
    EXPECT_FALSE(HttpRequestError(r.request).text.empty());
}

// scheme holds 1 for http and 2 for https; extra is the query part; a failing case fills only url
// and ok.
struct CrackCase {
    std::wstring url;
    BOOL ok;
    int scheme;
    int port;
    std::wstring host, path, extra, user, password;
};

TEST(WinHttpCrackUrl, Table) {
    // Reading the table: a non-numeric or empty port falls back to the scheme's default, a query
    // right after the host leaves the path empty, IPv6 brackets stay in the host, user info splits
    // at the first colon, and non-ASCII text is kept; bad brackets, a port above 65535, other or
    // upper-case schemes, a missing scheme and a backslash in the host all fail.
    const std::vector<CrackCase> cases = {
        {L"https://api.example.test/repos/x/releases/latest", TRUE, 2, 443, L"api.example.test",
         L"/repos/x/releases/latest", L"", L"", L""},
        {L"http://example.test", TRUE, 1, 80, L"example.test", L"/", L"", L"", L""},
        {L"http://example.test:8080/a/b?x=1&y=2", TRUE, 1, 8080, L"example.test", L"/a/b", L"?x=1&y=2", L"", L""},
        {L"https://example.test:abc/p", TRUE, 2, 443, L"example.test", L"/p", L"", L"", L""},
        {L"https://example.test:/p", TRUE, 2, 443, L"example.test", L"/p", L"", L"", L""},
        {L"http://example.test?q=1", TRUE, 1, 80, L"example.test", L"", L"?q=1", L"", L""},
        {L"http://[::1]:8080/v6", TRUE, 1, 8080, L"[::1]", L"/v6", L"", L"", L""},
        {L"https://[fe80::1]/", TRUE, 2, 443, L"[fe80::1]", L"/", L"", L"", L""},
        {L"http://user:pw@host.test:81/p", TRUE, 1, 81, L"host.test", L"/p", L"", L"user", L"pw"},
        {L"https://user@host.test/", TRUE, 2, 443, L"host.test", L"/", L"", L"user", L""},
        {L"http://a:b:c@host.test/", TRUE, 1, 80, L"host.test", L"/", L"", L"a", L"b:c"},
        {L"http://h\u00e9.test/\u00fc", TRUE, 1, 80, L"h\u00e9.test", L"/\u00fc", L"", L"", L""},
        {L"http://[::1/x", FALSE, 0, 0, L"", L"", L"", L"", L""},
        {L"http://[::1]x/", FALSE, 0, 0, L"", L"", L"", L"", L""},
        {L"http://example.test:70000/", FALSE, 0, 0, L"", L"", L"", L"", L""},
        {L"ftp://example.test/", FALSE, 0, 0, L"", L"", L"", L"", L""},
        {L"HTTP://example.test/", FALSE, 0, 0, L"", L"", L"", L"", L""},
        {L"example.test/path", FALSE, 0, 0, L"", L"", L"", L"", L""},
        {L"https://evil.example\\.trusted.test/", FALSE, 0, 0, L"", L"", L"", L"", L""},
    };
    for (const CrackCase& c : cases) {
        // Buffer sizes are given in wide characters and include room for the terminator.
        wchar_t host[64], path[64], extra[64], user[16], password[16];
        // The scheme buffer starts as "same" so the last check can show the shim reports the
        // scheme only as a number.
        wchar_t scheme[8] = L"same";
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.lpszScheme = scheme;
        parts.dwSchemeLength = 8;
        parts.lpszHostName = host;
        parts.dwHostNameLength = 64;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = 64;
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = 64;
        parts.lpszUserName = user;
        parts.dwUserNameLength = 16;
        parts.lpszPassword = password;
        parts.dwPasswordLength = 16;
        std::string label(c.url.begin(), c.url.end());
        ASSERT_EQ(WinHttpCrackUrl(c.url.c_str(), 0, 0, &parts), c.ok) << label;
        // A failed crack is not checked further.
        if (!c.ok) continue;
        EXPECT_EQ(parts.nScheme, c.scheme) << label;
        EXPECT_EQ(parts.nPort, c.port) << label;
        EXPECT_EQ(std::wstring(host), c.host) << label;
        // The returned host length counts characters without the terminator.
        EXPECT_EQ(parts.dwHostNameLength, c.host.size()) << label;
        EXPECT_EQ(std::wstring(path), c.path) << label;
        EXPECT_EQ(std::wstring(extra), c.extra) << label;
        EXPECT_EQ(std::wstring(user), c.user) << label;
        EXPECT_EQ(std::wstring(password), c.password) << label;
        EXPECT_EQ(std::wstring(scheme), L"same") << label;  // left alone
    }
}

// "/longer/path" needs 12 characters plus a terminator, and the 6-character buffer cannot hold
// that.
TEST(WinHttpCrackUrl, FailsWhenAComponentDoesNotFitAndSkipsMissingBuffers) {
    wchar_t host[13] = L"untouched";
    wchar_t path[6];
    URL_COMPONENTS parts{};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 13;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 6;
    // The extra-info length is set but its buffer is left null, so the shim must skip it.
    parts.dwExtraInfoLength = 32;  // no buffer: left alone
    // Nothing is cut: the call fails and reports the size needed.
    EXPECT_FALSE(WinHttpCrackUrl(L"https://example.test/longer/path", 0, 0, &parts));
    // The path length now reports the 13 characters needed.
    EXPECT_EQ(parts.dwUrlPathLength, 13u);
    EXPECT_EQ(parts.dwHostNameLength, 13u);
    // Nothing is written when any part fails, not even the host that would have fit.
    EXPECT_EQ(std::wstring(host), L"untouched");
    // Exactly fitting, terminator included.
    parts.dwUrlPathLength = 6;
    ASSERT_TRUE(WinHttpCrackUrl(L"https://example.test/path", 0, 0, &parts));
    EXPECT_EQ(std::wstring(host), L"example.test");
    // On success the lengths count characters without the terminator: 12 for the host, 5 for the
    // path.
    EXPECT_EQ(parts.dwHostNameLength, 12u);
    EXPECT_EQ(std::wstring(path), L"/path");
    EXPECT_EQ(parts.dwUrlPathLength, 5u);
    // The extra-info length is still 32, as the skipped part is left alone.
    EXPECT_EQ(parts.dwExtraInfoLength, 32u);
    // A null URL or a null URL_COMPONENTS fails.
    EXPECT_FALSE(WinHttpCrackUrl(nullptr, 0, 0, &parts));
    EXPECT_FALSE(WinHttpCrackUrl(L"http://x/", 0, 0, nullptr));
}

}  // namespace
