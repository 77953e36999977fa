// Guest side of the file functions: thin callers that the tests drive with their own
// arguments, and the short sequences a game runs (patch in place, list a folder).
#include <guest_files.h>

// Let the host read and set the guest's errno around the calls below.
int get_errno(void) { return errno; }
void set_errno(int value) { errno = value; }

// The mode argument is always given and never honoured: files are created 0600.
int f_open(const char* path, int flags) { return open(path, flags, 0777); }
// __open_2 is the checked open that takes no mode argument.
int f_open_2(const char* path, int flags) { return __open_2(path, flags); }
int f_close(int fd) { return close(fd); }
ssize_t f_read(int fd, void* buffer, size_t count) { return read(fd, buffer, count); }
// Adds the destination buffer's size, against which __read_chk checks count.
ssize_t f_read_chk(int fd, void* buffer, size_t count, size_t size) { return __read_chk(fd, buffer, count, size); }
ssize_t f_write(int fd, const void* data, size_t count) { return write(fd, data, count); }
off_t f_lseek(int fd, off_t offset, int whence) { return lseek64(fd, offset, whence); }
int f_fsync(int fd) { return fsync(fd); }
int f_ftruncate(int fd, off_t length) { return ftruncate(fd, length); }
int f_truncate(const char* path, off_t length) { return truncate(path, length); }
int f_fcntl(int fd, int command, long argument) { return fcntl(fd, command, argument); }
int f_ioctl(int fd, int request, void* argument) { return ioctl(fd, request, argument); }
int f_pipe(int* fds) { return pipe(fds); }
// A null offset makes sendfile read up to 10 bytes from in_fd's current position and advance that
// position.
ssize_t f_sendfile(int out_fd, int in_fd) { return sendfile(out_fd, in_fd, 0, 10); }
// Mode 0 (F_OK) asks only whether the path exists.
int f_access(const char* path) { return access(path, 0); }
int f_mkdir(const char* path) { return mkdir(path, 0755); }
int f_rmdir(const char* path) { return rmdir(path); }
int f_unlink(const char* path) { return unlink(path); }
int f_remove(const char* path) { return remove(path); }
int f_rename(const char* from, const char* to) { return rename(from, to); }
char* f_getcwd(char* buffer, size_t size) { return getcwd(buffer, size); }
int f_chdir(const char* path) { return chdir(path); }
char* f_realpath(const char* path, char* resolved) { return realpath(path, resolved); }
ssize_t f_readlink(const char* path, char* buffer, size_t size) { return readlink(path, buffer, size); }
int f_symlink(const char* target, const char* path) { return symlink(target, path); }
int f_link(const char* target, const char* path) { return link(target, path); }
int f_fchmod(int fd) { return fchmod(fd, 0777); }
int f_fchown(int fd) { return fchown(fd, 1000, 1000); }
long f_pathconf(const char* path) { return pathconf(path, 3); }
// getpwuid_r returns 0 or an error number rather than setting errno, and leaves *result null when
// uid 1000 has no entry.
int f_getpwuid_r(struct passwd** result) {
    char buffer[64];
    char pwd[64];
    return getpwuid_r(1000, (struct passwd*)pwd, buffer, sizeof(buffer), result);
}

// Opens, optionally writes, closes: 0, or -1 with the errno of the failing step.
int f_open_write_close(const char* path, int flags, const void* data, size_t size) {
    int fd = open(path, flags, 0644);
    if (fd < 0) return -1;
    // A size of 0 skips the write, so such a call only opens and closes the file.
    if (size != 0 && write(fd, data, size) != (ssize_t)size) return -1;
    return close(fd);
}

// The game's way to change a few bytes of a saved file.
int f_patch(const char* path, off_t offset, const void* data, size_t size) {
    // O_CREAT without O_TRUNC keeps the existing bytes, so only [offset, offset + size) changes.
    // Writing past the end leaves a hole that reads as zeros. The codes -1..-3 name the failing
    // step, and otherwise close's result is returned.
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return -1;
    if (lseek64(fd, offset, SEEK_SET) != offset) return -2;
    if (write(fd, data, size) != (ssize_t)size) return -3;
    return close(fd);
}

// The record read field by field through the guest's own layout.
static void copy_stat(const struct stat* st, uint64_t* out) {
    out[0] = st->st_dev;
    out[1] = st->st_ino;
    out[2] = st->st_mode;
    out[3] = st->st_nlink;
    out[4] = st->st_uid;
    out[5] = st->st_gid;
    out[6] = st->st_rdev;
    out[7] = (uint64_t)st->st_size;
    out[8] = (uint64_t)st->st_blksize;
    out[9] = (uint64_t)st->st_blocks;
    out[10] = (uint64_t)st->st_atim.tv_sec;
    out[11] = (uint64_t)st->st_atim.tv_nsec;
    out[12] = (uint64_t)st->st_mtim.tv_sec;
    out[13] = (uint64_t)st->st_mtim.tv_nsec;
    out[14] = (uint64_t)st->st_ctim.tv_sec;
    out[15] = (uint64_t)st->st_ctim.tv_nsec;
}

int f_stat(const char* path, uint64_t* out) {
    struct stat st;
    int r = stat(path, &st);
    // out is written only when the call succeeds.
    if (r == 0) copy_stat(&st, out);
    return r;
}

int f_lstat(const char* path, uint64_t* out) {
    struct stat st;
    int r = lstat(path, &st);
    if (r == 0) copy_stat(&st, out);
    return r;
}

int f_fstat(int fd, uint64_t* out) {
    struct stat st;
    int r = fstat(fd, &st);
    if (r == 0) copy_stat(&st, out);
    return r;
}

// record must hold at least f_layout(0) bytes, the guest's struct stat.
int f_stat_raw(const char* path, void* record) { return stat(path, (struct stat*)record); }

int f_statfs(const char* path, uint64_t* out) {
    struct statfs s;
    int r = statfs(path, &s);
    out[0] = s.f_type;
    out[1] = s.f_bsize;
    out[2] = s.f_blocks;
    out[3] = s.f_bfree;
    out[4] = s.f_bavail;
    out[5] = s.f_files;
    out[6] = s.f_ffree;
    // The two 32-bit halves of f_fsid are packed with __val[0] low.
    out[7] = (uint32_t)s.f_fsid.__val[0] | (uint64_t)(uint32_t)s.f_fsid.__val[1] << 32;
    out[8] = s.f_namelen;
    out[9] = s.f_frsize;
    out[10] = s.f_flags;
    return r;
}

int f_statvfs(const char* path, uint64_t* out) {
    struct statvfs s;
    int r = statvfs(path, &s);
    out[0] = s.f_bsize;
    out[1] = s.f_frsize;
    out[2] = s.f_blocks;
    out[3] = s.f_bfree;
    out[4] = s.f_bavail;
    out[5] = s.f_files;
    out[6] = s.f_ffree;
    out[7] = s.f_favail;
    out[8] = s.f_fsid;
    out[9] = s.f_flag;
    out[10] = s.f_namemax;
    return r;
}

int f_statfs_raw(const char* path, void* record) { return statfs(path, (struct statfs*)record); }
int f_statvfs_raw(const char* path, void* record) { return statvfs(path, (struct statvfs*)record); }

// Gives the host the guest's record sizes and d_name's offset to compare with its own layout. Any
// other value of which gives 0.
uint64_t f_layout(int which) {
    switch (which) {
        case 0: return sizeof(struct stat);
        case 1: return sizeof(struct statfs);
        case 2: return sizeof(struct statvfs);
        case 3: return sizeof(struct dirent);
        case 4: return offsetof(struct dirent, d_name);
        default: return 0;
    }
}

// Copies while room remains for the terminator, and always terminates. With cap 8, at 5 and
// "abcd", it writes "ab", terminates at 7 and returns 7. Callers must pass at < cap.
static size_t append(char* out, size_t at, size_t cap, const char* text) {
    while (*text && at + 1 < cap) out[at++] = *text++;
    out[at] = 0;
    return at;
}

// "name:type\n" for every entry, in the order readdir gives them. Returns the number of
// entries, -1 when opendir fails, -2 when a record's numbering or length is wrong, -3
// when the end of the listing changed errno.
int f_list(const char* path, char* out, size_t cap) {
    // Writes out[0] before anything else, so cap must be at least 1. Output longer than cap is cut
    // short but still counted.
    DIR* dir = opendir(path);
    if (!dir) return -1;
    size_t at = 0;
    int count = 0;
    out[0] = 0;
    // readdir leaves errno alone at the end of a listing and sets it on an error, so a changed
    // marker shows a failure.
    errno = 1234;
    struct dirent* d;
    while ((d = readdir(dir)) != 0) {
        ++count;
        // Entry n must carry d_ino and d_off equal to n. For example, the third entry must have 3
        // in both, and a full struct dirent as its length.
        if (d->d_ino != (uint64_t)count || d->d_off != count || d->d_reclen != sizeof(struct dirent)) return -2;
        // The type is one digit, '0' + d_type: a directory (DT_DIR, 4) gives ":4\n" and a regular
        // file (DT_REG, 8) gives ":8\n".
        char type[4] = {':', (char)('0' + d->d_type), '\n', 0};
        at = append(out, at, cap, d->d_name);
        at = append(out, at, cap, type);
    }
    if (errno != 1234) return -3;
    // Once the end is reached, further readdir calls must keep returning null.
    if (readdir(dir) != 0) return -2;
    return closedir(dir) == 0 ? count : -4;
}

// DIR handles cross to the host as opaque void pointers, and only these three functions use them.
void* f_opendir(const char* path) { return opendir(path); }
void* f_readdir(void* dir) { return readdir((DIR*)dir); }
int f_closedir(void* dir) { return closedir((DIR*)dir); }
