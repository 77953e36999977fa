/*
 * Tests the update path. ExtractUpdateZipToStaging unpacks a downloaded archive into a staging
 * folder, and the tests check which entries it stages, skips or keeps from the installation, the
 * message for each broken archive, and that a failure leaves nothing staged. They also check that
 * it refuses staging folders whose wipe would destroy data. The apply step, the cleanup of
 * leftovers and ToLowerAscii are covered briefly. The Download fixture runs
 * DownloadFileWithProgress against local TLS test servers: SetUp trusts a shared test authority,
 * each test points the release endpoint at its server, and TearDown clears both so no test's trust
 * reaches the next.
 */
#include "gamedata/update_staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gamedata/release_check.h"
#include "test_support.h"
#include "winhttp_test_server.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using gamedata_test::MakeZip;
using tvn_test::ReadFileText;
using tvn_test::TempDir;
using tvn_test::WriteFileText;

namespace {

// An archive holding the program file of the given size plus the extra entries (JSON).
// The message without the client's detail after its cause: that text is libcurl's.
std::string WithoutDetail(const std::string& error) {
    // Cuts at the first " (" after the cause line, so "Cause: timed out (…)" compares as "Cause:
    // timed out"; without a cause line, or without a bracket after it, the message comes back
    // whole.
    const size_t cause = error.find("\nCause: ");
    if (cause == std::string::npos) return error;
    return error.substr(0, error.find(" (", cause));
}

// Builds the zip fixture's JSON with a tvn_pc of program_size bytes plus the extra entries after a
// comma; UpdateJson(2000) gives an archive whose staged tvn_pc is read back as 2000 bytes.
std::string UpdateJson(size_t program_size, const std::string& extra = "") {
    return R"({"entries":[{"name":"tvn_pc","repeat":"P","count":)" + std::to_string(program_size) + "}" +
           (extra.empty() ? "" : "," + extra) + "]}";
}

// Per-case paths in one temporary directory: dir is declared first so the paths built from it
// start after it, and the staging folder lies inside the install folder. The constructor creates
// only the install folder, so staging starts absent.
struct Staging {
    TempDir dir;
    fs::path archive = dir / "update.zip";
    fs::path staging = dir / "install" / "_update_staging";
    fs::path install = dir / "install";
    Staging() { fs::create_directories(install); }
};

}  // namespace

TEST(UpdateStaging, SkipRulesAndProtectedFiles) {
    // Covers a parent escape, a drive prefix, userdata at top level in two casings, work_bins, the
    // settings file, a backslash separator, leading slashes on a stored entry, a folder entry and
    // a userdata folder nested deeper.
    const std::string extra =
        R"({"name":"../x","text":"up"},{"name":"C:/x","text":"drive"},{"name":"userdata/save.dat","text":"s"},)"
        R"({"name":"UserData/Other.dat","text":"s"},{"name":"work_bins/libTorvane.so","text":"lib"},)"
        R"({"name":"tvn_pc.ini","text":"new settings"},{"name":"dir\\file.txt","text":"nested"},)"
        R"({"name":"//lead.txt","text":"lead","method":"stored"},{"name":"folder/","text":""},)"
        R"({"name":"docs/userdata/kept.txt","text":"deep"})";
    // Runs once with a settings file already installed and once without, since the two must give
    // different staging results.
    for (bool install_has_settings : {true, false}) {
        SCOPED_TRACE(install_has_settings);
        Staging s;
        MakeZip(s.archive, UpdateJson(2000, extra));
        if (install_has_settings) WriteFileText(s.install / "tvn_pc.ini", "mine");
        // A leftover from an earlier run, which must be gone afterwards.
        fs::create_directories(s.staging / "old");
        WriteFileText(s.staging / "old" / "stale.txt", "left from before");

        std::string error;
        ASSERT_TRUE(ExtractUpdateZipToStaging(s.archive, s.staging, s.install, error)) << error;
        // The backslash entry lands as a nested folder and the leading slashes are dropped.
        EXPECT_EQ(ReadFileText(s.staging / "dir" / "file.txt"), "nested");
        EXPECT_EQ(ReadFileText(s.staging / "lead.txt"), "lead");
        // Only a top-level userdata folder is skipped; the same name deeper down is staged.
        EXPECT_EQ(ReadFileText(s.staging / "docs" / "userdata" / "kept.txt"), "deep");
        EXPECT_EQ(fs::file_size(s.staging / "tvn_pc"), 2000u);
        EXPECT_FALSE(fs::exists(s.staging / "old"));  // the folder was emptied first
        // Parent escapes, drive prefixes, userdata in either casing and work_bins leave nothing in
        // staging.
        for (const char* skipped : {"userdata", "UserData", "work_bins", "x", "C:"}) {
            EXPECT_FALSE(fs::exists(s.staging / skipped)) << skipped;
        }
        // The ../x entry was not written into the temporary directory either.
        EXPECT_FALSE(fs::exists(s.dir / "x"));
        // The archive's settings file is staged only when the installation has none, and an
        // installed one keeps the user's text.
        EXPECT_EQ(fs::exists(s.staging / "tvn_pc.ini"), !install_has_settings);
        if (install_has_settings) {
            EXPECT_EQ(ReadFileText(s.install / "tvn_pc.ini"), "mine");
        }
        // Staged code is never made runnable.
        struct stat st {};
        ASSERT_EQ(stat((s.staging / "tvn_pc").c_str(), &st), 0);
        // 0111 masks the owner, group and other execute bits, which must all be clear.
        EXPECT_EQ(st.st_mode & 0111, 0u);
    }
}

TEST(UpdateStaging, ArchivesThatFail) {
    struct Case {
        std::string label;
        std::string json;   // made by zipfile when set
        std::string raw;    // written as the archive otherwise
        std::string error;  // empty: staged
    };
    const std::string no_program = "Update archive did not contain a valid tvn_pc.";
    // The first two cases pin the smallest accepted program at 1024 bytes. A tvn_pc under another
    // name, inside a folder or reachable only through a skipped path counts as missing. The
    // remaining cases damage an entry's declared CRC, cut or shorten the central directory, or
    // give no archive at all.
    const std::vector<Case> cases = {
        {"program too small", UpdateJson(1023, R"({"name":"a.txt","text":"a"})"), "", no_program},
        {"program big enough", UpdateJson(1024), "", ""},
        {"no program", R"({"entries":[{"name":"tvn_pc.exe","repeat":"P","count":4096}]})", "", no_program},
        {"program in a folder", R"({"entries":[{"name":"bin/tvn_pc","repeat":"P","count":4096}]})", "", no_program},
        {"only skipped entries", R"({"entries":[{"name":"../tvn_pc","repeat":"P","count":4096}]})", "", no_program},
        {"a damaged entry",
         R"({"entries":[{"name":"tvn_pc","repeat":"P","count":2000},{"name":"data.pak","text":"data"}],)"
         R"("declare":[{"name":"data.pak","crc":0}]})",
         "", "Corrupt ZIP central directory.\nDamaged entries: data.pak"},
        {"a directory cut after its first entry",
         R"({"entries":[{"name":"tvn_pc","repeat":"P","count":2000},{"name":"a","text":"a"},)"
         R"({"name":"b","text":"b"}],"break_header":1})",
         "", "Corrupt ZIP central directory.\nThe directory ends after 1 of the 3 entries its end record counts."},
        {"a directory size 50 bytes short",
         R"({"entries":[{"name":"tvn_pc","repeat":"P","count":2000},{"name":"data.pak","text":"data"}],)"
         R"("directory_size_delta":-50})",
         "", "Corrupt ZIP central directory.\nThe directory ends after 1 of the 2 entries its end record counts."},
        {"not a zip", "", std::string(100, 'z'), "Downloaded file is not a valid ZIP archive."},
        {"tiny", "", "PK\x05\x06", "Downloaded update archive is corrupt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Staging s;
        if (!c.json.empty()) {
            MakeZip(s.archive, c.json);
        } else {
            WriteFileText(s.archive, c.raw);
        }
        std::string error;
        // The result must be true exactly when no error is expected, and the message must match in
        // full.
        EXPECT_EQ(ExtractUpdateZipToStaging(s.archive, s.staging, s.install, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        // A failed update leaves nothing staged, even when its files were written first.
        EXPECT_EQ(fs::exists(s.staging) && !fs::is_empty(s.staging), c.error.empty());
    }
    // An archive path with no file behind it fails when opening.
    Staging missing;
    std::string error;
    EXPECT_FALSE(ExtractUpdateZipToStaging(missing.dir / "none.zip", missing.staging, missing.install, error));
    EXPECT_EQ(error, "Could not open downloaded update archive.");
}

TEST(UpdateStaging, AFailureHalfWayLeavesNothingStaged) {
    struct Case {
        const char* what;
        std::string json;
        rlim_t file_size_limit;
        std::string error;
    };
    // A data/big.pak of 300000 bytes cannot fit under the 64 KiB file size limit of the first
    // case, while the 2000-byte tvn_pc can.
    const std::string extra = R"({"name":"data/big.pak","random":300000})";
    const Case cases[] = {
        {"a write fails", UpdateJson(2000, extra), 64 * 1024, "Disk error writing staged file: data/big.pak (File too large)"},
        {"two entries share data",
         R"({"entries":[{"name":"tvn_pc","repeat":"P","count":4096}],"alias":[{"of":"tvn_pc","name":"copy"}]})",
         RLIM_INFINITY, "Update archive cannot be staged: entries share the same data (tvn_pc, copy)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Staging s;
        MakeZip(s.archive, c.json);
        // Runs the staging under the given file size limit, with RLIM_INFINITY leaving sizes
        // unlimited, and returns whether it exited, its result and its error message.
        const gamedata_test::ChildOutcome outcome =
            gamedata_test::RunLimited(RLIMIT_FSIZE, c.file_size_limit, [&](std::string& error) {
                return ExtractUpdateZipToStaging(s.archive, s.staging, s.install, error);
            });
        ASSERT_TRUE(outcome.exited);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, c.error);
        // The staging folder is removed entirely, not just emptied.
        EXPECT_FALSE(fs::exists(s.staging));
    }
}

TEST(UpdateStaging, StagingFolderThatWouldLoseDataIsRefused) {
    Staging s;
    MakeZip(s.archive, UpdateJson(2000));
    // keep.txt in the install folder and in the temporary home must survive every refused case.
    WriteFileText(s.install / "keep.txt", "precious");
    fs::create_symlink(s.install, s.dir / "link_to_install");
    TempDir home;
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    // HOME points at a fresh temporary folder so the home cases can never reach the real one; it
    // is restored at the end of the test.
    setenv("HOME", home.str().c_str(), 1);
    WriteFileText(home / "keep.txt", "mine");

    // The dangerous ones get a missing archive too: even a broken refusal could not reach the wipe.
    struct Case {
        fs::path staging;
        fs::path archive;
    };
    // Empty, root, home both directly and through "..", the install folder itself, its parent, the
    // install folder through "sub/.." and a symbolic link to it: each one names a folder that
    // holds data other than a staging run.
    const std::vector<Case> cases = {
        {fs::path(), s.dir / "none.zip"},
        {fs::path("/"), s.dir / "none.zip"},
        {home.path(), s.archive},
        {home.path() / ".." / home.path().filename(), s.archive},
        {s.install, s.archive},
        {s.dir.path(), s.archive},
        {s.install / "sub" / "..", s.archive},
        {s.dir / "link_to_install", s.archive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.staging.string());
        std::string error;
        EXPECT_FALSE(ExtractUpdateZipToStaging(c.archive, c.staging, s.install, error));
        // rfind from position 0 checks that the message starts with the refusal prefix.
        EXPECT_EQ(error.rfind("Refusing to use ", 0), 0u) << error;
    }
    EXPECT_EQ(ReadFileText(s.install / "keep.txt"), "precious");
    EXPECT_EQ(ReadFileText(home / "keep.txt"), "mine");
    // A folder inside the installation folder is the normal place.
    std::string error;
    // Wiping and extracting into the default staging folder succeeds and leaves files beside it
    // alone.
    EXPECT_TRUE(ExtractUpdateZipToStaging(s.archive, s.install / "_update_staging", s.install, error)) << error;
    EXPECT_EQ(ReadFileText(s.install / "keep.txt"), "precious");
    if (old_home) {
        setenv("HOME", saved_home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST(UpdateStaging, ApplyStepRefusesAndCleanupRemovesOnlyLeftovers) {
    std::string error;
    // On this platform the apply step refuses with a fixed message and starts nothing.
    EXPECT_FALSE(LaunchUpdateApplyHelper("/tmp/a", "/tmp/b", "/tmp/c", error));
    EXPECT_EQ(error, "In-place updates are Windows-only; rebuild from source on Linux.");

    TempDir dir;
    fs::create_directories(dir / "_update_staging" / "sub");
    WriteFileText(dir / "_update_staging" / "sub" / "f", "x");
    WriteFileText(dir / "_update_download.zip", "zip");
    WriteFileText(dir / "_apply_update.cmd", "cmd");
    WriteFileText(dir / "tvn_pc.ini", "settings");
    // Removes the staging folder with its contents, the downloaded archive and the apply script,
    // and keeps other files such as the settings.
    CleanupLeftoverUpdateFiles(dir.path());
    EXPECT_FALSE(fs::exists(dir / "_update_staging"));
    EXPECT_FALSE(fs::exists(dir / "_update_download.zip"));
    EXPECT_FALSE(fs::exists(dir / "_apply_update.cmd"));
    EXPECT_EQ(ReadFileText(dir / "tvn_pc.ini"), "settings");
    CleanupLeftoverUpdateFiles(dir.path());  // nothing left to remove: no complaint
    // Only ASCII letters are lowered; the two bytes above 0x7F pass through unchanged.
    EXPECT_EQ(ToLowerAscii("Torvane-PC-Port.ZIP \xC3\x89"), "torvane-pc-port.zip \xC3\x89");
}

namespace {

// One authority for the whole run, made with new and never deleted, so it outlives every test and
// server that uses it.
tvn_test::TestCertificateAuthority& DownloadCa() {
    static tvn_test::TestCertificateAuthority& s_ca = *new tvn_test::TestCertificateAuthority("download authority");
    return s_ca;
}

// A local TLS server that the download trusts (its host and port) for the test's lifetime.
class Download : public ::testing::Test {
protected:
    // TearDown clears the trusted certificates and the release endpoint so the next test starts
    // without them.
    void SetUp() override { SetHttpTrustedCertificatesForTesting(DownloadCa().CertificatePem()); }
    void TearDown() override {
        SetHttpTrustedCertificatesForTesting("");
        ResetReleaseEndpointConfig();
    }

    static void TrustServer(const tvn_test::TestHttpServer& server) {
        ReleaseEndpoint endpoint;
        endpoint.api_host = "127.0.0.1";
        endpoint.trusted_port = server.port();
        SetReleaseEndpointConfig(endpoint);
    }

    TempDir dir;
    // The parent folders of the destination do not exist yet; a successful download must create
    // them.
    fs::path destination = dir / "nested" / "folder" / "_update_download.zip";
};

// 100 KiB whose byte i is i*7 modulo 256 (0, 7, 14, …). 102400 bytes is 65536 plus 36864, so the
// progress ends on a shorter piece.
const std::string kPayload = [] {
    std::string payload(100 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    return payload;
}();

}  // namespace

TEST_F(Download, AnswersOfTheServer) {
    // A plain-HTTP server that must never receive a request.
    tvn_test::TestHttpServer plain([](const tvn_test::TestHttpRequest&) {
        tvn_test::TestHttpResponse response;
        response.body = kPayload;
        return response;
    });
    // A certificate for the IP address the servers listen on, issued by the trusted authority.
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [&plain](const tvn_test::TestHttpRequest& request) {
            tvn_test::TestHttpResponse response;
            // The query must reach the server unchanged for the file to be served.
            if (request.target == "/file.zip?token=1") {
                response.body = kPayload;
            } else if (request.target == "/missing") {
                response.status = 404;
            } else if (request.target == "/to-http") {
                response.status = 302;
                response.headers = {{"Location", plain.Url("/file.zip")}};
            } else if (request.target == "/to-https") {
                response.status = 302;
                response.headers = {{"Location", "/file.zip?token=1"}};
            } else if (request.target == "/loop") {
                response.status = 302;
                response.headers = {{"Location", "/loop"}};
            } else if (request.target == "/huge") {
                // Announces one byte over the cap while sending only two bytes, so the cap is
                // enforced on the announced length.
                response.announced_length = std::to_string(kMaxDownloadBytes + 1);
                response.body = "PK";
            }
            return response;  // anything else: 200 with an empty body
        },
        &identity);
    TrustServer(server);
    struct Case {
        std::string path;
        std::string error;
    };
    // A redirect within the same HTTPS server is followed. One that goes to http is not, and it
    // fails with its 302 status. A redirect back to itself ends with too many redirects.
    const std::vector<Case> cases = {
        {"/file.zip?token=1", ""},
        {"/to-https", ""},
        {"/missing", "Download failed (HTTP 404)."},
        {"/empty", "Downloaded update archive was empty."},
        {"/to-http", "Download failed (HTTP 302)."},  // never followed down to http
        {"/loop", "Download failed to connect.\nCause: too many redirects"},
        {"/huge", "Network read interrupted during download.\nCause: too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        std::string error;
        const bool ok = DownloadFileWithProgress(
            server.Url(c.path), destination, [&](uint64_t got, uint64_t total) { calls.emplace_back(got, total); },
            nullptr, error);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(WithoutDetail(error), c.error);
        // A failed download leaves no file at the destination.
        EXPECT_EQ(fs::exists(destination), ok);
        if (ok) {
            EXPECT_EQ(ReadFileText(destination), kPayload);
            using Call = std::pair<uint64_t, uint64_t>;
            // Two progress calls for 102400 bytes: 65536 after the first piece, then 102400, each
            // with the announced total.
            EXPECT_EQ(calls, (std::vector<Call>{{65536, kPayload.size()}, {kPayload.size(), kPayload.size()}}));
        }
        fs::remove(destination);
    }
    // No request reached the plain server.
    EXPECT_TRUE(plain.Requests().empty());
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The User-Agent carries kProgramVersion after a fixed prefix.
    EXPECT_EQ(requests[0].Header("User-Agent"), std::string("Torvane-PC-Port/") + kProgramVersion);
}

namespace {

// Produces gzip data: windowBits 31 is zlib's 15 plus 16 for the gzip wrapper, deflateBound sizes
// the buffer so one Z_FINISH call completes, and the output is then cut to total_out.
std::string Gzip(const std::string& text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// The download asks for the archive as the server holds it, and a compressed answer the server
// sends anyway is taken as it arrives: the file, the progress and the cap count the wire bytes.
TEST_F(Download, TakesTheBytesThatArriveAndNoCompression) {
    // 4 MiB of one repeated byte compresses to a small body, so any decoding on the way would show
    // as a far larger file.
    const std::string gzip = Gzip(std::string(4 << 20, 'z'));
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [&gzip](const tvn_test::TestHttpRequest& request) {
            tvn_test::TestHttpResponse response;
            response.body = kPayload;
            // A missing Accept-Encoding allows any coding.
            const bool may_compress = request.Header("Accept-Encoding") != "identity";
            // One path forces gzip as the transfer coding, another as the content coding, and any
            // other request gets content coding unless it asks for identity.
            if (request.target == "/forced-transfer.zip") {
                response.headers = {{"Transfer-Encoding", "gzip"}};
            } else if (request.target == "/forced-content.zip" || may_compress) {
                response.headers = {{"Content-Encoding", "gzip"}};
            }
            if (!response.headers.empty()) response.body = gzip;
            return response;
        },
        &identity);
    TrustServer(server);
    struct Case {
        std::string path;
        std::string content;
    };
    const Case cases[] = {
        {"/file.zip", kPayload},
        {"/forced-transfer.zip", gzip},
        {"/forced-content.zip", gzip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint64_t received = 0, total = 0;
        std::string error;
        ASSERT_TRUE(DownloadFileWithProgress(
            server.Url(c.path), destination,
            [&](uint64_t got, uint64_t announced) {
                received = got;
                total = announced;
            },
            nullptr, error))
            << error;
        // The file must hold exactly the bytes that were sent, compressed or not.
        EXPECT_TRUE(ReadFileText(destination) == c.content) << "decoded on the way";
        // Both the last progress value and the total count the compressed bytes on the wire.
        EXPECT_EQ(received, c.content.size());
        EXPECT_EQ(total, c.content.size());
        fs::remove(destination);
    }
    // Every request asked for no coding, which is why /file.zip came back uncompressed.
    for (const tvn_test::TestHttpRequest& request : server.Requests()) {
        EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
    }
}

TEST_F(Download, RefusedAddressesMakeNoConnection) {
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server([](const tvn_test::TestHttpRequest&) { return tvn_test::TestHttpResponse{}; },
                                    &identity);
    TrustServer(server);
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string url;
        std::string error;
    };
    // Refused cases: plain http; another port; a host of evil.example that is followed by the
    // trusted authority after "?" or preceded by it before "@"; and paths or queries too long to
    // pass, which are rejected instead of shortened.
    const std::vector<Case> cases = {
        {"http://" + authority + "/a.zip", "Blocked untrusted download URL."},
        {"https://127.0.0.1:1/a.zip", "Blocked untrusted download URL."},
        {"https://evil.example?." + authority + "/", "Blocked untrusted download URL."},
        {"https://" + authority + "@evil.example/", "Blocked untrusted download URL."},
        {"https://" + authority + "/" + std::string(3000, 'p'), "Invalid HTTPS download URL."},  // never cut
        {"https://" + authority + "/?" + std::string(1500, 'q'), "Invalid HTTPS download URL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        std::string error;
        EXPECT_FALSE(DownloadFileWithProgress(c.url, destination, nullptr, nullptr, error));
        EXPECT_EQ(error, c.error);
    }
    // Every URL was rejected before any connection was made.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(Download, UntrustedCertificateIsRefused) {
    tvn_test::TestCertificateAuthority other("unknown authority");
    const tvn_test::TlsIdentity identity = other.Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [](const tvn_test::TestHttpRequest&) {
            tvn_test::TestHttpResponse response;
            response.body = "data";
            return response;
        },
        &identity);
    // Host and port are trusted, but the certificate comes from another authority.
    TrustServer(server);
    std::string error;
    EXPECT_FALSE(DownloadFileWithProgress(server.Url("/a.zip"), destination, nullptr, nullptr, error));
    EXPECT_EQ(WithoutDetail(error), "Download failed to connect.\nCause: certificate not trusted");
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(server.Requests().empty());

    // A server started and destroyed inside a block leaves a port with nothing listening on it.
    uint16_t closed_port;
    {
        tvn_test::TestHttpServer gone([](const tvn_test::TestHttpRequest&) { return tvn_test::TestHttpResponse{}; });
        closed_port = gone.port();
    }
    // The endpoint trusts that closed port, so the URL passes the checks and fails only when
    // connecting.
    ReleaseEndpoint endpoint;
    endpoint.api_host = "127.0.0.1";
    endpoint.trusted_port = closed_port;
    SetReleaseEndpointConfig(endpoint);
    const std::string url = "https://127.0.0.1:" + std::to_string(closed_port) + "/a.zip";
    EXPECT_FALSE(DownloadFileWithProgress(url, destination, nullptr, nullptr, error));
    EXPECT_EQ(WithoutDetail(error), "Download failed to connect.\nCause: connection failed");
}

namespace {

// Resident memory of this process in bytes.
uint64_t ResidentBytes() {
    // /proc/self/statm gives total and resident pages, and resident pages times the page size give
    // bytes; a failed open or read yields 0.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A server whose download never ends: pieces of 64 KiB, each after `pause_ms`.
tvn_test::TestHttpResponse Endless(int32_t pause_ms = 0) {
    tvn_test::TestHttpResponse response;
    // 2^40 bytes, far more than any test reads before cancelling.
    response.stream_bytes = uint64_t{1} << 40;
    response.stream_pause_ms = pause_ms;
    return response;
}

}  // namespace

// The body goes to the file as it arrives: progress is reported during the transfer, the file
// holds what was reported, and memory stays flat on a body that never ends.
TEST_F(Download, StreamsToTheFileWithProgressAndBoundedMemory) {
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server([](const tvn_test::TestHttpRequest&) { return Endless(); }, &identity);
    TrustServer(server);
    std::atomic<bool> cancel{false};
    uint64_t calls = 0;
    uint64_t resident_early = 0;
    uint64_t resident_late = 0;
    std::string error;
    EXPECT_FALSE(DownloadFileWithProgress(
        server.Url("/endless.zip"), destination,
        [&](uint64_t received, uint64_t total) {
            // Each call follows one more 64 KiB piece, so call n reports n*65536 bytes.
            ++calls;
            EXPECT_EQ(total, 0u) << "no length announced";
            EXPECT_EQ(received, calls * 65536);
            // At 8 MiB (call 128), memory is sampled and the file must already hold at least all
            // but the last piece.
            if (received == (uint64_t{8} << 20)) {
                resident_early = ResidentBytes();
                std::error_code ec;
                EXPECT_GE(fs::file_size(destination, ec), received - 65536) << "written as it arrives";
            }
            // At 96 MiB (call 1536), memory is sampled again and the download is cancelled from
            // inside the callback.
            if (received == (uint64_t{96} << 20)) {
                resident_late = ResidentBytes();
                cancel = true;
            }
        },
        &cancel, error));
    EXPECT_EQ(error, "Update cancelled.");
    // 1536 calls: the cancel took effect before another piece was reported.
    EXPECT_EQ(calls, (uint64_t{96} << 20) / 65536);
    // Held whole, the body would add its 88 MiB; the margin leaves room for the sanitizer's
    // quarantine of freed blocks (32 MiB in the test run).
    EXPECT_LT(resident_late, resident_early + (uint64_t{64} << 20)) << "88 MiB more arrived in between";
    // The cancelled download's file is removed.
    EXPECT_FALSE(fs::exists(destination));
}

// Cancelled from another thread while nothing arrives: honoured within about a second.
TEST_F(Download, CancelIsHonouredWhileNothingArrives) {
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [](const tvn_test::TestHttpRequest& request) {
            tvn_test::TestHttpResponse response = Endless(60000);  // a piece, then a long pause
            response.stall = request.target == "/silent.zip";     // or nothing at all
            return response;
        },
        &identity);
    TrustServer(server);
    for (const char* path : {"/paused.zip", "/silent.zip"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> cancel{false};
        // Sets the flag from another thread after 300 ms, while the download waits for data.
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_FALSE(DownloadFileWithProgress(server.Url(path), destination, nullptr, &cancel, error));
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        EXPECT_EQ(error, "Update cancelled.");
        // Five seconds leaves room over the second or so that honouring the cancel may take.
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(fs::exists(destination));
    }
}

// No byte for the stall time ends the download with a timeout; a slow one that keeps moving
// takes as long as it needs.
TEST_F(Download, AStalledServerEndsWithATimeout) {
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [](const tvn_test::TestHttpRequest& request) {
            tvn_test::TestHttpResponse response;
            response.stream_bytes = 4 * 65536;
            // /slow.zip sends its four pieces 300 ms apart, below the 800 ms stall time given
            // below; the other path waits 60 s between pieces.
            response.stream_pause_ms = request.target == "/slow.zip" ? 300 : 60000;
            return response;
        },
        &identity);
    TrustServer(server);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    // The last argument is the stall time in milliseconds. The download as a whole takes longer
    // than that, yet it succeeds because no gap between pieces reaches it.
    EXPECT_TRUE(DownloadFileWithProgress(server.Url("/slow.zip"), destination, nullptr, nullptr, error, 800))
        << error;
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800)) << "longer than a stall";
    EXPECT_EQ(fs::file_size(destination), 4u * 65536);
    fs::remove(destination);
    // Here the server goes 60 s without a byte, far past the 800 ms stall time.
    EXPECT_FALSE(DownloadFileWithProgress(server.Url("/stalled.zip"), destination, nullptr, nullptr, error, 800));
    EXPECT_EQ(WithoutDetail(error), "Network read interrupted during download.\nCause: timed out");
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(Download, CancellationRemovesThePartialFile) {
    const tvn_test::TlsIdentity identity = DownloadCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [](const tvn_test::TestHttpRequest&) {
            tvn_test::TestHttpResponse response;
            response.body = kPayload;
            return response;
        },
        &identity);
    TrustServer(server);
    // With the flag set beforehand, no progress is reported. When it is set in the first callback,
    // exactly one call happens before the next check stops the transfer.
    for (bool set_before : {true, false}) {
        SCOPED_TRACE(set_before);
        std::atomic<bool> cancel{set_before};
        int calls = 0;
        std::string error;
        EXPECT_FALSE(DownloadFileWithProgress(
            server.Url("/a.zip"), destination,
            [&](uint64_t, uint64_t) {
                ++calls;
                cancel = true;  // as another thread would, after the first piece
            },
            &cancel, error));
        EXPECT_EQ(error, "Update cancelled.");
        EXPECT_EQ(calls, set_before ? 0 : 1);
        EXPECT_FALSE(fs::exists(destination));
    }
    // Cancelled as the last, shorter piece is written after the transfer: still a cancel.
    std::atomic<bool> cancel{false};
    std::string error;
    EXPECT_FALSE(DownloadFileWithProgress(
        server.Url("/a.zip"), destination,
        [&](uint64_t received, uint64_t) {
            // 102400 is reached only with the last piece of 36864 bytes.
            if (received == kPayload.size()) cancel = true;
        },
        &cancel, error));
    EXPECT_EQ(error, "Update cancelled.");
    EXPECT_FALSE(fs::exists(destination));
}
