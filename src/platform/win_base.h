#pragma once
// The Windows-style system interface that the rest of the program is written against,
// implemented on Linux. Wide characters are 32 bits (one code point each) and every
// conversion between wide and narrow text is UTF-8. A file handle is a host descriptor.
// Failures are reported through return values only; nothing sets the last-error value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>

using BOOL = int;
using DWORD = uint32_t;
using UINT = uint32_t;
using HANDLE = void*;
using HMODULE = void*;
using HWND = void*;
using HINSTANCE = void*;
using LPVOID = void*;
using SIZE_T = size_t;
using ULONGLONG = uint64_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_DECOMMIT = 0x4000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80;
constexpr UINT CP_UTF8 = 65001;

struct LARGE_INTEGER {
    int64_t QuadPart;
};

struct FILETIME {
    uint64_t value;
};

// Host file status in the layout the C library converts from.
struct __stat64 {
    uint32_t st_dev;
    uint16_t st_ino;
    uint16_t st_mode;
    int16_t st_nlink;
    int16_t st_uid;
    int16_t st_gid;
    uint32_t st_rdev;
    int64_t st_size;
    // Whole seconds only. Named as glibc names them, so that its st_atime, st_mtime and
    // st_ctime macros read these fields too.
    struct { int64_t tv_sec; } st_atim, st_mtim, st_ctim;
};

using _invalid_parameter_handler = void (*)(const wchar_t* expression, const wchar_t* function,
                                            const wchar_t* file, unsigned int line, uintptr_t reserved);

// Memory.
void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD protection);
BOOL VirtualFree(void* address, size_t size, DWORD type);
BOOL VirtualProtect(void* address, size_t size, DWORD protection, DWORD* old_protection);
BOOL VirtualLock(void* address, size_t size);
BOOL VirtualUnlock(void* address, size_t size);

// Time.
void Sleep(DWORD ms);
BOOL QueryPerformanceCounter(LARGE_INTEGER* out);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetSystemTimeAsFileTime(FILETIME* out);

// Text.
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* src, int src_len, wchar_t* dst, int dst_cap);
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* src, int src_len, char* dst, int dst_cap,
                        const char* default_char, BOOL* used_default);
// The lenient decoders behind the two conversions (null gives empty text).
std::wstring Utf8ToWideLocal(const char* text);
std::string WideToUtf8Local(const wchar_t* text);
// Appends one code point as UTF-8 (one to four bytes).
void AppendUtf8(std::string& out, uint32_t code_point);
// The code point UTF-8 encodes at the start of text, and how many bytes it takes; 0 for
// anything else (a stray or missing continuation byte, an overlong form, a surrogate).
size_t DecodeUtf8Char(std::string_view text, uint32_t& code);

// Process, paths and identity.
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD capacity);
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD capacity);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
HANDLE GetCurrentProcess();
HMODULE GetModuleHandleW(const wchar_t* name);
HMODULE LoadLibraryW(const wchar_t* name);
void* GetProcAddress(HMODULE library, const char* name);
BOOL FreeLibrary(HMODULE library);
DWORD GetLastError();
void SetLastError(DWORD value);
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
// An http:// or https:// address (scheme in any ASCII case) with a host, free of spaces and
// control characters: the only kind of text handed to the desktop's opener.
bool IsOpenableWebAddress(const std::string& text);
// Opens an address that IsOpenableWebAddress accepts with the desktop's opener; false when
// refused or when the opener could not be started.
BOOL ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                   const wchar_t* directory, int show);
BOOL CreateProcessW(const wchar_t* application, wchar_t* command_line, void* process_attributes,
                    void* thread_attributes, BOOL inherit_handles, DWORD flags, void* environment,
                    const wchar_t* directory, void* startup_info, void* process_info);
int MessageBoxW(HWND window, const wchar_t* text, const wchar_t* caption, UINT type);
BOOL AllocConsole();
BOOL FreeConsole();
HANDLE GetStdHandle(DWORD which);
DWORD GetFileType(HANDLE handle);
HWND GetConsoleWindow();
BOOL SetConsoleTitleW(const wchar_t* title);
void* AddVectoredExceptionHandler(uint32_t first, void* handler);
void SetProcessDPIAware();
BOOL SetProcessDpiAwarenessContext(void* context);

// Descriptor-backed file handles.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read_out, void* overlapped);
BOOL WriteFile(HANDLE handle, const void* data, DWORD count, DWORD* written_out, void* overlapped);
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position_out, DWORD method);
BOOL CloseHandle(HANDLE handle);
intptr_t _get_osfhandle(int fd);
// Reads exactly size bytes at offset of a descriptor, going on after short and interrupted
// reads; false when the file ends first or a read fails.
bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t size);

// C runtime: narrow paths are UTF-8, flags and modes are the host's own values.
int _stricmp(const char* a, const char* b);
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* block);
int _wopen(const char* path, int flags, int mode = 0);
int _wopen(const wchar_t* path, int flags, int mode = 0);
FILE* _wfopen(const char* path, const wchar_t* mode);
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
FILE* _fdopen(int fd, const char* mode);
int _fileno(FILE* stream);
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* data, unsigned int count);
int _close(int fd);
int64_t _lseeki64(int fd, int64_t offset, int whence);
int64_t _ftelli64(FILE* stream);
int _fseeki64(FILE* stream, int64_t offset, int whence);
int _commit(int fd);
int _chsize_s(int fd, int64_t size);
int _pipe(int* fds, unsigned int size, int text_mode);
int _fstat64(int fd, struct __stat64* out);
int _wstat64(const char* path, struct __stat64* out);
int _wstat64(const wchar_t* path, struct __stat64* out);
int _stati64(const char* path, struct __stat64* out);
int freopen_s(FILE** out, const char* path, const char* mode, FILE* stream);
unsigned char _InterlockedCompareExchange128(volatile int64_t* dest, int64_t exchange_high, int64_t exchange_low,
                                             int64_t* comparand);
