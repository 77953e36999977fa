#include "settings/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::string ErrnoText(const char* what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// A new, exclusive file beside target (so that the final rename stays on one file system).
int CreateTempBeside(const fs::path& target, fs::path& temp_out) {
    static std::atomic<unsigned> s_counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_out = target;
        temp_out += ".tmp." + std::to_string(getpid()) + "." + std::to_string(s_counter++);
        int fd = open(temp_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Best effort: makes the rename itself durable.
void SyncFolder(const fs::path& folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool ReplaceFileContents(const fs::path& target, std::string_view data, std::string* error, bool* created) {
    fs::path temp;
    int fd = CreateTempBeside(target, temp);
    if (created) *created = fd >= 0;
    if (fd < 0) return Fail(error, ErrnoText("cannot create a file beside", target));
    struct stat old_status {};
    if (stat(target.c_str(), &old_status) == 0 && S_ISREG(old_status.st_mode)) {
        fchmod(fd, old_status.st_mode & 07777);  // keep the old file's permissions
    }
    bool ok = WriteAll(fd, data) && fsync(fd) == 0;
    std::string message = ok ? std::string() : ErrnoText("cannot write", temp);
    if (close(fd) != 0 && ok) {
        ok = false;
        message = ErrnoText("cannot close", temp);
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        message = ErrnoText("cannot replace", target);
    }
    if (!ok) {
        unlink(temp.c_str());
        return Fail(error, message);
    }
    SyncFolder(target.parent_path());
    return true;
}
