// File status in the guest's Android AArch64 records, fixed file-system statistics, and
// directory listings merged over both layers. Status is reduced to what the game needs:
// fixed permissions, owner 0, a fixed block size and whole-second times.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bionic/bionic_files.h"
#include "guest/guest_ptr.h"

namespace {

// struct stat of Android AArch64.
struct GuestStatRecord {
    uint64_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev;
    // Padding after st_rdev puts st_size at offset 48, as the assert below checks: 5 eight-byte
    // fields plus 4 four-byte fields end at 40, and 8 bytes of padding follow.
    uint64_t pad1;
    int64_t st_size;
    int32_t st_blksize;
    // Padding after the 32-bit st_blksize puts st_blocks at offset 64.
    int32_t pad2;
    int64_t st_blocks;
    int64_t st_atime_sec;
    int64_t st_atime_nsec;
    int64_t st_mtime_sec;
    int64_t st_mtime_nsec;
    int64_t st_ctime_sec;
    int64_t st_ctime_nsec;
    uint32_t unused4;
    uint32_t unused5;
};
static_assert(sizeof(GuestStatRecord) == 128);
static_assert(offsetof(GuestStatRecord, st_size) == 48 && offsetof(GuestStatRecord, st_blocks) == 64);
static_assert(offsetof(GuestStatRecord, st_atime_sec) == 72 && offsetof(GuestStatRecord, st_ctime_nsec) == 112);

// struct statfs of Android AArch64.
struct GuestStatfsRecord {
    uint64_t f_type;
    uint64_t f_bsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    uint64_t f_fsid;
    uint64_t f_namelen;
    uint64_t f_frsize;
    uint64_t f_flags;
    uint64_t f_spare[4];
};
// 11 eight-byte fields (88 bytes) plus 4 spare words (32 bytes) make 120.
static_assert(sizeof(GuestStatfsRecord) == 120);

// struct statvfs of Android AArch64.
struct GuestStatvfsRecord {
    uint64_t f_bsize;
    uint64_t f_frsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    uint64_t f_favail;
    uint64_t f_fsid;
    uint64_t f_flag;
    uint64_t f_namemax;
    uint32_t reserved[6];
};
// 11 eight-byte fields (88 bytes) plus 6 reserved 32-bit words (24 bytes) make 112.
static_assert(sizeof(GuestStatvfsRecord) == 112);

// struct dirent of Android AArch64.
struct GuestDirent {
    uint64_t d_ino;
    int64_t d_off;
    uint16_t d_reclen;
    uint8_t d_type;
    char d_name[256];
    uint8_t padding[5];
};
// The name starts right after d_type at 8+8+2+1 = 19; with 256 name bytes and 5 of padding the
// record is 280 bytes, a multiple of 8.
static_assert(sizeof(GuestDirent) == 280 && offsetof(GuestDirent, d_name) == 19);

constexpr uint8_t kGuestDtDir = 4;
constexpr uint8_t kGuestDtReg = 8;

// Directories and regular files get fixed permissions; other kinds keep what they are.
uint32_t GuestMode(mode_t host) {
    // Host permission bits are dropped, so a host file with mode 0100600 reports 0100644. Any kind
    // not tested here, a symbolic link included, reports as a regular file.
    if (S_ISDIR(host)) return 0040755;
    if (S_ISFIFO(host)) return 0010644;
    if (S_ISCHR(host)) return 0020644;
    if (S_ISBLK(host)) return 0060644;
    if (S_ISSOCK(host)) return 0140644;
    return 0100644;
}

void WriteGuestStat(const struct stat& host, uint64_t address) {
    GuestStatRecord r{};
    r.st_dev = host.st_dev;
    // A host inode of 0 or 1 is reported as 1, so the guest never sees inode 0.
    r.st_ino = host.st_ino > 1 ? host.st_ino : 1;
    r.st_mode = GuestMode(host.st_mode);
    // The link count is clamped to 1..UINT32_MAX to fit the guest's 32-bit field; a count of 0
    // reports 1.
    r.st_nlink = host.st_nlink > 1 ? static_cast<uint32_t>(std::min<uint64_t>(host.st_nlink, UINT32_MAX)) : 1;
    r.st_size = host.st_size;
    r.st_blksize = 4096;
    // Blocks are counted in 512-byte units, rounded up: a 1000-byte file gives (1000+511)/512 = 2.
    r.st_blocks = (host.st_size + 511) / 512;
    r.st_atime_sec = host.st_atim.tv_sec;
    r.st_mtime_sec = host.st_mtim.tv_sec;
    r.st_ctime_sec = host.st_ctim.tv_sec;
    // Owner, group, nanoseconds and padding stay zero from the value-initialised record, and all
    // 128 bytes are copied at once.
    std::memcpy(GuestPtr(address), &r, sizeof(r));
}

// Symbolic links are always followed, for lstat too.
int32_t StatGuestPath(const LayeredVfs& vfs, uint64_t path, uint64_t record) {
    if (path == 0 || record == 0) return FailWith(EFAULT);
    struct stat st;
    // The path goes through the layered file system's read resolution; ::stat follows links, which
    // is why lstat behaves the same.
    if (::stat(vfs.ResolveRead(GuestString(path)).c_str(), &st) != 0) return FailFromHost();
    WriteGuestStat(st, record);
    return 0;
}

int32_t StatGuestFd(int32_t fd, uint64_t record) {
    GuestFdTarget target;
    // The descriptor is checked before the record pointer, so a bad descriptor with a null record
    // gives EBADF, not EFAULT.
    if (!FindGuestFd(fd, target)) return FailWith(EBADF);
    if (record == 0) return FailWith(EFAULT);
    struct stat st;
    if (::fstat(target.host_fd, &st) != 0) return FailFromHost();
    WriteGuestStat(st, record);
    return 0;
}

// Fixed answers: 40 960 000 000 bytes in all, half of them free, whatever the host holds.
constexpr uint64_t kFsBlockSize = 4096;
constexpr uint64_t kFsBlocks = 10000000;
constexpr uint64_t kFsFreeBlocks = 5000000;
constexpr uint64_t kFsFiles = 1000000;
constexpr uint64_t kFsFreeFiles = 500000;
constexpr uint64_t kFsNameMax = 255;
constexpr uint64_t kExt4Magic = 0xEF53;

struct DirStream {
    // Each entry is a name with its guest d_type; next_index is the cursor, and the one
    // dirent_record is reused by every read.
    std::vector<std::pair<std::string, uint8_t>> entries;
    uint64_t next_index = 0;
    GuestDirent dirent_record{};
};

// Streams the guest holds, so that a stale or foreign pointer is refused instead of
// followed. Process-wide and never destroyed.
std::mutex& g_dir_mutex = *new std::mutex;
std::unordered_set<DirStream*>& g_dir_streams = *new std::unordered_set<DirStream*>;

// The merged listing: each name once, the user layer's entry first, sorted by name so that
// runs are reproducible, after "." and "..". A folder that cannot be listed adds nothing.
std::vector<std::pair<std::string, uint8_t>> ListMerged(const std::vector<std::string>& folders) {
    std::vector<std::pair<std::string, uint8_t>> names;
    std::unordered_set<std::string> seen;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error), end;
        // increment(error) ends the loop on the first error, so a folder that fails partway keeps
        // the names read so far.
        for (; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().native();
            // For a name listed by more than one folder, the folder listed first supplies the
            // entry, type included.
            if (!seen.insert(name).second) continue;
            std::error_code type_error;
            // When the type cannot be read, is_directory returns false and the entry reports as a
            // regular file.
            names.emplace_back(std::move(name), it->is_directory(type_error) ? kGuestDtDir : kGuestDtReg);
        }
    }
    std::sort(names.begin(), names.end());
    // "." and ".." are inserted after sorting, so they always lead the listing.
    names.insert(names.begin(), {{".", kGuestDtDir}, {"..", kGuestDtDir}});
    return names;
}

uint64_t OpenGuestDir(const LayeredVfs& vfs, uint64_t path) {
    // A null guest path is resolved as the empty string.
    std::vector<std::string> folders = vfs.ResolveReadDirs(path ? GuestString(path) : "");
    if (folders.empty()) {
        SetGuestErrno(ENOENT);
        return 0;
    }
    // The listing is built before the registry lock is taken, so slow folder reads do not block
    // other streams.
    auto* stream = new DirStream;
    stream->entries = ListMerged(folders);
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    g_dir_streams.insert(stream);
    // The guest's DIR pointer is the host address of the stream; it is only dereferenced after the
    // registry confirms it.
    return GuestAddress(stream);
}

uint64_t ReadGuestDir(uint64_t address) {
    auto* stream = GuestPtr<DirStream>(address);
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    // Both an unknown stream and the end of the listing return null.
    if (!g_dir_streams.count(stream) || stream->next_index >= stream->entries.size()) return 0;
    uint64_t i = stream->next_index++;
    const auto& [name, type] = stream->entries[i];
    GuestDirent& d = stream->dirent_record;
    d = GuestDirent{};
    // Inode and offset are the entry's 1-based position; the third entry (i = 2) gets 3 for both.
    d.d_ino = i + 1;
    d.d_off = static_cast<int64_t>(i + 1);
    d.d_reclen = sizeof(GuestDirent);
    d.d_type = type;
    // Names are cut to 255 bytes; the terminator comes from the record being reset just above.
    std::memcpy(d.d_name, name.data(), std::min<size_t>(name.size(), sizeof(d.d_name) - 1));
    return GuestAddress(&d);
}

int32_t CloseGuestDir(uint64_t address) {
    // closedir(NULL) succeeds and does nothing.
    if (address == 0) return 0;
    auto* stream = GuestPtr<DirStream>(address);
    {
        std::lock_guard<std::mutex> lock(g_dir_mutex);
        // The stream leaves the registry under the lock, so a concurrent readdir refuses it before
        // it is deleted; a second close of the same pointer gets EBADF.
        if (!g_dir_streams.erase(stream)) return FailWith(EBADF);
    }
    delete stream;
    return 0;
}

}  // namespace

void GuestStat(BionicRuntime& rt, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(StatGuestPath(rt.vfs, ctx.GetX(0), ctx.GetX(1))));
}

void GuestFstat(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(StatGuestFd(static_cast<int32_t>(ctx.GetW(0)), ctx.GetX(1))));
}

void GuestStatfs(BionicRuntime&, CpuContext& ctx) {
    // A null record still returns success without writing anything.
    if (uint64_t record = ctx.GetX(1)) {
        GuestStatfsRecord r{};
        r.f_type = kExt4Magic;
        r.f_bsize = kFsBlockSize;
        r.f_blocks = kFsBlocks;
        r.f_bfree = kFsFreeBlocks;
        // Every free block is reported available; f_fsid and f_flags stay zero.
        r.f_bavail = kFsFreeBlocks;
        r.f_files = kFsFiles;
        r.f_ffree = kFsFreeFiles;
        r.f_namelen = kFsNameMax;
        r.f_frsize = kFsBlockSize;
        std::memcpy(GuestPtr(record), &r, sizeof(r));
    }
    ctx.SetW(0, 0);
}

void GuestStatvfs(BionicRuntime&, CpuContext& ctx) {
    if (uint64_t record = ctx.GetX(1)) {
        GuestStatvfsRecord r{};
        r.f_bsize = kFsBlockSize;
        r.f_frsize = kFsBlockSize;
        r.f_blocks = kFsBlocks;
        r.f_bfree = kFsFreeBlocks;
        r.f_bavail = kFsFreeBlocks;
        r.f_files = kFsFiles;
        r.f_ffree = kFsFreeFiles;
        r.f_favail = kFsFreeFiles;
        r.f_namemax = kFsNameMax;
        // f_fsid and f_flag stay zero, as in the statfs answer.
        std::memcpy(GuestPtr(record), &r, sizeof(r));
    }
    ctx.SetW(0, 0);
}

// Failure puts a null pointer in X0, with errno set to ENOENT by OpenGuestDir.
void GuestOpendir(BionicRuntime& rt, CpuContext& ctx) { ctx.SetX(0, OpenGuestDir(rt.vfs, ctx.GetX(0))); }

// The stream's one record is overwritten by the next call; the end leaves errno alone.
void GuestReaddir(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, ReadGuestDir(ctx.GetX(0))); }

void GuestClosedir(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(CloseGuestDir(ctx.GetX(0))));
}
