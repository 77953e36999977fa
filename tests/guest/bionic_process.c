// Guest side of the process, environment and logging family, each name through its import.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Prototypes are written out by hand, so every call below passes exactly these argument types,
// whatever a library header would declare.
extern int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
extern int __cxa_finalize(void* dso);
extern int __cxa_thread_atexit_impl(void (*fn)(void*), void* arg, void* dso);
extern int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void), void* dso);
extern void android_set_abort_message(const char* message);
extern void __assert2(const char* file, int line, const char* function, const char* message);
extern void __stack_chk_fail(void);
extern void abort(void);
extern void exit(int status);
extern int raise(int sig);
extern void* signal(int sig, void* handler);
extern int sigaction(int sig, const void* action, void* old);
extern long ptrace(int request, ...);
extern int getpid(void);
extern unsigned geteuid(void);
extern char* getenv(const char* name);
extern long sysconf(int name);
extern unsigned long getauxval(unsigned long type);
extern int getentropy(void* buffer, size_t length);
extern long syscall(long number, ...);
extern int __android_log_print(int priority, const char* tag, const char* format, ...);
extern int __android_log_vprint(int priority, const char* tag, const char* format, va_list ap);
// Declared with a result so that the test can see that X0 comes back untouched.
extern uint64_t openlog(uint64_t ident, uint64_t option, uint64_t facility);
extern uint64_t closelog(uint64_t unused);
extern uint64_t syslog(uint64_t priority, const char* format, ...);
extern int* __errno(void);

// Counts the calls of Handler across all the registrations below; handler_runs reads it
// afterwards.
static int g_handler_runs;
static void Handler(void* arg) { ++g_handler_runs; }

int register_handlers(void) {
    // The answers are added, so the sum is zero when every call answers zero and signal reports no
    // earlier handler. __cxa_finalize(0) comes after both registrations, so any handler it runs is
    // already registered and shows up in g_handler_runs.
    return __cxa_atexit(Handler, 0, 0) + __cxa_thread_atexit_impl(Handler, 0, 0) + __cxa_finalize(0) +
           __register_atfork(0, 0, 0, 0) + (signal(11, (void*)Handler) != 0) + sigaction(11, 0, 0) +
           (int)ptrace(0, 0, 0, 0);
}
int handler_runs(void) { return g_handler_runs; }

void t_abort_message(const char* m) { android_set_abort_message(m); }
void t_assert(const char* file, int line, const char* function, const char* message) {
    __assert2(file, line, function, message);
}
void t_stack_chk_fail(void) { __stack_chk_fail(); }
void t_abort(void) { abort(); }
void t_exit(int status) { exit(status); }
// Not a tail call, so that the link register points into this function.
int t_raise(int sig) { return raise(sig) == 0 ? 55 : -1; }
int t_getpid(void) { return getpid(); }
unsigned t_geteuid(void) { return geteuid(); }
char* t_getenv(const char* name) { return getenv(name); }
long t_sysconf(int name) { return sysconf(name); }
unsigned long t_getauxval(unsigned long type) { return getauxval(type); }
int t_getentropy(void* buffer, size_t length) { return getentropy(buffer, length); }
long t_syscall(long number, long a, long b, long c) { return syscall(number, a, b, c); }
// errno is reached through the pointer that __errno returns, so get_errno and set_errno read and
// write the calling thread's slot.
int get_errno(void) { return *__errno(); }
void set_errno(int v) { *__errno() = v; }

// Only ident comes from the caller; option 1 and facility 2 are fixed, and the result is whatever
// X0 holds when openlog returns.
uint64_t t_openlog(uint64_t a) { return openlog(a, 1, 2); }
uint64_t t_closelog(uint64_t a) { return closelog(a); }
uint64_t t_syslog(uint64_t a) { return syslog(a, "%s", "never formatted"); }

int log_int(int priority, const char* tag, const char* format, int value) {
    return __android_log_print(priority, tag, format, value);
}
// An int, a double, a string and a long in one call, so the double travels in a floating-point
// register while the others take integer slots.
int log_mixed(const char* tag, int a, double b, const char* c, long d) {
    return __android_log_print(4, tag, "a=%d b=%.2f c=%s d=%ld", a, b, c, d);
}
// Priority, tag and format plus eight integers make eleven arguments, more than the eight AArch64
// integer argument registers, so f, g and h arrive on the stack.
int log_many(int a, int b, int c, int d, int e, int f, int g, int h) {
    return __android_log_print(6, "Many", "%d %d %d %d %d %d %d %d", a, b, c, d, e, f, g, h);
}
// A bad pointer for %s: harmless only while nothing reads the arguments.
int log_bad_string(void) { return __android_log_print(3, "Game", "%s", (const char*)1); }

// The va_list handed to __android_log_vprint must come back unadvanced: the first variadic
// argument is read again afterwards and returned beside the result.
static int64_t vlog(int priority, const char* tag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int length = __android_log_vprint(priority, tag, format, ap);
    int first = va_arg(ap, int);
    va_end(ap);
    // Both answers are packed into one value: a length of 3 and a first argument of 4 give 3004.
    // The two can be told apart only while the first argument stays below 1000.
    return (int64_t)length * 1000 + first;
}
// Priority 5 and the format "%d+%d" are fixed; a is the argument that vlog reads back after the
// call.
int64_t vlog_two(const char* tag, int a, int b) { return vlog(5, tag, "%d+%d", a, b); }
