#include "platform/file_replacement.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/content_hash.h"
#include "platform/file_io.h"
#include "platform/job_locks.h"
#include "platform/name_room.h"

namespace fs = std::filesystem;

// The file system under folders that replacements write into, while any of them is in use,
// when a sync of the whole file system writes all of it to the disk: the descriptor, opened
// before the first file there is written, makes a set's sync report any write of theirs that
// failed meanwhile.
struct FileSystemUse {
    std::string folder;  // the folder it was opened on
    int fd = -1;
    FileSystemUse(std::string path, int descriptor) : folder(std::move(path)), fd(descriptor) {}
    FileSystemUse(const FileSystemUse&) = delete;
    FileSystemUse& operator=(const FileSystemUse&) = delete;
    ~FileSystemUse() { close(fd); }
};

// A folder that replacements write into, shared by those of one folder while any of them
// lives, with the hold on the lock that their marked names refer to.
struct FolderUse {
    std::string path;
    JobHold job;
    std::shared_ptr<NameRoom> names;  // what names it takes, asked once while it is in use
    std::shared_ptr<const FileSystemUse> file_system;  // null: each file is flushed alone
};

struct FileReplacement::Writing {
    int fd = -1;
    ContentHash hash;
    ~Writing() {
        if (fd >= 0) close(fd);
    }
};

namespace {

// The uses live now, by key. Those that ended are forgotten once the count has doubled since
// the last look.
template <typename Key, typename Use>
class LiveUses {
public:
    std::shared_ptr<const Use> Find(const Key& key) const {
        const auto at = uses_.find(key);
        return at == uses_.end() ? nullptr : at->second.lock();
    }
    void Put(const Key& key, const std::shared_ptr<const Use>& use) {
        if (uses_.size() >= look_at_) {
            std::erase_if(uses_, [](const auto& entry) { return entry.second.expired(); });
            look_at_ = 2 * uses_.size() + 16;
        }
        uses_[key] = use;
    }

private:
    std::unordered_map<Key, std::weak_ptr<const Use>> uses_;
    size_t look_at_ = 16;
};

std::function<bool(const fs::path&)>& WholeSyncProbe() {
    static std::function<bool(const fs::path&)> s_probe;
    return s_probe;
}

// Whether the file system of the folder open at fd is one whose sync writes every dirty file
// and its metadata to the device, whose cache a sync of the folder then flushes. FUSE and
// network file systems leave that to their servers, others may not say: their files are
// flushed one by one.
bool SyncsWhole(int fd, const std::string& folder) {
    if (const auto& probe = WholeSyncProbe()) return probe(folder);
    struct statfs status {};
    if (fstatfs(fd, &status) != 0) return false;
    constexpr decltype(status.f_type) kWhole[] = {EXT4_SUPER_MAGIC, BTRFS_SUPER_MAGIC, XFS_SUPER_MAGIC,
                                                  F2FS_SUPER_MAGIC, MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC,
                                                  TMPFS_MAGIC};
    return std::find(std::begin(kWhole), std::end(kWhole), status.f_type) != std::end(kWhole);
}

struct Uses {
    std::mutex mutex;
    LiveUses<std::string, FolderUse> folders;
    LiveUses<dev_t, FileSystemUse> file_systems;  // under the same lock
};

Uses& ProcessUses() {
    static Uses* s_uses = new Uses;  // outlives every static replacement
    return *s_uses;
}

// The use of the file system under folder, when its sync writes all of it (the uses' lock held).
std::shared_ptr<const FileSystemUse> UseFileSystem(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0) return nullptr;
    if (fstat(fd, &status) != 0 || !SyncsWhole(fd, folder)) {
        close(fd);
        return nullptr;
    }
    Uses& uses = ProcessUses();
    if (std::shared_ptr<const FileSystemUse> use = uses.file_systems.Find(status.st_dev)) {
        close(fd);
        return use;
    }
    auto use = std::make_shared<const FileSystemUse>(folder, fd);
    uses.file_systems.Put(status.st_dev, use);
    return use;
}

// The folder's use: the one this process has while it is in use, else a new one.
std::shared_ptr<const FolderUse> UseFolder(const std::string& folder) {
    Uses& uses = ProcessUses();
    std::lock_guard guard(uses.mutex);
    std::shared_ptr<const FolderUse> use = uses.folders.Find(folder);
    if (use && use->job.pid() == static_cast<uint64_t>(getpid())) return use;
    JobHold hold;
    if (!HoldJob(folder, hold)) return nullptr;
    use = std::make_shared<const FolderUse>(
        FolderUse{folder, std::move(hold), std::make_shared<NameRoom>(folder), UseFileSystem(folder)});
    uses.folders.Put(folder, use);
    return use;
}

const std::string kNoFolder;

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
        durability_ = other.durability_;
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

const std::string& FileReplacement::folder() const { return folder_ ? folder_->path : kNoFolder; }

fs::path FileReplacement::target() const { return fs::path(folder()) / name_; }

uint64_t FileReplacement::pid() const { return folder_ ? folder_->job.pid() : 0; }
uint64_t FileReplacement::job() const { return folder_ ? folder_->job.job() : 0; }

std::string FileReplacement::MarkedBeside(MarkKind kind) const {
    return MarkedName(name_, kept_, kind, pid(), job(), number_);
}

fs::path FileReplacement::temp_path() const {
    return pending_ ? fs::path(folder()) / MarkedBeside(MarkKind::Temp) : fs::path();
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

bool FileReplacement::Open(const fs::path& target, Durability durability) {
    Abandon();
    durability_ = durability;
    errno_ = 0;
    error_.clear();
    size_ = 0;
    hash_ = 0;
    name_ = target.filename().native();
    folder_ = UseFolder(target.parent_path().native());
    opened_ = false;
    if (!folder_) {
        folder_ = std::make_shared<const FolderUse>(FolderUse{target.parent_path().native(), {}, nullptr, nullptr});
        return Fail("cannot create a file beside", target);
    }
    // A new, exclusive file beside target, so that the final rename stays on one file system.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        number_ = NextMarkNumber();
        kept_ = static_cast<uint16_t>(KeptBytes(*folder_->names, name_, MarkKind::Temp, pid(), job(), number_));
        const fs::path temp = fs::path(folder()) / MarkedBeside(MarkKind::Temp);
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
    const bool flushed_alone = durability_ == Durability::Alone ||
                               (durability_ == Durability::WithSet && !folder_->file_system);
    if (flushed_alone && (!FileStepAllowed("sync", temp) || fsync(writing_->fd) != 0)) {
        return Fail("cannot write", temp);
    }
    if (!writing_->hash.Finish(hash_)) {
        errno = ENOMEM;  // hashing fails only for want of memory
        return Fail("cannot write", temp);
    }
    const int fd = std::exchange(writing_->fd, -1);
    writing_.reset();
    if (close(fd) != 0) return Fail("cannot close", temp);
    return true;
}

bool FileReplacement::SyncTogether(std::span<FileReplacement> files, size_t& failed) {
    std::vector<const FileSystemUse*> synced;
    for (size_t i = 0; i < files.size(); ++i) {
        FileReplacement& file = files[i];
        if (file.durability_ != Durability::WithSet || !file.folder_ || !file.folder_->file_system) continue;
        const FileSystemUse& use = *file.folder_->file_system;
        if (std::find(synced.begin(), synced.end(), &use) != synced.end()) continue;
        synced.push_back(&use);
        // The sync of the folder flushes the device's cache where the whole file system's does not.
        if (!FileStepAllowed("sync", use.folder) || syncfs(use.fd) != 0 || fsync(use.fd) != 0) {
            file.NoteFailure("cannot write", file.temp_path());
            failed = i;
            return false;
        }
    }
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
    size_t failed = 0;
    if (!SyncTogether({this, 1}, failed) || !MoveIntoPlace()) {  // WithSet: a set of one
        Abandon();
        return false;
    }
    if (durable()) SyncFolder(folder());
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
    const bool ok = file.Open(target, Durability::Alone) && file.Write(data.data(), data.size()) && file.Commit();
    if (created) *created = file.opened();
    if (!ok && error) *error = file.error();
    return ok;
}

bool PrepareCopy(const fs::path& source, const fs::path& target, Durability durability, FileReplacement& file,
                 std::string* reason, fs::path* unreadable) {
    const auto cannot_read = [&](int error) {
        if (reason) *reason = std::strerror(error);
        if (unreadable) *unreadable = source;
        return false;
    };
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return cannot_read(errno);
    bool ok = file.Open(target, durability);
    std::vector<char> piece(ok ? 1 << 20 : 0);
    while (ok) {
        const ssize_t got = read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            file.Abandon();
            close(in);
            return cannot_read(error);
        }
        if (got == 0) break;
        ok = file.Write(piece.data(), static_cast<size_t>(got));
    }
    close(in);
    ok = ok && file.Close();
    if (!ok && reason) *reason = file.reason();
    return ok;
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& target, std::string* reason, fs::path* unreadable) {
    FileReplacement file;
    if (!PrepareCopy(source, target, Durability::Alone, file, reason, unreadable)) return false;
    if (file.Commit()) return true;
    if (reason) *reason = file.reason();
    return false;
}

bool MakeTempFolderBeside(const fs::path& target, fs::path& folder, std::string& reason) {
    JobHold hold;
    if (HoldJob(target.parent_path(), hold)) {
        const std::string name = target.filename().native();
        NameRoom room(target.parent_path());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const uint64_t number = NextMarkNumber();
            const size_t kept = KeptBytes(room, name, MarkKind::Temp, hold.pid(), hold.job(), number);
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
    TakeFolderHold(from);  // no longer a marked name: its hold goes
    SyncFolder(to.parent_path());
    return true;
}

void DiscardTempFolder(const fs::path& folder) {
    // Only a folder this process is building; its lock goes once the folder is gone.
    const JobHold hold = TakeFolderHold(folder);
    if (!hold.held()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void SetWholeSyncProbeForTesting(std::function<bool(const fs::path&)> probe) { WholeSyncProbe() = std::move(probe); }
