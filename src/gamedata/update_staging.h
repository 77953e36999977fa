#pragma once
// The download and staging half of an updater: fetch a release archive from a trusted https
// address into a file, unpack it into a staging folder and check that it holds the program.
// Staged files are never run or made executable, and the step that would apply them in
// place always refuses on this host.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The program's file name on this host; a staged update must carry it.
inline constexpr const char* kProgramFileName = "tvn_pc";
// The smallest program file a staged update may carry.
constexpr uint64_t kMinProgramFileSize = 1024;

// Called with the bytes received so far and the total the server announced (0 when none).
using DownloadProgress = std::function<void(uint64_t received, uint64_t total)>;

// A download ends when no byte has arrived for this long; it has no limit as a whole.
constexpr int64_t kDownloadStallTimeoutMs = 30000;
// The largest archive a download accepts (an announced or received size beyond it fails).
constexpr uint64_t kMaxDownloadBytes = uint64_t{1} << 30;

// Fetches url (UTF-8, https on a trusted host, redirects to https only) into destination,
// writing it in pieces of 64 KiB as they arrive and reporting each to progress. It asks for
// the identity encoding and undoes no coding, so the file, the progress and the size cap all
// count the bytes that arrive. cancel may be set from another thread: it is read before the
// request is sent, after each piece, and about once a second while nothing arrives. A failed,
// cancelled or empty download leaves no file behind; the message names the cause.
bool DownloadFileWithProgress(const std::string& url, const std::filesystem::path& destination,
                              const DownloadProgress& progress, const std::atomic<bool>* cancel, std::string& error,
                              int64_t stall_timeout_ms = kDownloadStallTimeoutMs);

// Empties staging (refusing an empty path, "/", the home folder and its ancestors, the
// installation folder and its ancestors) and unpacks archive into it by the path rules,
// leaving out user data, work binaries and, when install_folder has one, the settings file.
// An archive with a damaged entry, or whose directory ends before its count, stages nothing.
bool ExtractUpdateZipToStaging(const std::filesystem::path& archive, const std::filesystem::path& staging,
                               const std::filesystem::path& install_folder, std::string& error);

// Always false: updates are not applied in place on this host.
bool LaunchUpdateApplyHelper(const std::filesystem::path& staging, const std::filesystem::path& install_folder,
                             const std::filesystem::path& program, std::string& error);

// Removes what an earlier update left in folder, ignoring every error.
void CleanupLeftoverUpdateFiles(const std::filesystem::path& folder);

std::string ToLowerAscii(std::string text);
