// JNI monitors: every object can be locked by MonitorEnter and unlocked by MonitorExit,
// recursively by the thread that holds it, while other threads wait. The VM itself never takes
// these locks. A locked object stays in the handle table until its last exit.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

constexpr uint32_t kJniOk = 0;
constexpr uint32_t kJniErr = static_cast<uint32_t>(-1);

// A monitor exists while some thread holds it or waits for it.
struct Monitor {
    std::thread::id owner;
    uint32_t depth = 0;
    uint32_t waiting = 0;
    std::condition_variable released;
};

std::mutex& g_monitor_mutex = *new std::mutex;
// Keyed by the object record, which the hold taken at entry keeps alive and in the handle table.
std::unordered_map<const JniObject*, Monitor>& g_monitors = *new std::unordered_map<const JniObject*, Monitor>;

void Enter(const JniObject& object) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(g_monitor_mutex);
    Monitor& monitor = g_monitors[&object];
    if (monitor.depth != 0 && monitor.owner != self) {
        ++monitor.waiting;
        monitor.released.wait(lock, [&monitor] { return monitor.depth == 0; });
        --monitor.waiting;
    }
    monitor.owner = self;
    ++monitor.depth;
}

// False when the calling thread does not hold the monitor.
bool Exit(const JniObject& object) {
    std::lock_guard<std::mutex> lock(g_monitor_mutex);
    auto it = g_monitors.find(&object);
    if (it == g_monitors.end() || it->second.depth == 0 || it->second.owner != std::this_thread::get_id()) {
        return false;
    }
    Monitor& monitor = it->second;
    if (--monitor.depth == 0) {
        if (monitor.waiting == 0) {
            g_monitors.erase(it);
        } else {
            monitor.released.notify_one();
        }
    }
    return true;
}

// (JNIEnv*, jobject X1): blocks while another thread holds the object. A handle that names no
// object locks nothing.
void MonitorEnter(FakeJvm& jvm, CpuContext& ctx) {
    if (auto object = jvm.AddVmHold(ctx.GetX(1))) Enter(*object);
    ctx.SetW(0, kJniOk);
}

// (JNIEnv*, jobject X1): JNI_ERR when the calling thread does not hold the object.
void MonitorExit(FakeJvm& jvm, CpuContext& ctx) {
    const uint64_t handle = ctx.GetX(1);
    auto object = jvm.GetJniObject(handle);
    if (!object) {
        ctx.SetW(0, kJniOk);
        return;
    }
    if (!Exit(*object)) {
        ctx.SetW(0, kJniErr);
        return;
    }
    jvm.DropVmHold(handle);
    ctx.SetW(0, kJniOk);
}

const JniSlotBody kMonitorFunctions[] = {
    {jni_slot::kMonitorEnter, MonitorEnter},
    {jni_slot::kMonitorExit, MonitorExit},
};

}  // namespace

void RegisterJniMonitorFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kMonitorFunctions); }
