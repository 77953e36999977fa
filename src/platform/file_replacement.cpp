#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/content_hash.h"
#include "platform/file_io.h"
#include "platform/job_locks.h"

namespace fs = std::filesystem;

// A folder that replacements write into, shared by those of one folder, with the hold on the
// lock that their marked names refer to.
struct FolderUse {
    fs::path path;
    JobHold job;
};

struct FileReplacement::Writing {
    int fd = -1;
    ContentHash hash;
    ~Writing() {
        if (fd >= 0) close(fd);
    }
};

namespace {

// The folder's use: the last one made while it is still in use and this process's (entries of
// one folder come together), else a new one.
std::shared_ptr<const FolderUse> UseFolder(const fs::path& folder) {
    static std::mutex s_mutex;
    static std::weak_ptr<const FolderUse> s_last;
    std::lock_guard guard(s_mutex);
    std::shared_ptr<const FolderUse> use = s_last.lock();
    if (use && use->path == folder && use->job.pid() == static_cast<uint64_t>(getpid())) return use;
    JobHold hold;
    if (!HoldJob(folder, hold)) return nullptr;
    use = std::make_shared<const FolderUse>(FolderUse{folder, std::move(hold)});
    s_last = use;
    return use;
}

const fs::path kNoFolder;

}  // namespace

FileReplacement::FileReplacement() = default;

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        Abandon();
        writing_ = std::move(other.writing_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        error_ = std::move(other.error_);
        number_ = other.number_;
        size_ = other.size_;
        hash_ = other.hash_;
        kept_ = other.kept_;
        errno_ = other.errno_;
        opened_ = other.opened_;
        durable_ = other.durable_;
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

const fs::path& FileReplacement::folder() const { return folder_ ? folder_->path : kNoFolder; }

fs::path FileReplacement::target() const { return folder() / name_; }

uint64_t FileReplacement::pid() const { return folder_ ? folder_->job.pid() : 0; }
uint64_t FileReplacement::job() const { return folder_ ? folder_->job.job() : 0; }

std::string FileReplacement::MarkedBeside(MarkKind kind) const {
    return MarkedName(name_, kept_, kind, pid(), job(), number_);
}

fs::path FileReplacement::temp_path() const {
    return pending_ ? folder() / MarkedBeside(MarkKind::Temp) : fs::path();
}

void FileReplacement::NoteFailure(const char* what, const fs::path& path) {
    errno_ = errno;
    error_ = std::string(what) + " " + path.string() + ": " + std::strerror(errno_);
}

bool FileReplacement::Fail(const char* what, const fs::path& path) {
    NoteFailure(what, path);
    Abandon();
    return false;
}

std::string FileReplacement::reason() const { return std::strerror(errno_); }

bool FileReplacement::Open(const fs::path& target, bool durable) {
    Abandon();
    durable_ = durable;
    errno_ = 0;
    error_.clear();
    size_ = 0;
    hash_ = 0;
    name_ = target.filename().native();
    folder_ = UseFolder(target.parent_path());
    opened_ = false;
    if (!folder_) {
        folder_ = std::make_shared<const FolderUse>(FolderUse{target.parent_path(), {}});
        return Fail("cannot create a file beside", target);
    }
    // A new, exclusive file beside target, so that the final rename stays on one file system.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        number_ = NextMarkNumber();
        kept_ = static_cast<uint16_t>(KeptBytes(folder(), name_, MarkKind::Temp, pid(), job(), number_));
        const fs::path temp = folder() / MarkedBeside(MarkKind::Temp);
        if (!FileStepAllowed("create", temp)) break;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail("cannot create a file beside", target);
    writing_ = std::make_unique<Writing>();
    writing_->fd = fd;
    opened_ = pending_ = true;
    struct stat status {};
    if (stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        fchmod(fd, status.st_mode & 07777);  // keep the old file's permissions
    }
    return true;
}

bool FileReplacement::Write(const void* data, size_t size) {
    if (!writing_) return false;
    if (!FileStepAllowed("write", temp_path()) || !WriteAll(writing_->fd, data, size)) {
        return Fail("cannot write", temp_path());
    }
    writing_->hash.Add(data, size);
    size_ += size;
    return true;
}

bool FileReplacement::Close() {
    if (!writing_) return pending_;  // closed already
    const fs::path temp = temp_path();
    if (durable_ && (!FileStepAllowed("sync", temp) || fsync(writing_->fd) != 0)) return Fail("cannot write", temp);
    hash_ = writing_->hash.Digest();
    const int fd = std::exchange(writing_->fd, -1);
    writing_.reset();
    if (close(fd) != 0) return Fail("cannot close", temp);
    return true;
}

bool FileReplacement::MoveIntoPlace() {
    const fs::path to = target();
    if (!FileStepAllowed("rename", to) || rename(temp_path().c_str(), to.c_str()) != 0) {
        NoteFailure("cannot replace", to);
        return false;
    }
    pending_ = false;
    return true;
}

bool FileReplacement::Commit() {
    if (!Close()) return false;
    if (!MoveIntoPlace()) {
        Abandon();
        return false;
    }
    if (durable_) SyncFolder(folder());
    return true;
}

void FileReplacement::Abandon() {
    writing_.reset();
    if (pending_) {
        const fs::path temp = temp_path();
        if (FileStepAllowed("unlink", temp)) unlink(temp.c_str());
    }
    pending_ = false;
}

bool ReplaceFileContents(const fs::path& target, std::string_view data, std::string* error, bool* created) {
    FileReplacement file;
    const bool ok = file.Open(target, true) && file.Write(data.data(), data.size()) && file.Commit();
    if (created) *created = file.opened();
    if (!ok && error) *error = file.error();
    return ok;
}

bool PrepareCopy(const fs::path& source, const fs::path& target, FileReplacement& file, std::string* reason) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    bool ok = file.Open(target, true);
    std::vector<char> piece(ok ? 1 << 20 : 0);
    while (ok) {
        const ssize_t got = read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (reason) *reason = std::strerror(errno);
            file.Abandon();
            close(in);
            return false;
        }
        if (got == 0) break;
        ok = file.Write(piece.data(), static_cast<size_t>(got));
    }
    close(in);
    ok = ok && file.Close();
    if (!ok && reason) *reason = file.reason();
    return ok;
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& target, std::string* reason) {
    FileReplacement file;
    if (!PrepareCopy(source, target, file, reason)) return false;
    if (file.Commit()) return true;
    if (reason) *reason = file.reason();
    return false;
}

bool MakeTempFolderBeside(const fs::path& target, fs::path& folder, std::string& reason) {
    JobHold hold;
    if (HoldJob(target.parent_path(), hold)) {
        const std::string name = target.filename().native();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const uint64_t number = NextMarkNumber();
            const size_t kept = KeptBytes(target.parent_path(), name, MarkKind::Temp, hold.pid(), hold.job(), number);
            folder = target.parent_path() / MarkedName(name, kept, MarkKind::Temp, hold.pid(), hold.job(), number);
            if (!FileStepAllowed("create", folder)) break;
            if (mkdir(folder.c_str(), 0777) == 0) {
                HoldWhileFolderExists(folder, std::move(hold));
                return true;
            }
            if (errno != EEXIST) break;
        }
    }
    reason = std::strerror(errno);
    folder.clear();
    return false;
}

bool RenameFolderNoReplace(const fs::path& from, const fs::path& to) {
    if (!FileStepAllowed("rename", to)) return false;
    int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without it: a folder made under the name is taken by nobody else, and
        // a rename replaces an empty folder.
        if (mkdir(to.c_str(), 0700) != 0) return false;
        result = rename(from.c_str(), to.c_str());
        if (result != 0) {
            const int error = errno;
            rmdir(to.c_str());
            errno = error;
        }
    }
    if (result != 0) return false;
    ReleaseFolderHold(from);  // no longer a marked name
    SyncFolder(to.parent_path());
    return true;
}
