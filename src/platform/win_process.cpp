// Process identity, the executable's path, dynamic libraries, console stand-ins and the
// link opener.
#include <dlfcn.h>
#include <limits.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win_base.h"

// Handed to posix_spawnp so the opener inherits this process's environment.
extern char** environ;

namespace {

// One value for the whole process, not one per thread; in this file only SetLastError changes it.
DWORD g_last_error = 0;
// Only stored and handed back; nothing here calls it.
_invalid_parameter_handler g_invalid_param_handler = nullptr;

// The running executable's canonical path, empty when the host refuses.
std::string ExecutablePath() {
    char raw[4096];
    // readlink does not terminate its output, so one byte is kept free for the terminator.
    ssize_t n = readlink("/proc/self/exe", raw, sizeof(raw) - 1);
    if (n <= 0) return {};
    raw[n] = '\0';
    char resolved[PATH_MAX];
    if (realpath(raw, resolved)) return resolved;
    // When realpath fails, the link's own text is returned.
    return raw;
}

// Copies at most capacity - 1 items and a terminator; returns the items copied.
template <typename T>
DWORD CopyTruncated(const std::basic_string<T>& text, T* buffer, DWORD capacity) {
    if (capacity == 0 || !buffer) return 0;
    // Example: five items and capacity 3 copy two items and the terminator, and return 2.
    size_t n = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), n * sizeof(T));
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// Whether text begins with prefix (lower-case ASCII), ignoring the case of ASCII letters.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    // Returns false when text runs out before the prefix does.
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsOpenableWebAddress(const std::string& text) {
    size_t start = 0;
    if (StartsWithNoCase(text, "https://")) {
        start = 8;
    } else if (StartsWithNoCase(text, "http://")) {
        start = 7;
    } else {
        return false;
    }
    // The whole text is checked, scheme included; bytes above 0x7F pass.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    std::string authority = text.substr(start, text.find_first_of("/?#", start) - start);
    authority.erase(0, authority.rfind('@') + 1);  // npos + 1 == 0: no user part
    if (authority.empty()) return false;
    // A bracketed host keeps its brackets. With no closing bracket, find gives npos, npos + 1 is
    // 0, and the host is empty.
    const std::string host = authority.front() == '[' ? authority.substr(0, authority.find(']') + 1)
                                                      : authority.substr(0, authority.find(':'));
    return !host.empty() && host != "[]";
}

// The module is ignored, so every call names the running executable; the result is 0 when its path
// could not be read.
DWORD GetModuleFileNameW(HMODULE, wchar_t* buffer, DWORD capacity) {
    std::string path = ExecutablePath();
    if (path.empty()) return 0;
    return CopyTruncated(Utf8ToWideLocal(path.c_str()), buffer, capacity);
}

DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD capacity) {
    std::string path = ExecutablePath();
    if (path.empty()) return 0;
    return CopyTruncated(path, buffer, capacity);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// The kernel's own thread id, read by system call.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// The all-ones pseudo-handle, which CloseHandle refuses.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(~uintptr_t{0}); }

// Any name gives the same non-null value.
HMODULE GetModuleHandleW(const wchar_t*) { return reinterpret_cast<HMODULE>(1); }

HMODULE LoadLibraryW(const wchar_t* name) {
    if (!name) return nullptr;
    std::string utf8 = WideToUtf8Local(name);
    // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
    // library's symbols from later loads.
    if (void* handle = dlopen(utf8.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    // ".so" is appended only when the name as given fails.
    return dlopen((utf8 + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

BOOL FreeLibrary(HMODULE library) {
    if (!library) return FALSE;
    return dlclose(library) == 0 ? TRUE : FALSE;
}

DWORD GetLastError() { return g_last_error; }

void SetLastError(DWORD value) { g_last_error = value; }

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
    _invalid_parameter_handler previous = g_invalid_param_handler;
    g_invalid_param_handler = handler;
    return previous;
}

// Hands exactly one http(s) address to the desktop's opener, without a shell, with no
// inherited descriptors; the child is reaped in the background.
BOOL ShellExecuteW(HWND, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t*, int) {
    std::string target = WideToUtf8Local(file);
    // A null verb counts as "open"; any other verb is refused.
    std::string action = verb ? WideToUtf8Local(verb) : "open";
    if (target.empty() || action != "open" || !IsOpenableWebAddress(target)) return FALSE;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors from 3 up are closed in the child; standard input, output and error stay.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The host ignores SIGPIPE for the guest's sockets; the opener gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char opener[] = "xdg-open";
    char* argv[] = {opener, target.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks for xdg-open along PATH.
    int rc = posix_spawnp(&pid, opener, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // TRUE only means the opener started, not that it opened the address.
    if (rc != 0) return FALSE;
    // Without a wait, the finished child would stay as a zombie; the detached thread reaps it,
    // retrying when interrupted.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return TRUE;
}

// Never starts a process.
BOOL CreateProcessW(const wchar_t*, wchar_t*, void*, void*, BOOL, DWORD, void*, const wchar_t*, void*, void*) {
    return FALSE;
}

int MessageBoxW(HWND, const wchar_t* text, const wchar_t* caption, UINT) {
    std::string cap = caption ? WideToUtf8Local(caption) : std::string();
    std::string body = text ? WideToUtf8Local(text) : std::string();
    // The caption and its ": " are left out when caption is null.
    std::fprintf(stderr, "[TVN] %s%s%s\n", cap.c_str(), caption ? ": " : "", body.c_str());
    // Always 1, as if the user acknowledged.
    return 1;
}

BOOL AllocConsole() { return FALSE; }

BOOL FreeConsole() { return TRUE; }

HANDLE GetStdHandle(DWORD) { return nullptr; }

DWORD GetFileType(HANDLE) { return 0; }

HWND GetConsoleWindow() { return nullptr; }

BOOL SetConsoleTitleW(const wchar_t*) { return TRUE; }

// No handler is installed; null is returned.
void* AddVectoredExceptionHandler(uint32_t, void*) { return nullptr; }

void SetProcessDPIAware() {}

BOOL SetProcessDpiAwarenessContext(void*) { return TRUE; }
