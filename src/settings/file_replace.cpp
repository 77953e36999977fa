/*
 * Replaces a file's contents by writing a uniquely named temporary file beside the target and
 * renaming it over the target, so readers see either the old file or the whole new one. A
 * FileReplacement runs Open, any number of Writes, then Commit; Close may come first, and Abandon
 * or destruction before Commit removes the temporary file. Failed system calls go through Fail,
 * which records errno and a message and abandons the temporary file at once.
 * CommitReplacementsTogether swaps several closed files in and rolls back to the previous set if
 * one fails; temporary names carry the process id so RemoveAbandonedReplacements can delete
 * leftovers of processes that have ended.
 */
#include "settings/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kTempMark[] = ".tmp.";

// The next name a temporary file beside target may take.
fs::path TempNameBeside(const fs::path& target) {
    // Shared by all threads, so names within this process never repeat; the process id keeps
    // processes apart.
    static std::atomic<unsigned> s_counter{0};
    fs::path temp = target;
    temp += kTempMark + std::to_string(getpid()) + "." + std::to_string(s_counter++);
    return temp;
}

// A new, exclusive file beside target (so that the final rename stays on one file system).
int CreateTempBeside(const fs::path& target, fs::path& temp_out) {
    // O_EXCL never reuses an existing name; only EEXIST tries again, other errors return -1 with
    // errno set, and 100 collisions end with -1 and EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_out = TempNameBeside(target);
        int fd = open(temp_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Best effort: makes the rename itself durable.
void SyncFolder(const fs::path& folder) {
    // A target without a folder part lies in the current directory.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Digits only, at least one.
bool ParseNumber(std::string_view text, unsigned long long& value) {
    // At most 19 digits keep the value below 10^19, so the loop cannot overflow unsigned long
    // long.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

bool ProcessIsRunning(unsigned long long pid) {
    if (pid == 0 || pid > static_cast<unsigned long long>(INT32_MAX)) return false;
    // Signal 0 only probes; EPERM means the process exists under another user, so it counts as
    // running.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        Abandon();
        fd_ = std::exchange(other.fd_, -1);
        opened_ = other.opened_;
        durable_ = other.durable_;
        errno_ = other.errno_;
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        error_ = std::move(other.error_);
        // Keeps the source's destructor from unlinking the temporary file this object now owns.
        other.temp_.clear();
    }
    return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Fail(const char* what, const fs::path& path) {
    // Saved before Abandon, whose close and unlink may change errno.
    errno_ = errno;
    error_ = std::string(what) + " " + path.string() + ": " + std::strerror(errno_);
    Abandon();
    return false;
}

std::string FileReplacement::reason() const { return std::strerror(errno_); }

bool FileReplacement::Open(const fs::path& target, bool durable) {
    Abandon();
    target_ = target;
    durable_ = durable;
    errno_ = 0;
    error_.clear();
    fd_ = CreateTempBeside(target, temp_);
    opened_ = fd_ >= 0;
    if (!opened_) {
        temp_.clear();
        return Fail("cannot create a file beside", target);
    }
    struct stat old_status {};
    if (stat(target.c_str(), &old_status) == 0 && S_ISREG(old_status.st_mode)) {
        // The new file starts at 0666 less the umask; a regular target's mode bits, reached
        // through links by stat, carry over.
        fchmod(fd_, old_status.st_mode & 07777);  // keep the old file's permissions
    }
    return true;
}

bool FileReplacement::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero-byte write would loop forever, so it is reported as EIO.
            if (n == 0) errno = EIO;
            return Fail("cannot write", temp_);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FileReplacement::Close() {
    // True when closed earlier but neither committed nor abandoned; false when never opened or
    // already abandoned.
    if (fd_ < 0) return !temp_.empty();  // closed already
    // The data reaches the disk before any rename can make it visible.
    if (durable_ && fsync(fd_) != 0) return Fail("cannot write", temp_);
    // Cleared before close so that Fail's Abandon cannot close the descriptor twice.
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) return Fail("cannot close", temp_);
    return true;
}

bool FileReplacement::Commit() {
    if (!Close()) return false;
    if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail("cannot replace", target_);
    // Stops Abandon from unlinking a later file that takes the same name.
    temp_.clear();
    if (durable_) SyncFolder(target_.parent_path());
    return true;
}

void FileReplacement::Abandon() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool ReplaceFileContents(const fs::path& target, std::string_view data, std::string* error, bool* created) {
    FileReplacement file;
    const bool ok = file.Open(target, true) && file.Write(data.data(), data.size()) && file.Commit();
    // Reports whether a temporary file was made at all, even when a later step failed.
    if (created) *created = file.opened();
    if (!ok && error) *error = file.error();
    return ok;
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& target, std::string* reason) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    FileReplacement file;
    bool ok = file.Open(target, true);
    std::vector<char> piece(ok ? 1 << 20 : 0);
    while (ok) {
        ssize_t got = read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (reason) *reason = std::strerror(errno);
            close(in);
            return false;
        }
        if (got == 0) break;
        ok = file.Write(piece.data(), static_cast<size_t>(got));
    }
    close(in);
    ok = ok && file.Commit();
    if (!ok && reason) *reason = file.reason();
    return ok;
}

bool CommitReplacementsTogether(std::span<FileReplacement> files, size_t& failed) {
    for (size_t i = 0; i < files.size(); ++i) {
        // Every file is closed and synced before any target is touched, so a write failure leaves
        // all targets as they were.
        if (!files[i].Close()) {
            failed = i;
            for (FileReplacement& f : files) f.Abandon();
            return false;
        }
    }
    // Each previous file keeps a second name until the whole set is in place.
    std::vector<fs::path> previous(files.size());
    size_t done = 0;
    bool ok = true;
    for (; done < files.size() && ok; ++done) {
        FileReplacement& f = files[done];
        struct stat status {};
        if (lstat(f.target_.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            previous[done] = TempNameBeside(f.target_);
            // A hard link keeps the old file under a second name while the target stays in place;
            // where linking fails, the old file is moved aside, leaving the target name absent
            // until the next rename.
            if (link(f.target_.c_str(), previous[done].c_str()) != 0 &&
                rename(f.target_.c_str(), previous[done].c_str()) != 0) {
                // An empty name tells the rollback there is nothing to restore here.
                previous[done].clear();
                ok = f.Fail("cannot keep the previous", f.target_);
                break;
            }
        }
        if (rename(f.temp_.c_str(), f.target_.c_str()) != 0) {
            ok = f.Fail("cannot replace", f.target_);
            break;
        }
        f.temp_.clear();
    }
    if (ok) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (!previous[i].empty()) unlink(previous[i].c_str());
            if (files[i].durable_) SyncFolder(files[i].target_.parent_path());
        }
        return true;
    }
    // break skips ++done, so done is the failed file's index.
    failed = done;
    // Back to the previous set: the failed one last had its previous file kept, not replaced.
    for (size_t i = std::min(done + 1, files.size()); i-- > 0;) {
        const FileReplacement& f = files[i];
        if (!previous[i].empty()) {
            rename(previous[i].c_str(), f.target_.c_str());
            // Renaming between two names of one file does nothing, which leaves the second name to
            // unlink.
            unlink(previous[i].c_str());  // still there when both names were one file
        } else if (i < done) {
            // This target did not exist before the swap, so the new file goes.
            unlink(f.target_.c_str());
        }
    }
    // Removes the temporary files that were never renamed.
    for (FileReplacement& f : files) f.Abandon();
    return false;
}

bool IsAbandonedReplacement(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t last_dot = name.rfind('.');
    if (last_dot == std::string::npos) return false;
    const size_t pid_dot = name.rfind('.', last_dot - 1);
    if (pid_dot == std::string::npos || pid_dot < 4) return false;
    // mark is where ".tmp." begins, and mark 0 would leave no target name before it. Example:
    // "tvn_pc.ini.tmp.4242.7" gives pid 4242 and counter 7.
    const size_t mark = pid_dot - 4;
    if (mark == 0 || name.compare(mark, 5, kTempMark) != 0) return false;
    unsigned long long pid = 0, counter = 0;
    if (!ParseNumber(std::string_view(name).substr(pid_dot + 1, last_dot - pid_dot - 1), pid) ||
        !ParseNumber(std::string_view(name).substr(last_dot + 1), counter)) {
        return false;
    }
    // Files of this process or of a live one may still be in use.
    return pid != static_cast<unsigned long long>(getpid()) && !ProcessIsRunning(pid);
}

void RemoveAbandonedReplacements(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder is judged by its name and
        // only the link is removed.
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
        if (IsAbandonedReplacement(it->path())) fs::remove(it->path(), type_ec);
    }
}
