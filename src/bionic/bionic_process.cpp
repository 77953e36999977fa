// Process, environment, fatal reports and Android logging. The guest believes it is an
// Android app process: per-device answers are fixed, process-control calls that make no
// sense for a hosted library are accepted and ignored, and fatal reports end the host
// process after one tagged line on standard error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bionic/arg_reader.h"
#include "bionic/bionic_families.h"
#include "bionic/format_aapcs64.h"
#include "guest/guest_ptr.h"
#include "platform/bcrypt.h"
#include "platform/win_base.h"
#include "settings/verbose.h"

namespace {

constexpr uint64_t kMaxEntropyRequest = 256;

const char* TextOrNull(uint64_t address) { return address ? GuestString(address) : "(null)"; }

// Handlers given to these are never recorded: nothing of the guest runs at exit or fork.
void AnswerZero(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, 0); }

// Leaves every register as the guest left it.
void Ignore(BionicRuntime&, CpuContext&) {}

void AndroidSetAbortMessage(BionicRuntime&, CpuContext& ctx) {
    uint64_t message = ctx.GetX(0);
    if (message) std::fprintf(stderr, "[ANDROID ABORT MSG] %s\n", GuestString(message));
}

[[noreturn]] void Assert2(BionicRuntime&, CpuContext& ctx) {
    std::fprintf(stderr, "[ANDROID ASSERT] %s:%d %s: %s\n", TextOrNull(ctx.GetX(0)), static_cast<int32_t>(ctx.GetW(1)),
                 TextOrNull(ctx.GetX(2)), TextOrNull(ctx.GetX(3)));
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void StackChkFail(BionicRuntime&, CpuContext& ctx) {
    std::fprintf(stderr, "[STACK_CHK_FAIL] LR=0x%016" PRIx64 "\n", ctx.GetLR());
    std::abort();
}

[[noreturn]] void Abort(BionicRuntime&, CpuContext& ctx) {
    std::fprintf(stderr, "[GUEST ABORT] LR=0x%016" PRIx64 "\n", ctx.GetLR());
    std::abort();
}

// The host's exit handlers would tear down host objects that guest threads still use, so
// the process ends at once once every stream is flushed.
[[noreturn]] void Exit(BionicRuntime&, CpuContext& ctx) {
    std::fflush(nullptr);
    _exit(static_cast<int32_t>(ctx.GetW(0)));
}

void Raise(BionicRuntime&, CpuContext& ctx) {
    std::fprintf(stderr, "[GUEST RAISE] sig=%d LR=0x%016" PRIx64 "\n", static_cast<int32_t>(ctx.GetW(0)), ctx.GetLR());
    ctx.SetX(0, 0);
}

void GetPid(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, GetCurrentProcessId()); }

void GetEuid(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 10000); }

void GetEnv(BionicRuntime&, CpuContext& ctx) {
    uint64_t name = ctx.GetX(0);
    ctx.SetX(0, name ? GuestAddress(std::getenv(GuestString(name))) : 0);
}

// Android's numbering of the names; the memory figures match the synthetic "/proc/meminfo"
// (8 GiB in all, 6 GiB free, in 4 KiB pages).
int64_t SysconfAnswer(int32_t name) {
    switch (name) {
        case 2:
        case 6: return 100;  // clock ticks per second
        case 84:
        case 96:
        case 97: return 8;  // processors of the emulated device
        case 98: return 2097152;
        case 99: return 1572864;
        default: return 4096;
    }
}

void Sysconf(BionicRuntime&, CpuContext& ctx) {
    ctx.SetX(0, static_cast<uint64_t>(SysconfAnswer(static_cast<int32_t>(ctx.GetW(0)))));
}

void GetAuxval(BionicRuntime&, CpuContext& ctx) {
    switch (ctx.GetX(0)) {
        case 16: ctx.SetX(0, 255); break;  // hardware capabilities
        case 6: ctx.SetX(0, 4096); break;  // page size
        default: ctx.SetX(0, 0); break;
    }
}

bool FillRandom(uint64_t buffer, uint64_t length) {
    if (length == 0) return true;
    if (buffer == 0) return false;
    for (uint64_t done = 0; done < length;) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, 0x40000000));
        if (BCryptGenRandom(nullptr, GuestPtr<uint8_t>(buffer + done), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
            BCRYPT_SUCCESS_STATUS) {
            return false;
        }
        done += piece;
    }
    return true;
}

void GetEntropy(BionicRuntime&, CpuContext& ctx) {
    uint64_t buffer = ctx.GetX(0), length = ctx.GetX(1);
    if (buffer == 0 || length > kMaxEntropyRequest || !FillRandom(buffer, length)) return FailX(ctx, EIO);
    ctx.SetX(0, 0);
}

void Syscall(BionicRuntime&, CpuContext& ctx) {
    switch (ctx.GetX(0)) {
        case 178:  // gettid
            ctx.SetX(0, GetCurrentThreadId());
            return;
        case 278:  // getrandom; the flags cannot change the answer here
            if (FillRandom(ctx.GetX(1), ctx.GetX(2))) {
                ctx.SetX(0, ctx.GetX(2));
            } else {
                FailX(ctx, EIO);
            }
            return;
        default:
            FailX(ctx, ENOSYS);
            return;
    }
}

// One line per message, only with verbose logging on; otherwise the format is never read.
void PrintLogLine(CpuContext& ctx, ArgReader& reader) {
    uint64_t tag = ctx.GetX(1), format = ctx.GetX(2);
    std::string message = format ? FormatAapcs64(GuestString(format), reader) : std::string();
    std::fprintf(stderr, "[LOG/%d %s] %s\n", static_cast<int32_t>(ctx.GetW(0)), tag ? GuestString(tag) : "?",
                 message.c_str());
    ctx.SetW(0, static_cast<uint32_t>(message.size()));
}

void AndroidLogPrint(BionicRuntime&, CpuContext& ctx) {
    if (!IsVerboseLogging()) {
        ctx.SetW(0, 0);
        return;
    }
    ArgReader reader(ctx, 3);
    PrintLogLine(ctx, reader);
}

void AndroidLogVprint(BionicRuntime&, CpuContext& ctx) {
    if (!IsVerboseLogging()) {
        ctx.SetW(0, 0);
        return;
    }
    ArgReader reader(ctx.GetX(3));  // reads a copy: the guest's va_list stays where it was
    PrintLogLine(ctx, reader);
}

const BionicFunction kProcessFunctions[] = {
    {"__cxa_atexit", AnswerZero},
    {"__cxa_finalize", AnswerZero},
    {"__cxa_thread_atexit_impl", AnswerZero},
    {"__register_atfork", AnswerZero},
    {"android_set_abort_message", AndroidSetAbortMessage},
    {"__assert2", Assert2},
    {"__stack_chk_fail", StackChkFail},
    {"abort", Abort},
    {"exit", Exit},
    {"raise", Raise},
    {"signal", AnswerZero},
    {"sigaction", AnswerZero},
    {"ptrace", AnswerZero},
    {"getpid", GetPid},
    {"geteuid", GetEuid},
    {"getenv", GetEnv},
    {"sysconf", Sysconf},
    {"getauxval", GetAuxval},
    {"getentropy", GetEntropy},
    {"syscall", Syscall},
    {"__android_log_print", AndroidLogPrint},
    {"__android_log_vprint", AndroidLogVprint},
    {"openlog", Ignore},
    {"closelog", Ignore},
    {"syslog", Ignore},
};

}  // namespace

void RegisterProcess(BionicRuntime& rt) { rt.RegisterFamily(kProcessFunctions); }
