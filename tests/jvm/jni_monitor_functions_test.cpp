// JNI monitors: recursive locks per object, taken and released by guest code on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// MonitorHarness boots the "jni_data" guest fixture, which supplies the guest routines that the
// tests call by name, such as monitor_enter and locked_increments.
struct MonitorHarness : JvmHarness {
    MonitorHarness() { Boot({"jni_data"}); }
};

// Two host threads each run the guest's locked_increments on one shared lock object. The expected
// total of 2 * kRounds, which is 400, holds only if the monitor keeps one thread's read, pause and
// write of counter from interleaving with the other thread's.
TEST(JniMonitorFunctions, TwoThreadsLoseNoUpdate) {
    MonitorHarness h;
    // The guest calls pause while it holds the lock. Yielding and sleeping 50 microseconds there
    // widens the window in which an unguarded increment would lose an update.
    const uint64_t cls = h.Register("test/Lock", "", {{"pause", [](FakeJvm&, uint64_t, const JniArgs&) {
                                                           std::this_thread::yield();
                                                           std::this_thread::sleep_for(std::chrono::microseconds(50));
                                                           return JniVal{};
                                                       }}});
    const uint64_t lock = h.jvm.NewObjectInstance("test/Lock");
    const uint64_t pause = h.jvm.ResolveMethodId(cls, "pause", "()V", false, 0);
    // The guest writes counter through its address; volatile keeps the host's read after the joins
    // from using a cached value.
    volatile int64_t counter = 0;
    constexpr int kRounds = 200;
    auto worker = [&] {
        EXPECT_EQ(h.Call("locked_increments", h.jvm.env, lock, pause, reinterpret_cast<uint64_t>(&counter), kRounds),
                  0u);
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    const int64_t total = counter;
    EXPECT_EQ(total, 2 * kRounds);
}

// Entering twice on the owning thread nests the monitor, so the other thread stays blocked until
// both matching exits have run.
TEST(JniMonitorFunctions, RecursiveAndBlocking) {
    MonitorHarness h;
    const uint64_t object = h.jvm.NewStringUtf("lock");
    EXPECT_EQ(h.Call("monitor_enter", h.jvm.env, object), 0u);
    EXPECT_EQ(h.Call("monitor_enter", h.jvm.env, object), 0u);  // again, on the owning thread

    std::atomic<bool> entered{false};
    std::thread other([&] {
        // A thread that does not own the monitor gets the JNI error -1 back, compared here as a
        // 32-bit value.
        EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, object), static_cast<uint32_t>(-1));  // not the owner
        EXPECT_EQ(h.Call("monitor_enter", h.jvm.env, object), 0u);
        entered = true;
        EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, object), 0u);
    });
    // Each 50 ms sleep gives the other thread time to get in if the monitor let it; after the
    // first exit one level is still held, so entered must stay false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, object), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);  // still held once
    EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, object), 0u);
    other.join();
    EXPECT_TRUE(entered);
    // The other thread entered and exited once, which leaves no owner, so a further exit fails
    // with -1.
    EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, object), static_cast<uint32_t>(-1));  // nobody holds it
}

// A held monitor keeps its object alive after the local reference is deleted; the matching exit is
// what lets the object go.
TEST(JniMonitorFunctions, LockedObjectsStayUntilTheirExit) {
    MonitorHarness h;
    const uint64_t object = h.jvm.NewStringUtf("lock");
    EXPECT_EQ(h.Call("monitor_enter", h.jvm.env, object), 0u);
    h.jvm.DeleteLocalRef(object);
    EXPECT_TRUE(h.Alive(object));
    EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, object), 0u);
    EXPECT_FALSE(h.Alive(object));

    // Handles that name no object lock nothing and never block.
    EXPECT_EQ(h.Call("monitor_enter", h.jvm.env, 0), 0u);
    // 0 and the unknown handle 0xDEAD both answer 0 from enter and exit, with nothing held
    // afterwards.
    EXPECT_EQ(h.Call("monitor_exit", h.jvm.env, 0xDEAD), 0u);
}

}  // namespace
