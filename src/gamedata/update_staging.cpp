#include "gamedata/update_staging.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "gamedata/release_check.h"
#include "gamedata/zip_reader.h"
#include "platform/winhttp_shim.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kDownloadPiece = 65536;
constexpr const char* kSettingsFileName = "tvn_pc.ini";

const ZipMessages kUpdateZipMessages{
    "Could not open downloaded update archive.",
    "Downloaded update archive is corrupt.",
    "Downloaded file is not a valid ZIP archive.",
    "Corrupt ZIP central directory.",
    "Corrupt ZIP central directory.",
};

bool Fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

// Splits an https address into what the client connects to. The host the client will
// really use is checked again, so an address the trust test read differently is refused.
std::optional<HttpAddress> CrackDownloadAddress(const std::string& url) {
    std::optional<HttpAddress> address = CrackHttpAddress(Utf8ToWide(url), 255, 2047, 1023);
    if (!address || address->scheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    std::string authority = WideToUtf8Local(address->host.c_str());
    if (address->port != INTERNET_DEFAULT_HTTPS_PORT) authority += ":" + std::to_string(address->port);
    if (!IsTrustedGithubUrl("https://" + authority + "/")) return std::nullopt;
    return address;
}

uint64_t AnnouncedLength(HINTERNET request) {
    wchar_t text[64] = {};  // 256 bytes
    DWORD length = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &length, nullptr)) return 0;
    uint64_t value = 0;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c < L'0' || *c > L'9') return 0;
        if (value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<uint64_t>(*c - L'0');
    }
    return value;
}

bool IsSet(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

enum class ReadOutcome { kDone, kCancelled, kNetworkFailed, kDiskFailed };

// Copies the response body into file piece by piece.
ReadOutcome CopyBody(HINTERNET request, FILE* file, uint64_t total, const DownloadProgress& progress,
                     const std::atomic<bool>* cancel, uint64_t& received) {
    if (IsSet(cancel)) return ReadOutcome::kCancelled;
    std::vector<char> piece(kDownloadPiece);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, piece.data(), kDownloadPiece, &got)) return ReadOutcome::kNetworkFailed;
        if (got == 0) return ReadOutcome::kDone;
        if (std::fwrite(piece.data(), 1, got, file) != got) return ReadOutcome::kDiskFailed;
        received += got;
        if (progress) progress(received, total);
        if (IsSet(cancel)) return ReadOutcome::kCancelled;
    }
}

// Why staging may not be emptied, or nothing when it may.
std::optional<std::string> StagingRefusal(const fs::path& staging, const fs::path& install_folder) {
    const std::string refused = "Refusing to use " + staging.string() + " as the update staging folder.";
    if (staging.empty()) return "Refusing to use an empty path as the update staging folder.";
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(staging, ec), ec);
    if (ec || canonical.empty() || canonical == canonical.root_path()) return refused;
    // Emptying the home or installation folder, or a folder above one, would lose them.
    const char* home = std::getenv("HOME");
    if (home && *home && PathIsInside(home, canonical)) return refused;
    if (!install_folder.empty() && PathIsInside(install_folder, canonical)) return refused;
    return std::nullopt;
}

bool HoldsProgramFile(const fs::path& staging) {
    std::error_code ec;
    const fs::path program = staging / kProgramFileName;
    return fs::is_regular_file(fs::symlink_status(program, ec)) && fs::file_size(program, ec) >= kMinProgramFileSize &&
           !ec;
}

}  // namespace

std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool DownloadFileWithProgress(const std::string& url, const fs::path& destination, const DownloadProgress& progress,
                              const std::atomic<bool>* cancel, std::string& error) {
    if (!IsTrustedGithubUrl(url)) return Fail(error, "Blocked untrusted download URL.");
    const std::optional<HttpAddress> address = CrackDownloadAddress(url);
    if (!address) return Fail(error, "Invalid HTTPS download URL.");

    HttpHandleSet handles;
    handles.session = OpenHttpSession(std::string("Torvane-PC-Port/") + kProgramVersion);
    if (!handles.session) return Fail(error, "Could not initialize Windows HTTP client.");
    WinHttpSetTimeouts(handles.session, 10000, 10000, 30000, 30000);
    handles.connection = WinHttpConnect(handles.session, address->host.c_str(), address->port, 0);
    if (!handles.connection) return Fail(error, "Could not connect to download host.");
    handles.request = WinHttpOpenRequest(handles.connection, L"GET", address->object_path.c_str(), nullptr, nullptr,
                                         nullptr, WINHTTP_FLAG_SECURE);
    if (!handles.request) return Fail(error, "Could not open download request.");
    // A redirect may lead to another host, but never off https.
    SetHttpRedirectPolicy(handles.request, HttpRedirectPolicy::kHttpsOnly);
    if (!WinHttpSendRequest(handles.request, nullptr, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(handles.request, nullptr)) {
        return Fail(error, "Download failed to connect.");
    }
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_FLAG_NUMBER | WINHTTP_QUERY_STATUS_CODE, nullptr, &status,
                        &status_size, nullptr);
    if (status != 200) return Fail(error, "Download failed (HTTP " + std::to_string(status) + ").");
    const uint64_t total = AnnouncedLength(handles.request);

    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    FILE* file = std::fopen(destination.c_str(), "wb");
    if (!file) return Fail(error, "Could not write download file to disk.");
    uint64_t received = 0;
    ReadOutcome outcome = CopyBody(handles.request, file, total, progress, cancel, received);
    // A failed close may have lost buffered bytes.
    if (std::fclose(file) != 0 && outcome == ReadOutcome::kDone) outcome = ReadOutcome::kDiskFailed;
    if (outcome == ReadOutcome::kDone && received > 0) return true;
    fs::remove(destination, ec);
    switch (outcome) {
    case ReadOutcome::kCancelled:
        return Fail(error, "Update cancelled.");
    case ReadOutcome::kNetworkFailed:
        return Fail(error, "Network read interrupted during download.");
    case ReadOutcome::kDiskFailed:
        return Fail(error, "Disk write failed while downloading update.");
    case ReadOutcome::kDone:
        break;
    }
    return Fail(error, "Downloaded update archive was empty.");
}

bool ExtractUpdateZipToStaging(const fs::path& archive_path, const fs::path& staging, const fs::path& install_folder,
                               std::string& error) {
    if (const auto refusal = StagingRefusal(staging, install_folder)) return Fail(error, *refusal);
    ZipArchive archive;
    std::string message;
    if (!archive.OpenFile(archive_path, kUpdateZipMessages, message)) return Fail(error, message);

    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec || !fs::create_directories(staging, ec) || ec) {
        return Fail(error, "Could not create update staging folder (check folder write permissions).");
    }
    const bool protect_settings =
        !install_folder.empty() && fs::is_regular_file(install_folder / kSettingsFileName, ec);
    ZipExtractRules rules;
    rules.map_name = [protect_settings](std::string& name) {
        const std::string lower = ToLowerAscii(name);
        if (protect_settings && lower == kSettingsFileName) return false;
        return !lower.starts_with("userdata/") && !lower.starts_with("work_bins/");
    };
    ZipExtractResult result;
    const bool staged = ExtractZipEntries(archive, staging, rules, result);
    std::string failure;
    if (!staged && result.failure == ZipExtractFailure::WriteFailed) {
        failure = (result.failed_on_open ? "Failed writing staged update file: " : "Disk error writing staged file: ") +
                  result.failed_name + " (" + result.reason + ")";
    } else if (!staged) {
        failure = "Update archive cannot be staged: " + DescribeExtractFailure(result, staging) + ".";
    } else if (result.written == 0 || !HoldsProgramFile(staging)) {
        failure = std::string("Update archive did not contain a valid ") + kProgramFileName + ".";
    }
    if (failure.empty()) return true;
    fs::remove_all(staging, ec);  // a failed update leaves nothing staged behind
    return Fail(error, failure);
}

bool LaunchUpdateApplyHelper(const fs::path&, const fs::path&, const fs::path&, std::string& error) {
    return Fail(error, "In-place updates are Windows-only; rebuild from source on Linux.");
}

void CleanupLeftoverUpdateFiles(const fs::path& folder) {
    if (folder.empty()) return;  // not the working folder by accident
    std::error_code ec;
    fs::remove_all(folder / "_update_staging", ec);
    fs::remove(folder / "_update_download.zip", ec);
    fs::remove(folder / "_apply_update.cmd", ec);
}
