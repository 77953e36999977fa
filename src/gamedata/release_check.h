#pragma once
// Asks the release-hosting service for the latest published release of the project and
// tells whether a newer version with a downloadable archive exists. The answer is read by a
// tolerant reader of our own: a cut or odd answer keeps what was read and never stalls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winhttp_shim.h"

struct ReleaseInfo {
    bool ok = false;
    bool update_available = false;
    std::string current_version;
    std::string latest_version;
    std::string tag_name;
    std::string name;
    std::string notes;
    std::string html_url;
    std::string asset_name;
    std::string asset_url;
    uint64_t asset_size = 0;
    std::string error;
};

struct ParsedAsset {
    std::string name;
    std::string download_url;  // "browser_download_url"
    uint64_t size = 0;
};

struct VersionTriplet {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    auto operator<=>(const VersionTriplet&) const = default;
};

// Where the release answer comes from, which project it is about and which hosts downloads
// may come from. The project ships empty: no release repository is known until one is set.
struct ReleaseEndpoint {
    std::string api_host = "api.github.com";
    INTERNET_PORT api_port = INTERNET_DEFAULT_HTTPS_PORT;
    std::string main_domain = "github.com";
    std::string user_content_domain = "githubusercontent.com";
    INTERNET_PORT trusted_port = INTERNET_DEFAULT_HTTPS_PORT;  // the one port a trusted address may name
    std::string repository;  // owner and name joined by a slash
};

// The program's own version, sent in the user agent and compared with the latest release.
inline constexpr const char* kProgramVersion = "1.1.2";

// The answer is cut after this many bytes, while it is received, and what came is parsed.
constexpr size_t kReleaseAnswerLimit = 2 * 1024 * 1024;

const ReleaseEndpoint& ReleaseEndpointConfig();
// In-process override (tests point the check at a local server); not thread-safe against
// a running check.
void SetReleaseEndpointConfig(const ReleaseEndpoint& endpoint);
void ResetReleaseEndpointConfig();

// A session, a connection and a request, closed together on every path.
struct HttpHandleSet {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    HttpHandleSet() = default;
    HttpHandleSet(const HttpHandleSet&) = delete;
    HttpHandleSet& operator=(const HttpHandleSet&) = delete;
    ~HttpHandleSet() {
        for (HINTERNET handle : {request, connection, session}) {
            if (handle) WinHttpCloseHandle(handle);
        }
    }
};

// repository is the project's owner and name joined by a slash; each part of letters,
// digits, ".", "-" and "_" (anything else would change the request path).
ReleaseInfo CheckForUpdates(const std::string& current_version, const std::string& repository);
ReleaseInfo ParseLatestReleaseJson(std::string_view json, const std::string& current_version);
HINTERNET OpenHttpSession(const std::string& user_agent);
// The client's cause of a failed request as a line of its own ("\nCause: timed out (...)"),
// put after a fixed sentence; empty when the client knows none.
std::string HttpCauseLine(const HttpError& failure);
std::wstring Utf8ToWide(const std::string& text);

std::string StripLeadingV(std::string_view text);
VersionTriplet ParseVersionTriplet(std::string_view text);
int CompareSemver(std::string_view a, std::string_view b);
// https only; the authority ends at "/", "?", "#" or "\\", may carry no user part, and
// may name no port but the configured one (443).
bool IsTrustedGithubUrl(std::string_view url);
// Release notes as plain text: headings and quote marks, backticks and "**" dropped,
// "- " items become bullets.
std::string FlattenReleaseNotes(std::string_view body);

// JSON reading on the whole text and a position that advances.
bool ParseJsonString(std::string_view json, size_t& pos, std::string& out);
void SkipJsonValue(std::string_view json, size_t& pos);
void SkipJsonObjectOrArray(std::string_view json, size_t& pos, char open, char close);
void ParseAssetsArray(std::string_view json, size_t& pos, std::vector<ParsedAsset>& assets);
