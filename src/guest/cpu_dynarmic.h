#pragma once
// The recompiling AArch64 CPU: runs guest code on any host thread and lets guest code call
// host functions through SVC stubs. Guest and host share one address space.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Dynarmic {
class ExclusiveMonitor;
namespace A64 {
class Jit;
}
}  // namespace Dynarmic

class CpuRuntime;
class GuestCallbacks;

// The register view of the guest thread handed to every host function, valid for one call.
struct CpuContext {
    Dynarmic::A64::Jit* jit;
    uint64_t tpidr;

    uint64_t GetX(int n) const;
    void SetX(int n, uint64_t v);
    uint32_t GetW(int n) const;
    void SetW(int n, uint32_t v);
    double GetD(int n) const;
    void SetD(int n, double v);
    float GetS(int n) const;
    void SetS(int n, float v);
    uint64_t GetSP() const;
    void SetSP(uint64_t v);
    uint64_t GetPC() const;
    void SetPC(uint64_t v);
    uint64_t GetLR() const;
    void SetLR(uint64_t v);
    // The 64-bit word at SP + 8 * i: stack-passed arguments start at i = 0.
    uint64_t ReadStackU64(size_t i) const;
    // Whole 128-bit vector registers (long doubles travel in Q0), low word first.
    std::array<uint64_t, 2> GetV(int n) const;
    void SetV(int n, std::array<uint64_t, 2> v);
    // Ends the guest run this host function was called from once it returns (pthread_exit).
    void HaltRun();
};

using HostFunction = std::function<void(CpuContext&)>;

class CpuRuntime {
public:
    struct SvcEntry {
        std::string name;
        HostFunction fn;
        uint64_t calls = 0;
        uint64_t total_ns = 0;
    };

    struct JitSlot {
        std::unique_ptr<GuestCallbacks> callbacks;
        std::unique_ptr<Dynarmic::A64::Jit> jit;
        ~JitSlot();
    };

    // Guest execution state of one host thread: guest stack, TLS block, one recompiler
    // instance per call depth.
    struct ThreadState {
        CpuRuntime* owner = nullptr;
        uint64_t stack_base = 0;
        uint64_t initial_sp = 0;
        // The inaccessible pages at the bottom of the stack: an overflow faults there and is
        // reported, instead of running into the neighbouring mapping.
        uint64_t guard_begin = 0;
        uint64_t guard_end = 0;
        uint64_t tls_block = 0;
        uint64_t stack_bytes = 0;  // the whole stack mapping, guard included
        uint64_t tpidr = 0;
        uint64_t depth = 0;
        uint32_t processor_id = 0;
        std::vector<std::unique_ptr<JitSlot>> slots;
        ~ThreadState();
    };

    static constexpr uint64_t kStackSize = 0x400000;
    static constexpr uint64_t kStackGuardSize = 0x10000;
    static constexpr uint64_t kTlsSize = 4096;
    static constexpr uint32_t kReturnSvc = 0xFFFF;
    static constexpr size_t kMaxProcessors = 256;
    // Live guest threads allowed when the owner asks for no other number: every thread that
    // may run guest code needs its own processor in the exclusive monitor, whose cost grows
    // with its size (each exclusive store compares against every processor's reservation).
    static constexpr size_t kDefaultMaxGuestThreads = kMaxProcessors;
    // Execution states of ended threads kept for the next thread to start.
    static constexpr size_t kThreadPoolLimit = 8;

    // max_guest_threads: how many threads may hold guest execution state at once (1 to
    // kMaxProcessors), the size of the exclusive monitor.
    explicit CpuRuntime(size_t max_guest_threads = kDefaultMaxGuestThreads);
    ~CpuRuntime();
    CpuRuntime(const CpuRuntime&) = delete;
    CpuRuntime& operator=(const CpuRuntime&) = delete;

    uint64_t AllocateSvcStub(const std::string& name, HostFunction fn);
    // Frees the host functions of the stubs numbered `first` and above and lets the next
    // stubs reuse their numbers: for a short-lived user of a long-lived runtime (a loader
    // that read one file) whose stubs no guest code can reach any more.
    void ReleaseSvcStubsFrom(uint32_t first);
    uint64_t AllocateCodeStub(const std::vector<uint32_t>& words);

    ThreadState& GetOrCreateThreadState();
    // Execution state for a thread about to start, taken on the starting thread so that a
    // refusal reaches the caller: an ended thread's state from the pool when there is one,
    // else a new one without recompiler instances. Null when max_guest_threads states exist.
    std::unique_ptr<ThreadState> ReserveThreadState();
    // Makes a reserved state the calling thread's; it must have none yet.
    void AdoptThreadState(std::unique_ptr<ThreadState> state);
    // For a thread that will run no more guest code: its state, cleaned, goes to the pool
    // for the next thread (or is freed when the pool is full).
    void RetireThreadState();
    // A state that was reserved but never adopted.
    void ReturnThreadState(std::unique_ptr<ThreadState> state);
    void EnsureThreadInit() { GetOrCreateThreadState(); }
    // Gives the calling thread, before its first guest run, a larger guest stack that the
    // caller allocated with VirtualAlloc; the default one is released. The lowest
    // kStackGuardSize bytes of the new stack become its guard.
    void AdoptGuestStack(uint64_t base, uint64_t size);

    uint64_t CallGuest(uint64_t pc, std::initializer_list<uint64_t> args = {});
    uint64_t CallGuestWithFloats(uint64_t pc, std::initializer_list<uint64_t> args,
                                 std::initializer_list<double> floats);
    uint64_t CallGuestWithF32(uint64_t pc, std::initializer_list<uint64_t> args, std::initializer_list<float> floats);
    // The same with argument lists built at run time; vector arguments are raw 64-bit words.
    uint64_t CallGuestRaw(uint64_t pc, std::span<const uint64_t> args, std::span<const uint64_t> vector_bits);

    void DispatchSvc(uint32_t n, Dynarmic::A64::Jit& jit, uint64_t tpidr);

    void ResetSvcProfile();
    void DumpTopSvcs(int frame, double frame_ms, int count);

    // Installs the handler that reports guest faults: a guest stack overflow, and accesses to
    // unmapped or read-only memory or to non-canonical addresses. The runtime installs it
    // after its first recompiler instance, on top of the recompiler's own handler, which it
    // passes every other fault to. A host may install it earlier; the recompiler's handler
    // then runs first and passes it every fault outside recompiled code.
    static void InstallFaultHandler();

    static const char* LastSvcName();
    static uint64_t LastSvcLR();
    static CpuContext* CurrentContext();
    static CpuRuntime* CurrentRuntime();
    uint64_t CurrentThreadTpidr() const;

    uint64_t svc_page = 0;
    uint64_t svc_page_size = 65536;
    uint64_t code_page = 0;
    uint64_t code_page_size = 65536;
    uint64_t code_used = 0;
    uint32_t next_svc = 1;
    uint64_t return_stub = 0;
    std::vector<SvcEntry> svc_table;
    std::unique_ptr<Dynarmic::ExclusiveMonitor> monitor;
    uint8_t abort_on_fault = 1;
    uint8_t profile_enabled = 0;
    const size_t max_guest_threads;
    size_t thread_pool_limit = kThreadPoolLimit;  // set before threads start

private:
    JitSlot& SlotForDepth(ThreadState& ts, uint64_t depth);
    std::unique_ptr<ThreadState> NewThreadState(uint32_t processor_id);
    std::unique_ptr<ThreadState> TakeThreadState();
    void CleanForReuse(ThreadState& ts);
    void InstallThreadState(std::unique_ptr<ThreadState> state);

    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<ThreadState>> pool_;  // ended threads' states, newest last
};
