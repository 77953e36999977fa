/*
 * Downloads an update archive from a trusted https host to a file, then unpacks it into a staging
 * folder, and cleans up the fixed leftover names afterwards. DownloadFileWithProgress checks the
 * address, sets up the HTTP client and hands each arriving body chunk to a DownloadWriter. The
 * writer opens the file only once a 200 answer begins and deletes it on destruction unless Keep
 * was called after every check passed. ExtractUpdateZipToStaging refuses dangerous staging paths,
 * opens the archive before emptying staging, extracts through a name filter and removes staging
 * again on any failure.
 */
#include "gamedata/update_staging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "gamedata/release_check.h"
#include "gamedata/zip_reader.h"
#include "platform/winhttp_shim.h"

namespace fs = std::filesystem;

namespace {

// Body bytes are gathered into pieces of this size before each fwrite, and progress is reported
// once per written piece.
constexpr size_t kDownloadPiece = 65536;
// Compared against lower-cased entry names, so it has to stay lower-case itself.
constexpr const char* kSettingsFileName = "tvn_pc.ini";

const ZipMessages kUpdateZipMessages{
    "Could not open downloaded update archive.",
    "Downloaded update archive is corrupt.",
    "Downloaded file is not a valid ZIP archive.",
    "Corrupt ZIP central directory.",
    "Corrupt ZIP central directory.",
};

// Sets the message and returns false, so a caller can fail in a single return statement.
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

// Returns 0 when the header is missing, empty, holds any non-digit or would overflow; 0 reaches
// the progress callback as an unknown total. For example, "1234" gives 1234.
uint64_t AnnouncedLength(HINTERNET request) {
    wchar_t text[64] = {};  // 256 bytes
    // The query takes its buffer size in bytes, not characters.
    DWORD length = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &length, nullptr)) return 0;
    uint64_t value = 0;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c < L'0' || *c > L'9') return 0;
        // This bound makes value * 10 + 9 still fit in 64 bits, so the next digit can never wrap.
        if (value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<uint64_t>(*c - L'0');
    }
    return value;
}

// A null flag means the download can never be cancelled.
bool IsSet(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Takes the body from the HTTP client as it arrives and writes it to the destination in
// pieces of kDownloadPiece, creating the file only once a 200 answer begins.
class DownloadWriter {
public:
    // Records why the writer stopped, so SendFailureMessage can prefer it over the client's own
    // error.
    enum class Stop { kNone, kStatus, kOpen, kDisk, kCancelled };

    DownloadWriter(HINTERNET request, fs::path destination, const DownloadProgress& progress,
                   const std::atomic<bool>* cancel)
        : request_(request), destination_(std::move(destination)), progress_(progress), cancel_(cancel) {}
    // Any return from the caller before Keep therefore deletes a partly written file.
    ~DownloadWriter() { Discard(); }
    DownloadWriter(const DownloadWriter&) = delete;
    DownloadWriter& operator=(const DownloadWriter&) = delete;

    // The client's body sink: false stops the transfer.
    bool Take(std::string_view bytes) {
        // The first chunk triggers Begin, and a refusal there stops the whole transfer.
        if (!file_ && !Begin()) return false;
        while (!bytes.empty()) {
            // With 60000 bytes pending and 10000 arriving, 5536 bytes complete the piece and get
            // written, and the other 4464 start the next one.
            const size_t n = std::min(bytes.size(), kDownloadPiece - pending_.size());
            pending_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (pending_.size() == kDownloadPiece && !WritePending()) return false;
        }
        return true;
    }

    // Writes what is left and closes the file; false when the disk refused it.
    bool Finish() {
        // A writer that never began has nothing to write. The caller judges the status and byte
        // count separately.
        if (!file_) return true;
        bool ok = pending_.empty() || WritePending();
        ok = std::fclose(file_) == 0 && ok;  // a failed close may have lost buffered bytes
        file_ = nullptr;
        if (!ok && stop_ == Stop::kNone) stop_ = Stop::kDisk;  // a cancel during the last piece stays one
        return ok;
    }

    // The finished file stays.
    void Keep() { created_ = false; }

    // Removes what was written.
    void Discard() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        // Only a file this writer opened is removed, and Keep clears the flag.
        if (created_) fs::remove(destination_, ec);
        created_ = false;
    }

    Stop stop() const { return stop_; }
    uint32_t status() const { return status_; }
    uint64_t received() const { return received_; }

private:
    bool Begin() {
        if (IsSet(cancel_)) return Halt(Stop::kCancelled);
        // The status is read here because the sink runs only after the headers have arrived.
        status_ = HttpResponseStatus(request_);
        if (status_ != 200) return Halt(Stop::kStatus);
        total_ = AnnouncedLength(request_);
        std::error_code ec;
        // Folder creation errors are ignored, because fopen reports the failure that matters.
        if (destination_.has_parent_path()) fs::create_directories(destination_.parent_path(), ec);
        file_ = std::fopen(destination_.c_str(), "wb");
        if (!file_) return Halt(Stop::kOpen);
        created_ = true;
        pending_.reserve(kDownloadPiece);
        return true;
    }

    bool WritePending() {
        // A short write counts as a disk failure. received_ grows only by bytes that were actually
        // written, so progress never runs ahead of the disk.
        if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) return Halt(Stop::kDisk);
        received_ += pending_.size();
        pending_.clear();
        if (progress_) progress_(received_, total_);
        // Cancellation is checked after every piece and ends the transfer with kCancelled.
        return !IsSet(cancel_) || Halt(Stop::kCancelled);
    }

    bool Halt(Stop why) {
        stop_ = why;
        return false;
    }

    HINTERNET request_;
    fs::path destination_;
    // Held by reference, so the caller's callback must outlive the writer.
    const DownloadProgress& progress_;
    const std::atomic<bool>* cancel_;
    FILE* file_ = nullptr;
    // True only while this writer owns a file it created.
    bool created_ = false;
    std::string pending_;
    uint32_t status_ = 0;
    uint64_t total_ = 0;
    uint64_t received_ = 0;
    Stop stop_ = Stop::kNone;
};

// Why a send failed, as the user reads it.
std::string SendFailureMessage(const DownloadWriter& writer, const HttpError& failure) {
    // The writer's own reason comes first, since the client's error then only reflects the refused
    // sink.
    switch (writer.stop()) {
    case DownloadWriter::Stop::kStatus:
        return "Download failed (HTTP " + std::to_string(writer.status()) + ").";
    case DownloadWriter::Stop::kOpen:
        return "Could not write download file to disk.";
    case DownloadWriter::Stop::kDisk:
        return "Disk write failed while downloading update.";
    case DownloadWriter::Stop::kCancelled:
        return "Update cancelled.";
    case DownloadWriter::Stop::kNone:
        break;
    }
    if (failure.kind == HttpErrorKind::kCancelled) return "Update cancelled.";
    // The sentence tells whether the archive's answer had come (an answer too large is refused
    // from its headers); the client's cause follows on its own line.
    const bool answered = writer.status() == 200 || failure.kind == HttpErrorKind::kTooLarge;
    const char* sentence = answered ? "Network read interrupted during download." : "Download failed to connect.";
    return sentence + HttpCauseLine(failure);
}

// Why staging may not be emptied, or nothing when it may.
std::optional<std::string> StagingRefusal(const fs::path& staging, const fs::path& install_folder) {
    const std::string refused = "Refusing to use " + staging.string() + " as the update staging folder.";
    if (staging.empty()) return "Refusing to use an empty path as the update staging folder.";
    std::error_code ec;
    // The path is made absolute and resolved so that ".." and similar spellings cannot hide a root
    // such as "/".
    const fs::path canonical = fs::weakly_canonical(fs::absolute(staging, ec), ec);
    if (ec || canonical.empty() || canonical == canonical.root_path()) return refused;
    // Emptying the home or installation folder, or a folder above one, would lose them.
    const char* home = std::getenv("HOME");
    if (home && *home && PathIsInside(home, canonical)) return refused;
    if (!install_folder.empty() && PathIsInside(install_folder, canonical)) return refused;
    return std::nullopt;
}

// The program file must be a regular file and not a link. The trailing !ec matters because
// file_size reports a huge value on error, which would pass the size test.
bool HoldsProgramFile(const fs::path& staging) {
    std::error_code ec;
    const fs::path program = staging / kProgramFileName;
    return fs::is_regular_file(fs::symlink_status(program, ec)) && fs::file_size(program, ec) >= kMinProgramFileSize &&
           !ec;
}

}  // namespace

// Only A to Z change; every other byte, including non-ASCII, is left as it is.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool DownloadFileWithProgress(const std::string& url, const fs::path& destination, const DownloadProgress& progress,
                              const std::atomic<bool>* cancel, std::string& error, int64_t stall_timeout_ms) {
    // The text is checked here, and the host the client actually parses is checked again in
    // CrackDownloadAddress.
    if (!IsTrustedGithubUrl(url)) return Fail(error, "Blocked untrusted download URL.");
    const std::optional<HttpAddress> address = CrackDownloadAddress(url);
    if (!address) return Fail(error, "Invalid HTTPS download URL.");

    HttpHandleSet handles;
    handles.session = OpenHttpSession(std::string("Torvane-PC-Port/") + kProgramVersion);
    if (!handles.session) return Fail(error, "Could not initialize Windows HTTP client.");
    // A large archive on a slow link takes as long as it takes; only a stall ends it.
    SetHttpTimeoutMs(handles.session, 0);
    SetHttpStallTimeoutMs(handles.session, stall_timeout_ms);
    handles.connection = WinHttpConnect(handles.session, address->host.c_str(), address->port, 0);
    if (!handles.connection) return Fail(error, "Could not connect to download host.");
    handles.request = WinHttpOpenRequest(handles.connection, L"GET", address->object_path.c_str(), nullptr, nullptr,
                                         nullptr, WINHTTP_FLAG_SECURE);
    if (!handles.request) return Fail(error, "Could not open download request.");
    // Cancelling before the request is sent leaves no file at all.
    if (IsSet(cancel)) return Fail(error, "Update cancelled.");
    // A redirect may lead to another host, but never off https.
    SetHttpRedirectPolicy(handles.request, HttpRedirectPolicy::kHttpsOnly);
    // The cap and the announced total count the bytes that arrive: no coding is undone.
    SetHttpIdentityEncoding(handles.request);
    SetHttpBodyLimit(handles.request, kMaxDownloadBytes);
    SetHttpCancelCheck(handles.request, [cancel] { return IsSet(cancel); });
    DownloadWriter writer(handles.request, destination, progress, cancel);
    SetHttpBodySink(handles.request, [&writer](std::string_view bytes) { return writer.Take(bytes); });
    const bool answered = WinHttpSendRequest(handles.request, nullptr, 0, nullptr, 0, 0, 0) &&
                          WinHttpReceiveResponse(handles.request, nullptr);
    // Finish runs before any result is judged, so the file is closed on every path and stop() is
    // final.
    const bool written = writer.Finish();
    if (!answered) return Fail(error, SendFailureMessage(writer, HttpRequestError(handles.request)));
    const uint32_t status = HttpResponseStatus(handles.request);
    // This catches a non-200 answer with an empty body, such as a 404, which never reached Begin.
    if (status != 200) return Fail(error, "Download failed (HTTP " + std::to_string(status) + ").");
    // An empty HttpError is passed because the writer's stop reason explains the failure.
    if (!written) return Fail(error, SendFailureMessage(writer, {}));
    // A 200 answer with no body never created a file, and it is refused here.
    if (writer.received() == 0) return Fail(error, "Downloaded update archive was empty.");
    // Reached only after every check has passed; on any earlier return the writer's destructor
    // deletes the file.
    writer.Keep();
    return true;
}

bool ExtractUpdateZipToStaging(const fs::path& archive_path, const fs::path& staging, const fs::path& install_folder,
                               std::string& error) {
    // The refusal comes before anything is opened or deleted.
    if (const auto refusal = StagingRefusal(staging, install_folder)) return Fail(error, *refusal);
    ZipArchive archive;
    std::string message;
    // The archive is opened before staging is emptied, so an unreadable archive leaves an existing
    // staging folder untouched.
    if (!archive.OpenFile(archive_path, kUpdateZipMessages, message)) return Fail(error, message);

    std::error_code ec;
    fs::remove_all(staging, ec);
    // create_directories has to return true. If the folder survived removal, it returns false and
    // staging counts as failed.
    if (ec || !fs::create_directories(staging, ec) || ec) {
        return Fail(error, "Could not create update staging folder (check folder write permissions).");
    }
    // The settings entry is skipped only when the installation already has that file, so the
    // user's settings are kept while a fresh install takes the archive's copy.
    const bool protect_settings =
        !install_folder.empty() && fs::is_regular_file(install_folder / kSettingsFileName, ec);
    ZipExtractRules rules;
    // Returning false skips the entry. The prefixes are compared lower-cased, so "UserData/x" is
    // skipped as well.
    rules.map_name = [protect_settings](std::string& name) {
        const std::string lower = ToLowerAscii(name);
        if (protect_settings && lower == kSettingsFileName) return false;
        return !lower.starts_with("userdata/") && !lower.starts_with("work_bins/");
    };
    ZipExtractResult result;
    const bool staged = ExtractZipEntries(archive, staging, rules, result);
    std::string failure;
    // A write failure names the file and the reason, and whether it happened when opening or while
    // writing.
    if (!staged && result.failure == ZipExtractFailure::WriteFailed) {
        failure = (result.failed_on_open ? "Failed writing staged update file: " : "Disk error writing staged file: ") +
                  result.failed_name + " (" + result.reason + ")";
    } else if (!staged) {
        failure = "Update archive cannot be staged: " + DescribeExtractFailure(result, staging) + ".";
    } else if (!result.damaged.empty()) {  // a partial update is never staged
        failure = kUpdateZipMessages.directory_unreadable + "\nDamaged entries: " + DescribeDamagedEntries(result);
    } else if (result.written == 0 || !HoldsProgramFile(staging)) {
        // A staged set with no written files, or without a program file of at least the minimum
        // size, is rejected.
        failure = std::string("Update archive did not contain a valid ") + kProgramFileName + ".";
    }
    if (failure.empty()) return true;
    fs::remove_all(staging, ec);  // a failed update leaves nothing staged behind
    return Fail(error, failure);
}

// On this platform the call always fails, with a message telling the user to rebuild.
bool LaunchUpdateApplyHelper(const fs::path&, const fs::path&, const fs::path&, std::string& error) {
    return Fail(error, "In-place updates are Windows-only; rebuild from source on Linux.");
}

void CleanupLeftoverUpdateFiles(const fs::path& folder) {
    if (folder.empty()) return;  // not the working folder by accident
    std::error_code ec;
    // These fixed names are removed quietly, and missing files are not an error.
    fs::remove_all(folder / "_update_staging", ec);
    fs::remove(folder / "_update_download.zip", ec);
    fs::remove(folder / "_apply_update.cmd", ec);
}
