/*
 * Asks the GitHub Releases API for a repository's latest release and decides whether an update can
 * be offered. CheckForUpdates opens a WinHTTP session to the configured API host, reads at most
 * kReleaseAnswerLimit bytes of the answer and hands it to ParseLatestReleaseJson. That parser is a
 * forgiving JSON scanner: it walks the top-level object key by key, skips values it does not use,
 * collects assets, and fails only when the object or tag_name is missing. Page and download
 * addresses are kept only when IsTrustedGithubUrl accepts their host, checked against the one
 * shared endpoint setting that the Set and Reset functions replace.
 */
#include "gamedata/release_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/log_text.h"

namespace {

// The one endpoint setting for the process; ReleaseEndpointConfig hands out a reference to it, so
// later Set or Reset calls are seen through that reference.
ReleaseEndpoint& EndpointSlot() {
    static ReleaseEndpoint s_endpoint;
    return s_endpoint;
}

// Only the four whitespace characters JSON allows; other control characters are treated as
// content.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipJsonSpace(std::string_view json, size_t& pos) {
    while (pos < json.size() && IsJsonSpace(json[pos])) ++pos;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The leading hexadecimal digits of four characters; -1 when there are none.
int32_t ReadHex4(std::string_view four) {
    // Reads up to four digits and stops at the first non-digit: "12G4" gives 0x12.
    int32_t value = 0;
    int digits = 0;
    for (char c : four) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

bool IsHighSurrogate(int32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLowSurrogate(int32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// pos is just past the "u" with at least four characters left.
void AppendUnicodeEscape(std::string_view json, size_t& pos, std::string& out) {
    const int32_t value = ReadHex4(json.substr(pos, 4));
    pos += 4;
    if (value < 0) {
        out += '?';
        return;
    }
    if (IsHighSurrogate(value) && pos + 6 <= json.size() && json[pos] == '\\' && json[pos + 1] == 'u') {
        const int32_t low = ReadHex4(json.substr(pos + 2, 4));
        if (IsLowSurrogate(low)) {
            pos += 6;
            AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(value) - 0xD800) << 10) + (low - 0xDC00));
            return;
        }
    }
    // A lone half of a pair is no character of its own.
    AppendUtf8(out, IsHighSurrogate(value) || IsLowSurrogate(value) ? 0xFFFD : static_cast<uint32_t>(value));
}

// pos is on the character after the backslash. The default case keeps '"', '\\', '/' and any
// unknown escape character as it is.
void AppendEscape(std::string_view json, size_t& pos, std::string& out) {
    const char c = json[pos];
    switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            ++pos;
            if (json.size() - pos < 4) return;  // too short: the backslash and the u are dropped
            AppendUnicodeEscape(json, pos, out);
            return;
        default: out += c; break;
    }
    ++pos;
}

// Reads the members of an object whose "{" was passed. A "}" or a "]" where a key belongs
// ends the object; the end of the text does too. Every round moves the position on.
template <typename OnMember>
void ReadJsonObjectMembers(std::string_view json, size_t& pos, OnMember on_member) {
    // on_member must read the member's value starting at pos; the check at the end of each round
    // moves pos on when nothing was consumed, so a stray character cannot stall the loop.
    while (true) {
        SkipJsonSpace(json, pos);
        if (pos >= json.size()) return;
        const char c = json[pos];
        if (c == '}') {
            ++pos;
            return;
        }
        if (c == ']') return;  // left for the enclosing array
        if (c == ',') {
            ++pos;
            continue;
        }
        const size_t start = pos;
        std::string key;
        // A key not written as a string is skipped as a value, and the next round resumes from
        // there.
        if (ParseJsonString(json, pos, key)) {
            SkipJsonSpace(json, pos);
            // A missing colon is tolerated: the value is read from where the colon would have
            // been.
            if (pos < json.size() && json[pos] == ':') ++pos;
            SkipJsonSpace(json, pos);
            on_member(key);
        } else {
            SkipJsonValue(json, pos);
        }
        if (pos == start) ++pos;
    }
}

// A non-string value leaves out unchanged and is skipped.
void ReadStringValue(std::string_view json, size_t& pos, std::string& out) {
    if (pos < json.size() && json[pos] == '"') {
        ParseJsonString(json, pos, out);
    } else {
        SkipJsonValue(json, pos);
    }
}

bool ReadTrueFlag(std::string_view json, size_t& pos) {
    // Only the four characters at pos are compared; the rest of the value is then skipped.
    const bool flag = json.substr(pos, 4) == "true";
    SkipJsonValue(json, pos);
    return flag;
}

// The run of decimal digits; 0 when there is none or it does not fit.
uint64_t ReadUnsignedDigits(std::string_view json, size_t& pos) {
    uint64_t value = 0;
    bool overflow = false;
    while (pos < json.size() && std::isdigit(static_cast<unsigned char>(json[pos]))) {
        const uint64_t digit = static_cast<uint64_t>(json[pos] - '0');
        // Checks before multiplying, so the value never wraps; once set, the overflow flag makes
        // the result 0 whatever digits follow.
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        value = value * 10 + digit;
        ++pos;
    }
    return overflow ? 0 : value;
}

// No sign is read. A run above INT32_MAX gives 0; the remaining digits are still consumed so pos
// ends after the run.
int32_t ReadSignedDigits(std::string_view text, size_t& pos) {
    int64_t value = 0;
    bool overflow = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos] - '0');
        if (value > INT32_MAX) {
            overflow = true;
            value = 0;
        }
        ++pos;
    }
    return overflow ? 0 : static_cast<int32_t>(value);
}

// Skips non-zip names and untrusted addresses. An exact "torvane-pc-port.zip" wins at once.
// Otherwise the first zip is kept until a later name containing "torvane-pc-port" replaces it, and
// the last such name wins: of a.zip, torvane-pc-port-win.zip and b.zip, the second is chosen.
const ParsedAsset* ChooseAsset(const std::vector<ParsedAsset>& assets) {
    const ParsedAsset* chosen = nullptr;
    for (const ParsedAsset& asset : assets) {
        const std::string name = Lower(asset.name);
        if (!EndsWith(name, ".zip") || !IsTrustedGithubUrl(asset.download_url)) continue;
        if (name == "torvane-pc-port.zip") return &asset;
        if (!chosen || name.find("torvane-pc-port") != std::string::npos) chosen = &asset;
    }
    return chosen;
}

// Exactly "owner/name": the second part may not contain a slash, since '/' fails the character
// test, so "a/b/c", "./x" and "a/" are refused.
bool IsRepositoryName(std::string_view repository) {
    auto is_part = [](std::string_view part) {
        return !part.empty() && part != "." && part != ".." && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        });
    };
    const size_t slash = repository.find('/');
    return slash != std::string_view::npos && is_part(repository.substr(0, slash)) &&
           is_part(repository.substr(slash + 1));
}

ReleaseInfo Failed(ReleaseInfo info, const std::string& message) {
    info.ok = false;
    info.error = message;
    return info;
}

// Each read is limited to the room left, so the body never exceeds kReleaseAnswerLimit bytes; a
// failed read drops the space it reserved and ends the loop.
std::string ReadCappedBody(HINTERNET request) {
    std::string body;
    while (body.size() < kReleaseAnswerLimit) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        const size_t want = std::min<size_t>(available, kReleaseAnswerLimit - body.size());
        const size_t old_size = body.size();
        body.resize(old_size + want);
        DWORD got = 0;
        if (!WinHttpReadData(request, body.data() + old_size, static_cast<DWORD>(want), &got) || got == 0) {
            body.resize(old_size);
            break;
        }
        body.resize(old_size + got);
    }
    return body;
}

}  // namespace

const ReleaseEndpoint& ReleaseEndpointConfig() { return EndpointSlot(); }
void SetReleaseEndpointConfig(const ReleaseEndpoint& endpoint) { EndpointSlot() = endpoint; }
void ResetReleaseEndpointConfig() { EndpointSlot() = ReleaseEndpoint{}; }

// Leading whitespace is skipped and out is cleared first. An unterminated string returns false
// with pos at the end and out holding what was read; a backslash as the very last character is
// kept as a backslash.
bool ParseJsonString(std::string_view json, size_t& pos, std::string& out) {
    SkipJsonSpace(json, pos);
    if (pos >= json.size() || json[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < json.size()) {
        const char c = json[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        ++pos;
        if (c != '\\') {
            out += c;
        } else if (pos >= json.size()) {
            out += '\\';
        } else {
            AppendEscape(json, pos, out);
        }
    }
    return false;
}

// Counts only brackets of the given kind, and skips strings whole, so brackets inside strings do
// not count: "[ \"]\", [1] ]" is skipped to its end. An unterminated string stops the skip at the
// end of the text.
void SkipJsonObjectOrArray(std::string_view json, size_t& pos, char open, char close) {
    if (pos >= json.size() || json[pos] != open) return;
    ++pos;
    int64_t depth = 1;
    std::string dropped;
    while (pos < json.size() && depth > 0) {
        if (json[pos] == '"') {
            if (!ParseJsonString(json, pos, dropped)) return;
            continue;
        }
        if (json[pos] == open) ++depth;
        if (json[pos] == close) --depth;
        ++pos;
    }
}

// Strings, arrays and objects are skipped by their structure. Anything else (numbers, true, null)
// runs until a comma, closing bracket or whitespace, so pos does not move when it is already on
// one of those characters; callers guard against that.
void SkipJsonValue(std::string_view json, size_t& pos) {
    SkipJsonSpace(json, pos);
    if (pos >= json.size()) return;
    const char c = json[pos];
    if (c == '"') {
        std::string dropped;
        ParseJsonString(json, pos, dropped);
    } else if (c == '[') {
        SkipJsonObjectOrArray(json, pos, '[', ']');
    } else if (c == '{') {
        SkipJsonObjectOrArray(json, pos, '{', '}');
    } else {
        while (pos < json.size() && !std::strchr(",]}", json[pos]) &&
               !std::isspace(static_cast<unsigned char>(json[pos])))
            ++pos;
    }
}

// Entries that are not objects are skipped. Each object becomes an asset only when it has both a
// name and a download address.
void ParseAssetsArray(std::string_view json, size_t& pos, std::vector<ParsedAsset>& assets) {
    SkipJsonSpace(json, pos);
    if (pos >= json.size() || json[pos] != '[') return;
    ++pos;
    while (true) {
        SkipJsonSpace(json, pos);
        if (pos >= json.size()) return;
        const char c = json[pos];
        if (c == ']') {
            ++pos;
            return;
        }
        if (c == '}') return;  // a "}" where a value belongs ends the array; the object ends there
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c != '{') {
            const size_t start = pos;
            SkipJsonValue(json, pos);
            if (pos == start) ++pos;
            continue;
        }
        ++pos;
        ParsedAsset asset;
        ReadJsonObjectMembers(json, pos, [&](const std::string& key) {
            if (key == "name") {
                ReadStringValue(json, pos, asset.name);
            } else if (key == "browser_download_url") {
                ReadStringValue(json, pos, asset.download_url);
            } else if (key == "size") {
                // Only the leading digits are taken and the rest of the value is skipped: 12.5
                // gives 12, and -5 gives 0.
                asset.size = ReadUnsignedDigits(json, pos);
                SkipJsonValue(json, pos);
            } else {
                SkipJsonValue(json, pos);
            }
        });
        if (!asset.name.empty() && !asset.download_url.empty()) assets.push_back(std::move(asset));
    }
}

// Flattens Markdown line by line. "## Fixes" becomes "Fixes" because a space follows the hashes,
// while "#tag" and "####" stay as they are. A quote's "> " is removed only when the line is not a
// heading.
std::string FlattenReleaseNotes(std::string_view body) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t end = body.find('\n', start);
        std::string line(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t hashes = line.find_first_not_of('#');
        if (hashes != 0 && hashes != std::string::npos && line[hashes] == ' ') {
            line.erase(0, hashes + 1);
        } else if (line.starts_with("> ")) {
            line.erase(0, 2);
        }
        std::string plain;
        // Backticks are removed, and each "**" pair is removed; a single '*' is kept.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '`') continue;
            if (line[i] == '*' && i + 1 < line.size() && line[i + 1] == '*') {
                ++i;
                continue;
            }
            plain += line[i];
        }
        // Only the hyphen is replaced, so the space after it remains.
        if (plain.starts_with("- ")) plain.replace(0, 1, "\xE2\x80\xA2");
        out += plain;
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    // Blank lines and spaces at both ends of the whole text are trimmed; inner blank lines stay.
    const size_t first = out.find_first_not_of(" \n");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \n") - first + 1);
}

// Trims surrounding whitespace and then removes one leading v or V: " v1.2 " gives "1.2".
std::string StripLeadingV(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    std::string_view trimmed = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (trimmed.front() == 'v' || trimmed.front() == 'V') trimmed.remove_prefix(1);
    return std::string(trimmed);
}

VersionTriplet ParseVersionTriplet(std::string_view text) {
    const std::string version = StripLeadingV(text);
    VersionTriplet triplet;
    size_t pos = 0;
    triplet.major = ReadSignedDigits(version, pos);
    // A dot must have at least one character after it: "1.2" gives minor 2, while "1." leaves
    // minor unread. Reading stops at the first non-digit, so "1.2.3-beta" gives 1, 2, 3.
    if (pos + 1 < version.size() && version[pos] == '.') {
        ++pos;
        triplet.minor = ReadSignedDigits(version, pos);
        if (pos + 1 < version.size() && version[pos] == '.') {
            ++pos;
            triplet.patch = ReadSignedDigits(version, pos);
        }
    }
    return triplet;
}

// Only the three numbers take part, so "1.2.3-beta" and "v1.2.3" parse to the same triplet and
// give 0.
int CompareSemver(std::string_view a, std::string_view b) {
    const VersionTriplet ta = ParseVersionTriplet(a);
    const VersionTriplet tb = ParseVersionTriplet(b);
    return ta < tb ? -1 : (tb < ta ? 1 : 0);
}

bool IsTrustedGithubUrl(std::string_view url) {
    // The whole address is lower-cased, so scheme and host compare without regard to letter case.
    const std::string lower = Lower(url);
    constexpr std::string_view kScheme = "https://";
    if (!lower.starts_with(kScheme)) return false;
    const std::string_view rest = std::string_view(lower).substr(kScheme.size());
    // The host ends at the first '/', '?', '#' or backslash.
    std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
    // A user part would let the address name one host and connect to another.
    if (host.find('@') != std::string_view::npos) return false;
    const ReleaseEndpoint& endpoint = ReleaseEndpointConfig();
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        // A port is accepted only when its text equals the configured port exactly: with 443
        // configured, ":443" passes and ":0443" does not.
        if (host.substr(colon + 1) != std::to_string(endpoint.trusted_port)) return false;
        host = host.substr(0, colon);
    }
    const std::string main = Lower(endpoint.main_domain);
    const std::string content = Lower(endpoint.user_content_domain);
    // A dot must come before the domain, so with "github.com" configured "api.github.com" passes
    // and "xgithub.com" does not.
    auto is_subdomain = [&](const std::string& domain) {
        return !domain.empty() && host.size() > domain.size() + 1 && EndsWith(host, "." + domain);
    };
    return (!main.empty() && host == main) || host == Lower(endpoint.api_host) || is_subdomain(main) ||
           is_subdomain(content);
}

ReleaseInfo ParseLatestReleaseJson(std::string_view json, const std::string& current_version) {
    ReleaseInfo info;
    info.current_version = StripLeadingV(current_version);
    size_t pos = 0;
    SkipJsonSpace(json, pos);
    // The only failures are a top level that is not an object and a missing tag_name; all other
    // damage just leaves fields empty.
    if (pos >= json.size() || json[pos] != '{') return Failed(info, "Invalid response from GitHub Releases API.");
    ++pos;
    bool draft = false;
    bool prerelease = false;
    std::vector<ParsedAsset> assets;
    ReadJsonObjectMembers(json, pos, [&](const std::string& key) {
        if (key == "tag_name") {
            ReadStringValue(json, pos, info.tag_name);
        } else if (key == "name") {
            ReadStringValue(json, pos, info.name);
        } else if (key == "html_url") {
            ReadStringValue(json, pos, info.html_url);
        } else if (key == "body" && pos < json.size() && json[pos] == '"') {
            std::string body;
            ParseJsonString(json, pos, body);
            info.notes = FlattenReleaseNotes(body);
        } else if (key == "draft") {
            draft = ReadTrueFlag(json, pos);
        } else if (key == "prerelease") {
            prerelease = ReadTrueFlag(json, pos);
        } else if (key == "assets" && pos < json.size() && json[pos] == '[') {
            ParseAssetsArray(json, pos, assets);
        } else {
            SkipJsonValue(json, pos);
        }
    });
    if (info.tag_name.empty()) return Failed(info, "GitHub release response is missing tag_name.");
    info.latest_version = StripLeadingV(info.tag_name);
    // A draft or prerelease returns ok before any asset is chosen or update_available is set.
    if (draft || prerelease) {
        info.ok = true;
        return info;
    }
    if (info.name.empty()) info.name = "v" + info.latest_version;
    if (const ParsedAsset* asset = ChooseAsset(assets)) {
        info.asset_name = asset->name;
        info.asset_url = asset->download_url;
        info.asset_size = asset->size;
    }
    // An untrusted page address is cleared rather than failing the whole answer.
    if (!info.html_url.empty() && !IsTrustedGithubUrl(info.html_url)) info.html_url.clear();
    info.ok = true;
    // An update is offered only when it is newer by the numeric triplet and a trusted zip asset
    // was found.
    info.update_available =
        ParseVersionTriplet(info.current_version) < ParseVersionTriplet(info.latest_version) && !info.asset_url.empty();
    return info;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    // Code page 65001 is UTF-8. The first call measures the wide length and the second converts.
    // Empty or failed input gives an empty string.
    const int size = MultiByteToWideChar(65001, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    const int written = MultiByteToWideChar(65001, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    if (written <= 0) return {};
    wide.resize(static_cast<size_t>(written));
    return wide;
}

std::string HttpCauseLine(const HttpError& failure) {
    if (failure.kind == HttpErrorKind::kNone) return {};
    // Starts with a newline, so the cause appears as a second line of the message it is appended
    // to.
    std::string line = std::string("\nCause: ") + HttpErrorCause(failure.kind);
    if (!failure.text.empty()) line += " (" + EscapeLogText(failure.text) + ")";
    return line;
}

HINTERNET OpenHttpSession(const std::string& user_agent) {
    const std::wstring agent = Utf8ToWide(user_agent);
    // Tries the automatic proxy first and, when opening fails, the default proxy setting.
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
    if (!session) session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    if (!session) return nullptr;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // Asks for TLS 1.2 or 1.3 and, if that option is refused, for TLS 1.2 alone. The result of the
    // second attempt is not checked, and the session is returned either way.
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    return session;
}

ReleaseInfo CheckForUpdates(const std::string& current_version, const std::string& repository) {
    ReleaseInfo info;
    info.current_version = StripLeadingV(current_version);
    if (repository.empty()) return Failed(info, "No release repository is configured.");
    const ReleaseEndpoint& endpoint = ReleaseEndpointConfig();
    HttpHandleSet handles;
    HINTERNET& session = handles.session;
    HINTERNET& connection = handles.connection;
    HINTERNET& request = handles.request;
    session = OpenHttpSession("Torvane-PC-Port/" + info.current_version);
    if (!session) return Failed(info, "Could not initialize Windows HTTP client.");
    // Milliseconds, in the order resolve, connect, send and receive.
    WinHttpSetTimeouts(session, 5000, 5000, 8000, 8000);
    connection = WinHttpConnect(session, Utf8ToWide(endpoint.api_host).c_str(), endpoint.api_port, 0);
    if (!connection) return Failed(info, "Could not connect to GitHub.");
    const std::wstring path = Utf8ToWide("/repos/" + repository + "/releases/latest");
    // The repository text goes into the request path only when IsRepositoryName accepts it;
    // otherwise the failure below is the same as a request that could not be opened.
    if (IsRepositoryName(repository)) {
        request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
    }
    if (!request) return Failed(info, "Could not create update request.");
    // The cap applies while the answer arrives; what fitted is parsed.
    SetHttpBodyLimit(request, kReleaseAnswerLimit, true);
    const wchar_t* headers = L"Accept: application/vnd.github+json\r\nX-GitHub-Api-Version: 2022-11-28\r\n";
    // A header length of 0xFFFFFFFF tells WinHTTP that the header string ends at its terminating
    // null.
    if (!WinHttpSendRequest(request, headers, 0xFFFFFFFF, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
        return Failed(info, "Unable to reach GitHub (offline or blocked)." + HttpCauseLine(HttpRequestError(request)));
    }
    const uint32_t status = HttpResponseStatus(request);
    if (status != 200) return Failed(info, "GitHub returned HTTP " + std::to_string(status) + ".");
    // Any status other than 200 has already failed above. The parser receives the version as
    // given, since it strips the leading v itself.
    return ParseLatestReleaseJson(ReadCappedBody(request), current_version);
}
