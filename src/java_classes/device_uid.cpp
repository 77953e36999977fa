#include "java_classes/device_uid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/bcrypt.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOfflineUid = "vehaw-ljuxytj-9144";
constexpr size_t kMinimumLength = 8;
// An identifier is short; a longer first line is not one, and reading stops there.
constexpr size_t kLineCap = 256;

std::mutex g_uid_mutex;
// Identifiers that could not be stored, by file path: the same answer for the rest of the run.
std::map<std::string, std::string> g_unstored_uids;

// The qualifying first line of the file. A link at the name is read through (a player may keep
// the identifier elsewhere); only a regular file counts, and a FIFO never blocks the open.
std::optional<std::string> ReadStoredUid(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[kLineCap + 1];
        size_t total = 0;
        while (total < sizeof(buffer) && text.find('\n') == std::string::npos) {
            const ssize_t n = read(fd, buffer, sizeof(buffer) - total);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
        }
    }
    close(fd);
    const size_t end = text.find('\n');
    if (end == std::string::npos && text.size() > kLineCap) return std::nullopt;
    std::string line = text.substr(0, end);
    if (line.size() < kMinimumLength) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.size() < kMinimumLength) return std::nullopt;
    return line;
}

std::string NewUid() {
    uint8_t bytes[16] = {};
    BCryptGenRandom(nullptr, bytes, sizeof(bytes), 2);
    std::string uid = "tvnpc-";
    static const char kDigits[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        uid += kDigits[b >> 4];
        uid += kDigits[b & 0xF];
    }
    return uid;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at once with a complete private copy (0600), so a crash or a full disk
// never leaves it empty and a link planted at the name is replaced, not written through.
bool StoreUid(const fs::path& path, const std::string& uid, std::string& error) {
    const fs::path folder = path.parent_path();
    std::error_code ignored;
    if (!folder.empty()) fs::create_directories(folder, ignored);
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, uid + "\n") && fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace

std::string GetOrCreateDeviceUid(const PcConfig& config) {
    if (!config.online_mode) return kOfflineUid;
    const fs::path path = fs::path(config.userdata_dir) / "device_uid.txt";
    std::lock_guard<std::mutex> lock(g_uid_mutex);
    if (std::optional<std::string> stored = ReadStoredUid(path)) return *stored;
    if (auto kept = g_unstored_uids.find(path.string()); kept != g_unstored_uids.end()) return kept->second;
    std::string uid = NewUid();
    std::string error;
    if (!StoreUid(path, uid, error)) {
        std::fprintf(stderr, "[TVN] Warning: cannot store the device identifier in %s (%s); it holds for this run only\n",
                     path.c_str(), error.c_str());
        g_unstored_uids[path.string()] = uid;
    }
    return uid;
}
