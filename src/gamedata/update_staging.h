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

// Fetches url (UTF-8, https on a trusted host, redirects to https only) into destination.
// cancel may be set from another thread; it is read before the first piece and after each.
// A failed, cancelled or empty download leaves no file behind.
bool DownloadFileWithProgress(const std::string& url, const std::filesystem::path& destination,
                              const DownloadProgress& progress, const std::atomic<bool>* cancel, std::string& error);

// Empties staging (refusing an empty path, "/", the home folder and its ancestors, the
// installation folder and its ancestors) and unpacks archive into it by the path rules,
// leaving out user data, work binaries and, when install_folder has one, the settings file.
bool ExtractUpdateZipToStaging(const std::filesystem::path& archive, const std::filesystem::path& staging,
                               const std::filesystem::path& install_folder, std::string& error);

// Always false: updates are not applied in place on this host.
bool LaunchUpdateApplyHelper(const std::filesystem::path& staging, const std::filesystem::path& install_folder,
                             const std::filesystem::path& program, std::string& error);

// Removes what an earlier update left in folder, ignoring every error.
void CleanupLeftoverUpdateFiles(const std::filesystem::path& folder);

std::string ToLowerAscii(std::string text);
