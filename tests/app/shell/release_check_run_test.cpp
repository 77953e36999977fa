// The release-check option through the shell's own start-up, in process: the endpoint and the
// test authority are set through the in-process settings, never through the program's options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "demo_run.h"
#include "gamedata/release_check.h"
#include "test_support.h"
#include "winhttp_test_server.h"

namespace {

// Created on first use and never deleted, so every test in this program shares one authority and
// its certificate for the whole life of the process.
tvn_test::TestCertificateAuthority& ShellCa() {
    static tvn_test::TestCertificateAuthority& s_ca = *new tvn_test::TestCertificateAuthority("shell test authority");
    return s_ca;
}

// exit_code stays -1 until RunShell returns.
struct ShellOutcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// RunShell with a settings file in a fresh folder; the endpoint stays as the caller set it.
ShellOutcome RunCheck(std::vector<std::string> args) {
    tvn_test::TempDir tmp;
    // --config goes first and the caller's arguments follow; the temporary folder is removed when
    // RunCheck returns, after RunShell has finished.
    args.insert(args.begin(), {"--config", (tmp / "tvn_pc.ini").string()});
    // RunShell runs in this process, so its output is taken from this process's own streams.
    // Capture must start before the call, and both streams are collected afterwards.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ShellOutcome outcome;
    outcome.exit_code = RunShell(args);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

class ShellReleaseCheck : public ::testing::Test {
protected:
    // Each test trusts only the test authority. TearDown clears that trust and resets the
    // endpoint, so later tests see the defaults again.
    void SetUp() override { SetHttpTrustedCertificatesForTesting(ShellCa().CertificatePem()); }
    void TearDown() override {
        SetHttpTrustedCertificatesForTesting("");
        ResetReleaseEndpointConfig();
    }
    static void Point(uint16_t port, const std::string& repository) {
        ReleaseEndpoint endpoint;
        endpoint.api_host = "127.0.0.1";
        endpoint.api_port = port;
        endpoint.repository = repository;
        SetReleaseEndpointConfig(endpoint);
    }
};

}  // namespace

TEST_F(ShellReleaseCheck, ReportsTheLatestReleaseAndEndsTheRun) {
    const tvn_test::TlsIdentity identity = ShellCa().Issue("IP:127.0.0.1");
    tvn_test::TestHttpServer server(
        [](const tvn_test::TestHttpRequest&) {
            tvn_test::TestHttpResponse response;
            response.body = R"({"tag_name":"v1.2.0","assets":[{"name":"torvane-pc-port.zip",)"
                            R"("browser_download_url":"https://github.com/o/p/releases/download/v1.2.0/)"
                            R"(torvane-pc-port.zip","size":4096}]})";
            return response;
        },
        &identity);
    Point(server.port(), "torvane-owner/torvane-pc-port");
    struct Case {
        std::vector<std::string> args;
        std::string line;
        std::string agent;
    };
    const std::vector<Case> cases = {
        {{"--check-update"}, "[UPDATE] current=v1.1.2 latest=v1.2.0 available=YES asset=torvane-pc-port.zip (4096 bytes)\n",
         "Torvane-PC-Port/1.1.2"},
        // With run options only the check runs.
        {{"--play", "--max-frames", "1", "--simulate-old-version", " v1.3.0", "--check-update"},
         "[UPDATE] current=v1.3.0 latest=v1.2.0 available=NO asset=torvane-pc-port.zip (4096 bytes)\n",
         "Torvane-PC-Port/1.3.0"},
    };
    // The server is shared by all cases, so requests accumulate: after case i there are i+1, and
    // requests[i] belongs to this case.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        const ShellOutcome outcome = RunCheck(cases[i].args);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out, cases[i].line);
        EXPECT_EQ(outcome.err, "");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i].target, "/repos/torvane-owner/torvane-pc-port/releases/latest");
        // The agent carries the version in use; the leading space in " v1.3.0" appears neither in
        // the report nor in the agent.
        EXPECT_EQ(requests[i].Header("User-Agent"), cases[i].agent);
    }
}

TEST_F(ShellReleaseCheck, FailuresEndWithExitCodeOne) {
    // The server is destroyed at the end of this block, so connections to its port fail
    // afterwards.
    uint16_t closed_port = 0;
    {
        tvn_test::TestHttpServer gone([](const tvn_test::TestHttpRequest&) { return tvn_test::TestHttpResponse{}; });
        closed_port = gone.port();
    }
    struct Case {
        std::string repository;
        std::vector<std::string> lines;  // the last one as a prefix
    };
    const std::vector<Case> cases = {
        // The cause on a line of its own below the sentence.
        {"torvane-owner/torvane-pc-port",
         {"[UPDATE] Check failed: Unable to reach GitHub (offline or blocked).", "Cause: connection failed ("}},
        {"", {"[UPDATE] Check failed: No release repository is configured."}},  // as shipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repository);
        // The empty repository also points at the closed port; its message shows that the missing
        // repository is reported rather than the unreachable port.
        Point(closed_port, c.repository);
        const ShellOutcome outcome = RunCheck({"--check-update"});
        EXPECT_EQ(outcome.exit_code, 1);
        // LinesWith with an empty needle returns every line; the trailing newline is required so
        // the last line is complete.
        ASSERT_TRUE(outcome.err.ends_with('\n')) << outcome.err;
        const std::vector<std::string> lines = tvn_test::LinesWith(outcome.err, "");
        ASSERT_EQ(lines.size(), c.lines.size()) << outcome.err;
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
        // rfind(prefix, 0) == 0 checks only that the last line starts with the prefix, because the
        // cause's detail after "(" varies.
        EXPECT_EQ(lines.back().rfind(c.lines.back(), 0), 0u) << lines.back();
        EXPECT_EQ(outcome.out, "");
    }
}
