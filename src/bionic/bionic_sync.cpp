// Guest mutexes, read-write locks, condition variables and semaphores on host objects found by
// guest address. Every guest mutex is one recursive mutex whatever type the guest asked for;
// a read-write lock is shared by readers and exclusive for a writer.
#include "bionic/bionic_sync.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <unordered_map>

#include "guest/guest_ptr.h"

namespace {

// A recursive mutex that knows its owner, so that an unlock by a thread that does not hold it
// is refused instead of corrupting the host mutex.
class HostMutex {
public:
    void Lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (count_ > 0 && owner_ == me) {
            ++count_;
            return;
        }
        released_.wait(lock, [this] { return count_ == 0; });
        owner_ = me;
        count_ = 1;
    }

    bool TryLock() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (count_ > 0 && owner_ != me) return false;
        owner_ = me;
        ++count_;
        return true;
    }

    // Releases one level; false when the caller does not hold the mutex.
    bool Unlock() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
        if (--count_ == 0) {
            owner_ = std::thread::id();
            released_.notify_one();
        }
        return true;
    }

    bool HeldByCaller() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_ > 0 && owner_ == std::this_thread::get_id();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    uint64_t count_ = 0;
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
};

// Records are shared: a destroy while another thread still uses the object only drops the
// registry's reference.
template <typename T>
using Registry = std::unordered_map<uint64_t, std::shared_ptr<T>>;

std::mutex& g_sync_mutex = *new std::mutex;
Registry<HostMutex>& g_host_mutexes = *new Registry<HostMutex>;
Registry<HostRwLock>& g_host_rwlocks = *new Registry<HostRwLock>;
Registry<HostCond>& g_host_conds = *new Registry<HostCond>;
Registry<HostSem>& g_host_sems = *new Registry<HostSem>;

template <typename T>
std::shared_ptr<T> LookupOrCreate(Registry<T>& registry, uint64_t address) {
    std::lock_guard<std::mutex> lock(g_sync_mutex);
    std::shared_ptr<T>& slot = registry[address];
    if (!slot) slot = std::make_shared<T>();
    return slot;
}

template <typename T>
void Erase(Registry<T>& registry, uint64_t address) {
    std::shared_ptr<T> record;
    std::lock_guard<std::mutex> lock(g_sync_mutex);
    auto it = registry.find(address);
    if (it == registry.end()) return;
    record = std::move(it->second);
    registry.erase(it);
}

std::shared_ptr<HostMutex> GetMutex(uint64_t address) { return LookupOrCreate(g_host_mutexes, address); }
std::shared_ptr<HostRwLock> GetRwLock(uint64_t address) { return LookupOrCreate(g_host_rwlocks, address); }
std::shared_ptr<HostCond> GetCond(uint64_t address) { return LookupOrCreate(g_host_conds, address); }
std::shared_ptr<HostSem> GetSem(uint64_t address) { return LookupOrCreate(g_host_sems, address); }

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
    std::shared_ptr<HostCond> cond = GetCond(cond_address);
    std::shared_ptr<HostMutex> mutex = GetMutex(mutex_address);
    if (!mutex->HeldByCaller()) return EPERM;
    if (deadline_address == 0) {
        cond->Wait(*mutex, nullptr);
        return 0;
    }
    const auto deadline = RealTimeDeadline(LoadGuestValue<int64_t>(deadline_address),
                                           LoadGuestValue<int64_t>(deadline_address + 8));
    return cond->Wait(*mutex, &deadline) ? 0 : ETIMEDOUT;
}

}  // namespace

std::mutex& SyncRegistryMutex() { return g_sync_mutex; }

namespace bionic_sync {

void MutexInit(BionicRuntime&, CpuContext& ctx) {
    GetMutex(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void MutexDestroy(BionicRuntime&, CpuContext& ctx) {
    Erase(g_host_mutexes, ctx.GetX(0));
    ctx.SetW(0, 0);
}

void MutexLock(BionicRuntime&, CpuContext& ctx) {
    GetMutex(ctx.GetX(0))->Lock();
    ctx.SetW(0, 0);
}

void MutexTrylock(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, GetMutex(ctx.GetX(0))->TryLock() ? 0 : EBUSY);
}

// An unlock by a thread that does not hold the mutex changes nothing.
void MutexUnlock(BionicRuntime&, CpuContext& ctx) {
    GetMutex(ctx.GetX(0))->Unlock();
    ctx.SetW(0, 0);
}

void RwLockInit(BionicRuntime&, CpuContext& ctx) {
    GetRwLock(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void RwLockDestroy(BionicRuntime&, CpuContext& ctx) {
    Erase(g_host_rwlocks, ctx.GetX(0));
    ctx.SetW(0, 0);
}

void RwLockRead(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(GetRwLock(ctx.GetX(0))->ReadLock()));
}

void RwLockWrite(BionicRuntime&, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(GetRwLock(ctx.GetX(0))->WriteLock()));
}

void RwLockUnlock(BionicRuntime&, CpuContext& ctx) {
    GetRwLock(ctx.GetX(0))->Unlock();
    ctx.SetW(0, 0);
}

void CondInit(BionicRuntime&, CpuContext& ctx) {
    GetCond(ctx.GetX(0));
    ctx.SetW(0, 0);
}

void CondDestroy(BionicRuntime&, CpuContext& ctx) {
    Erase(g_host_conds, ctx.GetX(0));
    ctx.SetW(0, 0);
}

void CondSignal(BionicRuntime&, CpuContext& ctx) {
    GetCond(ctx.GetX(0))->Signal();
    ctx.SetW(0, 0);
}

void CondBroadcast(BionicRuntime&, CpuContext& ctx) {
    GetCond(ctx.GetX(0))->Broadcast();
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
    std::shared_ptr<HostSem> sem = GetSem(ctx.GetX(0));
    {
        std::lock_guard<std::mutex> lock(sem->mutex);
        sem->count = ctx.GetW(2);
    }
    ctx.SetW(0, 0);
}

void SemDestroy(BionicRuntime&, CpuContext& ctx) {
    Erase(g_host_sems, ctx.GetX(0));
    ctx.SetW(0, 0);
}

void SemWait(BionicRuntime&, CpuContext& ctx) {
    std::shared_ptr<HostSem> sem = GetSem(ctx.GetX(0));
    {
        std::unique_lock<std::mutex> lock(sem->mutex);
        sem->cond.wait(lock, [&] { return sem->count != 0; });
        --sem->count;
    }
    ctx.SetW(0, 0);
}

void SemPost(BionicRuntime&, CpuContext& ctx) {
    std::shared_ptr<HostSem> sem = GetSem(ctx.GetX(0));
    {
        std::lock_guard<std::mutex> lock(sem->mutex);
        ++sem->count;
    }
    sem->cond.notify_one();
    ctx.SetW(0, 0);
}

// Named semaphores do not exist here. The guest's SEM_FAILED is null, not all ones.
void SemOpen(BionicRuntime&, CpuContext& ctx) {
    SetGuestErrno(ENOSYS);
    ctx.SetX(0, 0);
}

}  // namespace bionic_sync
