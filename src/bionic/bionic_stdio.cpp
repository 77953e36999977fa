// Stdio streams: guest FILE* values are the three __sF records or host streams, opened
// through the layered file system with read-only files copied up before they are changed.
// A stream's descriptor is one the guest owns, so fileno and close agree with the files
// family. Failures set the guest errno from the host's; a stream value that names no open
// stream fails with EBADF instead of reaching the host's C library.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "bionic/bionic_families.h"
#include "bionic/bionic_files.h"
#include "bionic/guest_fds.h"
#include "bionic/guest_streams.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

constexpr int32_t kGuestEof = -1;

// The guest's mode reduced to what the host accepts, with the open flags it stands for.
struct StreamMode {
    std::string host;  // "r", "w", "a", "b" and "+" in the guest's order, "b" appended
    int flags = -1;    // host open flags; -1 when the mode has none of "r", "w" and "a"
};

StreamMode ReduceMode(const char* guest_mode) {
    StreamMode mode;
    bool exclusive = false;
    for (const char* p = guest_mode ? guest_mode : ""; *p; ++p) {
        if (*p == 'r' || *p == 'w' || *p == 'a' || *p == 'b' || *p == '+') mode.host.push_back(*p);
        // "x" asks for a new file: kept as the open flag rather than dropped, so an existing
        // file is never truncated behind the guest's back.
        if (*p == 'x') exclusive = true;
    }
    if (mode.host.empty()) mode.host.push_back('r');
    if (mode.host.find('b') == std::string::npos) mode.host.push_back('b');
    bool update = mode.host.find('+') != std::string::npos;
    size_t primary = mode.host.find_first_of("rwa");
    switch (primary == std::string::npos ? '\0' : mode.host[primary]) {
        case 'r':
            mode.flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            mode.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
            break;
        case 'a':
            mode.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | (exclusive ? O_EXCL : 0);
            break;
        default:
            break;
    }
    return mode;
}

// A host stream over a descriptor the guest owns. A descriptor opened for the stream alone
// (`close_on_failure`) is closed when the stream cannot be made.
uint64_t OpenOverGuestFd(int32_t guest_fd, const std::string& host_mode, bool close_on_failure) {
    FILE* stream = _fdopen(guest_fd, host_mode.c_str());
    if (stream == nullptr) {
        SyncErrno();
        if (close_on_failure) {
            ReleaseGuestFd(guest_fd);
            close(guest_fd);
        }
        return 0;
    }
    return AddGuestStream(stream);
}

// The host stream of a stream argument; null with EBADF when it names no open stream.
FILE* StreamArg(CpuContext& ctx, int reg) {
    FILE* stream = HostStream(ctx.GetX(reg));
    if (stream == nullptr) SetGuestErrno(EBADF);
    return stream;
}

// The host errno after a failed host call, when the host gave one.
void SyncHostFailure() {
    if (errno != 0) SyncErrno();
}

// Opens as the files family's open does, so both share copy-up and exclusive creation.
void Fopen(BionicRuntime& rt, CpuContext& ctx) {
    const char* path = GuestString(ctx.GetX(0));
    const char* guest_mode = GuestString(ctx.GetX(1));
    ctx.SetX(0, 0);
    if (path == nullptr || guest_mode == nullptr) return;
    StreamMode mode = ReduceMode(guest_mode);
    if (mode.flags < 0) {
        SetGuestErrno(EINVAL);
        return;
    }
    // A path refused for reading is one that does not exist; for writing, one not allowed.
    int32_t refused_errno = (mode.flags & O_ACCMODE) == O_RDONLY ? ENOENT : EACCES;
    int32_t guest_fd = OpenGuestFile(rt.vfs, path, mode.flags | O_CLOEXEC, refused_errno);
    if (guest_fd >= 0) ctx.SetX(0, OpenOverGuestFd(guest_fd, mode.host, true));
}

// A descriptor the guest owns becomes the stream's own. The host's standard descriptors and
// virtual sockets get a duplicate, so that fclose never closes what the guest does not own.
void Fdopen(BionicRuntime&, CpuContext& ctx) {
    auto fd = static_cast<int32_t>(ctx.GetW(0));
    StreamMode mode = ReduceMode(GuestString(ctx.GetX(1)));
    ctx.SetX(0, 0);
    if (IsGuestFd(fd)) {
        ctx.SetX(0, OpenOverGuestFd(fd, mode.host, false));
        return;
    }
    GuestFdTarget target;
    if (!FindGuestFd(fd, target)) {
        SetGuestErrno(EBADF);
        return;
    }
    int copy = fcntl(target.host_fd, F_DUPFD_CLOEXEC, 0);
    int32_t guest_fd = copy < 0 ? -1 : AdoptGuestFd(copy, true);
    if (guest_fd < 0) {
        SyncErrno();
        return;
    }
    ctx.SetX(0, OpenOverGuestFd(guest_fd, mode.host, true));
}

// The standard streams stay open.
void Fclose(BionicRuntime&, CpuContext& ctx) {
    uint64_t guest_stream = ctx.GetX(0);
    if (IsGuestStdStream(guest_stream)) {
        ctx.SetW(0, 0);
        return;
    }
    FILE* stream = RemoveGuestStream(guest_stream);
    if (stream == nullptr) {
        SetGuestErrno(EBADF);
        ctx.SetW(0, static_cast<uint32_t>(kGuestEof));
        return;
    }
    ReleaseGuestFd(fileno(stream));
    errno = 0;
    int result = fclose(stream);
    if (result != 0) SyncHostFailure();
    ctx.SetW(0, static_cast<uint32_t>(result));
}

// size x count must fit 64 bits; Android answers an overflow with EOVERFLOW.
bool ItemBytes(uint64_t size, uint64_t count, uint64_t& bytes) {
    if (__builtin_mul_overflow(size, count, &bytes)) {
        SetGuestErrno(EOVERFLOW);
        return false;
    }
    return true;
}

void Fread(BionicRuntime&, CpuContext& ctx) {
    uint64_t buffer = ctx.GetX(0), size = ctx.GetX(1), count = ctx.GetX(2), bytes = 0;
    ctx.SetX(0, 0);
    FILE* stream = StreamArg(ctx, 3);
    if (stream == nullptr || !ItemBytes(size, count, bytes) || bytes == 0) return;
    if (buffer == 0) {
        SetGuestErrno(EFAULT);
        return;
    }
    errno = 0;
    size_t items = fread(GuestPtr(buffer), size, count, stream);
    if (items < count && ferror(stream)) SyncHostFailure();
    ctx.SetX(0, items);
}

void WriteItems(CpuContext& ctx, uint64_t buffer, uint64_t size, uint64_t count, FILE* stream) {
    uint64_t bytes = 0;
    ctx.SetX(0, 0);
    if (stream == nullptr || !ItemBytes(size, count, bytes) || bytes == 0) return;
    if (buffer == 0) {
        SetGuestErrno(EFAULT);
        return;
    }
    errno = 0;
    size_t items = fwrite(GuestPtr(buffer), size, count, stream);
    if (items < count) SyncHostFailure();
    ctx.SetX(0, items);
}

void Fwrite(BionicRuntime&, CpuContext& ctx) {
    WriteItems(ctx, ctx.GetX(0), ctx.GetX(1), ctx.GetX(2), StreamArg(ctx, 3));
}

// X4 is the size of the buffer the compiler knew: reading past it is a fortify failure
// (~0 stands for unknown and never fails).
void FwriteChk(BionicRuntime&, CpuContext& ctx) {
    uint64_t size = ctx.GetX(1), count = ctx.GetX(2), bytes = 0;
    if (!__builtin_mul_overflow(size, count, &bytes) && bytes > ctx.GetX(4)) FortifyFail("__fwrite_chk", ctx.GetLR());
    WriteItems(ctx, ctx.GetX(0), size, count, StreamArg(ctx, 3));
}

void Fseek(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    int result = -1;
    if (stream != nullptr) {
        errno = 0;
        result = _fseeki64(stream, static_cast<int64_t>(ctx.GetX(1)), static_cast<int32_t>(ctx.GetW(2)));
        if (result != 0) SyncHostFailure();
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Ftell(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    int64_t position = -1;
    if (stream != nullptr) {
        errno = 0;
        position = _ftelli64(stream);
        if (position < 0) SyncHostFailure();
    }
    ctx.SetX(0, static_cast<uint64_t>(position));
}

void Rewind(BionicRuntime&, CpuContext& ctx) {
    if (FILE* stream = StreamArg(ctx, 0)) rewind(stream);
}

// A null stream flushes every host output stream.
void Fflush(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = nullptr;
    if (ctx.GetX(0) != 0 && (stream = StreamArg(ctx, 0)) == nullptr) {
        ctx.SetW(0, static_cast<uint32_t>(kGuestEof));
        return;
    }
    errno = 0;
    int result = fflush(stream);
    if (result != 0) SyncHostFailure();
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Feof(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    ctx.SetW(0, stream != nullptr && feof(stream) ? 1 : 0);
}

void Ferror(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    ctx.SetW(0, stream != nullptr && ferror(stream) ? 1 : 0);
}

void Clearerr(BionicRuntime&, CpuContext& ctx) {
    if (FILE* stream = StreamArg(ctx, 0)) clearerr(stream);
}

void Fileno(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    ctx.SetW(0, static_cast<uint32_t>(stream != nullptr ? _fileno(stream) : -1));
}

void Fgets(BionicRuntime&, CpuContext& ctx) {
    uint64_t buffer = ctx.GetX(0);
    auto size = static_cast<int32_t>(ctx.GetW(1));
    FILE* stream = StreamArg(ctx, 2);
    ctx.SetX(0, 0);
    if (stream == nullptr) return;
    if (size <= 0 || buffer == 0) {
        SetGuestErrno(size <= 0 ? EINVAL : EFAULT);
        return;
    }
    errno = 0;
    char* line = fgets(GuestPtr<char>(buffer), size, stream);
    if (line == nullptr && ferror(stream)) SyncHostFailure();
    ctx.SetX(0, line != nullptr ? buffer : 0);
}

void Fputs(BionicRuntime&, CpuContext& ctx) {
    const char* text = GuestString(ctx.GetX(0));
    FILE* stream = StreamArg(ctx, 1);
    int result = kGuestEof;
    if (stream != nullptr && text == nullptr) SetGuestErrno(EFAULT);
    if (stream != nullptr && text != nullptr) {
        errno = 0;
        result = fputs(text, stream);
        if (result == EOF) SyncHostFailure();
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Fputc(BionicRuntime&, CpuContext& ctx) {
    auto c = static_cast<int32_t>(ctx.GetW(0));
    FILE* stream = StreamArg(ctx, 1);
    int result = kGuestEof;
    if (stream != nullptr) {
        errno = 0;
        result = fputc(c, stream);
        if (result == EOF) SyncHostFailure();
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Getc(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    int result = kGuestEof;
    if (stream != nullptr) {
        errno = 0;
        result = fgetc(stream);
        if (result == EOF && ferror(stream)) SyncHostFailure();
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

void Ungetc(BionicRuntime&, CpuContext& ctx) {
    auto c = static_cast<int32_t>(ctx.GetW(0));
    FILE* stream = StreamArg(ctx, 1);
    ctx.SetW(0, static_cast<uint32_t>(stream != nullptr ? ungetc(c, stream) : kGuestEof));
}

// A guest buffer becomes the host stream's own buffer; modes are the same numbers.
void Setvbuf(BionicRuntime&, CpuContext& ctx) {
    FILE* stream = StreamArg(ctx, 0);
    int result = kGuestEof;
    if (stream != nullptr) {
        errno = 0;
        result = setvbuf(stream, GuestPtr<char>(ctx.GetX(1)), static_cast<int32_t>(ctx.GetW(2)), ctx.GetX(3));
        if (result != 0) SetGuestErrno(errno != 0 ? HostErrnoToGuest(errno) : EINVAL);
    }
    ctx.SetW(0, static_cast<uint32_t>(result));
}

const BionicFunction kStdioFunctions[] = {
    {"fopen", Fopen},   {"fdopen", Fdopen}, {"fclose", Fclose},     {"fread", Fread},       {"fwrite", Fwrite},
    {"__fwrite_chk", FwriteChk},            {"fseek", Fseek},       {"fseeko", Fseek},      {"ftell", Ftell},
    {"ftello", Ftell},  {"rewind", Rewind}, {"fflush", Fflush},     {"feof", Feof},         {"ferror", Ferror},
    {"clearerr", Clearerr},                 {"fileno", Fileno},     {"fgets", Fgets},       {"fputs", Fputs},
    {"fputc", Fputc},   {"getc", Getc},     {"ungetc", Ungetc},     {"setvbuf", Setvbuf},
};

}  // namespace

void RegisterStdio(BionicRuntime& rt) { rt.RegisterFamily(kStdioFunctions); }
