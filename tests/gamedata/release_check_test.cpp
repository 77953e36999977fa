/*
 * Checks the update check end to end: ParseLatestReleaseJson turns a latest-release answer into a
 * ReleaseInfo (versions compared as numbers, one zip asset chosen, drafts skipped, cut or
 * malformed answers kept as far as read), the helper parsers and the host check are tested alone,
 * and CheckForUpdates is run against a closed port and a local TLS test server. Release and Asset
 * build answer text, and CheckAgainst points the endpoint and the accepted certificates at the
 * server. The endpoint and certificate settings are shared state, so every test that sets them
 * resets them before it finishes.
 */
#include "gamedata/release_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "winhttp_test_server.h"

namespace {

// The assets text is pasted in raw between the brackets, so callers can pass an empty list,
// several objects joined by commas, or broken objects.
std::string Release(const std::string& tag, const std::string& assets) {
    return R"({"tag_name":")" + tag + R"(","html_url":"https://github.com/o/r/releases/1","assets":[)" + assets + "]}";
}

// With no url, the download address is built from the name; every asset reports size 1234, which
// the first test reads back as asset_size.
std::string Asset(const std::string& name, const std::string& url = "") {
    const std::string address = url.empty() ? "https://github.com/o/r/releases/download/v1/" + name : url;
    return R"({"name":")" + name + R"(","browser_download_url":")" + address + R"(","size":1234})";
}

}  // namespace

TEST(ReleaseCheck, VersionsAreComparedAsNumbers) {
    struct Case {
        const char* current;
        const char* tag;
        bool update;
    };
    // "1.1.10" beats "1.1.2" only because parts compare as numbers; "V1.1.2 " shows that an
    // upper-case V and a trailing space are dropped from the current version too.
    for (const Case& c : {Case{"1.1.2", "v1.2.0", true}, Case{"1.1.2", "1.1.2", false},
                          Case{"1.1.2", "1.1.10", true}, Case{"V1.1.2 ", "v1.0.9", false}}) {
        const ReleaseInfo info = ParseLatestReleaseJson(Release(c.tag, Asset("game.zip")), c.current);
        SCOPED_TRACE(c.tag);
        EXPECT_TRUE(info.ok);
        EXPECT_EQ(info.update_available, c.update);
        EXPECT_EQ(info.current_version, StripLeadingV(c.current));
        EXPECT_EQ(info.latest_version, StripLeadingV(c.tag));
        // The answer has no name field, so name falls back to "v" plus the stripped tag.
        EXPECT_EQ(info.name, "v" + info.latest_version);
        EXPECT_EQ(info.asset_size, 1234u);
    }
    EXPECT_EQ(ParseLatestReleaseJson(Release("1.1.2", ""), "V1.1.2 ").current_version, "1.1.2");
    // A newer tag alone gives no update: without a zip asset, update_available stays false while
    // ok is true.
    const ReleaseInfo no_zip = ParseLatestReleaseJson(Release("v1.2.0", Asset("game.tar.gz")), "1.1.2");
    EXPECT_TRUE(no_zip.ok);
    EXPECT_FALSE(no_zip.update_available);
}

TEST(ReleaseCheck, VersionTripletsAndComparison) {
    struct Case {
        const char* text;
        VersionTriplet triplet;
    };
    // Missing parts are 0; a part ends at its first non-digit ("1.2-beta" gives 1,2,0); a part
    // with no digits zeroes itself and every later part ("1.x.3" gives 1,0,0); an overflowing part
    // becomes 0 while later parts still count ("99999999999.2.3" gives 0,2,3).
    for (const Case& c : {Case{"1.1.2", {1, 1, 2}}, Case{"2", {2, 0, 0}}, Case{"1.2-beta", {1, 2, 0}},
                          Case{"1.x.3", {1, 0, 0}}, Case{" v3.4.5\n", {3, 4, 5}}, Case{"1.", {1, 0, 0}},
                          Case{"99999999999.2.3", {0, 2, 3}}, Case{"", {0, 0, 0}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseVersionTriplet(c.text), c.triplet);
    }
    // CompareSemver yields 1, 0 or -1; "v1.2" equals "1.2.0" because the missing patch is 0.
    EXPECT_EQ(CompareSemver("1.1.10", "1.1.9"), 1);
    EXPECT_EQ(CompareSemver("v1.2", "1.2.0"), 0);
    EXPECT_EQ(CompareSemver("1.2.0", "2"), -1);
    // Whitespace is trimmed at both ends and only one leading v or V is removed, so "\t vV1 \r\n"
    // keeps its V.
    EXPECT_EQ(StripLeadingV("\t vV1 \r\n"), "V1");
    EXPECT_EQ(StripLeadingV("  "), "");
}

TEST(ReleaseCheck, AssetPreferenceOrder) {
    struct Case {
        std::string assets;
        std::string chosen;
    };
    // By these cases: a win name beats a mac one; the plain torvane-pc-port.zip name in any letter
    // case beats a suffixed one; with no such names the first zip wins; an asset whose address
    // fails IsTrustedGithubUrl is passed over even with the best name; assets with an empty name
    // or no address are skipped; and with no zip nothing is chosen.
    const Case cases[] = {
        {Asset("other.zip") + "," + Asset("torvane-pc-port-mac.zip") + "," + Asset("torvane-pc-port-win.zip"),
         "torvane-pc-port-win.zip"},
        {Asset("other.zip") + "," + Asset("Torvane-PC-Port.ZIP") + "," + Asset("torvane-pc-port-x.zip"),
         "Torvane-PC-Port.ZIP"},
        {Asset("first.zip") + "," + Asset("second.zip"), "first.zip"},
        {Asset("torvane-pc-port.zip", "https://evil.example/torvane-pc-port.zip") + "," + Asset("other.zip"),
         "other.zip"},
        {R"({"name":"","browser_download_url":"https://github.com/a.zip"},{"name":"b.zip"},)" + Asset("c.zip"),
         "c.zip"},
        {Asset("notes.txt"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assets);
        const ReleaseInfo info = ParseLatestReleaseJson(Release("v9.0.0", c.assets), "1.0.0");
        EXPECT_TRUE(info.ok);
        EXPECT_EQ(info.asset_name, c.chosen);
        // An update is reported exactly when an asset was chosen, since v9.0.0 is newer than 1.0.0
        // in every case.
        EXPECT_EQ(info.update_available, !c.chosen.empty());
    }
}

TEST(ReleaseCheck, DraftsAndPrereleasesGiveNoUpdate) {
    // The third flag repeats draft with true last, so the later value of a repeated key decides.
    for (const char* flag : {R"("draft":true)", R"("prerelease": true)", R"("draft":false,"draft":true)"}) {
        SCOPED_TRACE(flag);
        const std::string json = R"({"tag_name":"v5.0.0",)" + std::string(flag) + R"(,"assets":[)" +
                                 Asset("torvane-pc-port.zip") + "]}";
        const ReleaseInfo info = ParseLatestReleaseJson(json, "1.0.0");
        EXPECT_TRUE(info.ok);
        EXPECT_FALSE(info.update_available);
        // The version is still read from a draft or prerelease, but no asset address is kept.
        EXPECT_EQ(info.latest_version, "5.0.0");
        EXPECT_TRUE(info.asset_url.empty());
    }
}

TEST(ReleaseCheck, MalformedAnswersFailOrKeepWhatWasRead) {
    struct Case {
        std::string json;
        bool ok;
        std::string error_or_tag;
    };
    // Empty or non-object answers fail as invalid, and an object without tag_name fails with its
    // own message. An answer cut inside a string or an asset keeps the fields read before the cut.
    // Stray brackets, missing values and missing separators are skipped, and a later tag_name is
    // still found, except after a stray ] right behind the opening brace.
    const Case cases[] = {
        {"", false, "Invalid response from GitHub Releases API."},
        {" [ {\"tag_name\":\"v1\"} ]", false, "Invalid response from GitHub Releases API."},
        {R"({"name":"x","assets":[]})", false, "GitHub release response is missing tag_name."},
        {R"({"tag_name":"v2.0.0","name":"Big)", true, "v2.0.0"},              // cut inside a string
        {R"({"tag_name":"v2.0.0","assets":[{"name":"a.zip)", true, "v2.0.0"},  // cut inside an asset
        {R"({"x":{"y":[1,{"z":"}]"}]},"tag_name":"v3"})", true, "v3"},         // odd nesting skipped
        {R"({"assets":{"name":"a.zip"},"tag_name":"v4","body":[1]})", true, "v4"},  // object where array belongs
        {R"({ ] "tag_name":"v5"})", false, "GitHub release response is missing tag_name."},
        {R"({"tag_name":"v6","assets":[ } ],"name":"n"})", true, "v6"},
        {R"({"tag_name":"v7","assets":[{"name":"a.zip" ] }],"x":})", true, "v7"},
        {"{\"tag_name\":\"v8\",\"a\":\v1}", true, "v8"},
        {R"({"tag_name":"v9",: 1 , "size": ,,, "x" "y"})", true, "v9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const ReleaseInfo info = ParseLatestReleaseJson(c.json, "1.0.0");
        EXPECT_EQ(info.ok, c.ok);
        // Success cases compare the tag and failure cases the error; current_version is set either
        // way.
        EXPECT_EQ(c.ok ? info.tag_name : info.error, c.error_or_tag);
        EXPECT_EQ(info.current_version, "1.0.0");
    }
    // The answer ends inside a second asset, yet the first complete asset is kept and gives an
    // update.
    const ReleaseInfo cut = ParseLatestReleaseJson(R"({"tag_name":"v2.0.0","assets":[)" + Asset("a.zip") + ",{\"na",
                                                   "1.0.0");
    EXPECT_EQ(cut.asset_name, "a.zip");
    EXPECT_TRUE(cut.update_available);
}

// Parsing starts at pos 0 after optional spaces; the result says whether the closing quote was
// seen, and out is always replaced, never appended to "stale".
TEST(ReleaseCheck, StringEscapes) {
    struct Case {
        std::string json;
        bool closed;
        std::string text;
    };
    const Case cases[] = {
        {R"(  "a\"b\\c\/d\n\t")", true, "a\"b\\c/d\n\t"},
        {R"("\u00e9")", true, "\xC3\xA9"},
        {R"("\u20ac\u0041")", true, "\xE2\x82\xAC" "A"},
        {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", true, "\xEF\xBF\xBDx"},
        {R"("\ude00\ud83d")", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\uzzzz!")", true, "?!"},
        {R"("\u4g12")", true, "\x04"},
        {R"("\q")", true, "q"},
        {R"("ab\u12)", false, "ab12"},
        {"\"ab\\", false, "ab\\"},
        {R"("open)", false, "open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        size_t pos = 0;
        std::string out = "stale";
        EXPECT_EQ(ParseJsonString(c.json, pos, out), c.closed);
        EXPECT_EQ(out, c.text);
    }
    size_t pos = 0;
    std::string out;
    // A non-quote after the spaces fails and leaves pos on that character, here 2.
    EXPECT_FALSE(ParseJsonString("  x", pos, out));
    EXPECT_EQ(pos, 2u);
}

TEST(ReleaseCheck, NotesBecomePlainText) {
    const std::string json = R"({"tag_name":"v2","body":"## What's new\r\n- **Faster** `loading`\r\n> Thanks"})";
    // Heading marks, list dashes (turned into a bullet), bold and code marks and quote marks are
    // removed, and CRLF becomes LF.
    EXPECT_EQ(ParseLatestReleaseJson(json, "1").notes, "What's new\n\xE2\x80\xA2 Faster loading\nThanks");
    struct Case {
        const char* body;
        const char* text;
    };
    // Marks with no following space stay; leading blank lines and the spaces around the heading
    // are trimmed, yet the indented heading and the tab-indented item keep their marks; and only
    // one double-star pair is taken from "***bold***".
    for (const Case& c : {Case{"#NoSpace\n>quote\n\n* one *star*", "#NoSpace\n>quote\n\n* one *star*"},
                          Case{"\n  ### Title \n\n", "### Title"}, Case{"\t- x\n", "\t- x"},
                          Case{"***bold***", "*bold*"}}) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(FlattenReleaseNotes(c.body), c.text);
    }
}

TEST(ReleaseCheck, TrustedAddresses) {
    struct Case {
        const char* url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://github.com/o/r/releases", true},
        {"HTTPS://GitHub.com", true},
        {"https://api.github.com/repos", true},
        {"https://objects.githubusercontent.com/x.zip", true},
        {"https://github.com:443/x", true},
        {"http://github.com/x", false},
        {"https://githubusercontent.com/x", false},
        {"https://evilgithub.com/x", false},
        {"https://evil.example?.github.com/", false},
        {"https://evil.example#.github.com/", false},
        {"https://evil.example\\.github.com/", false},
        {"https://github.com@evil.example/", false},
        {"https://user@github.com/", false},
        {"https://github.com:8443/x", false},
        {"https://.github.com/", false},
        {"https://", false},
        {"ftp://github.com/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(IsTrustedGithubUrl(c.url), c.trusted);
    }
    // An html_url that fails the check is dropped instead of kept.
    const ReleaseInfo info = ParseLatestReleaseJson(
        R"({"tag_name":"v1","html_url":"https://evil.example?.github.com/"})", "1");
    EXPECT_TRUE(info.html_url.empty());
}

TEST(ReleaseCheck, TrustedHostsAreConfiguration) {
    // The configured domains replace the defaults: subdomains of both configured names pass, and
    // github.com fails until ResetReleaseEndpointConfig restores the defaults.
    ReleaseEndpoint endpoint;
    endpoint.main_domain = "example.org";
    endpoint.user_content_domain = "cdn.example.net";
    SetReleaseEndpointConfig(endpoint);
    EXPECT_TRUE(IsTrustedGithubUrl("https://downloads.example.org/a.zip"));
    EXPECT_TRUE(IsTrustedGithubUrl("https://a.cdn.example.net/a.zip"));
    EXPECT_FALSE(IsTrustedGithubUrl("https://github.com/a.zip"));
    ResetReleaseEndpointConfig();
    EXPECT_TRUE(IsTrustedGithubUrl("https://github.com/a.zip"));
}

TEST(ReleaseCheck, UnreachableServerIsAFailureResult) {
    // Binding port 0 (the address is zero-initialised) lets the system pick a free loopback port;
    // getsockname reads it back, and the socket is closed before use, so the check's connection
    // fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);  // the port is now closed

    ReleaseEndpoint endpoint;
    endpoint.api_host = "127.0.0.1";
    endpoint.api_port = ntohs(address.sin_port);
    SetReleaseEndpointConfig(endpoint);
    // The leading space in the current version is trimmed even on failure, as current_version
    // shows.
    const ReleaseInfo info = CheckForUpdates(" v1.1.2", "owner/project");
    ResetReleaseEndpointConfig();
    EXPECT_FALSE(info.ok);
    EXPECT_THAT(info.error, testing::StartsWith("Unable to reach GitHub (offline or blocked).\nCause: connection "
                                                "failed ("));
    EXPECT_EQ(info.current_version, "1.1.2");
}

namespace {

tvn_test::TestCertificateAuthority& TrustedCa() {
    // Created once on first use and never destroyed, so the same authority issues every identity
    // and lasts until the process ends.
    static tvn_test::TestCertificateAuthority& s_ca = *new tvn_test::TestCertificateAuthority("release test authority");
    return s_ca;
}

// Runs the check against a local TLS server answering every request with the response.
ReleaseInfo CheckAgainst(const tvn_test::TestHttpResponse& response, const tvn_test::TlsIdentity& identity,
                         std::vector<tvn_test::TestHttpRequest>* requests = nullptr) {
    tvn_test::TestHttpServer server([&](const tvn_test::TestHttpRequest&) { return response; }, &identity);
    ReleaseEndpoint endpoint;
    endpoint.api_host = "127.0.0.1";
    endpoint.api_port = server.port();
    SetReleaseEndpointConfig(endpoint);
    // The client accepts only certificates of TrustedCa for this one check; both settings are
    // reset before the requests are read and returned.
    SetHttpTrustedCertificatesForTesting(TrustedCa().CertificatePem());
    const ReleaseInfo info = CheckForUpdates("1.1.2", "owner/project");
    SetHttpTrustedCertificatesForTesting("");
    ResetReleaseEndpointConfig();
    if (requests) *requests = server.Requests();
    return info;
}

}  // namespace

TEST(ReleaseCheckTransport, AnswersOfTheServer) {
    const tvn_test::TlsIdentity identity = TrustedCa().Issue("IP:127.0.0.1");
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string error;
    };
    // Notes of 3 * 1024 * 1024 = 3145728 'a' characters; the check still returns ok, with the tag
    // kept from the start of the answer.
    const std::string big = R"({"tag_name":"v1.2.0","body":")" + std::string(3 * 1024 * 1024, 'a') + R"("})";
    const Case cases[] = {
        {200, Release("v1.2.0", Asset("torvane-pc-port.zip")), true, ""},
        {403, R"({"message":"rate limited"})", false, "GitHub returned HTTP 403."},
        {404, "", false, "GitHub returned HTTP 404."},
        {200, "", false, "Invalid response from GitHub Releases API."},
        {200, big, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        tvn_test::TestHttpResponse response;
        response.status = c.status;
        response.body = c.body;
        std::vector<tvn_test::TestHttpRequest> requests;
        const ReleaseInfo info = CheckAgainst(response, identity, &requests);
        EXPECT_EQ(info.ok, c.ok);
        EXPECT_EQ(info.error, c.error);
        EXPECT_EQ(info.current_version, "1.1.2");
        // Each check sends exactly one GET; its path comes from the repository, and its User-Agent
        // carries the current version.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/repos/owner/project/releases/latest");
        EXPECT_EQ(requests[0].Header("Accept"), "application/vnd.github+json");
        EXPECT_EQ(requests[0].Header("X-GitHub-Api-Version"), "2022-11-28");
        EXPECT_EQ(requests[0].Header("User-Agent"), "Torvane-PC-Port/1.1.2");
        if (c.ok && c.body != big) {
            EXPECT_TRUE(info.update_available);
            EXPECT_EQ(info.asset_name, "torvane-pc-port.zip");
        }
        if (c.body == big) {
            EXPECT_EQ(info.tag_name, "v1.2.0");  // the cut answer keeps what was read
        }
    }
}

TEST(ReleaseCheckTransport, AnswerIsCutWhileItArrives) {
    // A server that never stops: only a cap applied while receiving lets the check finish.
    const tvn_test::TlsIdentity identity = TrustedCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpResponse endless;
    endless.body = R"({"tag_name":"v1.2.0","name":"Endless","body":")";
    // 1 << 40 bytes of filler, far more than the check will ever read.
    endless.stream_bytes = uint64_t{1} << 40;
    const ReleaseInfo info = CheckAgainst(endless, identity);
    EXPECT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.name, "Endless");
    // The cut notes keep what arrived: the answer up to the cap.
    EXPECT_EQ(info.notes.size(), kReleaseAnswerLimit - endless.body.size());
    EXPECT_EQ(info.notes.find_first_not_of('x'), std::string::npos);
}

TEST(ReleaseCheck, RepositoryMustBeOwnerAndName) {
    ReleaseEndpoint endpoint;
    endpoint.api_host = "127.0.0.1";
    endpoint.api_port = 1;  // nothing may be sent anyway
    SetReleaseEndpointConfig(endpoint);
    // An empty repository fails with its own message before any request.
    EXPECT_EQ(CheckForUpdates("1.1.2", "").error, "No release repository is configured.");
    // Each name that is not exactly owner and name (extra or empty parts, dot segments, spaces, a
    // query, a fragment or percent escapes) fails with the request-creation message rather than a
    // connection error.
    for (const char* repository : {"owner", "owner/", "/name", "a/b/c", "../x", "a/..", "a b/c", "a/b?x=1", "a/b#f",
                                   "a/%2e%2e"}) {
        SCOPED_TRACE(repository);
        EXPECT_EQ(CheckForUpdates("1.1.2", repository).error, "Could not create update request.");
    }
    ResetReleaseEndpointConfig();
    EXPECT_TRUE(ReleaseEndpointConfig().repository.empty());  // shipped without one
}

// A server the check cannot use: the message is the fixed sentence, and the cause follows on a
// line of its own.
TEST(ReleaseCheckTransport, AFailedRequestKeepsTheSentenceAndNamesTheCauseBelowIt) {
    // This authority is never passed to SetHttpTrustedCertificatesForTesting, so its certificates
    // are rejected.
    tvn_test::TestCertificateAuthority other("untrusted authority");
    struct Case {
        std::string name;
        tvn_test::TlsIdentity identity;
        bool stall;
        std::string cause;
    };
    // An unknown authority and a certificate naming another host both give certificate not
    // trusted; a stalled server gives timed out.
    const Case cases[] = {
        {"certificate of an unknown authority", other.Issue("IP:127.0.0.1"), false, "certificate not trusted"},
        {"certificate for another host", TrustedCa().Issue("DNS:elsewhere.example"), false,
         "certificate not trusted"},
        {"no answer", TrustedCa().Issue("IP:127.0.0.1"), true, "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvn_test::TestHttpResponse response;
        response.stall = c.stall;
        const ReleaseInfo info = CheckAgainst(response, c.identity);
        EXPECT_FALSE(info.ok);
        const size_t line_end = info.error.find('\n');
        ASSERT_NE(line_end, std::string::npos) << info.error;
        EXPECT_EQ(info.error.substr(0, line_end), "Unable to reach GitHub (offline or blocked).");
        const std::string cause = info.error.substr(line_end + 1);
        // The cause line is "Cause: ", then the cause, a space and an opening parenthesis, and it
        // holds no further newline.
        EXPECT_THAT(cause, testing::StartsWith("Cause: " + c.cause + " (")) << cause;
        EXPECT_EQ(cause.find('\n'), std::string::npos) << cause;
    }
}
