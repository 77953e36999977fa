// Unbuffered file functions on host descriptors, and the path operations that create,
// change or remove files. Paths resolve through the layered file system, so writes only
// ever land in the user layer; descriptors the guest did not open are never touched.
#include "bionic/bionic_files.h"
#include "bionic/flag_table.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "bionic/bionic_families.h"
#include "bionic/guest_fds.h"
#include "guest/guest_ptr.h"

namespace {

// Guest open flags, Linux AArch64 numbering.
constexpr uint32_t kGuestAccessMode = 0x3;
constexpr uint32_t kGuestReadOnly = 0x0;
constexpr uint32_t kGuestWriteOnly = 0x1;
constexpr uint32_t kGuestNonblock = 0x800;
constexpr uint32_t kGuestDirect = 0x10000;

// glibc spells O_LARGEFILE as 0 on 64-bit hosts, yet the kernel reports its own bit through
// F_GETFL; on x86_64 that bit is the guest's O_NOFOLLOW.
#if defined(__x86_64__)
constexpr int kHostLargeFile = 0100000;
#elif defined(__aarch64__)
constexpr int kHostLargeFile = 0400000;
#else
#error "the host kernel's O_LARGEFILE bit is not known for this host"
#endif

// Every flag beyond the access mode, matched by name. AArch64 and x86_64 differ for
// O_DIRECTORY, O_NOFOLLOW, O_DIRECT and O_LARGEFILE.
const FlagPair kOpenFlags[] = {
    {0x40, O_CREAT},          {0x80, O_EXCL},        {0x100, O_NOCTTY},
    {0x200, O_TRUNC},         {0x400, O_APPEND},     {0x800, O_NONBLOCK},
    {0x1000, O_DSYNC},        {0x2000, O_ASYNC},     {0x4000, O_DIRECTORY},
    {0x8000, O_NOFOLLOW},     {0x10000, O_DIRECT},   {0x20000, kHostLargeFile},
    {0x40000, O_NOATIME},     {0x80000, O_CLOEXEC},  {0x100000, O_SYNC & ~O_DSYNC},
    {0x200000, O_PATH},       {0x400000, O_TMPFILE & ~O_DIRECTORY},
};

// Access modes 2 and 3 both open for reading and writing. O_DIRECT is dropped: the host's
// file systems may refuse it or demand alignment the guest never had to keep.
int HostOpenFlags(uint32_t guest) {
    uint32_t mode = guest & kGuestAccessMode;
    int host = mode == kGuestReadOnly ? O_RDONLY : mode == kGuestWriteOnly ? O_WRONLY : O_RDWR;
    return host | HostFlags(kOpenFlags, guest & ~(kGuestAccessMode | kGuestDirect));
}

uint32_t GuestFileStatusFlags(int host) {
    int mode = host & O_ACCMODE;
    uint32_t guest = mode == O_RDONLY ? 0 : mode == O_WRONLY ? 1 : 2;
    return guest | GuestFlags(kOpenFlags, host & ~O_ACCMODE);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyContents(int in, int out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
    }
}

// A copy that is complete or absent: written under a temporary name, then moved into place
// unless another thread's copy got there first. False with errno set when it failed.
bool PublishCopy(const std::string& temp, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without no-replace renames.
        if (::rename(temp.c_str(), target.c_str()) == 0) return true;
        error = errno;
    }
    ::unlink(temp.c_str());
    if (error == EEXIST) return true;
    errno = error;
    return false;
}

// Copies a read-only layer file into the user layer before an open that changes it. The
// copy is the caller's own file, so it gets the creation mode of every guest file.
bool CopyUp(const std::string& source, const std::string& target) {
    static std::atomic<uint64_t> s_copies{0};
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string temp = target + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(++s_copies);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = out >= 0 && CopyContents(in, out);
    int error = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && copied) {
        copied = false;
        error = errno;
    }
    if (!copied) {
        if (out >= 0) ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return PublishCopy(temp, target);
}

void Open(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t path = ctx.GetX(0);
    int32_t fd = path == 0 ? FailWith(EFAULT)
                           : OpenGuestFile(rt.vfs, GuestString(path), HostOpenFlags(ctx.GetW(1)), EACCES);
    ctx.SetW(0, static_cast<uint32_t>(fd));
}

void Close(BionicRuntime&, CpuContext& ctx) {
    int32_t fd = static_cast<int32_t>(ctx.GetW(0));
    int32_t host_socket = -1;
    int32_t result = 0;
    if (fd >= kFirstVirtSocketFd && RemoveVirtSocket(fd, &host_socket)) {
        ::close(host_socket);
    } else if (ReleaseGuestFd(fd)) {
        if (::close(fd) != 0) result = FailFromHost();
    } else if (fd < 0 || fd > 2) {
        // Standard streams stay open; any other number is the host's own.
        result = FailWith(EBADF);
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

int64_t ReadGuestFd(int32_t fd, uint64_t buffer, uint64_t count) {
    GuestFdTarget target;
    if (!FindGuestFd(fd, target)) return FailWith(EBADF);
    ssize_t n = target.is_socket ? ::recv(target.host_fd, GuestPtr(buffer), count, 0)
                                 : ::read(target.host_fd, GuestPtr(buffer), count);
    if (n < 0) SyncErrno();
    return n;
}

void Read(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, static_cast<uint64_t>(ReadGuestFd(static_cast<int32_t>(ctx.GetW(0)), ctx.GetX(1), ctx.GetX(2))));
}

void ReadChk(BionicRuntime& rt, CpuContext& ctx) {
    if (ctx.GetX(2) > ctx.GetX(3)) FortifyFail("__read_chk", ctx.GetLR());
    Read(rt, ctx);
}

int64_t WriteGuestFd(int32_t fd, uint64_t data, uint64_t count) {
    GuestFdTarget target;
    if (!FindGuestFd(fd, target)) return FailWith(EBADF);
    ssize_t n = target.is_socket ? ::send(target.host_fd, GuestPtr(data), count, 0)
                                 : ::write(target.host_fd, GuestPtr(data), count);
    if (n < 0) SyncErrno();
    return n;
}

void Write(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, static_cast<uint64_t>(WriteGuestFd(static_cast<int32_t>(ctx.GetW(0)), ctx.GetX(1), ctx.GetX(2))));
}

void Lseek64(BionicRuntime&, CpuContext& ctx) {
    GuestFdTarget target;
    int64_t offset = -1;
    if (!FindGuestFd(static_cast<int32_t>(ctx.GetW(0)), target)) {
        FailWith(EBADF);
    } else {
        // Whence values 0, 1 and 2 mean the same on both sides.
        offset = ::lseek(target.host_fd, static_cast<off_t>(ctx.GetX(1)), static_cast<int>(ctx.GetW(2)));
        if (offset < 0) SyncErrno();
    }
    ctx.SetX(0, static_cast<uint64_t>(offset));
}

void Fsync(BionicRuntime&, CpuContext& ctx) {
    GuestFdTarget target;
    int32_t result = FindGuestFd(static_cast<int32_t>(ctx.GetW(0)), target) ? 0 : FailWith(EBADF);
    if (result == 0 && ::fsync(target.host_fd) != 0) result = FailFromHost();
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Ftruncate(BionicRuntime&, CpuContext& ctx) {
    GuestFdTarget target;
    int32_t result = FindGuestFd(static_cast<int32_t>(ctx.GetW(0)), target) ? 0 : FailWith(EBADF);
    if (result == 0 && ::ftruncate(target.host_fd, static_cast<off_t>(ctx.GetX(1))) != 0) result = FailFromHost();
    ctx.SetW(0, static_cast<uint32_t>(result));
}

// The user layer's path of a path operation's argument; empty (errno 13 stored) for a null
// or refused path.
std::string WritePathOf(const LayeredVfs& vfs, uint64_t path) {
    std::string host = path ? vfs.ResolveWrite(GuestString(path)) : std::string();
    if (host.empty()) SetGuestErrno(EACCES);
    return host;
}

// No copy-up: a file only the read-only layer holds is missing in the user layer.
void Truncate(BionicRuntime& rt, CpuContext& ctx) {
    std::string host = WritePathOf(rt.vfs, ctx.GetX(0));
    int32_t result = -1;
    if (!host.empty()) result = ::truncate(host.c_str(), static_cast<off_t>(ctx.GetX(1))) == 0 ? 0 : FailFromHost();
    ctx.SetW(0, static_cast<uint32_t>(result));
}

// Guest fcntl commands (the generic Linux numbering).
constexpr int32_t kFDupFd = 0;
constexpr int32_t kFGetFd = 1;
constexpr int32_t kFSetFd = 2;
constexpr int32_t kFGetFl = 3;
constexpr int32_t kFSetFl = 4;
constexpr int32_t kFGetLk = 5;
constexpr int32_t kFSetLk = 6;
constexpr int32_t kFSetLkW = 7;
constexpr int32_t kFOfdGetLk = 36;
constexpr int32_t kFOfdSetLk = 37;
constexpr int32_t kFOfdSetLkW = 38;
constexpr int32_t kFDupFdCloexec = 1030;
constexpr int32_t kFSetPipeSize = 1031;
constexpr int32_t kFGetPipeSize = 1032;

bool SetHostNonblocking(int host_fd, bool on) {
    int flags = ::fcntl(host_fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(host_fd, F_SETFL, flags) == 0;
}

int32_t DuplicateSocket(int32_t fd, int host_socket) {
    int copy = ::fcntl(host_socket, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return FailFromHost();
    int32_t guest_fd = AllocVirtSocketFd(copy, VirtSocketNonblocking(fd));
    if (guest_fd < 0) {
        ::close(copy);
        return FailWith(EMFILE);
    }
    return guest_fd;
}

// Sockets answer from the guest's own record of their non-blocking state.
int32_t SocketFcntl(int32_t fd, int host_socket, int32_t command, uint64_t argument) {
    switch (command) {
        case kFSetFl: {
            bool on = (argument & kGuestNonblock) != 0;
            SetHostNonblocking(host_socket, on);
            RecordVirtSocketNonblocking(fd, on);
            return 0;
        }
        case kFGetFl:
            return VirtSocketNonblocking(fd) ? static_cast<int32_t>(kGuestNonblock | 2) : 2;
        case kFDupFd:
        case kFDupFdCloexec:
            return DuplicateSocket(fd, host_socket);
        default:
            return 0;
    }
}

int32_t AdoptedDuplicate(int host_fd, bool guest_cloexec, int minimum) {
    int copy = ::fcntl(host_fd, F_DUPFD_CLOEXEC, minimum);
    if (copy < 0) return FailFromHost();
    int32_t guest_fd = AdoptGuestFd(copy, guest_cloexec);
    if (guest_fd < 0) SyncErrno();
    return guest_fd;
}

int32_t CheckedHostResult(int result) { return result < 0 ? FailFromHost() : result; }

// Files and pipes: the host answers, with status flags translated by name. The lock
// records have the same layout on both sides.
int32_t FileFcntl(int host_fd, int32_t command, uint64_t argument) {
    int int_argument = static_cast<int>(argument);
    switch (command) {
        case kFDupFd:
            return AdoptedDuplicate(host_fd, false, int_argument);
        case kFDupFdCloexec:
            return AdoptedDuplicate(host_fd, true, int_argument);
        // The guest's own descriptors are close-on-exec on the host whatever the guest says;
        // it sees the flag as it set it.
        case kFGetFd:
            if (IsGuestFd(host_fd)) return GuestCloseOnExec(host_fd) ? FD_CLOEXEC : 0;
            return CheckedHostResult(::fcntl(host_fd, F_GETFD));
        case kFSetFd:
            if (!IsGuestFd(host_fd)) return CheckedHostResult(::fcntl(host_fd, F_SETFD, int_argument));
            SetGuestCloseOnExec(host_fd, (int_argument & FD_CLOEXEC) != 0);
            return 0;
        case kFGetFl: {
            int flags = ::fcntl(host_fd, F_GETFL);
            return flags < 0 ? FailFromHost() : static_cast<int32_t>(GuestFileStatusFlags(flags));
        }
        case kFSetFl:
            return CheckedHostResult(::fcntl(host_fd, F_SETFL, HostFlags(kOpenFlags, static_cast<uint32_t>(argument))));
        case kFGetLk:
            return CheckedHostResult(::fcntl(host_fd, F_GETLK, GuestPtr(argument)));
        case kFSetLk:
            return CheckedHostResult(::fcntl(host_fd, F_SETLK, GuestPtr(argument)));
        case kFSetLkW:
            return CheckedHostResult(::fcntl(host_fd, F_SETLKW, GuestPtr(argument)));
        case kFOfdGetLk:
            return CheckedHostResult(::fcntl(host_fd, F_OFD_GETLK, GuestPtr(argument)));
        case kFOfdSetLk:
            return CheckedHostResult(::fcntl(host_fd, F_OFD_SETLK, GuestPtr(argument)));
        case kFOfdSetLkW:
            return CheckedHostResult(::fcntl(host_fd, F_OFD_SETLKW, GuestPtr(argument)));
        case kFSetPipeSize:
            return CheckedHostResult(::fcntl(host_fd, F_SETPIPE_SZ, int_argument));
        case kFGetPipeSize:
            return CheckedHostResult(::fcntl(host_fd, F_GETPIPE_SZ));
        default:
            // Signal ownership and leases would reach the host process itself.
            return FailWith(EINVAL);
    }
}

void Fcntl(BionicRuntime&, CpuContext& ctx) {
    int32_t fd = static_cast<int32_t>(ctx.GetW(0));
    int32_t command = static_cast<int32_t>(ctx.GetW(1));
    GuestFdTarget target;
    int32_t result = !FindGuestFd(fd, target) ? FailWith(EBADF)
                     : target.is_socket       ? SocketFcntl(fd, target.host_fd, command, ctx.GetX(2))
                                              : FileFcntl(target.host_fd, command, ctx.GetX(2));
    ctx.SetW(0, static_cast<uint32_t>(result));
}

// Guest ioctl requests (the generic Linux numbering).
constexpr uint32_t kFionread = 0x541B;
constexpr uint32_t kFionbio = 0x5421;
constexpr uint32_t kFionclex = 0x5450;
constexpr uint32_t kFioclex = 0x5451;

// Only what sockets and pipes need; anything else, terminal requests included, is not a
// request these descriptors answer.
int32_t IoctlGuestFd(int32_t fd, const GuestFdTarget& target, uint32_t request, uint64_t argument) {
    switch (request) {
        case kFionread: {
            int ready = 0;
            if (::ioctl(target.host_fd, FIONREAD, &ready) != 0) return FailFromHost();
            if (argument != 0) StoreGuestValue<int32_t>(argument, ready);
            return 0;
        }
        case kFionbio: {
            bool on = argument != 0 && LoadGuestValue<int32_t>(argument) != 0;
            if (!SetHostNonblocking(target.host_fd, on)) return FailFromHost();
            if (target.is_socket) RecordVirtSocketNonblocking(fd, on);
            return 0;
        }
        case kFioclex:
            return CheckedHostResult(::ioctl(target.host_fd, FIOCLEX));
        case kFionclex:
            return CheckedHostResult(::ioctl(target.host_fd, FIONCLEX));
        default:
            return FailWith(ENOTTY);
    }
}

void Ioctl(BionicRuntime&, CpuContext& ctx) {
    int32_t fd = static_cast<int32_t>(ctx.GetW(0));
    GuestFdTarget target;
    int32_t result = FindGuestFd(fd, target) ? IoctlGuestFd(fd, target, ctx.GetW(1), ctx.GetX(2)) : FailWith(EBADF);
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Pipe(BionicRuntime&, CpuContext& ctx) {
    uint64_t out = ctx.GetX(0);
    int32_t result = 0;
    int ends[2];
    if (out == 0) {
        result = FailWith(EFAULT);
    } else if (::pipe2(ends, O_CLOEXEC) != 0) {
        result = FailFromHost();
    } else {
        int32_t read_end = AdoptGuestFd(ends[0]);
        int32_t write_end = read_end < 0 ? -1 : AdoptGuestFd(ends[1]);
        if (write_end < 0) {
            int error = errno;
            if (read_end < 0) {
                ::close(ends[1]);
            } else {
                ReleaseGuestFd(read_end);
                ::close(read_end);
            }
            errno = error;
            result = FailFromHost();
        } else {
            StoreGuestValue<int32_t>(out, read_end);
            StoreGuestValue<int32_t>(out + 4, write_end);
        }
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Sendfile(BionicRuntime&, CpuContext& ctx) { FailX(ctx, ENOSYS); }

void Access(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t path = ctx.GetX(0);
    std::string host = rt.vfs.ResolveRead(path ? GuestString(path) : "");
    ctx.SetW(0, static_cast<uint32_t>(!host.empty() && Exists(host) ? 0 : FailWith(ENOENT)));
}

// Creates the folder with its missing parents; an existing folder is no error. The
// storage root itself always exists.
int32_t MakeGuestFolder(const LayeredVfs& vfs, uint64_t path) {
    std::string_view text = path ? GuestString(path) : "";
    if (text == "/storage" || text == "/storage/" || text == "/storage/tvn" || text == "/storage/tvn/") return 0;
    std::string host = WritePathOf(vfs, path);
    if (host.empty()) return -1;
    std::error_code error;
    std::filesystem::create_directories(host, error);
    return error ? FailWith(HostErrnoToGuest(error.value())) : 0;
}

void Mkdir(BionicRuntime& rt, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(MakeGuestFolder(rt.vfs, ctx.GetX(0))));
}

void Rmdir(BionicRuntime& rt, CpuContext& ctx) {
    std::string host = WritePathOf(rt.vfs, ctx.GetX(0));
    int32_t result = host.empty() ? -1 : ::rmdir(host.c_str()) == 0 ? 0 : FailFromHost();
    ctx.SetW(0, static_cast<uint32_t>(result));
}

// Removes a file or an empty folder of the user layer.
void Unlink(BionicRuntime& rt, CpuContext& ctx) {
    std::string host = WritePathOf(rt.vfs, ctx.GetX(0));
    std::error_code error;
    int32_t result = host.empty() ? -1 : std::filesystem::remove(host, error) ? 0 : FailWith(ENOENT);
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Rename(BionicRuntime& rt, CpuContext& ctx) {
    std::string from = WritePathOf(rt.vfs, ctx.GetX(0));
    std::string to = from.empty() ? std::string() : WritePathOf(rt.vfs, ctx.GetX(1));
    int32_t result = to.empty() ? -1 : ::rename(from.c_str(), to.c_str()) == 0 ? 0 : FailWith(ENOENT);
    ctx.SetW(0, static_cast<uint32_t>(result));
}

constexpr char kCurrentDirectory[] = "/storage/tvn";

// The current directory is always the storage root. A null buffer gets a new block that the
// guest's free releases; a given buffer must hold the whole answer.
void Getcwd(BionicRuntime&, CpuContext& ctx) {
    uint64_t buffer = ctx.GetX(0);
    uint64_t size = ctx.GetX(1);
    if (buffer == 0) {
        size = sizeof(kCurrentDirectory);
        buffer = GuestAddress(std::malloc(size));
        if (buffer == 0) SetGuestErrno(ENOMEM);
    } else if (size < sizeof(kCurrentDirectory)) {
        SetGuestErrno(size == 0 ? EINVAL : ERANGE);
        buffer = 0;
    }
    if (buffer != 0) {
        char* out = GuestPtr<char>(buffer);
        std::strncpy(out, kCurrentDirectory, size - 1);
        out[size - 1] = '\0';
    }
    ctx.SetX(0, buffer);
}

void Chdir(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 0); }

constexpr size_t kGuestPathMax = 4096;

// "." and ".." folded by name against an absolute path; symbolic links are not followed.
std::string FoldAbsolute(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out.resize(out.empty() ? 0 : out.rfind('/'));
        } else {
            out.append("/").append(part);
        }
    }
    return out.empty() ? "/" : out;
}

void Realpath(BionicRuntime& rt, CpuContext& ctx) {
    uint64_t path = ctx.GetX(0);
    uint64_t resolved = ctx.GetX(1);
    std::string_view text = path ? std::string_view(GuestString(path), strnlen(GuestString(path), kGuestPathMax))
                                 : std::string_view();
    std::string absolute;
    if (text.size() < kGuestPathMax) {
        absolute = text.starts_with('/') ? FoldAbsolute(text)
                                         : FoldAbsolute(std::string(kCurrentDirectory) + "/" + std::string(text));
    }
    uint64_t result = 0;
    if (text.size() >= kGuestPathMax || absolute.size() >= kGuestPathMax) {
        FailWith(ENAMETOOLONG);
    } else if (text.empty() || !Exists(rt.vfs.ResolveRead(absolute))) {
        FailWith(ENOENT);
    } else {
        result = resolved ? resolved : GuestAddress(std::malloc(absolute.size() + 1));
        if (result == 0) {
            FailWith(ENOMEM);
        } else {
            std::memcpy(GuestPtr(result), absolute.c_str(), absolute.size() + 1);
        }
    }
    ctx.SetX(0, result);
}

void Readlink(BionicRuntime&, CpuContext& ctx) { FailX(ctx, EINVAL); }

void NoLinks(BionicRuntime&, CpuContext& ctx) { FailW(ctx, ENOSYS); }

// Permissions, owners and times cannot be changed.
void NoChange(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 0); }

void Pathconf(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, 255); }

// No user database: ENOENT, with the caller's result pointer cleared.
void GetpwuidR(BionicRuntime&, CpuContext& ctx) {
    uint64_t result = ctx.GetX(4);
    if (result != 0) StoreGuestValue<uint64_t>(result, 0);
    ctx.SetW(0, ENOENT);
}

const BionicFunction kFilesFunctions[] = {
    {"open", Open},
    {"__open_2", Open},
    {"close", Close},
    {"read", Read},
    {"__read_chk", ReadChk},
    {"write", Write},
    {"lseek64", Lseek64},
    {"fsync", Fsync},
    {"ftruncate", Ftruncate},
    {"truncate", Truncate},
    {"fcntl", Fcntl},
    {"ioctl", Ioctl},
    {"pipe", Pipe},
    {"sendfile", Sendfile},
    {"stat", GuestStat},
    {"lstat", GuestStat},
    {"fstat", GuestFstat},
    {"statfs", GuestStatfs},
    {"statvfs", GuestStatvfs},
    {"access", Access},
    {"mkdir", Mkdir},
    {"rmdir", Rmdir},
    {"unlink", Unlink},
    {"remove", Unlink},
    {"rename", Rename},
    {"opendir", GuestOpendir},
    {"readdir", GuestReaddir},
    {"closedir", GuestClosedir},
    {"getcwd", Getcwd},
    {"chdir", Chdir},
    {"realpath", Realpath},
    {"readlink", Readlink},
    {"symlink", NoLinks},
    {"link", NoLinks},
    {"fchmod", NoChange},
    {"fchmodat", NoChange},
    {"fchown", NoChange},
    {"utimes", NoChange},
    {"utimensat", NoChange},
    {"pathconf", Pathconf},
    {"getpwuid_r", GetpwuidR},
};

}  // namespace

int32_t OpenGuestFile(const LayeredVfs& vfs, const char* path, int host_flags, int32_t refused_errno) {
    bool writes = (host_flags & O_ACCMODE) != O_RDONLY || (host_flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
    std::string host = writes ? vfs.ResolveWrite(path) : vfs.ResolveRead(path);
    if (host.empty()) return FailWith(!writes && vfs.IsHiddenHostPath(path) ? ENOENT : refused_errno);
    if (writes && !Exists(host)) {
        // The file the guest sees may still lie in the read-only layer: it exists for
        // O_EXCL, and it is copied up unless the open empties it anyway.
        std::string source = vfs.ResolveRead(path);
        if (!source.empty() && source != host && Exists(source)) {
            if ((host_flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return FailWith(EEXIST);
            if (host_flags & O_TRUNC) {
                host_flags |= O_CREAT;
            } else if (!CopyUp(source, host)) {
                return FailFromHost();
            }
        }
    }
    int fd = ::open(host.c_str(), host_flags | O_CLOEXEC, 0600);
    if (fd < 0) return FailFromHost();
    int32_t guest_fd = AdoptGuestFd(fd, (host_flags & O_CLOEXEC) != 0);
    if (guest_fd < 0) SyncErrno();
    return guest_fd;
}

bool FindGuestFd(int32_t fd, GuestFdTarget& target) {
    int32_t host_socket = -1;
    if (LookupVirtSocket(fd, &host_socket)) {
        target = {host_socket, true};
        return true;
    }
    if ((fd >= 0 && fd <= 2) || IsGuestFd(fd)) {
        target = {fd, false};
        return true;
    }
    return false;
}

void RegisterFiles(BionicRuntime& rt) { rt.RegisterFamily(kFilesFunctions); }
