/*
 * GoogleTest suite for the guest CPU runtime. It boots guest libraries through GuestHarness, calls
 * their exported functions, and checks argument passing, result register widths, nested guest and
 * host calls, halts, thread registers, stub allocation, profiling, fault reports and atomics
 * across threads. CpuBasics registers a handler for each function cpu_basics imports and then
 * boots it; handlers record what they saw in fields the tests read afterwards. Death tests run the
 * fatal paths in child processes and match their stderr reports, so harnesses needed by those
 * children are booted and used once before the children start.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "guest/cpu_dynarmic.h"
#include "guest_harness.h"
#include "include/guest_atomics.h"

namespace {

using tvn_test::GuestHarness;

// memcpy gives the exact bit pattern of a double, so a double result returned in X0 can be
// compared with its expected value bit for bit.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof(b));
    return b;
}

// The runtime with the host functions that cpu_basics imports.
struct CpuBasics : GuestHarness {
    // seen_ints and seen_fp are filled by host_mixed. The two mismatch counters are raised by
    // host_nest when a nested call changes the outer registers or runs at an unexpected stack
    // pointer.
    std::vector<uint64_t> seen_ints;
    std::vector<double> seen_fp;
    uint64_t nest_mismatches = 0;
    uint64_t nested_sp_mismatches = 0;

    CpuBasics() {
        loader.RegisterHostFunction("host_sum10", [this](CpuContext& c) {
            uint64_t sum = 0;
            for (int i = 0; i < 8; ++i) sum += c.GetX(i);
            // The ninth and tenth arguments, 90 and 100, are passed in the first two stack slots,
            // not in registers.
            sum += c.ReadStackU64(0) + c.ReadStackU64(1);
            c.SetX(0, sum);
        });
        loader.RegisterHostFunction("host_mixed", [this](CpuContext& c) {
            // Only a and d are integers, so they arrive in W0 and W1; the ten floating arguments
            // fill V0..V7 with b, c, e, f, g, h, i, j, and k and l spill to the stack.
            for (int i = 0; i < 2; ++i) seen_ints.push_back(c.GetW(i));
            // Floats and doubles share V0..V7 in order; the rest went to the stack.
            seen_fp = {c.GetS(0), c.GetD(1), c.GetS(2), c.GetD(3), c.GetS(4), c.GetD(5), c.GetS(6), c.GetD(7)};
            float k;
            // k is a float in a 64-bit stack slot, so only the slot's low 32 bits hold it.
            uint32_t kbits = static_cast<uint32_t>(c.ReadStackU64(0));
            std::memcpy(&k, &kbits, 4);
            double l;
            uint64_t lbits = c.ReadStackU64(1);
            std::memcpy(&l, &lbits, 8);
            seen_fp.push_back(k);
            seen_fp.push_back(l);
            c.SetD(0, 42.5);
        });
        loader.RegisterHostFunction("host_float", [](CpuContext& c) { c.SetS(0, 1.25f); });
        loader.RegisterHostFunction("host_double", [](CpuContext& c) { c.SetD(0, -2.5); });
        loader.RegisterHostFunction("host_quad", [](CpuContext& c) { c.SetV(0, {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull}); });
        loader.RegisterHostFunction("host_setw", [](CpuContext& c) {
            c.SetX(0, 0xDEADBEEF00000000ull);
            // SetW after SetX must clear the upper half: the test expects 0xFFFFFFFF, not the
            // 0xDEADBEEF prefix.
            c.SetW(0, 0xFFFFFFFFu);
        });
        loader.RegisterHostFunction("host_sets", [](CpuContext& c) {
            c.SetV(0, {~0ull, ~0ull});
            // SetS after a full SetV must zero the rest of V0: store_sets then writes the bits of
            // 1.0f followed by a zero high word.
            c.SetS(0, 1.0f);
        });
        loader.RegisterHostFunction("host_nest", [this](CpuContext& c) {
            // Snapshot of the outer call's registers, compared again after the nested guest calls
            // return.
            uint64_t level = c.GetX(0), a = c.GetX(1), b = c.GetX(2), sp = c.GetSP(), lr = c.GetLR();
            uint64_t nested_sp = cpu.CallGuest(Sym("get_sp"));
            // The nested guest call is expected to start 32 bytes below the outer stack pointer
            // rounded down to 16.
            if (nested_sp != (sp & ~uint64_t{0xF}) - 32) ++nested_sp_mismatches;
            uint64_t r = cpu.CallGuest(Sym("nest"), {level - 1, a * 2, b * 2});
            if (c.GetX(0) != level || c.GetX(1) != a || c.GetX(2) != b || c.GetSP() != sp || c.GetLR() != lr) {
                ++nest_mismatches;
            }
            c.SetX(0, r);
        });
        loader.RegisterHostFunction("host_halt", [](CpuContext& c) {
            c.SetX(0, 77);
            // HaltRun ends the guest run at once, so halt_early never reaches its return 5 and the
            // caller gets the 77 left in X0.
            c.HaltRun();
        });
        loader.RegisterHostFunction("host_nop", [](CpuContext&) {});
        loader.RegisterHostFunction("host_denormal_survives", [](CpuContext& c) {
            // volatile keeps the product out of constant folding; the result is 1 when the host's
            // own arithmetic keeps the denormal 1e-310 nonzero.
            volatile double tiny = 1e-310;
            c.SetX(0, tiny * 1.0 != 0.0);
        });
        // Boot runs after every handler is registered, so each cpu_basics import has a handler to
        // bind to.
        Boot({"cpu_basics"});
    }
};

TEST(CpuRuntime, IntegerAndStackArguments) {
    CpuBasics h;
    EXPECT_EQ(h.Call("call_sum10"), 1u + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 90 + 100);
    EXPECT_EQ(h.Call("sum8", 1, 2, 3, 4, 5, 6, 7, 8), 87654321u);
    // A ninth argument is not passed: the result only depends on the first eight.
    EXPECT_EQ(h.cpu.CallGuest(h.Sym("sum8"), {1, 2, 3, 4, 5, 6, 7, 8, 9}), 87654321u);
}

TEST(CpuRuntime, FloatingArgumentsAndResults) {
    CpuBasics h;
    EXPECT_EQ(h.Call("call_mixed_times_10"), 425u);
    EXPECT_EQ(h.seen_ints, (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(h.seen_fp, (std::vector<double>{2.5, 3.25, 5.5, 6.75, 7.0, 8.0, 9.5, 10.0, 11.5, 12.0}));
    EXPECT_EQ(h.Call("float_times_1000"), 1250u);
    EXPECT_EQ(static_cast<int64_t>(h.Call("double_times_1000")), -2500);
    // 1.5 and 2.25 go in D0 and D1, and X0 returns the bits of 3.75.
    EXPECT_EQ(h.cpu.CallGuestWithFloats(h.Sym("double_bits_sum"), {}, {1.5, 2.25}), Bits(3.75));
    // (1.5 + 2.25 + 0.25) * 10 = 40.
    EXPECT_EQ(h.cpu.CallGuestWithF32(h.Sym("float_sum_times_10"), {}, {1.5f, 2.25f, 0.25f}), 40u);
}

TEST(CpuRuntime, RegisterWritesKeepTheirWidth) {
    CpuBasics h;
    EXPECT_EQ(h.Call("call_setw"), 0xFFFFFFFFull);
    alignas(16) std::array<uint64_t, 2> q{};
    h.Call("store_quad", reinterpret_cast<uint64_t>(q.data()));
    EXPECT_EQ(q[0], 0x1122334455667788ull);
    EXPECT_EQ(q[1], 0x99AABBCCDDEEFF00ull);
    h.Call("store_sets", reinterpret_cast<uint64_t>(q.data()));
    EXPECT_EQ(q[0], 0x3F800000ull);
    EXPECT_EQ(q[1], 0u);
}

TEST(CpuRuntime, NestedCallsKeepTheOuterRegisters) {
    CpuBasics h;
    // Depth three: host -> nest -> host_nest -> nest -> host_nest -> nest -> host_nest -> nest.
    EXPECT_EQ(h.Call("nest", 3, 1, 2), (1u + 2u) * 8 + 3);
    EXPECT_EQ(h.nest_mismatches, 0u);
    EXPECT_EQ(h.nested_sp_mismatches, 0u);
    // After the run, the last host function named on this thread is host_nest.
    EXPECT_STREQ(CpuRuntime::LastSvcName(), "host_nest");
}

TEST(CpuRuntime, HaltEndsTheRunWithTheCurrentResult) {
    CpuBasics h;
    EXPECT_EQ(h.Call("halt_early"), 77u);
    // A halted run leaves the instance usable for the next call.
    EXPECT_EQ(h.Call("sum8", 1, 0, 0, 0, 0, 0, 0, 0), 1u);  // the instance runs again afterwards
}

TEST(CpuRuntime, HostFunctionsRunWithTheHostFloatingPointControl) {
    CpuBasics h;
    EXPECT_EQ(h.Call("call_with_flush_to_zero"), 1u);
}

TEST(CpuRuntime, ThreadPointerAndStackGuard) {
    CpuBasics h;
    uint64_t tpidr = h.Call("read_tpidr");
    EXPECT_EQ(tpidr, h.cpu.CurrentThreadTpidr());
    // The word 8 bytes past the thread pointer points back to the thread pointer itself.
    EXPECT_EQ(*reinterpret_cast<uint64_t*>(tpidr + 8), tpidr);
    uint64_t guard = h.Call("read_guard");
    // The guard's low byte must be zero, and its bits from 10 upward must not all be zero.
    EXPECT_EQ(guard & 0xFF, 0u);
    EXPECT_NE(guard >> 10, 0u);
    uint64_t other_guard = 0, other_tpidr = 0;
    // A new host thread gets its own thread pointer and guard, and no host function has been named
    // on it yet.
    std::thread([&] {
        other_tpidr = h.Call("read_tpidr");
        other_guard = h.Call("read_guard");
        EXPECT_STREQ(CpuRuntime::LastSvcName(), "(none)");
    }).join();
    EXPECT_NE(other_tpidr, tpidr);
    EXPECT_NE(other_guard, guard);
}

TEST(CpuRuntime, CounterAndIdentificationRegisters) {
    CpuBasics h;
    uint64_t a = h.Call("read_cntvct");
    uint64_t b = h.Call("read_cntvct");
    EXPECT_GT(b, a);
    EXPECT_EQ(h.Call("read_cntfrq"), 1000000000u);
    EXPECT_EQ(h.Call("read_midr") >> 24, 0x41u);
    EXPECT_EQ((h.Call("read_isar0") >> 20) & 0xF, 2u);  // LSE atomics
}

TEST(CpuRuntime, LowestValidAddressIsAccessed) {
    CpuBasics h;
    // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping, so the test skips where
    // 0x10000 cannot be had.
    void* page = mmap(reinterpret_cast<void*>(0x10000), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != reinterpret_cast<void*>(0x10000)) GTEST_SKIP() << "address 0x10000 cannot be mapped here";
    h.Call("write_address", 0x10000, 0x1234);
    EXPECT_EQ(h.Call("read_address", 0x10000), 0x1234u);
    munmap(page, 4096);
}

TEST(CpuRuntime, BrokenExclusiveFails) {
    CpuBasics h;
    uint64_t word = 5;
    // Status 1 from STXR means the store failed, and the plain store of 99 stays in place.
    EXPECT_EQ(h.Call("broken_exclusive", reinterpret_cast<uint64_t>(&word)), 1u);
    EXPECT_EQ(word, 99u);
}

TEST(CpuRuntime, ProfileRanksCalledFunctions) {
    CpuBasics h;
    h.cpu.profile_enabled = 1;
    h.cpu.ResetSvcProfile();
    // Three host_nop calls here plus one host_float and one host_setw make five calls over three
    // functions: the dump shows a total of 5, ranks up to #3 and no #4.
    h.Call("call_nop_loop", 3);
    h.Call("float_times_1000");
    h.Call("call_setw");
    testing::internal::CaptureStdout();
    h.cpu.DumpTopSvcs(25, 250.0, 8);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[PROF] frame=25 total=250.0ms"), std::string::npos) << out;
    EXPECT_NE(out.find("(5 calls)"), std::string::npos) << out;
    EXPECT_NE(out.find("  #3 "), std::string::npos) << out;
    EXPECT_EQ(out.find("  #4 "), std::string::npos) << out;
    EXPECT_NE(out.find("host_nop"), std::string::npos) << out;
}

TEST(CpuRuntime, StubAllocation) {
    CpuRuntime cpu;
    uint64_t first = cpu.AllocateSvcStub("a", [](CpuContext&) {});
    // The first two words of the svc page are fixed, so the first stub starts 8 bytes in and opens
    // with an SVC instruction.
    EXPECT_EQ(first, cpu.svc_page + 8);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(cpu.svc_page), 0xD41FFFE1u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(cpu.svc_page + 4), 0xD65F03C0u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(first), 0xD4000021u);

    uint64_t a = cpu.AllocateCodeStub({1, 2, 3});
    uint64_t b = cpu.AllocateCodeStub({4, 5});
    // Three words take 12 bytes, but the next stub starts 16 bytes later.
    EXPECT_EQ(b - a, 16u);
    // Fill the page up to its last word exactly.
    std::vector<uint32_t> rest((cpu.code_page_size - (b + 8 - cpu.code_page) - 8) / 4, 0);
    uint64_t c = cpu.AllocateCodeStub(rest);
    EXPECT_EQ(c + 4 * rest.size(), cpu.code_page + cpu.code_page_size);
}

using CpuRuntimeDeathTest = testing::Test;

TEST_F(CpuRuntimeDeathTest, FatalPaths) {
    struct Case {
        const char* function;
        uint64_t arg;
        const char* report;
    };
    // 0xFFFF is one byte below 0x10000, the lowest address the previous test maps. The unknown SVC
    // #0x1234 is reported in decimal as 4660.
    const Case cases[] = {
        {"read_address", 0xFFFF, "\\[CPU FAULT\\] Read32 invalid addr=0x000000000000ffff"},
        {"write_address", 0x20, "\\[CPU FAULT\\] Write64 invalid addr=0x0000000000000020"},
        {"do_breakpoint", 0, "\\[CPU EXCEPTION\\] pc=0x[0-9a-f]+ ex=8"},
        {"do_svc0", 0, "\\[CPU FATAL\\] Unknown SVC #0 at PC="},
        {"do_svc_unknown", 0, "\\[CPU FATAL\\] Unknown SVC #4660 at PC="},
    };
    for (const auto& c : cases) {
        // Each case builds a fresh CpuBasics inside the child, so the fatal call ends only that
        // process.
        EXPECT_DEATH(
            {
                CpuBasics h;
                h.Call(c.function, c.arg);
            },
            c.report)
            << c.function;
    }
}

TEST_F(CpuRuntimeDeathTest, ExhaustedTables) {
    // 8191 stubs succeed; the marker proves it, and the next allocation must end the process with
    // the exhaustion report.
    EXPECT_DEATH(
        {
            CpuRuntime cpu;
            for (int i = 1; i <= 8191; ++i) cpu.AllocateSvcStub("s", [](CpuContext&) {});
            std::fprintf(stderr, "8191 handed out\n");
            cpu.AllocateSvcStub("one too many", [](CpuContext&) {});
        },
        "8191 handed out\n\\[CPU FATAL\\] SVC trampoline table exhausted!");
    // A 16384-word stub followed by one more word must exhaust the code stub page.
    EXPECT_DEATH(
        {
            CpuRuntime cpu;
            cpu.AllocateCodeStub(std::vector<uint32_t>(16384, 0));
            cpu.AllocateCodeStub({0});
        },
        "\\[CPU FATAL\\] AArch64 code stub page exhausted!");
}

uint64_t MapPage(int protection) {
    // EXPECT_NE only records a failure, so on failure MAP_FAILED is returned as the address.
    void* pages = mmap(nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(pages, MAP_FAILED);
    return reinterpret_cast<uint64_t>(pages);
}

// An unmapped page: one just above the lowest valid address, where the system places no
// mapping of its own choosing (a page unmapped elsewhere may be mapped again by anything).
uint64_t UnmappedPage() {
    const uint64_t page = 0x20000;
    unsigned char resident = 0;
    // mincore fails on a range that has no mapping, so a zero return means something is already at
    // 0x20000.
    EXPECT_NE(mincore(reinterpret_cast<void*>(page), 4096, &resident), 0) << "0x20000 is mapped";
    return page;
}

std::string FaultReport(const char* label, uint64_t address) {
    char text[128];
    // Brackets are escaped for the death-test regex, and the address is padded to 16 hex digits to
    // match the runtime's report.
    std::snprintf(text, sizeof(text), "\\[CPU FAULT\\] %s invalid addr=0x%016" PRIx64 " PC=0x", label, address);
    return text;
}

// Every guest access that fast memory cannot make is redone through the memory callbacks and
// reported there with its address: unmapped, read-only, beyond the guest's address space or
// not canonical, by plain accesses, exclusive pairs and the emulated ARMv8.1 atomics alike. A
// guest retry loop must not spin on a failed exclusive store instead: each case gets 20
// seconds before an alarm ends it without the report.
TEST_F(CpuRuntimeDeathTest, GuestFaultsAreReportedWithTheirAddress) {
    GuestHarness basics, llsc, lse;
    basics.Boot({"cpu_basics", "stack_checks"});
    llsc.Boot({"atomics_llsc"});
    lse.Boot({"atomics_lse"});
    // Each harness has its recompiler instance before the death tests fork.
    alignas(16) uint64_t words[2] = {0, 0};
    basics.Call("sum8", 0, 0, 0, 0, 0, 0, 0, 0);
    for (GuestHarness* h : {&llsc, &lse}) h->Call("add_one_at", reinterpret_cast<uint64_t>(words));

    const uint64_t read_only = MapPage(PROT_READ), unmapped = UnmappedPage();
    // past_end lies just above the 48-bit range; far is well beyond it.
    const uint64_t past_end = (uint64_t{1} << 48) + 0x1000, far = uint64_t{0x2ABCD} << 32;
    const uint64_t not_canonical = uint64_t{1} << 47;  // below 2^48, but no x86-64 address
    const struct {
        const char* what;
        GuestHarness* h;
        const char* function;
        uint64_t address;
        const char* label;
    } cases[] = {
        {"read of an unmapped page", &basics, "read_address", unmapped, "Read32"},
        {"write to an unmapped page", &basics, "write_address", unmapped, "Write64"},
        {"write to a read-only page", &basics, "write_address", read_only, "Write64"},
        {"just past the address space", &basics, "load_from", past_end, "Read64"},
        {"far past the address space", &basics, "load_from", far, "Read64"},
        {"not canonical", &basics, "load_from", not_canonical, "Read64"},
        {"exclusive pair on a read-only page", &llsc, "add_one_at", read_only, "WriteExcl64"},
        {"exclusive pair on an unmapped page", &llsc, "add_one_at", unmapped, "Read64"},
        {"16-byte exclusive pair on a read-only page", &llsc, "swap_pair_at", read_only, "WriteExcl128"},
        {"16-byte exclusive pair on an unmapped page", &llsc, "swap_pair_at", unmapped, "Read128"},
        {"LDADD on a read-only page", &lse, "add_one_at", read_only, "Atomic"},
        {"LDADD on an unmapped page", &lse, "add_one_at", unmapped, "Atomic"},
        {"CASP on a read-only page", &lse, "swap_pair_at", read_only, "Atomic"},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                alarm(20);
                c.h->Call(c.function, c.address);
            },
            FaultReport(c.label, c.address))
            << c.what;
    }
    // Unbounded guest recursion must be reported as a guest stack overflow rather than a plain
    // fault.
    EXPECT_DEATH(
        {
            alarm(20);
            basics.Call("recurse_forever", 0);
        },
        "\\[CPU FAULT\\] guest stack overflow addr=0x[0-9a-f]{16}");
    // Unmapped in the parent, after all the children have used its address.
    munmap(reinterpret_cast<void*>(read_only), 4096);
}

// The recompiler installs its own fault handler when it makes its first instance, and the
// runtime's goes on top of it; a host may also install the runtime's first. Each order is
// made in a fresh process, runs guest code, and reports every kind of guest fault.
TEST_F(CpuRuntimeDeathTest, FaultsAreReportedWhicheverHandlerRunsFirst) {
    // Each threadsafe child re-runs the test program, so handler installation starts from nothing
    // in each case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        const char* function;
        int page;  // 0: no page, the argument as it stands; else the protection of a fresh page
        const char* report;
    } cases[] = {
        {"stack overflow", "recurse_forever", 0, "\\[CPU FAULT\\] guest stack overflow addr=0x[0-9a-f]{16}"},
        {"unmapped read", "read_address", -1, "\\[CPU FAULT\\] Read32 invalid addr=0x[0-9a-f]{16}"},
        {"read-only write", "write_address", PROT_READ, "\\[CPU FAULT\\] Write64 invalid addr=0x[0-9a-f]{16}"},
        {"below the lowest address", "write_address", 0, "\\[CPU FAULT\\] Write64 invalid addr=0x0000000000000020"},
    };
    for (bool runtime_first : {false, true}) {
        for (const auto& c : cases) {
            EXPECT_DEATH(
                {
                    alarm(20);
                    if (runtime_first) CpuRuntime::InstallFaultHandler();
                    GuestHarness h;
                    h.Boot({"cpu_basics", "stack_checks"});
                    std::fprintf(stderr, "sum %" PRIu64 "\n", h.Call("sum8", 1, 2, 3, 4, 5, 6, 7, 8));
                    const uint64_t address = c.page == 0 ? 0x20 : c.page < 0 ? UnmappedPage() : MapPage(c.page);
                    h.Call(c.function, address);
                },
                std::string("sum 87654321\n(.*\n)*") + c.report)
                << c.what << (runtime_first ? ", the runtime's handler installed first" : "");
        }
    }
}

// The recompiler gives the thread that makes its first instance an alternate signal stack
// from its heap, which AddressSanitizer would unmap as its own when the thread ends: the
// thread keeps the alternate stack it had.
TEST_F(CpuRuntimeDeathTest, FirstInstanceLeavesTheThreadsAlternateStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only when the thread's alternate stack survived the harness.
    EXPECT_EXIT(
        {
            bool kept = false;
            std::thread([&] {
                stack_t before{}, after{};
                // Read before the first instance exists on this thread, and read again after the
                // harness is destroyed.
                sigaltstack(nullptr, &before);
                {
                    CpuBasics h;
                    h.Call("sum8", 1, 0, 0, 0, 0, 0, 0, 0);
                }
                sigaltstack(nullptr, &after);
                kept = before.ss_sp == after.ss_sp && before.ss_size == after.ss_size &&
                       before.ss_flags == after.ss_flags;
            }).join();
            std::exit(kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Guest atomics from four host threads, through exclusive pairs and through ARMv8.1 atomics.
class GuestAtomics : public testing::TestWithParam<const char*> {};

TEST_P(GuestAtomics, CountsAreExactAcrossThreads) {
    GuestHarness h;
    h.Boot({GetParam()});
    alignas(64) Counters c{};
    // umin starts at its maximum and and_mask at all ones, so minimum and AND start from values
    // that do not bias the result.
    c.umin = ~0ull;
    c.and_mask = ~0ull;
    constexpr int kThreads = 4;
    constexpr int64_t kIterations = 300;
    uint64_t fn = h.Sym("atomic_work");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { h.cpu.CallGuest(fn, {reinterpret_cast<uint64_t>(&c), uint64_t(t), kIterations}); });
    }
    for (auto& t : threads) t.join();
    // With 4 threads of 300 iterations the total is 1200: cas32 expects 2400, add16 expects 1200,
    // add8 expects 1200 mod 256 = 176, xor_word expects 0 because 1200 is even, and smax expects
    // 3*1000 + 299 - 500 = 2799.
    const int64_t total = kThreads * kIterations;
    EXPECT_EQ(c.add64, total);
    EXPECT_EQ(c.cas32, 2 * total);
    EXPECT_EQ(c.add16, static_cast<uint16_t>(total));
    EXPECT_EQ(c.add8, static_cast<uint8_t>(total));
    EXPECT_EQ(c.or_bits, ~0ull);
    EXPECT_EQ(c.xor_word, (total % 2) ? 0x5555u : 0u);
    EXPECT_EQ(c.smax, (kThreads - 1) * 1000 + kIterations - 1 - 500);
    EXPECT_EQ(c.umin, 7u);
    EXPECT_LT(c.swaps, static_cast<uint64_t>(kIterations));
    EXPECT_EQ(c.and_mask, 0u);
    EXPECT_EQ(static_cast<uint64_t>(c.wide), static_cast<uint64_t>(total));
    // Both 64-bit halves of the 128-bit counter must reach the total.
    EXPECT_EQ(static_cast<uint64_t>(c.wide >> 64), static_cast<uint64_t>(total));

    uint64_t word = 0x0123456789ABCDEFull;
    EXPECT_EQ(h.Call("load_acquire_pc", reinterpret_cast<uint64_t>(&word)), word);
}

// The same checks run once with exclusive pairs and once with the ARMv8.1 atomics.
INSTANTIATE_TEST_SUITE_P(Both, GuestAtomics, testing::Values("atomics_llsc", "atomics_lse"));

}  // namespace
