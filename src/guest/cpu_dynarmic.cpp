#include "guest/cpu_dynarmic.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <csignal>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include <sys/mman.h>

#include <dynarmic/interface/A64/a64.h>
#include <dynarmic/interface/exclusive_monitor.h>

#include "guest/cpu_internal.h"
#include "guest/guest_ptr.h"
#include "guest/guest_memory.h"
#include "platform/bcrypt.h"
#include "platform/win_base.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using Dynarmic::HaltReason;
using Dynarmic::A64::Jit;
using Dynarmic::A64::Vector;

namespace {

constexpr uint32_t kInsnRet = 0xD65F03C0;
constexpr uint64_t kGuardTag = 0x5456A300;  // low byte zero, like a C library's canary
constexpr uint64_t kTlsSelfOffset = 8;
constexpr uint64_t kTlsGuardOffset = 40;

std::mutex& g_svc_mutex = *new std::mutex;

// Processor ids of live thread states: each thread has its own slot in the exclusive
// monitor, and the ids of ended threads are handed out again.
struct ProcessorIds {
    std::mutex mutex;
    std::bitset<CpuRuntime::kMaxProcessors> used;
};
ProcessorIds& g_processor_ids = *new ProcessorIds;

thread_local std::unique_ptr<CpuRuntime::ThreadState> tls_thread_state;
// The calling thread's stack guard, plain data that the fault handler may read.
struct StackGuard {
    uint64_t begin, end;
};
thread_local StackGuard tls_stack_guard = {0, 0};
// The guest memory access that host code of this thread is performing, which the fault handler
// reads: a host fault inside it is the guest's fault.
thread_local const cpu_internal::GuestAccessScope* tls_guest_access = nullptr;
thread_local CpuRuntime* tls_active_runtime = nullptr;
thread_local CpuContext* tls_active_ctx = nullptr;
thread_local const char* tls_last_svc_name = "(none)";
thread_local uint64_t tls_last_svc_lr = 0;

[[noreturn]] void Fatal(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::abort();
}

// The lowest free id below the limit, or none.
std::optional<uint32_t> AcquireProcessorId(size_t limit) {
    std::lock_guard<std::mutex> lock(g_processor_ids.mutex);
    for (uint32_t id = 0; id < limit; ++id) {
        if (!g_processor_ids.used[id]) {
            g_processor_ids.used[id] = true;
            return id;
        }
    }
    return std::nullopt;
}

void ReleaseProcessorId(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_processor_ids.mutex);
    g_processor_ids.used[id] = false;
}

uint64_t CounterTicks() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

// Host functions run with the host's default floating-point control, whatever the guest set.
// Writing the control register is costly, so it is written only when the guest changed it.
class HostFpControl {
public:
#if defined(__x86_64__)
    static constexpr unsigned kDefault = 0x1F80;
    static constexpr unsigned kControlBits = 0xFFC0;  // the rest are sticky exception flags
    HostFpControl() : saved_(_mm_getcsr()), changed_((saved_ & kControlBits) != kDefault) {
        if (changed_) _mm_setcsr(kDefault);
    }
    ~HostFpControl() {
        if (changed_) _mm_setcsr(saved_);
    }
#elif defined(__aarch64__)
    HostFpControl() {
        __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
        changed_ = saved_ != 0;
        if (changed_) __asm__ volatile("msr fpcr, %0" ::"r"(uint64_t{0}));
    }
    ~HostFpControl() {
        if (changed_) __asm__ volatile("msr fpcr, %0" ::"r"(saved_));
    }
#endif
    HostFpControl(const HostFpControl&) = delete;
    HostFpControl& operator=(const HostFpControl&) = delete;

private:
#if defined(__x86_64__)
    unsigned saved_;
#else
    uint64_t saved_ = 0;
#endif
    bool changed_ = false;
};

// One SVC stub: SVC #n, then RET.
void WriteSvcStub(uint64_t address, uint32_t n) {
    StoreGuestValue<uint32_t>(address, 0xD4000001u | (n << 5));
    StoreGuestValue<uint32_t>(address + 4, kInsnRet);
}

// Makes a stack mapping the state's guest stack, its lowest kStackGuardSize bytes
// inaccessible.
void SetStack(CpuRuntime::ThreadState& ts, uint64_t base, uint64_t bytes) {
    if (!VirtualProtect(reinterpret_cast<void*>(base), CpuRuntime::kStackGuardSize, PAGE_NOACCESS, nullptr)) {
        Fatal("[CPU FATAL] cannot protect the guest stack guard\n");
    }
    ts.stack_base = base;
    ts.stack_bytes = bytes;
    ts.guard_begin = base;
    ts.guard_end = base + CpuRuntime::kStackGuardSize;
    ts.initial_sp = (base & ~uint64_t{0xF}) + bytes - 0x100;  // 256 bytes below the top
}

void SetDefaultStack(CpuRuntime::ThreadState& ts) {
    const uint64_t bytes = CpuRuntime::kStackGuardSize + CpuRuntime::kStackSize;
    const auto base = reinterpret_cast<uint64_t>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!base) Fatal("[CPU FATAL] VirtualAlloc guest stack/TLS failed\n");
    SetStack(ts, base, bytes);
}

// A zeroed TLS block holding its own address and a fresh stack-protector guard.
void ResetTlsBlock(CpuRuntime::ThreadState& ts) {
    std::memset(reinterpret_cast<void*>(ts.tls_block), 0, CpuRuntime::kTlsSize);
    uint64_t guard = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<uint8_t*>(&guard), sizeof(guard), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    guard = (guard & ~uint64_t{0x3FF}) | kGuardTag;
    StoreGuestValue<uint64_t>(ts.tls_block + kTlsGuardOffset, guard);
    StoreGuestValue<uint64_t>(ts.tls_block + kTlsSelfOffset, ts.tls_block);
    ts.tpidr = ts.tls_block;
}

// The guest fault report for an access, with the registers of the instance that made it.
[[noreturn]] void ReportGuestFault(const char* label, uint64_t address, const Jit& jit) {
    std::fprintf(stderr,
                 "[CPU FAULT] %s invalid addr=0x%016" PRIx64 " PC=0x%016" PRIx64 " LR=0x%016" PRIx64
                 " SP=0x%016" PRIx64 "\n  X0=0x%" PRIx64 " X1=0x%" PRIx64 " X2=0x%" PRIx64 " X3=0x%" PRIx64 "\n",
                 label, address, jit.GetPC(), jit.GetRegister(30), jit.GetSP(), jit.GetRegister(0),
                 jit.GetRegister(1), jit.GetRegister(2), jit.GetRegister(3));
    std::fflush(stderr);
    std::abort();
}

// Below the lowest valid address or beyond the guest's address space.
void CheckAddress(const char* label, uint64_t address, const Jit& jit) {
    if (address < guest_memory::kLowestValidAddress || address >= guest_memory::kAddressSpaceEnd) {
        ReportGuestFault(label, address, jit);
    }
}

struct sigaction g_previous_segv;

// Host faults that are guest faults get a report: a guest stack overflow into the guard, and
// a guest access that the memory callbacks perform for recompiled code (or the emulated
// atomics) at an address that is unmapped, read-only or not canonical. Everything else goes on
// to the handler installed before, the recompiler's when this one runs first: it handles
// fast-memory faults in recompiled code by redoing the access through the callbacks.
void OnHostFault(int sig, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uint64_t>(info->si_addr);
    if (address >= tls_stack_guard.begin && address < tls_stack_guard.end) {
        std::fprintf(stderr,
                     "[CPU FAULT] guest stack overflow addr=0x%016" PRIx64 " guard=0x%016" PRIx64 "-0x%016" PRIx64
                     " last host function %s\n",
                     address, tls_stack_guard.begin, tls_stack_guard.end, tls_last_svc_name);
        std::fflush(stderr);
        std::abort();
    }
    if (const cpu_internal::GuestAccessScope* access = tls_guest_access) {
        ReportGuestFault(access->label, access->address, access->jit);
    }
    if (g_previous_segv.sa_flags & SA_SIGINFO) {
        g_previous_segv.sa_sigaction(sig, info, context);
    } else if (g_previous_segv.sa_handler == SIG_DFL || g_previous_segv.sa_handler == SIG_IGN) {
        signal(sig, SIG_DFL);  // the fault repeats and ends the process as it would have
    } else {
        g_previous_segv.sa_handler(sig);
    }
}

// The recompiler gives the thread that makes the first instance an alternate signal stack of
// its own, from its heap. AddressSanitizer unmaps a thread's alternate stack when the thread
// ends, assuming it is the one it made itself, which would unmap part of the heap: the
// thread's previous alternate stack is put back once the instance exists.
class KeepAlternateSignalStack {
public:
    KeepAlternateSignalStack() { sigaltstack(nullptr, &saved_); }
    ~KeepAlternateSignalStack() {
        if (saved_.ss_flags & SS_DISABLE) {
            stack_t none{};
            none.ss_flags = SS_DISABLE;
            sigaltstack(&none, nullptr);
        } else {
            sigaltstack(&saved_, nullptr);
        }
    }
    KeepAlternateSignalStack(const KeepAlternateSignalStack&) = delete;
    KeepAlternateSignalStack& operator=(const KeepAlternateSignalStack&) = delete;

private:
    stack_t saved_{};
};

template <typename T>
bool CompareAndSwapGuest(uint64_t address, T value, T expected) {
    return __atomic_compare_exchange_n(reinterpret_cast<T*>(address), &expected, value, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

}  // namespace

namespace cpu_internal {

GuestAccessScope::GuestAccessScope(const char* label, uint64_t address, const Jit& jit)
    : label(label), address(address), jit(jit), previous_(tls_guest_access) {
    CheckAddress(label, address, jit);
    tls_guest_access = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // marked before the access is made
}

GuestAccessScope::~GuestAccessScope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tls_guest_access = previous_;
}

}  // namespace cpu_internal

// Answers the recompiler: memory at the guest address, SVCs to the runtime's host
// functions, faults and exceptions as fatal reports.
class GuestCallbacks final : public Dynarmic::A64::UserCallbacks {
public:
    GuestCallbacks(CpuRuntime& runtime, uint64_t* tpidr_word) : runtime(runtime), tpidr_word(tpidr_word) {}

    std::optional<uint32_t> MemoryReadCode(uint64_t a) override { return Read<uint32_t>("ReadCode", a); }
    uint8_t MemoryRead8(uint64_t a) override { return Read<uint8_t>("Read8", a); }
    uint16_t MemoryRead16(uint64_t a) override { return Read<uint16_t>("Read16", a); }
    uint32_t MemoryRead32(uint64_t a) override { return Read<uint32_t>("Read32", a); }
    uint64_t MemoryRead64(uint64_t a) override { return Read<uint64_t>("Read64", a); }
    Vector MemoryRead128(uint64_t a) override { return Read<Vector>("Read128", a); }
    void MemoryWrite8(uint64_t a, uint8_t v) override { Write("Write8", a, v); }
    void MemoryWrite16(uint64_t a, uint16_t v) override { Write("Write16", a, v); }
    void MemoryWrite32(uint64_t a, uint32_t v) override { Write("Write32", a, v); }
    void MemoryWrite64(uint64_t a, uint64_t v) override { Write("Write64", a, v); }
    void MemoryWrite128(uint64_t a, Vector v) override { Write("Write128", a, v); }

    bool MemoryWriteExclusive8(uint64_t a, uint8_t v, uint8_t e) override { return Exclusive("WriteExcl8", a, v, e); }
    bool MemoryWriteExclusive16(uint64_t a, uint16_t v, uint16_t e) override {
        return Exclusive("WriteExcl16", a, v, e);
    }
    bool MemoryWriteExclusive32(uint64_t a, uint32_t v, uint32_t e) override {
        return Exclusive("WriteExcl32", a, v, e);
    }
    bool MemoryWriteExclusive64(uint64_t a, uint64_t v, uint64_t e) override {
        return Exclusive("WriteExcl64", a, v, e);
    }
    bool MemoryWriteExclusive128(uint64_t a, Vector v, Vector e) override {
        auto pack = [](Vector x) { return static_cast<unsigned __int128>(x[0]) | (static_cast<unsigned __int128>(x[1]) << 64); };
        return Exclusive("WriteExcl128", a, pack(v), pack(e));
    }

    void InterpreterFallback(uint64_t pc, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            uint64_t at = pc + 4 * i;
            uint32_t insn = LoadGuestValue<uint32_t>(at);
            if (!cpu_internal::EmulateFallbackInstruction(*jit, at, insn, CounterTicks())) {
                std::fprintf(stderr, "[CPU FATAL] InterpreterFallback at PC=0x%016" PRIx64 " count=%zu\n", pc, count);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    void CallSVC(uint32_t swi) override { runtime.DispatchSvc(swi, *jit, *tpidr_word); }

    void ExceptionRaised(uint64_t pc, Dynarmic::A64::Exception exception) override {
        int number = static_cast<int>(exception);
        if (number >= 4 && number <= 7) return;  // WFE, SEV, SEVL, YIELD
        std::fprintf(stderr, "[CPU EXCEPTION] pc=0x%016" PRIx64 " ex=%d LR=0x%016" PRIx64 "\n", pc, number,
                     jit->GetRegister(30));
        std::fflush(stderr);
        std::abort();
    }

    void AddTicks(uint64_t) override {}
    uint64_t GetTicksRemaining() override { return 1000000000; }
    uint64_t GetCNTPCT() override { return CounterTicks(); }

    CpuRuntime& runtime;
    Jit* jit = nullptr;
    uint64_t* tpidr_word;

private:
    // Besides instruction fetches for translation, the callbacks see only the data accesses
    // that fast memory could not make: most of them fault here too, and are reported.
    template <typename T>
    T Read(const char* label, uint64_t address) {
        cpu_internal::GuestAccessScope access(label, address, *jit);
        return LoadGuestValue<T>(address);
    }

    template <typename T>
    void Write(const char* label, uint64_t address, T value) {
        cpu_internal::GuestAccessScope access(label, address, *jit);
        StoreGuestValue(address, value);
    }

    template <typename T>
    bool Exclusive(const char* label, uint64_t address, T value, T expected) {
        cpu_internal::GuestAccessScope access(label, address, *jit);
        return CompareAndSwapGuest(address, value, expected);
    }
};

// ---- CpuContext ----

uint64_t CpuContext::GetX(int n) const { return jit->GetRegister(n); }
void CpuContext::SetX(int n, uint64_t v) { jit->SetRegister(n, v); }
uint32_t CpuContext::GetW(int n) const { return static_cast<uint32_t>(jit->GetRegister(n)); }
void CpuContext::SetW(int n, uint32_t v) { jit->SetRegister(n, v); }

double CpuContext::GetD(int n) const {
    uint64_t bits = jit->GetVector(n)[0];
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

void CpuContext::SetD(int n, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    jit->SetVector(n, Vector{bits, 0});
}

float CpuContext::GetS(int n) const {
    uint32_t bits = static_cast<uint32_t>(jit->GetVector(n)[0]);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

void CpuContext::SetS(int n, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    jit->SetVector(n, Vector{bits, 0});
}

uint64_t CpuContext::GetSP() const { return jit->GetSP(); }
void CpuContext::SetSP(uint64_t v) { jit->SetSP(v); }
uint64_t CpuContext::GetPC() const { return jit->GetPC(); }
void CpuContext::SetPC(uint64_t v) { jit->SetPC(v); }
uint64_t CpuContext::GetLR() const { return jit->GetRegister(30); }
void CpuContext::SetLR(uint64_t v) { jit->SetRegister(30, v); }
uint64_t CpuContext::ReadStackU64(size_t i) const { return LoadGuestValue<uint64_t>(jit->GetSP() + 8 * i); }
std::array<uint64_t, 2> CpuContext::GetV(int n) const { return jit->GetVector(n); }
void CpuContext::SetV(int n, std::array<uint64_t, 2> v) { jit->SetVector(n, v); }
void CpuContext::HaltRun() { jit->HaltExecution(HaltReason::UserDefined1); }

// ---- CpuRuntime ----

// Out of line, where GuestCallbacks is complete; the instance goes before its callbacks.
CpuRuntime::JitSlot::~JitSlot() = default;

CpuRuntime::ThreadState::~ThreadState() {
    while (!slots.empty()) slots.pop_back();
    if (tls_stack_guard.begin == guard_begin) tls_stack_guard = {0, 0};
    VirtualFree(reinterpret_cast<void*>(stack_base), 0, MEM_RELEASE);
    VirtualFree(reinterpret_cast<void*>(tls_block), 0, MEM_RELEASE);
    ReleaseProcessorId(processor_id);
}

CpuRuntime::CpuRuntime(size_t max_guest_threads)
    : max_guest_threads(std::clamp<size_t>(max_guest_threads, 1, kMaxProcessors)) {
    svc_page = reinterpret_cast<uint64_t>(VirtualAlloc(nullptr, svc_page_size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    code_page = reinterpret_cast<uint64_t>(VirtualAlloc(nullptr, code_page_size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!svc_page || !code_page) Fatal("[CPU FATAL] VirtualAlloc trampoline/code_stub failed\n");
    WriteSvcStub(svc_page, kReturnSvc);
    return_stub = svc_page;
    svc_table.resize(svc_page_size / 8);
    monitor = std::make_unique<Dynarmic::ExclusiveMonitor>(this->max_guest_threads);
}

CpuRuntime::~CpuRuntime() {
    if (tls_thread_state && tls_thread_state->owner == this) tls_thread_state.reset();
    pool_.clear();
    VirtualFree(reinterpret_cast<void*>(svc_page), 0, MEM_RELEASE);
    VirtualFree(reinterpret_cast<void*>(code_page), 0, MEM_RELEASE);
}

uint64_t CpuRuntime::AllocateSvcStub(const std::string& name, HostFunction fn) {
    std::lock_guard<std::mutex> lock(g_svc_mutex);
    uint32_t n = next_svc;
    if (n >= kReturnSvc || n >= svc_table.size()) Fatal("[CPU FATAL] SVC trampoline table exhausted!\n");
    next_svc = n + 1;
    SvcEntry& entry = svc_table[n];
    entry.name = name;
    entry.fn = std::move(fn);
    entry.calls = 0;
    entry.total_ns = 0;
    uint64_t stub = svc_page + 8ull * n;
    WriteSvcStub(stub, n);
    return stub;
}

void CpuRuntime::ReleaseSvcStubsFrom(uint32_t first) {
    std::lock_guard<std::mutex> lock(g_svc_mutex);
    for (uint32_t n = std::max<uint32_t>(first, 1); n < next_svc; ++n) svc_table[n] = SvcEntry{};
    next_svc = std::clamp<uint32_t>(first, 1, next_svc);
}

uint64_t CpuRuntime::AllocateCodeStub(const std::vector<uint32_t>& words) {
    std::lock_guard<std::mutex> lock(g_svc_mutex);
    uint64_t offset = (code_used + 15) & ~uint64_t{15};
    uint64_t size = 4 * words.size();
    if (offset + size > code_page_size) Fatal("[CPU FATAL] AArch64 code stub page exhausted!\n");
    std::memcpy(reinterpret_cast<void*>(code_page + offset), words.data(), size);
    code_used = offset + size;
    return code_page + offset;
}

std::unique_ptr<CpuRuntime::ThreadState> CpuRuntime::NewThreadState(uint32_t processor_id) {
    auto ts = std::make_unique<ThreadState>();
    ts->owner = this;
    ts->processor_id = processor_id;
    ts->tls_block = reinterpret_cast<uint64_t>(VirtualAlloc(nullptr, kTlsSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!ts->tls_block) Fatal("[CPU FATAL] VirtualAlloc guest stack/TLS failed\n");
    SetDefaultStack(*ts);
    ResetTlsBlock(*ts);
    return ts;
}

std::unique_ptr<CpuRuntime::ThreadState> CpuRuntime::TakeThreadState() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!pool_.empty()) {
            std::unique_ptr<ThreadState> ts = std::move(pool_.back());
            pool_.pop_back();
            return ts;
        }
    }
    std::optional<uint32_t> id = AcquireProcessorId(max_guest_threads);
    return id ? NewThreadState(*id) : nullptr;
}

void CpuRuntime::InstallThreadState(std::unique_ptr<ThreadState> state) {
    tls_stack_guard = {state->guard_begin, state->guard_end};
    tls_thread_state = std::move(state);
}

CpuRuntime::ThreadState& CpuRuntime::GetOrCreateThreadState() {
    if (tls_thread_state && tls_thread_state->owner == this) return *tls_thread_state;
    std::unique_ptr<ThreadState> ts = TakeThreadState();
    if (!ts) Fatal("[CPU FATAL] more threads run guest code at once than the runtime allows\n");
    InstallThreadState(std::move(ts));
    return *tls_thread_state;
}

std::unique_ptr<CpuRuntime::ThreadState> CpuRuntime::ReserveThreadState() { return TakeThreadState(); }

void CpuRuntime::AdoptThreadState(std::unique_ptr<ThreadState> state) { InstallThreadState(std::move(state)); }

// What one thread left behind must not reach the next: its stack pages go back to the system
// (they read as zero again), its TLS block, registers and exclusive reservations are cleared.
// The recompiled code stays, which is what makes the next start cheap.
void CpuRuntime::CleanForReuse(ThreadState& ts) {
    if (ts.stack_bytes != kStackGuardSize + kStackSize) {
        VirtualFree(reinterpret_cast<void*>(ts.stack_base), 0, MEM_RELEASE);
        SetDefaultStack(ts);
    } else {
        madvise(reinterpret_cast<void*>(ts.guard_end), kStackSize, MADV_DONTNEED);
    }
    ResetTlsBlock(ts);
    ts.depth = 0;
    for (auto& slot : ts.slots) {
        slot->jit->Reset();
        slot->jit->ClearExclusiveState();
    }
    monitor->ClearProcessor(ts.processor_id);
}

void CpuRuntime::ReturnThreadState(std::unique_ptr<ThreadState> state) {
    if (!state) return;
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (pool_.size() < thread_pool_limit) pool_.push_back(std::move(state));
}

void CpuRuntime::RetireThreadState() {
    if (!tls_thread_state || tls_thread_state->owner != this || tls_thread_state->depth != 0) return;
    std::unique_ptr<ThreadState> state = std::move(tls_thread_state);
    tls_stack_guard = {0, 0};
    CleanForReuse(*state);
    ReturnThreadState(std::move(state));
}

void CpuRuntime::AdoptGuestStack(uint64_t base, uint64_t size) {
    ThreadState& ts = GetOrCreateThreadState();
    VirtualFree(reinterpret_cast<void*>(ts.stack_base), 0, MEM_RELEASE);
    SetStack(ts, base, size);
    tls_stack_guard = {ts.guard_begin, ts.guard_end};
}

CpuRuntime::JitSlot& CpuRuntime::SlotForDepth(ThreadState& ts, uint64_t depth) {
    if (depth < ts.slots.size()) return *ts.slots[depth];
    auto slot = std::make_unique<JitSlot>();
    slot->callbacks = std::make_unique<GuestCallbacks>(*this, &ts.tpidr);

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    // Each setting, and why (times measured on the benchmark kernel with this back end).
    Dynarmic::A64::UserConfig config;
    config.callbacks = slot->callbacks.get();
    config.processor_id = ts.processor_id;  // this thread's slot in the shared exclusive monitor
    config.global_monitor = monitor.get();
    // The safe set only: the unsafe ones change floating-point and NaN results.
    config.optimizations = Dynarmic::all_safe_optimizations;
    config.unsafe_optimizations = false;
    // Guest cache maintenance and hints (YIELD, WFE) need no host action: code is patched
    // only before it first runs, and the exception callback passes over the hints.
    config.hook_data_cache_operations = false;
    config.hook_hint_instructions = false;
    // The counter the guest reads is the host's performance counter, at its own frequency.
    config.cntfrq_el0 = static_cast<uint32_t>(frequency.QuadPart);
    config.wall_clock_cntpct = true;
    // A common core's cache geometry (64-byte lines), which guest cache loops step by; DC ZVA
    // zeroes 64 bytes.
    config.ctr_el0 = 0x8444C004;
    config.dczid_el0 = 4;
    config.tpidr_el0 = &ts.tpidr;
    config.tpidrro_el0 = &ts.tpidr;
    guest_memory::ConfigureMemory(config);
    config.define_unpredictable_behaviour = false;
    // Off: +44% time. A halt (pthread_exit) is only asked for from a host function, and the
    // run stops when that returns, so no check between memory accesses is needed.
    config.check_halt_on_memory_access = false;
    // No tick budget: a guest call runs until it returns.
    config.enable_cycle_counting = false;
    // The outermost depth holds the game's hot code; nested depths run short callbacks.
    config.code_cache_size = depth == 0 ? 0x8000000 : 0x1000000;
    config.very_verbose_debugging_output = false;

    {
        KeepAlternateSignalStack keep;
        slot->jit = std::make_unique<Jit>(config);
    }
    slot->callbacks->jit = slot->jit.get();
    // The recompiler installs its fault handler with its first instance; this one goes on top.
    InstallFaultHandler();
    ts.slots.push_back(std::move(slot));
    return *ts.slots.back();
}

uint64_t CpuRuntime::CallGuest(uint64_t pc, std::initializer_list<uint64_t> args) {
    return CallGuestRaw(pc, std::span<const uint64_t>(args.begin(), args.size()), {});
}

uint64_t CpuRuntime::CallGuestWithFloats(uint64_t pc, std::initializer_list<uint64_t> args,
                                         std::initializer_list<double> floats) {
    std::vector<uint64_t> bits;
    for (double d : floats) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof(b));
        bits.push_back(b);
    }
    return CallGuestRaw(pc, std::span<const uint64_t>(args.begin(), args.size()), bits);
}

uint64_t CpuRuntime::CallGuestWithF32(uint64_t pc, std::initializer_list<uint64_t> args,
                                      std::initializer_list<float> floats) {
    std::vector<uint64_t> bits;
    for (float f : floats) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof(b));
        bits.push_back(b);
    }
    return CallGuestRaw(pc, std::span<const uint64_t>(args.begin(), args.size()), bits);
}

uint64_t CpuRuntime::CallGuestRaw(uint64_t pc, std::span<const uint64_t> args, std::span<const uint64_t> vector_bits) {
    ThreadState& ts = GetOrCreateThreadState();
    const uint64_t d = ts.depth;
    Jit& jit = *SlotForDepth(ts, d).jit;
    // A nested run continues on the same guest stack, below the interrupted frame.
    uint64_t sp = d == 0 ? ts.initial_sp : (ts.slots[d - 1]->jit->GetSP() & ~uint64_t{0xF}) - 32;

    // No halt reason needs clearing: the recompiler resets it whenever Run() returns.
    jit.SetSP(sp);
    jit.SetPC(pc);
    jit.SetRegister(30, return_stub);
    jit.SetRegister(29, 0);
    for (size_t i = 0; i < args.size() && i < 8; ++i) jit.SetRegister(i, args[i]);
    for (size_t i = 0; i < vector_bits.size() && i < 8; ++i) jit.SetVector(i, Vector{vector_bits[i], 0});

    ts.depth = d + 1;
    CpuRuntime* previous = tls_active_runtime;
    tls_active_runtime = this;
    jit.Run();
    uint64_t result = jit.GetRegister(0);
    tls_active_runtime = previous;
    ts.depth = d;
    return result;
}

void CpuRuntime::DispatchSvc(uint32_t n, Jit& jit, uint64_t tpidr) {
    if (n == kReturnSvc) {
        jit.HaltExecution(HaltReason::UserDefined1);
        return;
    }
    if (n == 0 || n >= svc_table.size() || !svc_table[n].fn) {
        std::fprintf(stderr, "[CPU FATAL] Unknown SVC #%u at PC=0x%016" PRIx64 " LR=0x%016" PRIx64 "\n", n,
                     jit.GetPC(), jit.GetRegister(30));
        std::fflush(stderr);
        std::abort();
    }
    SvcEntry& entry = svc_table[n];
    CpuContext ctx{&jit, tpidr};
    CpuContext* previous_ctx = tls_active_ctx;
    CpuRuntime* previous_runtime = tls_active_runtime;
    tls_active_ctx = &ctx;
    tls_active_runtime = this;
    tls_last_svc_name = entry.name.c_str();
    tls_last_svc_lr = jit.GetRegister(30);
    {
        HostFpControl fp;
        // An exception must not unwind through recompiled code: it ends the process here,
        // where the terminate handler still sees it.
        try {
            if (profile_enabled == 1) {
                auto start = std::chrono::steady_clock::now();
                entry.fn(ctx);
                auto elapsed = std::chrono::steady_clock::now() - start;
                entry.calls += 1;
                entry.total_ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
            } else {
                entry.fn(ctx);
            }
        } catch (...) {
            std::terminate();
        }
    }
    tls_active_ctx = previous_ctx;
    tls_active_runtime = previous_runtime;
}

void CpuRuntime::ResetSvcProfile() {
    for (uint32_t n = 1; n < next_svc; ++n) {
        svc_table[n].calls = 0;
        svc_table[n].total_ns = 0;
    }
}

void CpuRuntime::DumpTopSvcs(int frame, double frame_ms, int count) {
    std::vector<std::pair<uint64_t, uint32_t>> ranked;
    uint64_t total_ns = 0, total_calls = 0;
    for (uint32_t n = 1; n < next_svc; ++n) {
        if (svc_table[n].calls == 0) continue;
        total_ns += svc_table[n].total_ns;
        total_calls += svc_table[n].calls;
        ranked.emplace_back(svc_table[n].total_ns, n);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    double svc_ms = static_cast<double>(total_ns) / 1000000.0;
    std::printf("[PROF] frame=%d total=%.1fms svc_total=%.1fms (%llu calls) cpu_est=%.1fms\n", frame, frame_ms, svc_ms,
                static_cast<unsigned long long>(total_calls), frame_ms - svc_ms);
    size_t lines = std::min(static_cast<size_t>(std::max(count, 0)), ranked.size());
    for (size_t i = 0; i < lines; ++i) {
        const SvcEntry& e = svc_table[ranked[i].second];
        std::printf("  #%d %-40s %8.2f ms (%llu calls)\n", static_cast<int>(i + 1), e.name.c_str(),
                    static_cast<double>(e.total_ns) / 1000000.0, static_cast<unsigned long long>(e.calls));
    }
}

void CpuRuntime::InstallFaultHandler() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnHostFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previous_segv);
    });
}

const char* CpuRuntime::LastSvcName() { return tls_last_svc_name; }
uint64_t CpuRuntime::LastSvcLR() { return tls_last_svc_lr; }
CpuContext* CpuRuntime::CurrentContext() { return tls_active_ctx; }
CpuRuntime* CpuRuntime::CurrentRuntime() { return tls_active_runtime; }

uint64_t CpuRuntime::CurrentThreadTpidr() const {
    return tls_thread_state && tls_thread_state->owner == this ? tls_thread_state->tpidr : 0;
}
