// Process, environment, fatal reports and Android logging, called through a fixture's imports.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "bionic_harness.h"
#include "guest/guest_ptr.h"
#include "settings/verbose.h"

namespace {

using tvn_test::BionicHarness;

struct ProcessHarness : BionicHarness {
    ProcessHarness() { Boot({"bionic_process"}); }
    int32_t W(uint64_t x) { return static_cast<int32_t>(x); }
    int64_t X(uint64_t x) { return static_cast<int64_t>(x); }
};

uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Runs `body` with the verbose switch as given and returns what it printed on standard error.
template <typename Body>
std::string StderrOf(bool verbose, Body body) {
    SetVerboseLogging(verbose);
    testing::internal::CaptureStderr();
    body();
    std::string text = testing::internal::GetCapturedStderr();
    SetVerboseLogging(false);
    return text;
}

// The fixture registers handlers and reports whether any of them ran; both answers are zero, so
// registration succeeds but nothing ever calls a handler.
TEST(BionicProcess, HandlersAreAcceptedAndNeverRun) {
    ProcessHarness h;
    EXPECT_EQ(h.Call("register_handlers"), 0u);
    EXPECT_EQ(h.Call("handler_runs"), 0u);
}

// Each call passes 0x1234567890 and expects the same value back, which shows that these imports
// return without changing the guest's first register.
TEST(BionicProcess, SyslogFunctionsLeaveTheRegistersAlone) {
    ProcessHarness h;
    for (const char* fn : {"t_openlog", "t_closelog", "t_syslog"}) {
        EXPECT_EQ(h.Call(fn, 0x1234567890ull), 0x1234567890ull) << fn;
    }
}

TEST(BionicProcess, Identity) {
    ProcessHarness h;
    // W keeps only the low 32 bits of the return register, since the guest's process id is a
    // 32-bit value.
    EXPECT_EQ(h.W(h.Call("t_getpid")), getpid());
    EXPECT_EQ(h.Call("t_geteuid") & 0xFFFFFFFF, 10000u);
    // The same syscall number is checked against the host's own thread id, so the guest is given
    // the id of the host thread that runs it.
    EXPECT_EQ(h.Call("t_syscall", 178, 0, 0, 0), static_cast<uint64_t>(syscall(SYS_gettid)));
}

TEST(BionicProcess, GetenvReadsTheHostEnvironment) {
    ProcessHarness h;
    setenv("TVN_PROCESS_TEST_VAR", "value 1", 1);
    // Guest and host share addresses here: the pointer the guest gets back is the host's own
    // environment entry, which the test then reads directly as a host string.
    uint64_t value = h.Call("t_getenv", A("TVN_PROCESS_TEST_VAR"));
    EXPECT_EQ(value, A(std::getenv("TVN_PROCESS_TEST_VAR")));
    EXPECT_STREQ(reinterpret_cast<const char*>(value), "value 1");
    unsetenv("TVN_PROCESS_TEST_VAR");
    EXPECT_EQ(h.Call("t_getenv", A("TVN_PROCESS_TEST_VAR")), 0u);
    // A null name gives a null result instead of a fault.
    EXPECT_EQ(h.Call("t_getenv", 0), 0u);
}

// The memory figure of the synthetic "/proc/meminfo" line `key`, in KiB.
int64_t MeminfoKib(const BionicHarness& h, const std::string& key) {
    // This fails the expectation and returns -1 when no line matches; for example, "MemTotal:
    // 8388608 kB" gives 8388608.
    std::string text = tvn_test::ReadFileText(h.vfs.proc_dir / "meminfo");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex(key + ":\\s+(\\d+) kB"))) << key;
    return m.empty() ? -1 : std::stoll(m[1]);
}

TEST(BionicProcess, Sysconf) {
    ProcessHarness h;
    const struct {
        int32_t name;
        int64_t expected;
    } cases[] = {
        {84, 8},    {96, 8},    {97, 8},        // processors
        {2, 100},   {6, 100},                   // clock ticks per second
        {98, 2097152}, {99, 1572864},           // physical and available pages
        {39, 4096}, {40, 4096}, {0, 4096}, {-1, 4096},
    };
    // Every sysconf result is narrowed to int64 by X, so a -1 answer would show as -1 and not as a
    // huge unsigned value.
    for (const auto& c : cases) EXPECT_EQ(h.X(h.Call("t_sysconf", c.name)), c.expected) << c.name;
    // The memory answers agree with what the guest reads in "/proc/meminfo".
    EXPECT_EQ(h.X(h.Call("t_sysconf", 98)) * 4, MeminfoKib(h, "MemTotal"));
    EXPECT_EQ(h.X(h.Call("t_sysconf", 99)) * 4, MeminfoKib(h, "MemFree"));
}

TEST(BionicProcess, Getauxval) {
    ProcessHarness h;
    const struct {
        uint64_t type, expected;
    } cases[] = {{16, 255}, {6, 4096}, {0, 0}, {26, 0}, {~0ull, 0}};
    // The type ~0 and the other unlisted types answer 0 instead of failing.
    for (const auto& c : cases) EXPECT_EQ(h.Call("t_getauxval", c.type), c.expected) << c.type;
}

TEST(BionicProcess, RandomBytes) {
    ProcessHarness h;
    std::vector<uint8_t> buffer(1024, 0);
    // Only the first 256 bytes are requested. The check asks for at least one nonzero byte, which
    // allows random zeros, and byte 256 must stay zero.
    EXPECT_EQ(h.W(h.Call("t_getentropy", A(buffer.data()), 256)), 0);
    EXPECT_NE(std::count(buffer.begin(), buffer.begin() + 256, 0), 256);
    EXPECT_EQ(buffer[256], 0);

    std::vector<uint8_t> untouched(300, 0);
    // A length of 257 and a null address both fail with error 5. Because the untouched buffer
    // stays all zero, 257 is refused whole instead of being partly filled.
    for (auto [address, length] : {std::pair<uint64_t, uint64_t>{A(untouched.data()), 257}, {0, 16}}) {
        h.Call("set_errno", 0);
        EXPECT_EQ(h.W(h.Call("t_getentropy", address, length)), -1);
        EXPECT_EQ(h.GuestErrno(), 5);
    }
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), 300);
    // A length of zero succeeds and writes nothing.
    EXPECT_EQ(h.W(h.Call("t_getentropy", A(untouched.data()), 0)), 0);
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), 300);

    std::fill(buffer.begin(), buffer.end(), 0);
    // Syscall 278 fills all 1000 bytes and returns the count. Its last 100 bytes are not all zero,
    // and the 24 bytes past the request (1024 minus 1000) stay zero.
    EXPECT_EQ(h.Call("t_syscall", 278, A(buffer.data()), 1000, 0), 1000u);
    EXPECT_NE(std::count(buffer.begin() + 900, buffer.begin() + 1000, 0), 100);
    EXPECT_EQ(std::count(buffer.begin() + 1000, buffer.end(), 0), 24);
}

TEST(BionicProcess, UnsupportedSyscall) {
    ProcessHarness h;
    h.Call("set_errno", 0);
    // The unsupported number returns -1 and sets error 38. The next call succeeds and leaves that
    // error in place instead of clearing it.
    EXPECT_EQ(h.X(h.Call("t_syscall", 179, 0, 0, 0)), -1);
    EXPECT_EQ(h.GuestErrno(), 38);
    // A later success leaves it.
    h.Call("t_syscall", 178, 0, 0, 0);
    EXPECT_EQ(h.GuestErrno(), 38);
}

TEST(BionicProcess, RaiseAndAbortMessageOnlyPrint) {
    ProcessHarness h;
    uint64_t result = 0;
    std::string text = StderrOf(false, [&] { result = h.Call("t_raise", 6); });
    EXPECT_EQ(result, 55u);  // raise answered 0 and the guest carried on
    std::smatch m;
    // The report must be exactly one line, with the return address written as 16 lowercase hex
    // digits.
    ASSERT_TRUE(std::regex_match(text, m, std::regex("\\[GUEST RAISE\\] sig=6 LR=0x([0-9a-f]{16})\n"))) << text;
    uint64_t lr = std::stoull(m[1], nullptr, 16);
    // The return address has to fall inside the first 64 bytes after t_raise, which shows it
    // points back into the calling fixture function.
    EXPECT_GT(lr, h.Sym("t_raise"));
    EXPECT_LT(lr, h.Sym("t_raise") + 64);

    text = StderrOf(false, [&] { h.Call("t_abort_message", A("bad state")); });
    EXPECT_EQ(text, "[ANDROID ABORT MSG] bad state\n");
    // With a null message, nothing at all is printed.
    text = StderrOf(false, [&] { h.Call("t_abort_message", 0); });
    EXPECT_EQ(text, "");
}

TEST(BionicProcess, LogLinesWithVerboseLogging) {
    ProcessHarness h;
    uint64_t result = 0;
    // log_int takes priority, tag, format and one integer. Its result of 3 is the length of "x=7".
    std::string text = StderrOf(true, [&] { result = h.Call("log_int", 4, A("Game"), A("x=%d"), 7); });
    EXPECT_EQ(text, "[LOG/4 Game] x=7\n");
    EXPECT_EQ(h.W(result), 3);

    // A null tag prints as "?", and a negative priority is printed as it is.
    text = StderrOf(true, [&] { result = h.Call("log_int", -2, 0, A("n%d"), 12); });
    EXPECT_EQ(text, "[LOG/-2 ?] n12\n");
    EXPECT_EQ(h.W(result), 3);

    text = StderrOf(true, [&] {
        // The 2.5 goes in a floating-point register, separate from the integer arguments. The
        // result 31 is the length of "a=5 b=2.50 c=str d=123456789012".
        result = h.cpu.CallGuestWithFloats(h.Sym("log_mixed"), {A("Tag"), 5, A("str"), 123456789012ull}, {2.5});
    });
    EXPECT_EQ(text, "[LOG/4 Tag] a=5 b=2.50 c=str d=123456789012\n");
    EXPECT_EQ(h.W(result), 31);

    // Five integers in registers, the last three on the stack.
    text = StderrOf(true, [&] { result = h.Call("log_many", 1, 2, 3, 4, 5, 6, 7, 8); });
    EXPECT_EQ(text, "[LOG/6 Many] 1 2 3 4 5 6 7 8\n");
    // 15 is the length of "1 2 3 4 5 6 7 8".
    EXPECT_EQ(h.W(result), 15);
}

TEST(BionicProcess, NoLogLinesWithoutVerboseLogging) {
    ProcessHarness h;
    uint64_t result = 99;
    std::string text = StderrOf(false, [&] { result = h.Call("log_int", 4, A("Game"), A("x=%d"), 7); });
    EXPECT_EQ(text, "");
    // With verbose logging off, the logging call does nothing and returns 0 instead of a length.
    EXPECT_EQ(h.W(result), 0);
    // The arguments are not even read.
    text = StderrOf(false, [&] { result = h.Call("log_bad_string"); });
    EXPECT_EQ(text, "");
    EXPECT_EQ(h.W(result), 0);
}

TEST(BionicProcess, VprintLeavesTheGuestsVaListAsItWas) {
    ProcessHarness h;
    int64_t result = 0;
    std::string text = StderrOf(true, [&] { result = h.X(h.Call("vlog_two", A("V"), 3, 4)); });
    EXPECT_EQ(text, "[LOG/5 V] 3+4\n");
    // The fixture packs two figures into one result: the printed length times 1000, plus the
    // argument it reads again after the call, giving 3003.
    EXPECT_EQ(result, 3 * 1000 + 3);  // length 3, and the first argument read again afterwards
    text = StderrOf(false, [&] { result = h.X(h.Call("vlog_two", A("V"), 3, 4)); });
    EXPECT_EQ(text, "");
    // With logging off, only the re-read argument 3 is left.
    EXPECT_EQ(result, 3);
}

using BionicProcessDeathTest = testing::Test;

TEST_F(BionicProcessDeathTest, FatalReportsAbort) {
    // Each harness is built inside the death statement, so the guest aborts in the child process
    // and the parent test keeps running.
    EXPECT_DEATH(
        {
            ProcessHarness h;
            h.Call("t_assert", A("game.cpp"), 42, A("Update"), A("speed >= 0"));
        },
        "^\\[ANDROID ASSERT\\] game\\.cpp:42 Update: speed >= 0\n$");
    EXPECT_DEATH(
        {
            ProcessHarness h;
            h.Call("t_stack_chk_fail");
        },
        "^\\[STACK_CHK_FAIL\\] LR=0x[0-9a-f]{16}\n$");
    EXPECT_DEATH(
        {
            ProcessHarness h;
            h.Call("t_abort");
        },
        "^\\[GUEST ABORT\\] LR=0x[0-9a-f]{16}\n$");
}

// Guest code built with the stack protector reads its canary from the thread's TLS block.
TEST(BionicProcess, StackProtectedCodeRunsWithTheCanaryOfItsThread) {
    // A plain BionicHarness boots the "stack_checks" fixture instead of the process fixture.
    BionicHarness h;
    h.Boot({"stack_checks"});
    // A fill of 32 stays inside the protected buffer and returns normally.
    EXPECT_EQ(h.Call("fill_and_sum", 32), 32u);
    const uint64_t canary = h.Call("tls_canary");
    // The canary guest code reads must match the 64-bit value stored 40 bytes past the current
    // thread's pointer.
    EXPECT_EQ(canary, LoadGuestValue<uint64_t>(h.cpu.CurrentThreadTpidr() + 40));
    // Shifting out the low 10 bits and still getting a nonzero value shows the canary is not a
    // small number.
    EXPECT_NE(canary >> 10, 0u);
}

TEST_F(BionicProcessDeathTest, GuestFaultsAreReported) {
    const struct {
        const char* what;
        const char* function;
        uint64_t argument;
        const char* report;
    } cases[] = {
        {"canary overwritten", "fill_and_sum", 48, "^\\[STACK_CHK_FAIL\\] LR=0x[0-9a-f]{16}\n$"},
        {"stack overflow", "recurse_forever", 0, "\\[CPU FAULT\\] guest stack overflow addr=0x[0-9a-f]{16}"},
        {"just past the address space", "load_from", (uint64_t{1} << 48) + 0x1000,
         "\\[CPU FAULT\\] Read64 invalid addr=0x0001000000001000"},
        {"far past the address space", "load_from", uint64_t{0x2ABCD} << 32,
         "\\[CPU FAULT\\] Read64 invalid addr=0x0002abcd00000000"},
    };
    for (const auto& c : cases) {
        // Each case runs in a separate death child, so one fault cannot hide the report of
        // another.
        EXPECT_DEATH(
            {
                BionicHarness h;
                h.Boot({"stack_checks"});
                h.Call(c.function, c.argument);
            },
            c.report)
            << c.what;
    }
}

// Held in a global because atexit takes a plain function, so the lambda passed to it cannot
// capture a local.
std::string g_exit_marker;

TEST_F(BionicProcessDeathTest, ExitFlushesStreamsAndSkipsTheHostsExitHandlers) {
    tvn_test::TempDir dir;
    std::string pending = (dir / "pending.txt").string();
    g_exit_marker = (dir / "handler.txt").string();
    // In the child, the text stays in the stdio buffer without any flush, and a host exit handler
    // is registered before the guest exits with 3.
    EXPECT_EXIT(
        {
            ProcessHarness h;
            std::FILE* file = std::fopen(pending.c_str(), "w");
            std::fputs("buffered line", file);
            std::atexit([] { tvn_test::WriteFileText(g_exit_marker, "ran"); });
            h.Call("t_exit", 3);
        },
        testing::ExitedWithCode(3), "");
    // The buffered line reached the file, so the guest's exit flushed host streams. The missing
    // marker file shows the host's atexit handler never ran.
    EXPECT_EQ(tvn_test::ReadFileText(pending), "buffered line");
    EXPECT_FALSE(std::filesystem::exists(g_exit_marker));
}

}  // namespace
