// Every guest-visible name of the library, family by family: all are registered, and nothing
// else is.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bionic_harness.h"

namespace {

// Returns the expected registry as a map from family name to guest-visible names. The
// function-local static is built once, on the first call, and both tests read the same object.
// std::map visits families in key order, which only decides the order in which failure messages
// appear. Keeping the lists in one place means a name added to the library has to be added here as
// well, or the exact-count check below fails.
const std::map<std::string, std::vector<std::string>>& Families() {
    // The data family has __sF, stdout and stderr but no stdin; the registry test checks that
    // stdin stays unregistered.
    static const std::map<std::string, std::vector<std::string>> families = {
        {"data", {"__sF", "stdout", "stderr", "_ctype_", "timezone"}},
        {"code_stubs",
         {"memcpy", "__memcpy_chk", "memmove", "__memmove_chk", "memset", "__memset_chk", "memcmp", "strlen",
          "__strlen_chk", "strcmp", "strncmp"}},
        {"errno", {"__errno"}},
        {"process",
         {"__cxa_atexit", "__cxa_finalize", "__cxa_thread_atexit_impl", "__register_atfork",
          "android_set_abort_message", "__assert2", "__stack_chk_fail", "abort", "exit", "raise", "signal",
          "sigaction", "ptrace", "getpid", "geteuid", "getenv", "sysconf", "getauxval", "getentropy", "syscall",
          "__android_log_print", "__android_log_vprint", "openlog", "closelog", "syslog"}},
        {"memory",
         {"malloc", "calloc", "realloc", "free", "posix_memalign", "memalign", "mmap", "munmap", "mprotect", "madvise",
          "mlock", "mremap"}},
        {"strings",
         {"memchr", "memrchr", "strnlen", "strcasecmp", "strcpy", "__strcpy_chk", "strncpy", "__strncpy_chk",
          "__strncpy_chk2", "strcat", "__strcat_chk", "strchr", "__strchr_chk", "strrchr", "__strrchr_chk", "strstr",
          "strpbrk", "strspn", "strcspn", "strdup", "strtok", "strtok_r", "strerror", "strerror_r", "basename", "atoi",
          "atol", "atof", "strtol", "strtoll", "strtoll_l", "strtoul", "strtoull", "strtoull_l", "strtod", "strtof",
          "strtold", "strtold_l"}},
        {"ctype_wchar",
         {"tolower", "toupper", "tolower_l", "toupper_l", "isalnum", "isupper", "isxdigit", "isdigit_l", "islower_l",
          "isupper_l", "isxdigit_l", "__ctype_get_mb_cur_max", "newlocale", "freelocale", "uselocale", "setlocale",
          "localeconv", "strcoll_l", "strxfrm_l", "wcslen", "wmemcpy", "wmemmove", "wmemset", "wmemchr", "wmemcmp",
          "btowc", "wctob", "mbrlen", "mbtowc", "mbrtowc", "wcrtomb", "mbsrtowcs", "mbsnrtowcs", "wcsnrtombs",
          "iswalpha_l", "iswblank_l", "iswcntrl_l", "iswdigit_l", "iswlower_l", "iswprint_l", "iswpunct_l",
          "iswspace_l", "iswupper_l", "iswxdigit_l", "towlower_l", "towupper_l", "wcscoll_l", "wcsxfrm_l", "islower",
          "strcoll", "strxfrm", "iswalpha", "iswblank", "iswcntrl", "iswdigit", "iswlower", "iswprint", "iswpunct",
          "iswspace", "iswupper", "iswxdigit", "towlower", "towupper", "wcscoll", "wcsxfrm", "wcstol",
          "wcstoll", "wcstoul", "wcstoull", "wcstod", "wcstof", "wcstold"}},
        {"formatted",
         {"swprintf", "snprintf", "sprintf", "vsnprintf", "__vsnprintf_chk", "__vsprintf_chk", "vasprintf", "printf",
          "vprintf", "fprintf", "vfprintf", "puts", "perror", "sscanf", "vsscanf", "fscanf"}},
        {"maths",
         {"sin", "cos", "acos", "atan2", "pow", "log", "exp2", "fmod", "ldexp", "frexp", "modf", "sinf", "cosf", "tanf",
          "asinf", "acosf", "atanf", "atan2f", "powf", "logf", "log10f", "expf", "exp2f", "fmodf", "modff",
          "nextafterf", "sincosf", "rand", "srand"}},
        {"stdio",
         {"fopen", "fdopen", "fclose", "fread", "fwrite", "__fwrite_chk", "fseek", "fseeko", "ftell", "ftello",
          "rewind", "fflush", "feof", "ferror", "clearerr", "fileno", "fgets", "fputs", "fputc", "getc", "ungetc",
          "setvbuf"}},
        {"files",
         {"open", "__open_2", "close", "read", "__read_chk", "write", "lseek64", "fsync", "ftruncate", "truncate",
          "fcntl", "ioctl", "pipe", "sendfile", "stat", "lstat", "fstat", "statfs", "statvfs", "access", "mkdir",
          "rmdir", "unlink", "remove", "rename", "opendir", "readdir", "closedir", "getcwd", "chdir", "realpath",
          "readlink", "symlink", "link", "fchmod", "fchmodat", "fchown", "utimes", "utimensat", "pathconf",
          "getpwuid_r"}},
        {"time",
         {"time", "difftime", "gettimeofday", "clock_gettime", "localtime", "localtime_r", "gmtime", "gmtime_r",
          "mktime", "strftime", "strftime_l", "sleep", "usleep", "nanosleep", "sched_yield", "qsort", "setjmp",
          "longjmp"}},
        {"threads",
         {"pthread_attr_init", "pthread_attr_destroy", "pthread_attr_setdetachstate", "pthread_attr_setstacksize",
          "pthread_mutexattr_init", "pthread_mutexattr_destroy", "pthread_mutexattr_settype", "pthread_mutex_init",
          "pthread_mutex_destroy", "pthread_mutex_lock", "pthread_mutex_trylock", "pthread_mutex_unlock",
          "pthread_cond_init", "pthread_cond_destroy", "pthread_cond_signal", "pthread_cond_broadcast",
          "pthread_cond_wait", "pthread_cond_timedwait", "pthread_rwlock_init", "pthread_rwlock_destroy",
          "pthread_rwlock_rdlock", "pthread_rwlock_wrlock", "pthread_rwlock_unlock", "pthread_once",
          "pthread_key_create", "pthread_key_delete", "pthread_getspecific", "pthread_setspecific", "pthread_self",
          "pthread_equal", "pthread_create", "pthread_join", "pthread_detach", "pthread_exit", "sem_init",
          "sem_destroy", "sem_wait", "sem_post", "sem_open", "sem_close", "sem_unlink", "__emutls_get_address"}},
        {"dynamic_linker", {"dlopen", "dlsym", "dlclose", "dlerror", "dl_iterate_phdr"}},
        {"sockets",
         {"socket", "connect", "bind", "listen", "accept", "send", "sendto", "sendmmsg", "recv", "recvfrom",
          "recvmmsg", "shutdown", "getsockopt", "setsockopt", "getsockname", "getpeername", "poll", "select",
          "__FD_SET_chk", "__FD_ISSET_chk", "__cmsg_nxthdr"}},
        {"name_resolution",
         {"getaddrinfo", "freeaddrinfo", "gai_strerror", "gethostbyname", "getnameinfo", "gethostname",
          "if_nametoindex", "inet_addr", "inet_pton", "inet_ntop"}},
        {"sdk_stubs",
         {"ArCamera_getDisplayOrientedPose", "ArCamera_getTrackingState", "ArConfig_create", "ArConfig_destroy",
          "ArCoreApk_checkAvailability", "ArCoreApk_requestInstall", "ArFrame_acquireCamera", "ArFrame_create",
          "ArFrame_destroy", "ArPose_create", "ArPose_destroy", "ArPose_getMatrix", "ArSession_configure",
          "ArSession_create", "ArSession_destroy", "ArSession_pause", "ArSession_resume",
          "ArSession_setCameraTextureName", "ArSession_update", "EchoCreate", "EchoDestroy", "EchoLogin",
          "EchoResume", "EchoSet", "EchoSuspend", "Anzu_ApplicationActive", "Anzu_GetVersionFloat", "Anzu_Initialize",
          "Anzu_RegisterLogCallback", "Anzu_RegisterMessageCallback", "Anzu_RegisterTextureInitCallback",
          "Anzu_RegisterTextureUpdateCallback", "Anzu_RegisterUriSchemaHook", "Anzu_SetCoppaRegulated",
          "Anzu_SetGDPRConsent", "Anzu_Uninitialize", "Anzu__Texture_CreateInstance",
          "Anzu__Texture_NativeRenderer_AssignCustomHandler", "Anzu__Texture_NativeRenderer_GetRenderCallback",
          "Anzu__Texture_NativeRenderer_GetRenderID", "Anzu__Texture_NativeRenderer_SetExpectedFormat",
          "Anzu__Texture_PausePlayback", "Anzu__Texture_RemoveInstance", "Anzu__Texture_ResumePlayback",
          "Anzu__Texture_SetVisibility", "Anzu__Texture_SetVisibilityScore"}},
    };
    // A reference is returned, so neither test copies the lists, and the static lives until the
    // program exits.
    return families;
}

// Two counts check the list itself. The summed sizes catch a name added or dropped. The set size
// catches a name listed twice, within one family or across two. For example, if "free" also
// appeared under "strings", the total would rise to 415 while the set stayed at 414.
TEST(BionicCensus, ThereAre414Names) {
    size_t total = 0;
    std::set<std::string> unique;
    // Structured bindings give each family's vector; set::insert adds its names and silently drops
    // any already present, which is why the set size can fall below the total.
    for (const auto& [family, names] : Families()) {
        total += names.size();
        unique.insert(names.begin(), names.end());
    }
    EXPECT_EQ(total, 414u);
    // Together with the total, a set size of 414 means the 414 entries are all distinct.
    EXPECT_EQ(unique.size(), 414u);
}

// Registration has to match the list in both directions: every listed name resolves, and the
// registry holds nothing else.
TEST(BionicCensus, ExactlyTheListedNamesAreRegistered) {
    // No Boot call is made here, unlike the other fixtures; every name must resolve straight after
    // construction.
    tvn_test::BionicHarness h;
    size_t expected = 0;
    for (const auto& [family, names] : Families()) {
        expected += names.size();
        // A zero address means the name is not registered; the message gives both family and name,
        // so a gap points to its list.
        for (const auto& name : names) EXPECT_NE(h.loader.FindHostSymbol(name), 0u) << family << ": " << name;
    }
    // Every listed name resolved, and the names are distinct, so a registry of the same size has
    // no extras. One additional registration would make size() 415 against 414 and fail here
    // alone, while every lookup above still passed.
    EXPECT_EQ(h.loader.host_symbols.size(), expected);
    // stdin, the one standard stream absent from the data family, must not resolve, even though
    // its neighbours __sF, stdout and stderr do.
    EXPECT_EQ(h.loader.FindHostSymbol("stdin"), 0u);
}

}  // namespace
