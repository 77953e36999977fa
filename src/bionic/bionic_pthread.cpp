// Guest threads, thread attributes, once-controls, thread-specific keys and emulated
// thread-local storage. A guest thread is a host thread with its own guest stack, TLS block and
// recompiler instances; the synchronisation objects live in bionic_sync.cpp.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bionic/bionic_families.h"
#include "bionic/bionic_sync.h"
#include "guest/guest_ptr.h"
#include "platform/win_base.h"

namespace {

// Android AArch64 pthread_attr_t: flags at 0, stack base at 8, stack size at 16, guard size at
// 24, scheduling policy at 32 and priority at 36, 16 reserved bytes; 56 bytes in all.
constexpr uint64_t kAttrFlagsOffset = 0;
constexpr uint64_t kAttrStackSizeOffset = 16;
constexpr uint64_t kAttrGuardSizeOffset = 24;
constexpr size_t kAttrSize = 56;
constexpr uint32_t kAttrFlagDetached = 1;
constexpr uint32_t kCreateDetached = 1;
constexpr uint32_t kCreateJoinable = 0;
constexpr uint64_t kGuestStackGranule = 0x10000;

// Threads that run guest code without having been started by pthread_create draw their
// identity from the same counter; the thread that registers the library is 1.
std::atomic<uint64_t> g_next_thread_id{100};
std::atomic<uint32_t> g_next_key{1};

thread_local uint64_t tls_my_pthread_id = 0;
thread_local std::unordered_map<uint32_t, uint64_t> tls_pthread_keys;

// Guest destructors of the keys that have one, by key; a deleted key has none.
struct KeyDestructors {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint64_t> by_key;
};
KeyDestructors& g_key_destructors = *new KeyDestructors;
// As on Android: destructors that keep setting values are called again at most this often.
constexpr int kDestructorRounds = 4;

// One thread's block of one emulated thread-local variable, aligned as the variable asks.
struct EmutlsBlock {
    std::unique_ptr<uint8_t[]> storage;
    uint8_t* data = nullptr;
};
thread_local std::unordered_map<uint64_t, EmutlsBlock> tls_emutls_slots;

uint64_t CurrentThreadId() {
    if (tls_my_pthread_id == 0) tls_my_pthread_id = g_next_thread_id.fetch_add(1);
    return tls_my_pthread_id;
}

// A thread started by pthread_create. The creator publishes the host thread object once it
// exists; join and detach wait for that, so a thread that joins or detaches itself (or is
// handed its id early) never sees a half-made record.
struct HostThread {
    std::mutex mutex;
    std::condition_variable published_cond;
    bool published = false;
    std::thread thread;
    uint64_t result = 0;
    bool done = false;      // under the registry lock
    bool detached = false;  // under the registry lock
};

std::unordered_map<uint64_t, std::shared_ptr<HostThread>>& g_host_threads =
    *new std::unordered_map<uint64_t, std::shared_ptr<HostThread>>;

std::shared_ptr<HostThread> FindThread(uint64_t id) {
    std::lock_guard<std::mutex> lock(SyncRegistryMutex());
    auto it = g_host_threads.find(id);
    return it == g_host_threads.end() ? nullptr : it->second;
}

void EraseThread(uint64_t id) {
    std::shared_ptr<HostThread> record;
    std::lock_guard<std::mutex> lock(SyncRegistryMutex());
    auto it = g_host_threads.find(id);
    if (it == g_host_threads.end()) return;
    record = std::move(it->second);
    g_host_threads.erase(it);
}

void WaitPublished(HostThread& record, std::unique_lock<std::mutex>& lock) {
    record.published_cond.wait(lock, [&] { return record.published; });
}

// A guest stack larger than the default, made by the creator so that a failure is reported
// to it; zero-filled like the default stack.
struct GuestStack {
    uint64_t base = 0;
    uint64_t size = 0;
};

void FinishThread(const std::shared_ptr<HostThread>& record, uint64_t id, uint64_t result) {
    record->result = result;
    bool erase = false;
    {
        std::lock_guard<std::mutex> lock(SyncRegistryMutex());
        record->done = true;
        erase = record->detached;
    }
    if (erase) EraseThread(id);
}

// The calling thread's key values that have a destructor, cleared (each destructor sees its
// key unset), in key order: pairs of destructor and value.
std::vector<std::pair<uint64_t, uint64_t>> TakeDestructorCalls() {
    std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> calls;
    {
        std::lock_guard<std::mutex> lock(g_key_destructors.mutex);
        for (auto& [key, value] : tls_pthread_keys) {
            if (value == 0) continue;
            auto it = g_key_destructors.by_key.find(key);
            if (it == g_key_destructors.by_key.end()) continue;
            calls.push_back({key, {it->second, value}});
            value = 0;
        }
    }
    std::sort(calls.begin(), calls.end());
    std::vector<std::pair<uint64_t, uint64_t>> ordered;
    for (const auto& call : calls) ordered.push_back(call.second);
    return ordered;
}

// Per-thread state kept under keys (a C++ runtime's, the game's) is freed by the key's
// destructor on the ending thread itself, with the value it had.
void RunKeyDestructors(CpuRuntime& cpu) {
    for (int round = 0; round < kDestructorRounds; ++round) {
        const auto calls = TakeDestructorCalls();
        if (calls.empty()) return;
        for (const auto& [destructor, value] : calls) cpu.CallGuest(destructor, {value});
    }
}

void ThreadMain(CpuRuntime* cpu, std::shared_ptr<HostThread> record, uint64_t id, uint64_t start, uint64_t arg,
                CpuRuntime::ThreadState* state, GuestStack stack) {
    tls_my_pthread_id = id;
    cpu->AdoptThreadState(std::unique_ptr<CpuRuntime::ThreadState>(state));
    if (stack.base != 0) cpu->AdoptGuestStack(stack.base, stack.size);
    const uint64_t result = cpu->CallGuest(start, {arg});
    RunKeyDestructors(*cpu);
    cpu->RetireThreadState();
    FinishThread(record, id, result);
}

// Attribute destruction, mutex attributes (every guest mutex is recursive) and the
// named-semaphore calls: nothing to do.
void AnswerZero(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, 0); }

// ---- attributes ----

void AttrInit(BionicRuntime&, CpuContext& ctx) {
    const uint64_t attr = ctx.GetX(0);
    std::memset(GuestPtr(attr), 0, kAttrSize);
    StoreGuestValue<uint64_t>(attr + kAttrStackSizeOffset, CpuRuntime::kStackSize);
    StoreGuestValue<uint64_t>(attr + kAttrGuardSizeOffset, 4096);
    ctx.SetW(0, 0);
}

void AttrSetdetachstate(BionicRuntime&, CpuContext& ctx) {
    const uint64_t attr = ctx.GetX(0);
    const uint32_t state = ctx.GetW(1);
    uint32_t flags = LoadGuestValue<uint32_t>(attr + kAttrFlagsOffset);
    if (state == kCreateDetached) flags |= kAttrFlagDetached;
    if (state == kCreateJoinable) flags &= ~kAttrFlagDetached;
    StoreGuestValue<uint32_t>(attr + kAttrFlagsOffset, flags);
    ctx.SetW(0, 0);
}

void AttrSetstacksize(BionicRuntime&, CpuContext& ctx) {
    StoreGuestValue<uint64_t>(ctx.GetX(0) + kAttrStackSizeOffset, ctx.GetX(1));
    ctx.SetW(0, 0);
}

// ---- once-controls and keys ----

void Once(BionicRuntime& rt, CpuContext& ctx) {
    uint32_t* control = GuestPtr<uint32_t>(ctx.GetX(0));
    const uint64_t routine = ctx.GetX(1);
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(control, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        rt.cpu.CallGuest(routine);
        __atomic_store_n(control, 2, __ATOMIC_SEQ_CST);
    } else {
        while (__atomic_load_n(control, __ATOMIC_SEQ_CST) != 2) sched_yield();
    }
    ctx.SetW(0, 0);
}

void KeyCreate(BionicRuntime&, CpuContext& ctx) {
    const uint32_t key = g_next_key.fetch_add(1);
    const uint64_t destructor = ctx.GetX(1);
    if (destructor != 0) {
        std::lock_guard<std::mutex> lock(g_key_destructors.mutex);
        g_key_destructors.by_key[key] = destructor;
    }
    StoreGuestValue<uint32_t>(ctx.GetX(0), key);
    ctx.SetW(0, 0);
}

// The values stay in every thread, but no destructor runs for them any more.
void KeyDelete(BionicRuntime&, CpuContext& ctx) {
    {
        std::lock_guard<std::mutex> lock(g_key_destructors.mutex);
        g_key_destructors.by_key.erase(ctx.GetW(0));
    }
    ctx.SetW(0, 0);
}

void Getspecific(BionicRuntime&, CpuContext& ctx) {
    auto it = tls_pthread_keys.find(ctx.GetW(0));
    ctx.SetX(0, it == tls_pthread_keys.end() ? 0 : it->second);
}

void Setspecific(BionicRuntime&, CpuContext& ctx) {
    tls_pthread_keys[ctx.GetW(0)] = ctx.GetX(1);
    ctx.SetW(0, 0);
}

// ---- threads ----

void Self(BionicRuntime&, CpuContext& ctx) { ctx.SetX(0, CurrentThreadId()); }

void Equal(BionicRuntime&, CpuContext& ctx) { ctx.SetW(0, ctx.GetX(0) == ctx.GetX(1) ? 1 : 0); }

// Honours the attributes' detach state and stack size; the guest stack is never smaller than
// the default. A thread the host cannot start is reported with its error number.
void Create(BionicRuntime& rt, CpuContext& ctx) {
    const uint64_t id_slot = ctx.GetX(0);
    const uint64_t attr = ctx.GetX(1);
    const uint64_t start = ctx.GetX(2);
    const uint64_t arg = ctx.GetX(3);

    bool detached = false;
    GuestStack stack;
    if (attr != 0) {
        detached = (LoadGuestValue<uint32_t>(attr + kAttrFlagsOffset) & kAttrFlagDetached) != 0;
        const uint64_t requested = LoadGuestValue<uint64_t>(attr + kAttrStackSizeOffset);
        if (requested > CpuRuntime::kStackSize) {
            if (requested > ~uint64_t{0} - kGuestStackGranule) {
                ctx.SetW(0, EAGAIN);
                return;
            }
            stack.size = (requested + kGuestStackGranule - 1) & ~(kGuestStackGranule - 1);
            stack.base = reinterpret_cast<uint64_t>(
                VirtualAlloc(nullptr, stack.size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            if (stack.base == 0) {
                ctx.SetW(0, EAGAIN);
                return;
            }
        }
    }

    // The processor slot is taken here, so that a thread beyond the runtime's limit is
    // refused with EAGAIN instead of ending the process once it runs.
    CpuRuntime::ThreadState* state = rt.cpu.ReserveThreadState().release();
    if (state == nullptr) {
        if (stack.base != 0) VirtualFree(reinterpret_cast<void*>(stack.base), 0, MEM_RELEASE);
        ctx.SetW(0, EAGAIN);
        return;
    }

    const uint64_t id = g_next_thread_id.fetch_add(1);
    auto record = std::make_shared<HostThread>();
    record->detached = detached;
    {
        std::lock_guard<std::mutex> lock(SyncRegistryMutex());
        g_host_threads.emplace(id, record);
    }
    // The new thread may read its id from the caller's slot at once, as Android lets it.
    if (id_slot != 0) StoreGuestValue<uint64_t>(id_slot, id);
    std::thread thread;
    int error = 0;
    try {
        thread = std::thread(ThreadMain, &rt.cpu, record, id, start, arg, state, stack);
    } catch (const std::system_error& e) {
        error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::exception&) {
        error = EAGAIN;
    }
    if (error != 0) {
        rt.cpu.ReturnThreadState(std::unique_ptr<CpuRuntime::ThreadState>(state));
        EraseThread(id);
        if (stack.base != 0) VirtualFree(reinterpret_cast<void*>(stack.base), 0, MEM_RELEASE);
        ctx.SetW(0, static_cast<uint32_t>(error));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        if (detached) {
            thread.detach();
        } else {
            record->thread = std::move(thread);
        }
        record->published = true;
    }
    record->published_cond.notify_all();
    ctx.SetW(0, 0);
}

// A thread cannot join itself (EDEADLK), nor a detached thread or one that another thread is
// already joining (EINVAL). An id without a record returns 0 at once.
void Join(BionicRuntime&, CpuContext& ctx) {
    const uint64_t id = ctx.GetX(0);
    const uint64_t result_slot = ctx.GetX(1);
    if (id == CurrentThreadId()) {
        ctx.SetW(0, EDEADLK);
        return;
    }
    std::shared_ptr<HostThread> record = FindThread(id);
    if (!record) {
        ctx.SetW(0, 0);
        return;
    }
    std::thread thread;
    {
        std::unique_lock<std::mutex> lock(record->mutex);
        WaitPublished(*record, lock);
        thread = std::move(record->thread);
    }
    if (!thread.joinable()) {
        ctx.SetW(0, EINVAL);
        return;
    }
    thread.join();
    if (result_slot != 0) StoreGuestValue<uint64_t>(result_slot, record->result);
    EraseThread(id);
    ctx.SetW(0, 0);
}

// The record of a detached thread goes away when the thread has finished.
void Detach(BionicRuntime&, CpuContext& ctx) {
    const uint64_t id = ctx.GetX(0);
    std::shared_ptr<HostThread> record = FindThread(id);
    if (record) {
        bool detached_now = false;
        {
            std::unique_lock<std::mutex> lock(record->mutex);
            WaitPublished(*record, lock);
            if (record->thread.joinable()) {
                record->thread.detach();
                detached_now = true;
            }
        }
        bool erase = false;
        if (detached_now) {
            std::lock_guard<std::mutex> lock(SyncRegistryMutex());
            record->detached = true;
            erase = record->done;
        }
        if (erase) EraseThread(id);
    }
    ctx.SetW(0, 0);
}

// Ends the guest run the caller is in; X0 stays the exit value, which becomes the run's result.
void Exit(BionicRuntime&, CpuContext& ctx) { ctx.HaltRun(); }

// ---- emulated thread-local storage ----

// Control record: size at 0, alignment at 8, template address at 24 (0: zero-filled).
void EmutlsGetAddress(BionicRuntime&, CpuContext& ctx) {
    const uint64_t control = ctx.GetX(0);
    EmutlsBlock& block = tls_emutls_slots[control];
    if (block.data == nullptr) {
        uint64_t size = control != 0 ? LoadGuestValue<uint64_t>(control) : 0;
        if (size == 0) size = 8;
        uint64_t align = control != 0 ? LoadGuestValue<uint64_t>(control + 8) : 0;
        if (align < 16 || (align & (align - 1)) != 0) align = 16;
        if (size > ~uint64_t{0} - align) throw std::bad_alloc();
        block.storage = std::make_unique<uint8_t[]>(size + align);
        const uint64_t raw = GuestAddress(block.storage.get());
        block.data = GuestPtr<uint8_t>((raw + align - 1) & ~(align - 1));
        const uint64_t templ = control != 0 ? LoadGuestValue<uint64_t>(control + 24) : 0;
        if (templ != 0) std::memcpy(block.data, GuestPtr(templ), size);
    }
    ctx.SetX(0, GuestAddress(block.data));
}

const BionicFunction kThreadFunctions[] = {
    {"pthread_attr_init", AttrInit},
    {"pthread_attr_destroy", AnswerZero},
    {"pthread_attr_setdetachstate", AttrSetdetachstate},
    {"pthread_attr_setstacksize", AttrSetstacksize},
    {"pthread_mutexattr_init", AnswerZero},
    {"pthread_mutexattr_destroy", AnswerZero},
    {"pthread_mutexattr_settype", AnswerZero},
    {"pthread_mutex_init", bionic_sync::MutexInit},
    {"pthread_mutex_destroy", bionic_sync::MutexDestroy},
    {"pthread_mutex_lock", bionic_sync::MutexLock},
    {"pthread_mutex_trylock", bionic_sync::MutexTrylock},
    {"pthread_mutex_unlock", bionic_sync::MutexUnlock},
    {"pthread_cond_init", bionic_sync::CondInit},
    {"pthread_cond_destroy", bionic_sync::CondDestroy},
    {"pthread_cond_signal", bionic_sync::CondSignal},
    {"pthread_cond_broadcast", bionic_sync::CondBroadcast},
    {"pthread_cond_wait", bionic_sync::CondWait},
    {"pthread_cond_timedwait", bionic_sync::CondTimedwait},
    {"pthread_rwlock_init", bionic_sync::RwLockInit},
    {"pthread_rwlock_destroy", bionic_sync::RwLockDestroy},
    {"pthread_rwlock_rdlock", bionic_sync::RwLockRead},
    {"pthread_rwlock_wrlock", bionic_sync::RwLockWrite},
    {"pthread_rwlock_unlock", bionic_sync::RwLockUnlock},
    {"pthread_once", Once},
    {"pthread_key_create", KeyCreate},
    {"pthread_key_delete", KeyDelete},
    {"pthread_getspecific", Getspecific},
    {"pthread_setspecific", Setspecific},
    {"pthread_self", Self},
    {"pthread_equal", Equal},
    {"pthread_create", Create},
    {"pthread_join", Join},
    {"pthread_detach", Detach},
    {"pthread_exit", Exit},
    {"sem_init", bionic_sync::SemInit},
    {"sem_destroy", bionic_sync::SemDestroy},
    {"sem_wait", bionic_sync::SemWait},
    {"sem_post", bionic_sync::SemPost},
    {"sem_open", bionic_sync::SemOpen},
    {"sem_close", AnswerZero},
    {"sem_unlink", AnswerZero},
    {"__emutls_get_address", EmutlsGetAddress},
};

}  // namespace

void RegisterThreads(BionicRuntime& rt) {
    // The thread that sets the library up (the main thread) keeps the number 1.
    tls_my_pthread_id = 1;
    rt.RegisterFamily(kThreadFunctions);
}
