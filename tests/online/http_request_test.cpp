// The framework's HttpRequest end to end: requests sent to a local server (plain and TLS), their
// results handed to the game's natives in a guest library on the main thread, and every way a
// request ends early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "online/http_request.h"
#include "online/http_worker.h"
#include "online_harness.h"
#include "platform/winhttp_shim.h"
#include "winhttp_test_server.h"

// Requests are written with designated initialisers naming only what differs from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using tvn_test::TestHttpRequest;
using tvn_test::TestHttpResponse;
using tvn_test::TestHttpServer;

// Java class name used both to create request objects and to dispatch every instance call on them.
constexpr const char* kHttpRequest = "com/brackenfold/cirraneapi/HttpRequest";
// Codes that the guest library stores in each record's native field. They start at 1, so index 0
// of the printing table is "?".
enum Native : int32_t { kError = 1, kHeader, kData, kComplete };

// One call of a native as the fixture records it.
struct GuestRecord {
    // One of the Native codes, telling which native was called.
    int32_t native;
    // For data, the piece length. For complete, and for error after a response, the HTTP status.
    // For error without any response, -1. For header, the tests expect the body length, even when
    // no Content-Length was announced.
    int32_t value;
    // The handle given to init. Calls() groups records by this value, so each test gives its
    // requests distinct handles.
    int64_t handle;
    // The JNI env the native received. The first test checks that it is the harness's env, which
    // shows delivery happens on the pumping thread.
    uint64_t env;
    // The request object the native was called on.
    uint64_t receiver;
    // Size of the map passed to the header native, or length of the byte array passed to the data
    // native.
    int32_t array_length;
    // Brings the struct to 40 bytes, a multiple of the 8-byte members' alignment. Records()
    // indexes the guest's array with this stride, so the layout must match the guest's exactly.
    int32_t pad;
};

// The part of a record that the expectations compare. The defaulted == compares both fields, which
// lets EXPECT_EQ compare whole vectors of calls.
struct NativeCall {
    int32_t native;
    int32_t value;
    bool operator==(const NativeCall&) const = default;
};

// Lets gtest print a mismatch readably, for example data(4096), by indexing the names table with
// the native code.
std::ostream& operator<<(std::ostream& out, const NativeCall& c) {
    static const char* const names[] = {"?", "error", "header", "data", "complete"};
    return out << names[c.native] << "(" << c.value << ")";
}

// Arguments for init. Each field defaults so that tests name only what differs. A chunk of 0 means
// the body arrives as one piece. An empty agent leaves the framework's own User-Agent in place.
struct InitArgs {
    std::string url;
    std::string method = "GET";
    std::string body;
    uint64_t handle = 1;
    int32_t chunk = 0;
    bool error_on_status = false;
    bool form = false;
    int32_t timeout_s = 20;
    std::string agent;
};

// Hashes by xoring in each byte and then multiplying, so both content and byte order affect the
// result. Tests compare it with the hash the guest library accumulates over the data pieces it
// received.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Harness whose guest library exports the request natives and records each call into memory that
// the test reads directly. The online flag decides whether requests may reach the network. The CA
// file argument is passed through as the online_ca_file setting.
struct HttpHarness : tvn_test::OnlineHarness {
    explicit HttpHarness(bool online, const std::string& online_ca_file = "")
        : OnlineHarness(online, {"online_natives"}, false, online_ca_file) {
        // Clears the guest's records, count, header dump and hash, so that a new harness starts
        // from zero.
        Call("http_reset");
    }
    // Clears any test-trusted certificate so that TLS trust set in one harness does not carry over
    // into later tests.
    ~HttpHarness() { SetHttpTrustedCertificatesForTesting(""); }

    uint64_t NewRequest() { return jvm.NewObjectInstance(kHttpRequest); }
    // Passes init's eleven positional arguments in order: agent, method, url, body, chunk, handle,
    // error_on_status, server time, SSL check, form and timeout in seconds. The
    // InitDefaultsAndGetters test reads slots 7 and 8 back through getServerTime and getSSLCheck.
    void Init(uint64_t request, const InitArgs& a) {
        // An empty body is passed as a null array (handle 0), not as a zero-length array.
        const uint64_t body = a.body.empty() ? 0 : jvm.NewByteArray(a.body.data(), a.body.size());
        Method(request, "init",
               {Str(a.agent), Str(a.method), Str(a.url), JniVal::FromHandle(body), JniVal::FromInt(a.chunk),
                JniVal::FromInt(static_cast<int64_t>(a.handle)), JniVal::FromInt(a.error_on_status),
                JniVal::FromDouble(0.0), JniVal::FromInt(0), JniVal::FromInt(a.form), JniVal::FromInt(a.timeout_s)});
    }
    // The usual path of new, init, then post. It returns the object so that tests can close it,
    // shut it down or re-init it afterwards.
    uint64_t Start(const InitArgs& a) {
        const uint64_t request = NewRequest();
        Init(request, a);
        Method(request, "post");
        return request;
    }
    JniVal Method(uint64_t request, const std::string& name, const JniArgs& args = {}) {
        return CallInstance(request, kHttpRequest, name, args);
    }

    // Read through volatile so that each poll inside a PumpUntil loop reloads the counter the
    // guest natives increment.
    int32_t Count() { return *reinterpret_cast<volatile int32_t*>(Sym("http_record_count")); }
    // Raw array in guest memory. Only indices below Count() hold records.
    const GuestRecord* Records() { return reinterpret_cast<const GuestRecord*>(Sym("http_records")); }
    // The calls for one request, in order.
    std::vector<NativeCall> Calls(uint64_t handle) {
        std::vector<NativeCall> calls;
        for (int32_t i = 0; i < Count(); ++i) {
            const GuestRecord& r = Records()[i];
            // Keeps record order, which is delivery order, so expectations can check the sequence
            // header, data..., complete.
            if (r.handle == static_cast<int64_t>(handle)) calls.push_back({r.native, r.value});
        }
        return calls;
    }
    // A request has ended once it got error or complete. A closed request gets neither, so tests
    // waiting on one use a timed PumpUntil instead of this.
    bool Ended(uint64_t handle) {
        for (const NativeCall& c : Calls(handle)) {
            if (c.native == kError || c.native == kComplete) return true;
        }
        return false;
    }
    // Pumps the main thread until every listed handle has ended. It returns false if PumpUntil
    // gives up first, which the callers ASSERT on.
    bool PumpUntilEnded(std::initializer_list<uint64_t> handles) {
        return PumpUntil([&] {
            for (uint64_t handle : handles) {
                if (!Ended(handle)) return false;
            }
            return true;
        });
    }
    // Text the guest builds from the last header map, in the form Name=v1|v2; per entry followed
    // by a newline. Names that differ only in case share one entry under the first spelling.
    std::string HeaderDump() { return reinterpret_cast<const char*>(Sym("http_header_dump")); }
    // Hash over every data piece delivered since the last http_reset.
    uint64_t BodyHash() { return *reinterpret_cast<volatile uint64_t*>(Sym("http_body_hash")); }
    // Makes the guest's data native close the request after it has seen this many pieces.
    void CloseAfterPieces(int32_t pieces) {
        *reinterpret_cast<volatile int32_t*>(Sym("http_close_after_pieces")) = pieces;
    }
};

// Default status is 200. The headers are left to the server, which the dumps show adds
// Content-Length and Connection.
TestHttpResponse Body(std::string body, int status = 200) {
    TestHttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Answers every request with `body` but those for `silent_target`, which get no answer at all.
TestHttpServer::Handler SilentAt(std::string silent_target, std::string body) {
    // Captures by value so that the handler still owns its strings after SilentAt returns. A
    // stalled response is never answered.
    return [silent_target, body](const TestHttpRequest& r) {
        TestHttpResponse response = Body(body);
        response.stall = r.target == silent_target;
        return response;
    };
}

TEST(HttpRequests, APostIsSentAsAskedAndAnsweredOnTheMainThread) {
    tvn_test::TestCertificateAuthority authority("online test authority");
    const tvn_test::TlsIdentity identity = authority.Issue("IP:127.0.0.1");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestHttpServer server(
            [](const TestHttpRequest&) {
                TestHttpResponse response = Body("hello");
                // X-Multi and x-multi differ only in case, so they should arrive grouped as one
                // header with values a|b.
                response.headers = {{"Content-Type", "text/plain"}, {"X-Multi", "a"}, {"x-multi", "b"}};
                return response;
            },
            tls ? &identity : nullptr);
        HttpHarness h(true);
        // Set after the harness is built because the constructor does not set it. The destructor
        // clears it again.
        if (tls) SetHttpTrustedCertificatesForTesting(authority.CertificatePem());
        const uint64_t request = h.NewRequest();
        h.Init(request,
               {.url = server.Url("/submit?x=1"), .method = "POST", .body = "a=1", .handle = 0x77, .form = true});
        // The added User-Agent should be ignored in favour of the agent rule. Both X-Dup values
        // should be sent in order, and the empty value kept. A value holding CR LF or a name
        // holding a newline should drop the whole header.
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"User-Agent", "Game/1.0"}, {"X-Dup", "1"}, {"X-Dup", "2"}, {"X-Empty", ""},
                 {"X-Bad", "v\r\nInjected: yes"}, {"X-Bad2\n", "v"}}) {
            h.Method(request, "addHeader", {h.Str(name), h.Str(value)});
        }
        h.Method(request, "post");
        // A second post without a new init sends nothing; the server's count of 1 below proves it.
        h.Method(request, "post");  // one transfer per init
        while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Nothing has been delivered yet, because delivery waits for the main thread's pump.
        EXPECT_EQ(h.Count(), 0) << "the natives run only when the main thread pumps";
        ASSERT_TRUE(h.PumpUntilEnded({0x77}));
        // Header value 5 is the body length, then one data piece of 5 bytes, then complete with
        // the status.
        EXPECT_EQ(h.Calls(0x77), (std::vector<NativeCall>{{kHeader, 5}, {kData, 5}, {kComplete, 200}}));
        for (int32_t i = 0; i < h.Count(); ++i) {
            EXPECT_EQ(h.Records()[i].env, h.jvm.env);
            EXPECT_EQ(h.Records()[i].receiver, request);
        }
        // The four map entries are Content-Type, X-Multi, Content-Length and Connection, matching
        // the dump below.
        EXPECT_EQ(h.Records()[0].array_length, 4) << "map size";
        EXPECT_EQ(h.Records()[1].array_length, 5) << "byte array length";
        EXPECT_EQ(h.HeaderDump(), "Content-Type=text/plain;X-Multi=a|b;Content-Length=5;Connection=close;\n");
        EXPECT_EQ(h.BodyHash(), Fnv1a("hello"));

        const auto sent = server.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, "/submit?x=1");
        EXPECT_EQ(sent[0].body, "a=1");
        EXPECT_EQ(sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
        // With an empty agent in init, the framework sends its own default, not the value given to
        // addHeader.
        EXPECT_EQ(sent[0].Header("User-Agent"), "Torvane/14.0.1 (Linux; Android 12; SM-S918B)");
        std::vector<std::string> dups;
        for (const auto& [name, value] : sent[0].headers) {
            if (name == "X-Dup") dups.push_back(value);
        }
        EXPECT_EQ(dups, (std::vector<std::string>{"1", "2"}));
        EXPECT_TRUE(sent[0].HasHeader("X-Empty"));
        EXPECT_EQ(sent[0].Header("X-Empty"), "");
        // The split-off "Injected" line must not appear as a header of its own.
        EXPECT_FALSE(sent[0].HasHeader("Injected"));
        EXPECT_FALSE(sent[0].HasHeader("X-Bad"));
        EXPECT_FALSE(sent[0].HasHeader("X-Bad2"));
    }
}

// A caller's Content-Type, matched without regard to case, overrides the form type. An agent given
// in init is sent as the User-Agent. A GET with form=true but no body gets no type.
TEST(HttpRequests, TheCallersContentTypeAndAgentRule) {
    TestHttpServer server([](const TestHttpRequest&) { return Body(""); });
    HttpHarness h(true);
    const uint64_t typed = h.NewRequest();
    h.Init(typed, {.url = server.Url("/typed"), .method = "POST", .body = "{}", .handle = 1, .form = true,
                   .agent = "Agent/2"});
    h.Method(typed, "addHeader", {h.Str("content-type"), h.Str("application/json")});
    h.Method(typed, "post");
    // Form is requested here, but with no body there is nothing to type.
    h.Start({.url = server.Url("/get"), .handle = 2, .form = true});
    ASSERT_TRUE(h.PumpUntilEnded({1, 2}));
    auto sent = server.Requests();
    ASSERT_EQ(sent.size(), 2u);
    // Sent side by side: in either order.
    if (sent[0].target != "/typed") std::swap(sent[0], sent[1]);
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].Header("User-Agent"), "Agent/2");
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_FALSE(sent[1].HasHeader("Content-Type")) << "no body, no form type";
    // An empty body gives header 0 and then complete, with no data call between.
    EXPECT_EQ(h.Calls(2), (std::vector<NativeCall>{{kHeader, 0}, {kComplete, 200}}));
}

// Chunk sizes below 4096 are raised to 4096, and 0 or negative means whole. For example, 1000
// becomes 4096, and 10000 bytes split as 4096 + 4096 + 1808. A chunk of 20000 exceeds the body, so
// it gives one 10000-byte piece.
TEST(HttpRequests, TheBodyArrivesInPiecesOfTheChunkSizeButAtLeast4096Bytes) {
    std::string body(10000, '\0');
    // A varied byte pattern, zero bytes included, so the hash shows any lost, repeated or
    // reordered piece.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 256);
    TestHttpServer server([&body](const TestHttpRequest&) { return Body(body); });
    const struct {
        int32_t chunk;
        std::vector<int32_t> pieces;
    } cases[] = {{1000, {4096, 4096, 1808}}, {0, {10000}}, {-3, {10000}}, {5000, {5000, 5000}}, {20000, {10000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        HttpHarness h(true);
        h.Start({.url = server.Url("/body"), .handle = 9, .chunk = c.chunk});
        // Counted after the post but before delivery, so that equality afterwards shows delivery
        // left no new live handles.
        const size_t live = h.jvm.LiveHandleCount();
        ASSERT_TRUE(h.PumpUntilEnded({9}));
        EXPECT_EQ(h.jvm.LiveHandleCount(), live) << "the map, the byte arrays and what the natives made are released";
        std::vector<NativeCall> expected = {{kHeader, 10000}};
        for (int32_t piece : c.pieces) expected.push_back({kData, piece});
        expected.push_back({kComplete, 200});
        EXPECT_EQ(h.Calls(9), expected);
        EXPECT_EQ(h.BodyHash(), Fnv1a(body));
    }
}

TEST(HttpRequests, AnErrorStatusEndsInTheErrorNativeOnlyWhenAskedFor) {
    // /500 answers 500 and every other target answers 404, each with the 4-byte body "gone".
    TestHttpServer server([](const TestHttpRequest& r) { return Body("gone", r.target == "/500" ? 500 : 404); });
    HttpHarness h(true);
    h.Start({.url = server.Url("/404"), .handle = 1, .error_on_status = true});
    h.Start({.url = server.Url("/404"), .handle = 2});
    h.Start({.url = server.Url("/500"), .handle = 3, .error_on_status = true});
    ASSERT_TRUE(h.PumpUntilEnded({1, 2, 3}));
    // With error_on_status, the header still comes, then error carries the status, and the body is
    // never delivered.
    EXPECT_EQ(h.Calls(1), (std::vector<NativeCall>{{kHeader, 4}, {kError, 404}}));
    // Without it, a 404 is delivered like a success, and complete carries 404.
    EXPECT_EQ(h.Calls(2), (std::vector<NativeCall>{{kHeader, 4}, {kData, 4}, {kComplete, 404}}));
    EXPECT_EQ(h.Calls(3), (std::vector<NativeCall>{{kHeader, 4}, {kError, 500}}));
}

// Each of the first eight addresses ends in exactly one error(-1), with no header or data. The
// last address shows the same server still answers a well-formed request.
TEST(HttpRequests, EveryFailureWithoutAResponseIsOneErrorCallback) {
    tvn_test::TestCertificateAuthority authority("untrusted authority");
    const tvn_test::TlsIdentity identity = authority.Issue("IP:127.0.0.1");
    TestHttpServer untrusted([](const TestHttpRequest&) { return Body("x"); }, &identity);
    // The server is built and then destroyed, which leaves a local port that refuses connections.
    std::optional<TestHttpServer> closed(std::in_place, [](const TestHttpRequest&) { return Body("x"); });
    const std::string refused = closed->Url("/");
    closed.reset();
    TestHttpServer server([](const TestHttpRequest&) { return Body("x"); });
    // Covers a closed port, an unsupported scheme, unparseable text, an empty string and an
    // untrusted certificate. It then covers a 300-character host, a 5000-character path and a
    // 5000-character query, and finally a valid request.
    const std::vector<std::string> urls = {
        refused,
        "ftp://127.0.0.1/file",
        "not an address",
        "",
        untrusted.Url("/secure"),  // certificates are verified whatever the request asks
        "http://" + std::string(300, 'h') + "/",
        server.Url("/" + std::string(5000, 'p')),
        server.Url("/q?" + std::string(5000, 'q')),
        server.Url("/big"),
    };
    HttpHarness h(true);
    std::vector<uint64_t> handles;
    for (size_t i = 0; i < urls.size(); ++i) {
        handles.push_back(100 + i);
        h.Start({.url = urls[i], .handle = handles.back()});
    }
    ASSERT_TRUE(h.PumpUntil([&] {
        for (uint64_t handle : handles) {
            if (!h.Ended(handle)) return false;
        }
        return true;
    }));
    // Every address except the last one.
    for (size_t i = 0; i < urls.size() - 1; ++i) {
        EXPECT_EQ(h.Calls(handles[i]), (std::vector<NativeCall>{{kError, -1}})) << urls[i].substr(0, 60);
    }
    EXPECT_EQ(h.Calls(handles.back()), (std::vector<NativeCall>{{kHeader, 1}, {kData, 1}, {kComplete, 200}}))
        << "the same server answers an address within the limits";
    // Only /big reached the server, so the over-long path and query were rejected before sending.
    EXPECT_EQ(server.Requests().size(), 1u) << "over-long components are refused, not cut";
}

// The 302 hop's headers and its 5-byte body are dropped. The final response streams 10 bytes
// without a Content-Length, yet header reports 10, and the dump holds only the final headers.
TEST(HttpRequests, AfterARedirectOnlyTheFinalResponsesHeadersCount) {
    std::string final_url;
    TestHttpServer server([&final_url](const TestHttpRequest& r) {
        if (r.target == "/start") {
            TestHttpResponse hop = Body("12345", 302);
            hop.headers = {{"Location", final_url}, {"X-Hop", "first"}, {"Content-Type", "text/html"}};
            return hop;
        }
        TestHttpResponse last;
        last.headers = {{"X-Final", "yes"}};
        last.stream_bytes = 10;  // no length announced
        return last;
    });
    // Set after construction because the port is known only then. The handler reads it through its
    // reference capture.
    final_url = server.Url("/final");
    HttpHarness h(true);
    h.Start({.url = server.Url("/start"), .handle = 5});
    ASSERT_TRUE(h.PumpUntilEnded({5}));
    EXPECT_EQ(h.Calls(5), (std::vector<NativeCall>{{kHeader, 10}, {kData, 10}, {kComplete, 200}}));
    EXPECT_EQ(h.HeaderDump(), "X-Final=yes;Connection=close;\n");
}

// One byte over kHttpBodyLimit gives a single error(-1), without any header or data call.
TEST(HttpRequests, ABodyBeyond64MiBFailsWithoutData) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.stream_bytes = kHttpBodyLimit + 1;
        return response;
    });
    HttpHarness h(true);
    h.Start({.url = server.Url("/huge"), .handle = 3});
    ASSERT_TRUE(h.PumpUntilEnded({3}));
    EXPECT_EQ(h.Calls(3), (std::vector<NativeCall>{{kError, -1}}));
}

TEST(HttpRequests, CloseStopsEveryLaterCallback) {
    TestHttpServer server([](const TestHttpRequest& r) {
        if (r.target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Body(std::string(20000, 'b'));
    });
    HttpHarness h(true);
    // Closed by the game's data native after two of five pieces.
    h.CloseAfterPieces(2);
    const uint64_t during = h.Start({.url = server.Url("/fast"), .handle = 1, .chunk = 4096});
    // Pumps until the guest's close is visible through isClosed.
    ASSERT_TRUE(h.PumpUntil([&] { return h.Method(during, "isClosed").l == 1; }));
    // One extra pump shows that no already-read piece is delivered after the close.
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Calls(1), (std::vector<NativeCall>{{kHeader, 20000}, {kData, 4096}, {kData, 4096}}));
    // Closed before its response arrives.
    const uint64_t before = h.Start({.url = server.Url("/slow"), .handle = 2});
    h.Method(before, "close");
    // A third request shows that pumping still works while the closed one stays silent.
    h.Start({.url = server.Url("/fast"), .handle = 3});
    ASSERT_TRUE(h.PumpUntilEnded({3}));
    // Pumps past the 300 ms slow answer so that a late delivery for handle 2 would show.
    h.PumpUntil([] { return false; }, std::chrono::milliseconds(600));  // past the slow answer
    EXPECT_TRUE(h.Calls(2).empty());
}

// The old post (handle 7) is closed and the object is re-initialised with handle 8. The old post
// still goes out, but only the new results reach the object.
TEST(HttpRequests, ARequestInitialisedAgainReceivesOnlyItsNewResults) {
    TestHttpServer server([](const TestHttpRequest& r) {
        if (r.target == "/old") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Body("old");
        }
        return Body("new!");
    });
    HttpHarness h(true);
    const uint64_t request = h.Start({.url = server.Url("/old"), .handle = 7});
    h.Method(request, "close");
    h.Init(request, {.url = server.Url("/new"), .handle = 8});
    h.Method(request, "post");
    ASSERT_TRUE(h.PumpUntilEnded({8}));
    // Both posts reach the server: the close does not cancel the send.
    EXPECT_TRUE(h.PumpUntil([&] { return server.Requests().size() == 2; })) << "the old post is sent too";
    h.PumpUntil([] { return false; }, std::chrono::milliseconds(600));  // past the old answer
    EXPECT_TRUE(h.Calls(7).empty());
    EXPECT_EQ(h.Calls(8), (std::vector<NativeCall>{{kHeader, 4}, {kData, 4}, {kComplete, 200}}));
    // The hash covers only "new!", so none of the old body's bytes were delivered.
    EXPECT_EQ(h.BodyHash(), Fnv1a("new!"));
}

TEST(HttpRequests, ManyPostsInFlightAreEachDeliveredOnce) {
    // Each body is the target without its slash, so the expected length is the number of digits in
    // i: 1 for handles 1 to 9 and 2 for handles 10 to 24.
    TestHttpServer server([](const TestHttpRequest& r) { return Body(r.target.substr(1)); });
    HttpHarness h(true);
    constexpr uint64_t kCount = 24;
    for (uint64_t i = 1; i <= kCount; ++i) h.Start({.url = server.Url("/" + std::to_string(i)), .handle = i});
    ASSERT_TRUE(h.PumpUntil([&] {
        for (uint64_t i = 1; i <= kCount; ++i) {
            if (!h.Ended(i)) return false;
        }
        return true;
    }));
    for (uint64_t i = 1; i <= kCount; ++i) {
        const auto length = static_cast<int32_t>(std::to_string(i).size());
        EXPECT_EQ(h.Calls(i), (std::vector<NativeCall>{{kHeader, length}, {kData, length}, {kComplete, 200}})) << i;
    }
    EXPECT_EQ(server.Requests().size(), kCount);
}

// What a local server records of the requests the framework sends.
TEST(HttpRequests, RequestShapesAsSent) {
    TestHttpServer server([](const TestHttpRequest& r) {
        if (r.target == "/moved") {
            TestHttpResponse moved = Body("", 302);
            moved.headers = {{"Location", "/final"}};
            return moved;
        }
        return Body("ok");
    });
    HttpHarness h(true);
    struct Case {
        InitArgs init;
        std::string target;  // of the request that reached the server last
        std::string method;
        std::string length;  // its Content-Length, "" for none
        bool typed;          // whether it carried the form content type
    };
    const std::vector<Case> cases = {
        {{.url = server.Url("/empty"), .method = "POST", .handle = 1}, "/empty", "POST", "0", false},
        {{.url = server.Url("/get"), .body = "a=1", .handle = 2, .form = true}, "/get", "GET", "", false},
        {{.url = server.Url("/moved"), .method = "POST", .body = "a=1", .handle = 3, .form = true},
         "/final", "GET", "", false},
        {{.url = server.Url("/form"), .method = "POST", .body = "a=1", .handle = 4, .form = true},
         "/form", "POST", "3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init.url);
        h.Start(c.init);
        // The requests run one at a time, so server.Requests().back() belongs to the current case.
        ASSERT_TRUE(h.PumpUntilEnded({c.init.handle}));
        EXPECT_EQ(h.Calls(c.init.handle).back(), (NativeCall{kComplete, 200}));
        const TestHttpRequest last = server.Requests().back();
        EXPECT_EQ(last.target, c.target);
        EXPECT_EQ(last.method, c.method);
        EXPECT_EQ(last.Header("Content-Length"), c.length);
        EXPECT_EQ(last.HasHeader("Content-Length"), !c.length.empty());
        EXPECT_EQ(last.HasHeader("Content-Type"), c.typed);
    }
    // The server saw /empty, /get, /moved, /final and /form in that order, so index 2 is the POST
    // to /moved.
    EXPECT_EQ(server.Requests()[2].Header("Content-Type"), "application/x-www-form-urlencoded")
        << "the POST before the redirect carried it";
}

// Whether the server received a request for the target.
bool Received(const TestHttpServer& server, const std::string& target) {
    // Takes a copy of the server's list and searches it for a matching target.
    const auto requests = server.Requests();
    return std::any_of(requests.begin(), requests.end(), [&](const TestHttpRequest& r) { return r.target == target; });
}

// A fire-and-forget post: the game closes (or shuts down) the request right after posting it.
// The request still reaches the server whole; the game hears nothing of it.
TEST(HttpRequests, APostClosedAtOnceStillReachesTheServerWhole) {
    // A 256 KiB body with a repeating pattern, so any cut or shifted byte changes the comparison.
    std::string payload(256 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
    TestHttpServer server([](const TestHttpRequest&) { return Body("ack"); });
    HttpHarness h(true);
    uint64_t handle = 0;
    // One harness for both ways, with handles 1 then 2, so records from the first round stay
    // visible in the second.
    for (const char* how : {"close", "shutdown"}) {
        SCOPED_TRACE(how);
        const std::string target = std::string("/beacon-") + how;
        const uint64_t request = h.NewRequest();
        h.Init(request, {.url = server.Url(target), .method = "POST", .body = payload, .handle = ++handle});
        h.Method(request, "post");
        h.Method(request, how);
        ASSERT_TRUE(h.PumpUntil([&] { return Received(server, target); }));
        for (const TestHttpRequest& r : server.Requests()) {
            if (r.target == target) {
                // EXPECT_TRUE on the equality keeps a failure from printing two 256 KiB strings.
                EXPECT_TRUE(r.body == payload) << "the body arrived cut or changed";
            }
        }
        // Gives the answer time to arrive and be pumped, so that a wrongly delivered callback
        // would be recorded.
        h.PumpUntil([] { return false; }, std::chrono::milliseconds(500));  // past the answer's delivery
        EXPECT_TRUE(h.Calls(handle).empty());
    }
}

// Close, shutdown and a new init while the body arrives slowly: the worker stops reading (the
// server sees the client leave) and the request's results never arrive. A 302 without a
// Location is the final answer too, and is stopped alike.
TEST(HttpRequests, ACloseDuringASlowBodyStopsTheReading) {
    // The response sends a piece and then pauses for 60 s before a body of 2^40 bytes could go on.
    // Only the client leaving can end the connection within the test.
    TestHttpServer server([](const TestHttpRequest& r) {
        TestHttpResponse response;
        if (r.target == "/moved-nowhere") response.status = 302;
        response.stream_bytes = uint64_t{1} << 40;  // a piece, then a long pause
        response.stream_pause_ms = 60000;
        return response;
    });
    HttpHarness h(true);
    uint64_t handle = 10;
    for (const char* target : {"/paused", "/moved-nowhere"}) {
        for (const char* how : {"close", "shutdown", "init"}) {
            SCOPED_TRACE(std::string(target) + " " + how);
            // Snapshots taken so the loops below detect this request's arrival and the end of its
            // connection.
            const size_t finished = server.Finished();
            const size_t sent = server.Requests().size();
            // A 60 s timeout, so the timeout cannot be what stops the reading.
            const uint64_t request = h.Start({.url = server.Url(target), .handle = ++handle, .timeout_s = 60});
            while (server.Requests().size() == sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first piece is in
            const auto start = std::chrono::steady_clock::now();
            // A new init without a post must stop the old transfer just as close and shutdown do.
            if (std::string(how) == "init") {
                h.Init(request, {.url = server.Url(target), .handle = 999});  // not posted
            } else {
                h.Method(request, how);
            }
            // Waits up to 10 s for the server to see the connection finish.
            while (server.Finished() == finished &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // About a second at most; the bound leaves room for a loaded machine.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
            h.PumpUntil([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_TRUE(h.Calls(handle).empty());
            // The re-init's handle is never posted, so it must stay silent too.
            EXPECT_TRUE(h.Calls(999).empty());
        }
    }
}

// With every worker busy, posts wait their turn: each is sent once a worker frees, also those
// of a request initialised again or closed meanwhile, but only the current generation of a
// request is answered.
TEST(HttpRequests, AWaitingPostIsSentButOnlyTheCurrentGenerationAnswered) {
    // Holds every /busy request in the handler for up to 30 s, until release is set.
    std::atomic<bool> release{false};
    TestHttpServer server([&release](const TestHttpRequest& r) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (r.target == "/busy" && !release && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Body(r.target.substr(1));
    });
    HttpHarness h(true);
    std::vector<uint64_t> busy;
    // One request per worker thread, so that all workers are occupied.
    for (uint64_t i = 0; i < HttpWorker::kMaxThreads; ++i) {
        busy.push_back(100 + i);
        h.Start({.url = server.Url("/busy"), .handle = busy.back(), .timeout_s = 60});
    }
    // All the busy requests must reach the server before the test goes on; until then a worker
    // could still be free.
    while (server.Requests().size() < HttpWorker::kMaxThreads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Two posts, then a re-init and its post, on one request; and a request closed after its post.
    const uint64_t request = h.Start({.url = server.Url("/first"), .handle = 1});
    h.Init(request, {.url = server.Url("/second"), .handle = 2});
    h.Method(request, "post");
    h.Init(request, {.url = server.Url("/third"), .handle = 3});
    h.Method(request, "post");
    h.Method(h.Start({.url = server.Url("/closed"), .handle = 4}), "close");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After 100 ms, still only the busy requests have reached the server, so the four posts are
    // queued.
    EXPECT_EQ(server.Requests().size(), HttpWorker::kMaxThreads) << "they wait for a worker";
    release = true;

    // Only the busy requests and handle 3, the object's current generation, are expected to end.
    std::vector<uint64_t> answered = busy;
    answered.push_back(3);
    ASSERT_TRUE(h.PumpUntil([&] {
        for (uint64_t handle : answered) {
            if (!h.Ended(handle)) return false;
        }
        return true;
    }));
    // Each queued post is still sent, including superseded and closed ones.
    for (const char* target : {"/first", "/second", "/third", "/closed"}) {
        EXPECT_TRUE(h.PumpUntil([&] { return Received(server, target); })) << target;
    }
    h.PumpUntil([] { return false; }, std::chrono::milliseconds(500));  // past the answers' delivery
    EXPECT_EQ(h.Calls(3), (std::vector<NativeCall>{{kHeader, 5}, {kData, 5}, {kComplete, 200}}));
    // The earlier generations and the closed request get no callbacks.
    for (uint64_t old : {1, 2, 4}) EXPECT_TRUE(h.Calls(old).empty()) << old;
    for (uint64_t handle : busy) EXPECT_EQ(h.Calls(handle).back(), (NativeCall{kComplete, 200})) << handle;
}

// One request that is never answered must not delay five others. All five end while it still
// waits.
TEST(HttpRequests, ASlowRequestHoldsBackNoOther) {
    TestHttpServer server(SilentAt("/slow", "quick"));
    HttpHarness h(true);
    const uint64_t slow = h.Start({.url = server.Url("/slow"), .handle = 1, .timeout_s = 60});
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (uint64_t i = 2; i <= 6; ++i) h.Start({.url = server.Url("/quick"), .handle = i});
    ASSERT_TRUE(h.PumpUntilEnded({2, 3, 4, 5, 6}));
    EXPECT_FALSE(h.Ended(1)) << "still waiting for its answer";
    // Closed so that nothing can be delivered for it after the test ends.
    h.Method(slow, "close");
}

// A private server with a certificate of its own authority: refused, with one line naming the
// cause, until the settings name that authority's PEM file; verification stays on.
TEST(HttpRequests, APrivateServersAuthorityIsTrustedThroughTheSetting) {
    tvn_test::TestCertificateAuthority private_ca("private online authority");
    const tvn_test::TlsIdentity identity = private_ca.Issue("IP:127.0.0.1");
    TestHttpServer server([](const TestHttpRequest&) { return Body("private"); }, &identity);
    tvn_test::TempDir dir;
    const std::string pem = (dir / "private-ca.pem").string();
    tvn_test::WriteFileText(pem, private_ca.CertificatePem());
    // The query holds a secret so that the log line can be checked for masking.
    const std::string url = server.Url("/data?token=s3cret");
    {
        HttpHarness h(true);
        testing::internal::CaptureStderr();
        h.Start({.url = url, .handle = 1});
        ASSERT_TRUE(h.PumpUntilEnded({1}));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.Calls(1), (std::vector<NativeCall>{{kError, -1}}));
        // The logged URL replaces each query value with ***.
        const std::string line = "[ONLINE] Secure connection for " + server.Url("/data?token=***") +
                                 " failed: certificate not trusted (";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_NE(err.find("online_ca_file"), std::string::npos) << err;
        // Exactly one line is written for the failure.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    {
        // Naming the authority's PEM file as online_ca_file makes the same server trusted.
        HttpHarness h(true, pem);
        h.Start({.url = url, .handle = 2});
        ASSERT_TRUE(h.PumpUntilEnded({2}));
        EXPECT_EQ(h.Calls(2), (std::vector<NativeCall>{{kHeader, 7}, {kData, 7}, {kComplete, 200}}));
    }
    {
        testing::internal::CaptureStderr();
        // A file that does not exist is reported once, at construction, and then ignored, so
        // verification still fails.
        HttpHarness h(true, (dir / "missing.pem").string());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[ONLINE] online_ca_file " + (dir / "missing.pem").string() + " is not used: "),
                  std::string::npos)
            << err;
        h.Start({.url = url, .handle = 3});
        ASSERT_TRUE(h.PumpUntilEnded({3}));
        EXPECT_EQ(h.Calls(3), (std::vector<NativeCall>{{kError, -1}}));
    }
    // Only the trusted run gets past the TLS handshake, so the server records one request.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A framework that retries with a new request object each time: once a request's results are
// delivered its object is let go, so the live handles stay flat.
TEST(HttpRequests, ARetryLoopOfPostsKeepsTheLiveHandlesFlat) {
    // The port is closed again after the URL is taken, so online posts are refused. The offline
    // harness fails them without touching the network.
    std::optional<TestHttpServer> gone(std::in_place, [](const TestHttpRequest&) { return Body("x"); });
    const std::string refused = gone->Url("/retry");
    gone.reset();
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online, refused" : "offline");
        HttpHarness h(online);
        // 20 batches of 500. The records are reset per batch, and each batch waits until all 500
        // have failed.
        constexpr int kPosts = 10000;
        constexpr int kBatch = 500;
        size_t first_batch_live = 0;
        for (int batch = 0; batch < kPosts / kBatch; ++batch) {
            h.Call("http_reset");
            for (int i = 0; i < kBatch; ++i) {
                // The frame is popped right after the post, so the only references left are
                // whatever the framework holds.
                h.jvm.PushLocalFrame();  // as a native's frame: the game keeps no reference
                h.Start({.url = refused, .body = "retry", .handle = static_cast<uint64_t>(i + 1)});
                h.jvm.PopLocalFrame(0);
            }
            ASSERT_TRUE(h.PumpUntil([&] { return h.Count() == kBatch; }));
            // The baseline is taken after the first batch, so later batches must not grow the
            // count.
            if (batch == 0) first_batch_live = h.jvm.LiveHandleCount();
        }
        EXPECT_EQ(h.jvm.LiveHandleCount(), first_batch_live);
        // Handle 500, the last post of the final batch, got a single error.
        EXPECT_EQ(h.Calls(kBatch), (std::vector<NativeCall>{{kError, -1}}));
    }
}

TEST(HttpRequests, ASilentServerTimesOutAfterAtLeastFiveSeconds) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.stall = true;
        return response;
    });
    HttpHarness h(true);
    const auto start = std::chrono::steady_clock::now();
    // A 2 s timeout is raised to at least 5 s. The 4500 ms bound below leaves slack for the clock.
    h.Start({.url = server.Url("/stall"), .handle = 4, .timeout_s = 2});
    ASSERT_TRUE(h.PumpUntilEnded({4}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500)) << "2 s is raised to 5 s";
    EXPECT_EQ(h.Calls(4), (std::vector<NativeCall>{{kError, -1}}));
}

// Offline, a post fails only at the next pump. A request closed before that pump gets nothing, and
// a request with handle 0 is never queued.
TEST(HttpRequests, OfflineAPostFailsAtTheNextPumpWithoutTheNetwork) {
    TestHttpServer server([](const TestHttpRequest&) { return Body("x"); });
    HttpHarness h(false);
    const uint64_t request = h.Start({.url = server.Url("/"), .handle = 1});
    // A second post on the same init adds nothing; the count stays 1 below.
    h.Method(request, "post");
    EXPECT_EQ(h.Count(), 0);
    h.runtime.PumpGlCallbacks();
    EXPECT_EQ(h.Calls(1), (std::vector<NativeCall>{{kError, -1}}));
    h.Init(request, {.url = server.Url("/"), .handle = 2});
    h.Method(request, "post");
    h.Method(request, "close");  // closed before the pump: nothing
    const uint64_t no_handle = h.Start({.url = server.Url("/"), .handle = 0});
    h.runtime.PumpGlCallbacks();
    h.runtime.PumpGlCallbacks();
    EXPECT_TRUE(h.Calls(2).empty());
    // Only handle 1's error is recorded: neither the closed request nor the handle-0 request
    // produced a record.
    EXPECT_EQ(h.Count(), 1) << "a request without the game's handle is never sent";
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_NE(no_handle, 0u);
}

// No loaded library exports the natives, so a post must queue nothing for the main thread.
TEST(HttpRequests, WithoutTheGamesNativesNothingIsQueued) {
    tvn_test::OnlineHarness h(false);  // no library exports the natives
    const uint64_t request = h.jvm.NewObjectInstance(kHttpRequest);
    h.CallInstance(request, kHttpRequest, "init", {h.Str(""), h.Str("GET"), h.Str("http://127.0.0.1/"), JniVal{},
                                                   JniVal{}, JniVal::FromInt(5)});
    h.CallInstance(request, kHttpRequest, "post");
    EXPECT_TRUE(h.runtime.gl_queue.empty());
}

// The default timeout is 30000 ms, and seconds of 0 or below fall back to it. For example, 2147484
// s would be 2147484000 ms, which is above INT32_MAX (2147483647), so it clamps.
TEST(HttpRequests, InitDefaultsAndGetters) {
    tvn_test::OnlineHarness h(false);
    const uint64_t request = h.jvm.NewObjectInstance(kHttpRequest);
    auto method = [&](const std::string& name, const JniArgs& args = {}) {
        return h.CallInstance(request, kHttpRequest, name, args);
    };
    EXPECT_EQ(method("getTimeoutMilliseconds").l, 30000);
    EXPECT_EQ(method("isClosed").l, 0);
    const struct {
        JniVal seconds;
        int64_t ms;
    } timeouts[] = {{JniVal::FromInt(0), 30000},       {JniVal::FromInt(-4), 30000},
                    {JniVal::FromInt(2), 2000},        {JniVal::FromInt(120), 120000},
                    {JniVal::FromInt(2147484), INT32_MAX}, {JniVal::FromInt(INT32_MAX), INT32_MAX}};
    for (const auto& t : timeouts) {
        JniArgs args(11);
        args = JniArgs{h.Str(""), h.Str("GET"), h.Str(""), JniVal{}, JniVal{}, JniVal{}, JniVal{},
                       JniVal::FromDouble(12.5), JniVal::FromInt(1), JniVal{}, t.seconds};
        method("init", args);
        EXPECT_EQ(method("getTimeoutMilliseconds").l, t.ms) << t.seconds.l;
    }
    // The server time from init's eighth argument reads back both as double and as float.
    EXPECT_EQ(method("getServerTime").d, 12.5);
    EXPECT_EQ(method("getServerTime").f, 12.5f);
    EXPECT_EQ(method("getSSLCheck").l, 1);
    // Init with no arguments resets the timeout and the SSL check to their defaults.
    method("init");
    EXPECT_EQ(method("getTimeoutMilliseconds").l, 30000);
    EXPECT_EQ(method("getSSLCheck").l, 0);
    method("close");
    EXPECT_EQ(method("isClosed").l, 1);
    // A new init clears the closed state that close set.
    method("init");
    EXPECT_EQ(method("isClosed").l, 0);
    method("shutdown");
    EXPECT_EQ(method("isClosed").l, 1);
    EXPECT_EQ(method("setClosedBySSLCheck", {JniVal::FromInt(1)}).l, 0);
    // A receiver without an object.
    const uint64_t gone = 0x7fff0000;
    EXPECT_EQ(h.CallInstance(gone, kHttpRequest, "isClosed").l, 1);
    EXPECT_EQ(h.CallInstance(gone, kHttpRequest, "getTimeoutMilliseconds").l, 30000);
    EXPECT_EQ(h.CallInstance(gone, kHttpRequest, "getSSLCheck").l, 0);
    // An object made without the factory's state gets the defaults.
    const uint64_t plain = h.jvm.NewObjectInstance("java/lang/Object");
    EXPECT_EQ(h.CallInstance(plain, kHttpRequest, "getTimeoutMilliseconds").l, 30000);
}

// With verbose logging on, query values are masked in both lines. The init line gives the body
// size: "pin=s3cret" is 10 bytes. The secret must not appear anywhere, including in the header or
// body.
TEST(HttpRequests, LogLinesHideQueriesAndNeverShowHeadersOrBodies) {
    TestHttpServer server([](const TestHttpRequest&) { return Body("ok"); });
    HttpHarness h(true);
    tvn_test::VerboseScope verbose(true);
    testing::internal::CaptureStdout();
    const uint64_t request = h.NewRequest();
    h.Init(request, {.url = server.Url("/p?token=s3cret&id=7"), .method = "POST", .body = "pin=s3cret", .handle = 1});
    h.Method(request, "addHeader", {h.Str("X-Key"), h.Str("s3cret")});
    h.Method(request, "post");
    ASSERT_TRUE(h.PumpUntilEnded({1}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string shown = server.Url("/p?token=***&id=***");
    EXPECT_NE(out.find("[ONLINE] HttpRequest.init POST " + shown + " (body=10B)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[ONLINE] HTTP POST " + shown + " -> status=200 (2 bytes, ok=1)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
}

// Only the last response's headers count, grouped case-insensitively under the first spelling.
// Leading whitespace in a value is trimmed, trailing whitespace kept. The last Content-Length
// wins, and its leading digits are read (+12x gives 12). A length that is non-numeric or exceeds
// int32 gives 0.
TEST(HttpHeaderParsing, OnlyTheLastResponseGroupedWithoutCase) {
    const struct {
        const char* raw;
        int32_t length;
        std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nA: 1\r\na:  2 \r\n\r\n",
         10,
         {{"Content-Length", {"10"}}, {"A", {"1", "2 "}}}},
        {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\nX-Hop: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-End:\tyes\r\n\r\n",
         0,
         {{"X-End", {"yes"}}}},
        {"HTTP/1.1 200 OK\nContent-Length: abc\nnot a header\n", 0, {{"Content-Length", {"abc"}}}},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\ncontent-length: +12x\r\n", 12, {{"Content-Length", {"7", "+12x"}}}},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n", 0, {{"Content-Length", {"99999999999"}}}},
        {"", 0, {}},
    };
    for (const auto& c : cases) {
        JavaHeaderMapState headers;
        // Preset to -5 so each case shows the parser writes the length, even for empty input.
        int32_t length = -5;
        ParseRawHttpHeaders(c.raw, headers, length);
        EXPECT_EQ(length, c.length) << c.raw;
        EXPECT_EQ(headers.entries, c.entries) << c.raw;
    }
}

}  // namespace
