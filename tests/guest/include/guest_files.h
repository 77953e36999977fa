// File descriptors, paths, file status and directories as an Android AArch64 program sees
// them: the C library's prototypes, constants and record layouts.
#ifndef GUEST_FILES_H
#define GUEST_FILES_H

#include <stddef.h>
#include <stdint.h>

typedef int64_t ssize_t;
typedef int64_t off_t;
typedef uint32_t mode_t;
typedef uint32_t uid_t;

// Open flags are octal; the access mode fills the low two bits as 0, 1 or 2 and is not a bit flag,
// while the rest are ORed in, so O_WRONLY|O_CREAT|O_TRUNC is 01101.
#define O_RDONLY 00
#define O_WRONLY 01
#define O_RDWR 02
#define O_CREAT 0100
#define O_EXCL 0200
#define O_TRUNC 01000
#define O_APPEND 02000
#define O_NONBLOCK 04000
#define O_DIRECTORY 040000
#define O_NOFOLLOW 0100000
#define O_DIRECT 0200000
#define O_LARGEFILE 0400000
#define O_CLOEXEC 02000000

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

// Fcntl commands; FD_CLOEXEC is the descriptor flag read and written with F_GETFD and F_SETFD,
// whereas O_CLOEXEC is the status flag passed to open.
#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_SETOWN 8
#define F_DUPFD_CLOEXEC 1030
#define FD_CLOEXEC 1

// Ioctl request numbers passed as ioctl's second argument; FIONREAD writes the count of readable
// bytes through the pointer argument.
#define FIONREAD 0x541B
#define FIONBIO 0x5421
#define TCGETS 0x5401

// File type is tested by masking: a st_mode of 0100644 gives 0100644 & S_IFMT = 0100000, which
// equals S_IFREG.
#define S_IFMT 0170000
#define S_IFSOCK 0140000
#define S_IFREG 0100000
#define S_IFDIR 0040000
#define S_IFIFO 0010000

// Values of dirent.d_type for a directory and a regular file.
#define DT_DIR 4
#define DT_REG 8

struct timespec {
    int64_t tv_sec;
    int64_t tv_nsec;
};

// Field order and widths follow the guest C library's stat record; the __pad and __unused members
// carry no data and only keep later fields at their offsets.
struct stat {
    uint64_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev;
    uint64_t __pad1;
    int64_t st_size;
    int32_t st_blksize;
    int32_t __pad2;
    int64_t st_blocks;
    struct timespec st_atim;
    struct timespec st_mtim;
    struct timespec st_ctim;
    uint32_t __unused4;
    uint32_t __unused5;
};

// f_fsid is two 32-bit words rather than one 64-bit value, unlike statvfs.f_fsid below.
struct statfs {
    uint64_t f_type;
    uint64_t f_bsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    struct {
        int32_t __val[2];
    } f_fsid;
    uint64_t f_namelen;
    uint64_t f_frsize;
    uint64_t f_flags;
    uint64_t f_spare[4];
};

struct statvfs {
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
    uint32_t __f_reserved[6];
};

// d_name is a NUL-terminated name of at most 255 characters in its 256-byte array.
struct dirent {
    uint64_t d_ino;
    int64_t d_off;
    uint16_t d_reclen;
    uint8_t d_type;
    char d_name[256];
};

// DIR is left incomplete, so guest code only holds the pointers opendir returns and passes them
// back to readdir and closedir; passwd is likewise usable only through pointers.
typedef struct DIR DIR;
struct passwd;

int* __errno(void);
// Errno expands to a dereference of the pointer __errno returns, so it can be both read and
// assigned like a variable.
#define errno (*__errno())

int open(const char* path, int flags, ...);
// The _2 and _chk forms are fortified entry points; __read_chk receives the destination's size in
// buffer_size alongside count.
int __open_2(const char* path, int flags);
int close(int fd);
ssize_t read(int fd, void* buffer, size_t count);
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size);
ssize_t write(int fd, const void* data, size_t count);
off_t lseek64(int fd, off_t offset, int whence);
int fsync(int fd);
int ftruncate(int fd, off_t length);
int truncate(const char* path, off_t length);
int fcntl(int fd, int command, ...);
int ioctl(int fd, int request, ...);
int pipe(int fds[2]);
ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count);
int stat(const char* path, struct stat* out);
int lstat(const char* path, struct stat* out);
int fstat(int fd, struct stat* out);
int statfs(const char* path, struct statfs* out);
int statvfs(const char* path, struct statvfs* out);
int access(const char* path, int mode);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int unlink(const char* path);
int remove(const char* path);
int rename(const char* from, const char* to);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
char* getcwd(char* buffer, size_t size);
int chdir(const char* path);
char* realpath(const char* path, char* resolved);
ssize_t readlink(const char* path, char* buffer, size_t size);
int symlink(const char* target, const char* path);
int link(const char* target, const char* path);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, uid_t group);
long pathconf(const char* path, int name);
int getpwuid_r(uid_t uid, struct passwd* pwd, char* buffer, size_t size, struct passwd** result);

#endif
