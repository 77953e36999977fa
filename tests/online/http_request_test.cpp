// The framework's HttpRequest end to end: requests sent to a local server (plain and TLS), their
// results handed to the game's natives in a guest library on the main thread, and every way a
// request ends early.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "online/http_request.h"
#include "online_harness.h"
#include "platform/winhttp_shim.h"
#include "winhttp_test_server.h"

// Requests are written with designated initialisers naming only what differs from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using tvn_test::TestHttpRequest;
using tvn_test::TestHttpResponse;
using tvn_test::TestHttpServer;

constexpr const char* kHttpRequest = "com/brackenfold/cirraneapi/HttpRequest";
enum Native : int32_t { kError = 1, kHeader, kData, kComplete };

// One call of a native as the fixture records it.
struct GuestRecord {
    int32_t native;
    int32_t value;
    int64_t handle;
    uint64_t env;
    uint64_t receiver;
    int32_t array_length;
    int32_t pad;
};

struct NativeCall {
    int32_t native;
    int32_t value;
    bool operator==(const NativeCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NativeCall& c) {
    static const char* const names[] = {"?", "error", "header", "data", "complete"};
    return out << names[c.native] << "(" << c.value << ")";
}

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

uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

struct HttpHarness : tvn_test::OnlineHarness {
    explicit HttpHarness(bool online) : OnlineHarness(online, {"online_natives"}) { Call("http_reset"); }
    ~HttpHarness() { SetHttpTrustedCertificatesForTesting(""); }

    uint64_t NewRequest() { return jvm.NewObjectInstance(kHttpRequest); }
    void Init(uint64_t request, const InitArgs& a) {
        const uint64_t body = a.body.empty() ? 0 : jvm.NewByteArray(a.body.data(), a.body.size());
        Method(request, "init",
               {Str(a.agent), Str(a.method), Str(a.url), JniVal::FromHandle(body), JniVal::FromInt(a.chunk),
                JniVal::FromInt(static_cast<int64_t>(a.handle)), JniVal::FromInt(a.error_on_status),
                JniVal::FromDouble(0.0), JniVal::FromInt(0), JniVal::FromInt(a.form), JniVal::FromInt(a.timeout_s)});
    }
    uint64_t Start(const InitArgs& a) {
        const uint64_t request = NewRequest();
        Init(request, a);
        Method(request, "post");
        return request;
    }
    JniVal Method(uint64_t request, const std::string& name, const JniArgs& args = {}) {
        return CallInstance(request, kHttpRequest, name, args);
    }

    int32_t Count() { return *reinterpret_cast<volatile int32_t*>(Sym("http_record_count")); }
    const GuestRecord* Records() { return reinterpret_cast<const GuestRecord*>(Sym("http_records")); }
    // The calls for one request, in order.
    std::vector<NativeCall> Calls(uint64_t handle) {
        std::vector<NativeCall> calls;
        for (int32_t i = 0; i < Count(); ++i) {
            const GuestRecord& r = Records()[i];
            if (r.handle == static_cast<int64_t>(handle)) calls.push_back({r.native, r.value});
        }
        return calls;
    }
    bool Ended(uint64_t handle) {
        for (const NativeCall& c : Calls(handle)) {
            if (c.native == kError || c.native == kComplete) return true;
        }
        return false;
    }
    bool PumpUntilEnded(std::initializer_list<uint64_t> handles) {
        return PumpUntil([&] {
            for (uint64_t handle : handles) {
                if (!Ended(handle)) return false;
            }
            return true;
        });
    }
    std::string HeaderDump() { return reinterpret_cast<const char*>(Sym("http_header_dump")); }
    uint64_t BodyHash() { return *reinterpret_cast<volatile uint64_t*>(Sym("http_body_hash")); }
    void CloseAfterPieces(int32_t pieces) {
        *reinterpret_cast<volatile int32_t*>(Sym("http_close_after_pieces")) = pieces;
    }
};

TestHttpResponse Body(std::string body, int status = 200) {
    TestHttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(HttpRequests, APostIsSentAsAskedAndAnsweredOnTheMainThread) {
    tvn_test::TestCertificateAuthority authority("online test authority");
    const tvn_test::TlsIdentity identity = authority.Issue("IP:127.0.0.1");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestHttpServer server(
            [](const TestHttpRequest&) {
                TestHttpResponse response = Body("hello");
                response.headers = {{"Content-Type", "text/plain"}, {"X-Multi", "a"}, {"x-multi", "b"}};
                return response;
            },
            tls ? &identity : nullptr);
        HttpHarness h(true);
        if (tls) SetHttpTrustedCertificatesForTesting(authority.CertificatePem());
        const uint64_t request = h.NewRequest();
        h.Init(request,
               {.url = server.Url("/submit?x=1"), .method = "POST", .body = "a=1", .handle = 0x77, .form = true});
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"User-Agent", "Game/1.0"}, {"X-Dup", "1"}, {"X-Dup", "2"}, {"X-Empty", ""},
                 {"X-Bad", "v\r\nInjected: yes"}, {"X-Bad2\n", "v"}}) {
            h.Method(request, "addHeader", {h.Str(name), h.Str(value)});
        }
        h.Method(request, "post");
        h.Method(request, "post");  // one transfer per init
        while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(h.Count(), 0) << "the natives run only when the main thread pumps";
        ASSERT_TRUE(h.PumpUntilEnded({0x77}));
        EXPECT_EQ(h.Calls(0x77), (std::vector<NativeCall>{{kHeader, 5}, {kData, 5}, {kComplete, 200}}));
        for (int32_t i = 0; i < h.Count(); ++i) {
            EXPECT_EQ(h.Records()[i].env, h.jvm.env);
            EXPECT_EQ(h.Records()[i].receiver, request);
        }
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
        EXPECT_EQ(sent[0].Header("User-Agent"), "Torvane/14.0.1 (Linux; Android 12; SM-S918B)");
        std::vector<std::string> dups;
        for (const auto& [name, value] : sent[0].headers) {
            if (name == "X-Dup") dups.push_back(value);
        }
        EXPECT_EQ(dups, (std::vector<std::string>{"1", "2"}));
        EXPECT_TRUE(sent[0].HasHeader("X-Empty"));
        EXPECT_EQ(sent[0].Header("X-Empty"), "");
        EXPECT_FALSE(sent[0].HasHeader("Injected"));
        EXPECT_FALSE(sent[0].HasHeader("X-Bad"));
        EXPECT_FALSE(sent[0].HasHeader("X-Bad2"));
    }
}

TEST(HttpRequests, TheCallersContentTypeAndAgentRule) {
    TestHttpServer server([](const TestHttpRequest&) { return Body(""); });
    HttpHarness h(true);
    const uint64_t typed = h.NewRequest();
    h.Init(typed, {.url = server.Url("/typed"), .method = "POST", .body = "{}", .handle = 1, .form = true,
                   .agent = "Agent/2"});
    h.Method(typed, "addHeader", {h.Str("content-type"), h.Str("application/json")});
    h.Method(typed, "post");
    h.Start({.url = server.Url("/get"), .handle = 2, .form = true});
    ASSERT_TRUE(h.PumpUntilEnded({1, 2}));
    const auto sent = server.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].Header("User-Agent"), "Agent/2");
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_FALSE(sent[1].HasHeader("Content-Type")) << "no body, no form type";
    EXPECT_EQ(h.Calls(2), (std::vector<NativeCall>{{kHeader, 0}, {kComplete, 200}}));
}

TEST(HttpRequests, TheBodyArrivesInPiecesOfTheChunkSizeButAtLeast4096Bytes) {
    std::string body(10000, '\0');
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
    TestHttpServer server([](const TestHttpRequest& r) { return Body("gone", r.target == "/500" ? 500 : 404); });
    HttpHarness h(true);
    h.Start({.url = server.Url("/404"), .handle = 1, .error_on_status = true});
    h.Start({.url = server.Url("/404"), .handle = 2});
    h.Start({.url = server.Url("/500"), .handle = 3, .error_on_status = true});
    ASSERT_TRUE(h.PumpUntilEnded({1, 2, 3}));
    EXPECT_EQ(h.Calls(1), (std::vector<NativeCall>{{kHeader, 4}, {kError, 404}}));
    EXPECT_EQ(h.Calls(2), (std::vector<NativeCall>{{kHeader, 4}, {kData, 4}, {kComplete, 404}}));
    EXPECT_EQ(h.Calls(3), (std::vector<NativeCall>{{kHeader, 4}, {kError, 500}}));
}

TEST(HttpRequests, EveryFailureWithoutAResponseIsOneErrorCallback) {
    tvn_test::TestCertificateAuthority authority("untrusted authority");
    const tvn_test::TlsIdentity identity = authority.Issue("IP:127.0.0.1");
    TestHttpServer untrusted([](const TestHttpRequest&) { return Body("x"); }, &identity);
    std::optional<TestHttpServer> closed(std::in_place, [](const TestHttpRequest&) { return Body("x"); });
    const std::string refused = closed->Url("/");
    closed.reset();
    TestHttpServer server([](const TestHttpRequest&) { return Body("x"); });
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
    for (size_t i = 0; i < urls.size() - 1; ++i) {
        EXPECT_EQ(h.Calls(handles[i]), (std::vector<NativeCall>{{kError, -1}})) << urls[i].substr(0, 60);
    }
    EXPECT_EQ(h.Calls(handles.back()), (std::vector<NativeCall>{{kHeader, 1}, {kData, 1}, {kComplete, 200}}))
        << "the same server answers an address within the limits";
    EXPECT_EQ(server.Requests().size(), 1u) << "over-long components are refused, not cut";
}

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
    final_url = server.Url("/final");
    HttpHarness h(true);
    h.Start({.url = server.Url("/start"), .handle = 5});
    ASSERT_TRUE(h.PumpUntilEnded({5}));
    EXPECT_EQ(h.Calls(5), (std::vector<NativeCall>{{kHeader, 10}, {kData, 10}, {kComplete, 200}}));
    EXPECT_EQ(h.HeaderDump(), "X-Final=yes;Connection=close;\n");
}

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
    // Closed before its response arrives.
    const uint64_t before = h.Start({.url = server.Url("/slow"), .handle = 2});
    h.Method(before, "close");
    // Posted last: once it ends, everything before it has been delivered.
    h.Start({.url = server.Url("/fast"), .handle = 3});
    ASSERT_TRUE(h.PumpUntilEnded({3}));
    EXPECT_EQ(h.Calls(1), (std::vector<NativeCall>{{kHeader, 20000}, {kData, 4096}, {kData, 4096}}));
    EXPECT_EQ(h.Method(during, "isClosed").l, 1);
    EXPECT_TRUE(h.Calls(2).empty());
    EXPECT_EQ(server.Requests().size(), 3u) << "a send under way is not cancelled";
}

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
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(h.Calls(7).empty());
    EXPECT_EQ(h.Calls(8), (std::vector<NativeCall>{{kHeader, 4}, {kData, 4}, {kComplete, 200}}));
    EXPECT_EQ(h.BodyHash(), Fnv1a("new!"));
}

TEST(HttpRequests, ManyPostsInFlightAreDeliveredInOrder) {
    TestHttpServer server([](const TestHttpRequest& r) { return Body(r.target.substr(1)); });
    HttpHarness h(true);
    constexpr uint64_t kCount = 24;
    for (uint64_t i = 1; i <= kCount; ++i) h.Start({.url = server.Url("/" + std::to_string(i)), .handle = i});
    ASSERT_TRUE(h.PumpUntilEnded({kCount}));
    std::vector<int64_t> completed;
    for (int32_t i = 0; i < h.Count(); ++i) {
        if (h.Records()[i].native == kComplete) completed.push_back(h.Records()[i].handle);
    }
    std::vector<int64_t> expected;
    for (uint64_t i = 1; i <= kCount; ++i) expected.push_back(static_cast<int64_t>(i));
    EXPECT_EQ(completed, expected);
}

TEST(HttpRequests, ASilentServerTimesOutAfterAtLeastFiveSeconds) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse response;
        response.stall = true;
        return response;
    });
    HttpHarness h(true);
    const auto start = std::chrono::steady_clock::now();
    h.Start({.url = server.Url("/stall"), .handle = 4, .timeout_s = 2});
    ASSERT_TRUE(h.PumpUntilEnded({4}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500)) << "2 s is raised to 5 s";
    EXPECT_EQ(h.Calls(4), (std::vector<NativeCall>{{kError, -1}}));
}

TEST(HttpRequests, OfflineAPostFailsAtTheNextPumpWithoutTheNetwork) {
    TestHttpServer server([](const TestHttpRequest&) { return Body("x"); });
    HttpHarness h(false);
    const uint64_t request = h.Start({.url = server.Url("/"), .handle = 1});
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
    EXPECT_EQ(h.Count(), 1) << "a request without the game's handle is never sent";
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_NE(no_handle, 0u);
}

TEST(HttpRequests, WithoutTheGamesNativesNothingIsQueued) {
    tvn_test::OnlineHarness h(false);  // no library exports the natives
    const uint64_t request = h.jvm.NewObjectInstance(kHttpRequest);
    h.CallInstance(request, kHttpRequest, "init", {h.Str(""), h.Str("GET"), h.Str("http://127.0.0.1/"), JniVal{},
                                                   JniVal{}, JniVal::FromInt(5)});
    h.CallInstance(request, kHttpRequest, "post");
    EXPECT_TRUE(h.runtime.gl_queue.empty());
}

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
    EXPECT_EQ(method("getServerTime").d, 12.5);
    EXPECT_EQ(method("getServerTime").f, 12.5f);
    EXPECT_EQ(method("getSSLCheck").l, 1);
    method("init");
    EXPECT_EQ(method("getTimeoutMilliseconds").l, 30000);
    EXPECT_EQ(method("getSSLCheck").l, 0);
    method("close");
    EXPECT_EQ(method("isClosed").l, 1);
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
        int32_t length = -5;
        ParseRawHttpHeaders(c.raw, headers, length);
        EXPECT_EQ(length, c.length) << c.raw;
        EXPECT_EQ(headers.entries, c.entries) << c.raw;
    }
}

}  // namespace
