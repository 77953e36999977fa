// Guest mutexes, read-write locks, condition variables and semaphores on host objects found by
// guest address (through a tag in the guest object's first word). Every guest mutex is one recursive mutex whatever type the guest asked for;
// a read-write lock is shared by readers and exclusive for a writer.
#include "bionic/bionic_sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "guest/guest_ptr.h"

namespace {

// A number for the calling thread, never 0 and never shared by two threads.
uint32_t ThreadToken() {
    static std::atomic<uint32_t> s_next{1};
    thread_local const uint32_t tls_token = s_next.fetch_add(1, std::memory_order_relaxed);
    return tls_token;
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void CpuRelax() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}

// A recursive mutex that knows its owner, so that an unlock by a thread that does not hold it
// is refused instead of corrupting the lock. One word says free, held, or held with sleepers:
// an uncontended lock or unlock is one atomic operation, and a contended lock spins briefly
// (the holder's critical section is usually short) before it sleeps on the word.
class HostMutex {
public:
    void Lock() {
        const uint32_t me = ThreadToken();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        if (!Acquire()) Contend();
        Own(me);
    }

    bool TryLock() {
        const uint32_t me = ThreadToken();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        if (!Acquire()) return false;
        Own(me);
        return true;
    }

    // Releases one level; false when the caller does not hold the mutex.
    bool Unlock() {
        if (!HeldByCaller()) return false;
        if (--depth_ > 0) return true;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kSleepers) FutexWakeOne(state_);
        return true;
    }

    // Only the holder can see its own token in owner_.
    bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == ThreadToken() && depth_ > 0; }
    bool Idle() const { return state_.load(std::memory_order_acquire) == kFree; }
    void Reset() {}

private:
    static constexpr uint32_t kFree = 0, kHeld = 1, kSleepers = 2;
    static constexpr int kSpins = 200;

    bool Acquire() {
        uint32_t expected = kFree;
        return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void Contend() {
        for (int i = 0; i < kSpins; ++i) {
            CpuRelax();
            if (state_.load(std::memory_order_relaxed) == kFree && Acquire()) return;
        }
        while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) FutexWait(state_, kSleepers);
    }

    void Own(uint32_t me) {
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }

    std::atomic<uint32_t> state_{kFree};
    std::atomic<uint32_t> owner_{0};
    uint64_t depth_ = 0;  // touched only by the holder
};

// Readers share the lock; a writer excludes everyone. Waiting writers keep new readers out, but
// not a thread that already reads, so a reader taking the lock again never deadlocks. The
// writer may take either lock again; a reader asking to write gets EDEADLK instead of waiting
// for itself forever.
class HostRwLock {
public:
    int32_t ReadLock() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (write_depth_ > 0 && writer_ == me) {
            ++write_depth_;
            return 0;
        }
        if (auto it = readers_.find(me); it != readers_.end()) {
            ++it->second;
            return 0;
        }
        changed_.wait(lock, [this] { return write_depth_ == 0 && waiting_writers_ == 0; });
        readers_[me] = 1;
        return 0;
    }

    int32_t WriteLock() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (write_depth_ > 0 && writer_ == me) {
            ++write_depth_;
            return 0;
        }
        if (readers_.count(me)) return EDEADLK;
        ++waiting_writers_;
        changed_.wait(lock, [this] { return write_depth_ == 0 && readers_.empty(); });
        --waiting_writers_;
        writer_ = me;
        write_depth_ = 1;
        return 0;
    }

    // Releases one level of the caller's hold; a caller that holds nothing changes nothing.
    void Unlock() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (write_depth_ > 0 && writer_ == me) {
            if (--write_depth_ == 0) {
                writer_ = std::thread::id();
                changed_.notify_all();
            }
            return;
        }
        auto it = readers_.find(me);
        if (it == readers_.end() || --it->second > 0) return;
        readers_.erase(it);
        if (readers_.empty()) changed_.notify_all();
    }

    bool Idle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return write_depth_ == 0 && waiting_writers_ == 0 && readers_.empty();
    }
    void Reset() {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id writer_;
    uint64_t write_depth_ = 0;
    uint64_t waiting_writers_ = 0;
    std::unordered_map<std::thread::id, uint64_t> readers_;  // levels held per reading thread
};

// A condition variable that knows whom it woke: a signal picks the longest waiter and marks
// it, so a timed waiter that was signalled before its deadline answers 0 even when it gets
// its mutex back after the deadline. Waiters wake only when picked or at their deadline.
class HostCond {
public:
    // Releases one level of `mutex` (which the caller holds) while waiting, and takes it back.
    // Returns whether a signal or broadcast ended the wait; false when the deadline did.
    bool Wait(HostMutex& mutex, const std::chrono::system_clock::time_point* deadline) {
        Waiter me;
        std::unique_lock<std::mutex> lock(mutex_);
        Link(me);
        mutex.Unlock();
        auto picked = [&me] { return me.picked; };
        if (deadline == nullptr) {
            me.cond.wait(lock, picked);
        } else if (!me.cond.wait_until(lock, *deadline, picked)) {
            Unlink(me);
        }
        const bool woken = me.picked;
        lock.unlock();
        mutex.Lock();
        return woken;
    }

    void Signal() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (head_ != nullptr) Pick(*head_);
    }

    void Broadcast() {
        std::lock_guard<std::mutex> lock(mutex_);
        while (head_ != nullptr) Pick(*head_);
    }

    bool Idle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return head_ == nullptr;
    }
    void Reset() {}

private:
    struct Waiter {
        std::condition_variable cond;
        bool picked = false;
        Waiter* prev = nullptr;
        Waiter* next = nullptr;
    };

    void Link(Waiter& w) {
        w.prev = tail_;
        (tail_ != nullptr ? tail_->next : head_) = &w;
        tail_ = &w;
    }

    void Unlink(Waiter& w) {
        (w.prev != nullptr ? w.prev->next : head_) = w.next;
        (w.next != nullptr ? w.next->prev : tail_) = w.prev;
    }

    // Under mutex_: the waiter's own wait ends once it sees the mark.
    void Pick(Waiter& w) {
        Unlink(w);
        w.picked = true;
        w.cond.notify_one();
    }

    std::mutex mutex_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

struct HostSem {
    std::mutex mutex;
    std::condition_variable cond;
    uint32_t count = 0;
    uint32_t waiters = 0;

    bool Idle() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiters == 0;
    }
    // A semaphore made again at another address starts at 0, like a new one.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        count = 0;
    }
};

// The host objects of one kind of guest object, found from the guest object's first 32-bit
// word: once an object is made, that word holds a tag with the index of its slot here, and a
// slot names the guest address it serves, so a lookup takes no lock. A word the guest
// overwrote, copied from another object or never had a tag leads to the locked path, which
// looks the address up and writes the tag again. Slots are never freed (a thread may still
// use an object that another thread destroys); a destroyed object's slot is used again only
// when nobody held or waited on it.
template <typename T>
class SyncTable {
public:
    T& Get(uint64_t address) {
        if (address % alignof(uint32_t) == 0) {
            const uint32_t word = __atomic_load_n(GuestPtr<uint32_t>(address), __ATOMIC_RELAXED);
            if ((word & kTagMask) == kTag) {
                Slot* slot = SlotAt(word & kIndexMask);
                if (slot != nullptr && slot->address.load(std::memory_order_acquire) == address) return slot->object;
            }
        }
        return GetLocked(address);
    }

    void Erase(uint64_t address) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = by_address_.find(address);
        if (it == by_address_.end()) return;
        Slot& slot = *SlotAt(it->second);
        slot.address.store(0, std::memory_order_release);
        if (slot.object.Idle()) free_.push_back(it->second);
        by_address_.erase(it);
    }

private:
    static constexpr uint32_t kTag = 0x5A000000, kTagMask = 0xFF000000, kIndexMask = 0x00FFFFFF;
    static constexpr uint32_t kChunkBits = 10, kChunkSize = 1u << kChunkBits;
    static constexpr uint32_t kChunks = (kIndexMask + 1) / kChunkSize;

    struct Slot {
        std::atomic<uint64_t> address{0};
        T object;
    };

    Slot* SlotAt(uint32_t index) const {
        Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
        return chunk != nullptr ? &chunk[index & (kChunkSize - 1)] : nullptr;
    }

    T& GetLocked(uint64_t address) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, inserted] = by_address_.try_emplace(address, 0);
        if (inserted) it->second = NewSlot(address);
        if (address % alignof(uint32_t) == 0) {
            __atomic_store_n(GuestPtr<uint32_t>(address), kTag | it->second, __ATOMIC_RELAXED);
        }
        return SlotAt(it->second)->object;
    }

    // Under mutex_.
    uint32_t NewSlot(uint64_t address) {
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
            SlotAt(index)->object.Reset();
        } else {
            if (used_ > kIndexMask) throw std::bad_alloc();
            index = used_++;
            std::atomic<Slot*>& chunk = chunks_[index >> kChunkBits];
            if (chunk.load(std::memory_order_relaxed) == nullptr) chunk.store(new Slot[kChunkSize], std::memory_order_release);
        }
        SlotAt(index)->address.store(address, std::memory_order_release);
        return index;
    }

    std::mutex mutex_;
    std::unordered_map<uint64_t, uint32_t> by_address_;
    std::vector<uint32_t> free_;
    uint32_t used_ = 0;
    std::array<std::atomic<Slot*>, kChunks> chunks_{};
};

std::mutex& g_sync_mutex = *new std::mutex;
SyncTable<HostMutex>& g_host_mutexes = *new SyncTable<HostMutex>;
SyncTable<HostRwLock>& g_host_rwlocks = *new SyncTable<HostRwLock>;
SyncTable<HostCond>& g_host_conds = *new SyncTable<HostCond>;
SyncTable<HostSem>& g_host_sems = *new SyncTable<HostSem>;

HostMutex& GetMutex(uint64_t address) { return g_host_mutexes.Get(address); }
HostRwLock& GetRwLock(uint64_t address) { return g_host_rwlocks.Get(address); }
HostCond& GetCond(uint64_t address) { return g_host_conds.Get(address); }
HostSem& GetSem(uint64_t address) { return g_host_sems.Get(address); }

// An absolute real-time deadline in seconds and nanoseconds (any values), in microseconds,
// held inside the range the host clock can express.
std::chrono::system_clock::time_point RealTimeDeadline(int64_t seconds, int64_t nanoseconds) {
    constexpr __int128 kLimitUs = 9'000'000'000'000'000;  // about the year 2255
    __int128 us = (static_cast<__int128>(seconds) * 1'000'000'000 + nanoseconds) / 1000;
    if (us > kLimitUs) us = kLimitUs;
    if (us < -kLimitUs) us = -kLimitUs;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(static_cast<int64_t>(us))));
}

// Waiting needs the mutex: a caller that does not hold it gets EPERM instead of a wait that
// would end with a mutex it never had. The deadline is always real time; a null deadline
// waits without one. The answer says whether the wait was woken, not what the clock says
// once the mutex is back.
int32_t WaitCond(uint64_t cond_address, uint64_t mutex_address, uint64_t deadline_address) {
    HostCond& cond = GetCond(cond_address);
    HostMutex& mutex = GetMutex(mutex_address);
    if (!mutex.HeldByCaller()) return EPERM;
    if (deadline_address == 0) {
        cond.Wait(mutex, nullptr);
        return 0;
    }
    const auto deadline = RealTimeDeadline(LoadGuestValue<int64_t>(deadline_address),
                                           LoadGuestValue<int64_t>(deadline_address + 8));
    return cond.Wait(mutex, &deadline) ? 0 : ETIMEDOUT;
}

}  // namespace

std::mutex& SyncRegistryMutex() { return g_sync_mutex; }

namespace bionic_sync {

void MutexInit(BionicRuntime&, CpuContext& ctx) {
    GetMutex(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void MutexDestroy(BionicRuntime&, CpuContext& ctx) {
    g_host_mutexes.Erase(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void MutexLock(BionicRuntime&, CpuContext& ctx) {
    GetMutex(ctx.GetX(0)).Lock();
    ctx.SetW(0, 0);
}

void MutexTrylock(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, GetMutex(ctx.GetX(0)).TryLock() ? 0 : EBUSY);
}

// An unlock by a thread that does not hold the mutex changes nothing.
void MutexUnlock(BionicRuntime&, CpuContext& ctx) {
    GetMutex(ctx.GetX(0)).Unlock();
    ctx.SetW(0, 0);
}

void RwLockInit(BionicRuntime&, CpuContext& ctx) {
    GetRwLock(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void RwLockDestroy(BionicRuntime&, CpuContext& ctx) {
    g_host_rwlocks.Erase(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void RwLockRead(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(GetRwLock(ctx.GetX(0)).ReadLock()));
}

void RwLockWrite(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(GetRwLock(ctx.GetX(0)).WriteLock()));
}

void RwLockUnlock(BionicRuntime&, CpuContext& ctx) {
    GetRwLock(ctx.GetX(0)).Unlock();
    ctx.SetW(0, 0);
}

void CondInit(BionicRuntime&, CpuContext& ctx) {
    GetCond(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void CondDestroy(BionicRuntime&, CpuContext& ctx) {
    g_host_conds.Erase(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void CondSignal(BionicRuntime&, CpuContext& ctx) {
    GetCond(ctx.GetX(0)).Signal();
    ctx.SetW(0, 0);
}

void CondBroadcast(BionicRuntime&, CpuContext& ctx) {
    GetCond(ctx.GetX(0)).Broadcast();
    ctx.SetW(0, 0);
}

void CondWait(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(WaitCond(ctx.GetX(0), ctx.GetX(1), 0)));
}

void CondTimedwait(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(WaitCond(ctx.GetX(0), ctx.GetX(1), ctx.GetX(2))));
}

// Sets the count of a semaphore, new or in use, without waking anyone.
void SemInit(BionicRuntime&, CpuContext& ctx) {
    HostSem& sem = GetSem(ctx.GetX(0));
    {
        std::lock_guard<std::mutex> lock(sem.mutex);
        sem.count = ctx.GetW(2);
    }
    ctx.SetW(0, 0);
}

void SemDestroy(BionicRuntime&, CpuContext& ctx) {
    g_host_sems.Erase(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void SemWait(BionicRuntime&, CpuContext& ctx) {
    HostSem& sem = GetSem(ctx.GetX(0));
    {
        std::unique_lock<std::mutex> lock(sem.mutex);
        ++sem.waiters;
        sem.cond.wait(lock, [&] { return sem.count != 0; });
        --sem.waiters;
        --sem.count;
    }
    ctx.SetW(0, 0);
}

void SemPost(BionicRuntime&, CpuContext& ctx) {
    HostSem& sem = GetSem(ctx.GetX(0));
    {
        std::lock_guard<std::mutex> lock(sem.mutex);
        ++sem.count;
    }
    sem.cond.notify_one();
    ctx.SetW(0, 0);
}

// Named semaphores do not exist here. The guest's SEM_FAILED is null, not all ones.
void SemOpen(BionicRuntime&, CpuContext& ctx) {
    SetGuestErrno(ENOSYS);
    ctx.SetX(0, 0);
}

}  // namespace bionic_sync
