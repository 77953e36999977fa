// Descriptor-backed file handles and the C runtime's file functions over host calls.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/win_base.h"

namespace {

// A handle is the descriptor number stored in the pointer, as _get_osfhandle hands it out; this
// turns it back into the number.
int HandleFd(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

// Times keep whole seconds only, so the nanosecond parts are dropped; the other fields are cast to
// the narrower widths __stat64 declares.
void FillStat64(const struct stat& st, struct __stat64* out) {
    out->st_dev = static_cast<uint32_t>(st.st_dev);
    out->st_ino = static_cast<uint16_t>(st.st_ino);
    out->st_mode = static_cast<uint16_t>(st.st_mode);
    out->st_nlink = static_cast<int16_t>(st.st_nlink);
    out->st_uid = static_cast<int16_t>(st.st_uid);
    out->st_gid = static_cast<int16_t>(st.st_gid);
    out->st_rdev = static_cast<uint32_t>(st.st_rdev);
    out->st_size = st.st_size;
    out->st_atim.tv_sec = st.st_atim.tv_sec;
    out->st_mtim.tv_sec = st.st_mtim.tv_sec;
    out->st_ctim.tv_sec = st.st_ctim.tv_sec;
}

}  // namespace

// Overlapped input is not used. A read at end of file succeeds with zero bytes, and a failed one
// reports zero and returns FALSE.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read_out, void*) {
    ssize_t n = read(HandleFd(handle), buffer, count);
    if (read_out) *read_out = n < 0 ? 0 : static_cast<DWORD>(n);
    return n < 0 ? FALSE : TRUE;
}

// A short write still succeeds and reports the count actually written, so a caller that needs
// every byte loops.
BOOL WriteFile(HANDLE handle, const void* data, DWORD count, DWORD* written_out, void*) {
    ssize_t n = write(HandleFd(handle), data, count);
    if (written_out) *written_out = n < 0 ? 0 : static_cast<DWORD>(n);
    return n < 0 ? FALSE : TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position_out, DWORD method) {
    // Method 0 seeks from the start, 2 from the end, and every other value from the current
    // position.
    int whence = method == 0 ? SEEK_SET : method == 2 ? SEEK_END : SEEK_CUR;
    off_t pos = lseek(HandleFd(handle), distance.QuadPart, whence);
    if (pos < 0) return FALSE;
    if (position_out) position_out->QuadPart = pos;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    intptr_t value = reinterpret_cast<intptr_t>(handle);
    // Null and all-ones handles are refused without touching any descriptor.
    if (value == 0 || value == -1) return FALSE;
    return close(static_cast<int>(value)) == 0 ? TRUE : FALSE;
}

intptr_t _get_osfhandle(int fd) { return fd; }

bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t size) {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        // pread takes a signed off_t, so an offset past INT64_MAX stops before the call.
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A zero return is end of file. Example: 10 bytes asked, pread gives 6 and then 4, and the
        // loop ends with size 0.
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

int _wopen(const char* path, int flags, int mode) { return open(path, flags, mode); }

// The wide path is turned into UTF-8 and opened through the narrow overload.
int _wopen(const wchar_t* path, int flags, int mode) { return _wopen(WideToUtf8Local(path).c_str(), flags, mode); }

// Only the mode is wide here; the path is already UTF-8.
FILE* _wfopen(const char* path, const wchar_t* mode) { return fopen(path, WideToUtf8Local(mode).c_str()); }

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) { return _wfopen(WideToUtf8Local(path).c_str(), mode); }

FILE* _fdopen(int fd, const char* mode) { return fdopen(fd, mode); }

int _fileno(FILE* stream) { return fileno(stream); }

int _read(int fd, void* buffer, unsigned int count) { return static_cast<int>(read(fd, buffer, count)); }

int _write(int fd, const void* data, unsigned int count) { return static_cast<int>(write(fd, data, count)); }

int _close(int fd) { return close(fd); }

int64_t _lseeki64(int fd, int64_t offset, int whence) { return lseek(fd, offset, whence); }

int64_t _ftelli64(FILE* stream) { return ftello(stream); }

int _fseeki64(FILE* stream, int64_t offset, int whence) { return fseeko(stream, offset, whence); }

int _commit(int fd) { return fsync(fd); }

// Returns -1 on failure rather than an error code; errno tells why.
int _chsize_s(int fd, int64_t size) { return ftruncate(fd, size) == 0 ? 0 : -1; }

// The buffer size and text mode are ignored; the host pipe has its own buffer and no text mode.
int _pipe(int* fds, unsigned int, int) { return pipe(fds); }

int _fstat64(int fd, struct __stat64* out) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    FillStat64(st, out);
    return 0;
}

// stat follows symbolic links, so this reports the file a link points at.
int _wstat64(const char* path, struct __stat64* out) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    FillStat64(st, out);
    return 0;
}

int _wstat64(const wchar_t* path, struct __stat64* out) { return _wstat64(WideToUtf8Local(path).c_str(), out); }

int _stati64(const char* path, struct __stat64* out) { return _wstat64(path, out); }

int freopen_s(FILE** out, const char* path, const char* mode, FILE* stream) {
    FILE* result = freopen(path, mode, stream);
    // out is set even on failure, to null then.
    if (out) *out = result;
    return result ? 0 : -1;
}
