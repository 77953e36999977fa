/*
 * Tests when the fake JVM lets an object go: local, global and weak references, pins, local
 * frames, and the holds that fields, array elements, collection entries, guest pointers and a
 * pending exception place on the handles stored in them. Each test runs reference operations on a
 * fresh harness and checks the outcome with Alive. Releasing an object that held others releases
 * their holds in turn. Local frames and pending exceptions belong to one thread: PopLocalFrame
 * drops the locals made in the current frame and can carry one result out, and the VM holds the
 * pending exception until it is replaced or cleared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// How an object made inside an open local frame is referenced before one release operation.
struct ReferenceKind {
    // Printed with a failing check to name the row.
    const char* name;
    // Receives the harness, the new object and a holder instance made outside the frame, and adds
    // the reference under test.
    std::function<void(JvmHarness&, uint64_t object, uint64_t holder)> setup;
    // Each survives_ flag is the expected Alive answer after that one release is applied once,
    // following setup.
    bool survives_delete_local;
    bool survives_delete_global;
    bool survives_delete_weak;
    bool survives_pop_frame;
};

const ReferenceKind kReferenceKinds[] = {
    {"local only", [](JvmHarness&, uint64_t, uint64_t) {}, false, true, true, false},
    {"local and global", [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.NewGlobalRef(o); }, true, true, true, true},
    {"global only",
     [](JvmHarness& h, uint64_t o, uint64_t) {
         // The local goes in setup, so the global is the last reference, and only DeleteGlobalRef
         // frees the object.
         h.jvm.NewGlobalRef(o);
         h.jvm.DeleteLocalRef(o);
     },
     true, false, true, true},
    {"weak global only",
     [](JvmHarness& h, uint64_t o, uint64_t) {
         // Expected to behave like global only: the object outlives the frame's end and a local or
         // weak deletion, but not DeleteGlobalRef.
         h.jvm.NewWeakGlobalRef(o);
         h.jvm.DeleteLocalRef(o);
     },
     true, false, true, true},
    {"two locals", [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.NewLocalRef(o); }, true, true, true, true},
    {"pinned", [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.PinHandle(o); }, true, true, true, true},
    {"held by an instance field",
     [](JvmHarness& h, uint64_t o, uint64_t holder) { h.jvm.SetInstanceObjectField(holder, "next", o); }, true, true,
     true, true},
    {"held by a static field",
     [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.SetStaticObjectField("test/Holder", "INSTANCE", o); }, true,
     true, true, true},
    {"held by an instance field set as a value",
     [](JvmHarness& h, uint64_t o, uint64_t holder) { h.jvm.SetInstanceField(holder, "text", JniVal::FromHandle(o)); },
     true, true, true, true},
    {"held by a static field set as a value",
     [](JvmHarness& h, uint64_t o, uint64_t) {
         // The dotted name reaches the registered test/Holder.
         h.jvm.SetStaticField("test.Holder", "DATA", JniVal::FromHandle(o));
     },
     true, true, true, true},
    {"in a typed long field", [](JvmHarness& h, uint64_t o, uint64_t holder) {
         // In a field typed J the handle is stored as a long, not a reference, so the field takes
         // no hold and the object dies with its local.
         h.jvm.SetInstanceFieldOfKind(holder, "id", JniVal::FromHandle(o), 'J');
     },
     false, true, true, false},
    {"in its own field", [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.SetInstanceField(o, "self", JniVal::FromHandle(o)); },
     false, true, true, false},
    {"held by an array element",
     [](JvmHarness& h, uint64_t o, uint64_t) {
         // The array is made global so it outlives the frame, and its element keeps the object
         // through every release.
         const uint64_t array = h.jvm.NewGlobalRef(h.jvm.NewObjectArray(2, "a/B", 0));
         h.jvm.SetArrayElement(array, 1, o);
     },
     true, true, true, true},
    {"held by a collection entry",
     [](JvmHarness& h, uint64_t o, uint64_t holder) { h.jvm.HoldReference(*h.jvm.GetJniObject(holder), o); }, true,
     true, true, true},
    {"behind a guest pointer", [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.AddVmHold(o); }, true, true,
     true, true},
    {"pending exception", [](JvmHarness& h, uint64_t o, uint64_t) { h.jvm.SetPendingException(o); }, true, true,
     true, true},
};

// The one operation applied to the object after setup, while the frame is still open.
enum class Release { DeleteLocal, DeleteGlobal, DeleteWeak, PopFrame };

// Every reference kind is crossed with every release, each pair on a fresh harness, so no run can
// affect another.
TEST(JvmReferences, ReleaseOperationsByReferenceKind) {
    const Release releases[] = {Release::DeleteLocal, Release::DeleteGlobal, Release::DeleteWeak, Release::PopFrame};
    for (const ReferenceKind& kind : kReferenceKinds) {
        for (Release release : releases) {
            JvmHarness h;
            h.Register("test/Holder");
            // Made before the frame opens, so popping the frame neither frees the holder nor what
            // its fields hold.
            const uint64_t holder = h.jvm.NewObjectInstance("a/Holder");  // made outside the frame
            h.jvm.PushLocalFrame();
            const uint64_t object = h.jvm.NewObjectInstance("a/Thing");
            kind.setup(h, object, holder);
            bool expected = false;
            switch (release) {
                case Release::DeleteLocal:
                    h.jvm.DeleteLocalRef(object);
                    expected = kind.survives_delete_local;
                    break;
                case Release::DeleteGlobal:
                    h.jvm.DeleteGlobalRef(object);
                    expected = kind.survives_delete_global;
                    break;
                case Release::DeleteWeak:
                    h.jvm.DeleteWeakGlobalRef(object);
                    expected = kind.survives_delete_weak;
                    break;
                case Release::PopFrame:
                    // PopLocalFrame(0) carries no result out, so every local made in the frame
                    // goes.
                    h.jvm.PopLocalFrame(0);
                    expected = kind.survives_pop_frame;
                    break;
            }
            EXPECT_EQ(h.Alive(object), expected) << kind.name << ", release " << static_cast<int>(release);
        }
    }
}

// The object dies only once both its local and its global reference are gone, whichever goes
// first.
TEST(JvmReferences, LocalAndGlobalInEitherOrder) {
    JvmHarness h;
    const uint64_t a = h.jvm.NewStringUtf("a");
    h.jvm.NewGlobalRef(a);
    h.jvm.DeleteLocalRef(a);
    EXPECT_TRUE(h.Alive(a));
    h.jvm.DeleteGlobalRef(a);
    EXPECT_FALSE(h.Alive(a));

    const uint64_t b = h.jvm.NewStringUtf("b");
    h.jvm.NewGlobalRef(b);
    h.jvm.DeleteGlobalRef(b);
    EXPECT_TRUE(h.Alive(b));
    h.jvm.DeleteLocalRef(b);
    EXPECT_FALSE(h.Alive(b));
}

// A pin outlasts three rounds of every kind of deletion and the frame's end.
TEST(JvmReferences, PinnedSurvivesEverything) {
    JvmHarness h;
    h.jvm.PushLocalFrame();
    const uint64_t o = h.jvm.NewStringUtf("pinned");
    h.jvm.PinHandle(o);
    for (int i = 0; i < 3; ++i) {
        h.jvm.DeleteLocalRef(o);
        h.jvm.DeleteGlobalRef(o);
        h.jvm.DeleteWeakGlobalRef(o);
    }
    h.jvm.PopLocalFrame(0);
    EXPECT_TRUE(h.Alive(o));
    const size_t live = h.jvm.LiveHandleCount();
    // Pinning 0 or an unknown handle creates nothing, so the live count does not change.
    h.jvm.PinHandle(0);  // ignored
    h.jvm.PinHandle(0xDEAD);
    EXPECT_EQ(h.jvm.LiveHandleCount(), live);
}

// The frame's end releases the local reference of a globally held object too: otherwise the
// stale local count would keep it for ever after the guest's DeleteGlobalRef.
TEST(JvmReferences, AFramesEndReleasesTheLocalsOfGloballyHeldObjects) {
    JvmHarness h;
    h.jvm.PushLocalFrame();
    const uint64_t o = h.jvm.NewStringUtf("x");
    h.jvm.NewGlobalRef(o);
    h.jvm.PopLocalFrame(0);
    ASSERT_TRUE(h.Alive(o));
    // The pop brings local_refs down to 0, so the global reference is all that keeps the object.
    EXPECT_EQ(h.jvm.GetJniObject(o)->local_refs, 0);
    h.jvm.DeleteGlobalRef(o);
    EXPECT_FALSE(h.Alive(o));
}

// After the weak reference and both deletions the object still exists with both counts zero, and
// its reference type reads as Local.
TEST(JvmReferences, WeakReferenceLeavesBothCountsZero) {
    JvmHarness h;
    const uint64_t o = h.jvm.NewStringUtf("x");
    h.jvm.NewWeakGlobalRef(o);
    h.jvm.DeleteLocalRef(o);
    h.jvm.DeleteWeakGlobalRef(o);
    auto object = h.jvm.GetJniObject(o);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->local_refs, 0);
    EXPECT_EQ(object->global_refs, 0);
    EXPECT_EQ(h.jvm.GetObjectRefType(o), JniRefType::Local);
}

TEST(JvmReferences, RefTypes) {
    JvmHarness h;
    // A class from FindClassHandle is Global, a fresh string Local and 0 Invalid.
    EXPECT_EQ(h.jvm.GetObjectRefType(h.jvm.FindClassHandle("java/lang/Object")), JniRefType::Global);
    const uint64_t s = h.jvm.NewStringUtf("s");
    EXPECT_EQ(h.jvm.GetObjectRefType(s), JniRefType::Local);
    EXPECT_EQ(h.jvm.GetObjectRefType(0), JniRefType::Invalid);
    // NewGlobalRef returns its argument even for an unknown handle, while NewLocalRef of 0 returns
    // 0.
    EXPECT_EQ(h.jvm.NewGlobalRef(0xDEAD), 0xDEADu);
    EXPECT_EQ(h.jvm.NewLocalRef(0), 0u);
}

TEST(JvmFrames, PopKeepsTheResultInTheOuterFrame) {
    JvmHarness h;
    h.jvm.PushLocalFrame();
    const uint64_t kept = h.jvm.NewStringUtf("kept");
    h.jvm.PushLocalFrame();
    const uint64_t result = h.jvm.NewStringUtf("result");
    const uint64_t other = h.jvm.NewStringUtf("other");
    // Popping with a result frees the inner frame's other locals and moves the result into the
    // outer frame, where it lives until that frame is popped too.
    EXPECT_EQ(h.jvm.PopLocalFrame(result), result);
    EXPECT_TRUE(h.Alive(result));
    EXPECT_FALSE(h.Alive(other));
    EXPECT_TRUE(h.Alive(kept));
    EXPECT_EQ(h.jvm.PopLocalFrame(0), 0u);
    EXPECT_FALSE(h.Alive(result));
    EXPECT_FALSE(h.Alive(kept));
}

TEST(JvmFrames, PopWithoutAFrameReleasesNothing) {
    JvmHarness h;
    const uint64_t o = h.jvm.NewStringUtf("o");
    // With no frame open, a pop returns its argument and frees nothing, so locals made at top
    // level stay.
    EXPECT_EQ(h.jvm.PopLocalFrame(o), o);
    EXPECT_EQ(h.jvm.PopLocalFrame(0), 0u);
    EXPECT_TRUE(h.Alive(o));
}

TEST(JvmFrames, FramesBelongToTheirThread) {
    JvmHarness h;
    h.jvm.PushLocalFrame();
    uint64_t elsewhere = 0;
    // This thread's open frame does not take the string made on another thread, which had no frame
    // of its own.
    std::thread([&] { elsewhere = h.jvm.NewStringUtf("other thread"); }).join();
    const uint64_t here = h.jvm.NewStringUtf("this thread");
    h.jvm.PopLocalFrame(0);
    EXPECT_TRUE(h.Alive(elsewhere));
    EXPECT_FALSE(h.Alive(here));
}

TEST(JvmFrames, LiveHandlesReturnToTheirLevelAfterAFrame) {
    JvmHarness h;
    const size_t before = h.jvm.LiveHandleCount();
    for (int frame = 0; frame < 3; ++frame) {
        h.jvm.PushLocalFrame();
        const uint64_t list = h.jvm.NewObjectArray(4, "java/lang/String", 0);
        // Each string is a frame local and is also held by the array. The pop frees the array, and
        // the array's release frees the strings, so the count comes back to its level every round.
        for (size_t i = 0; i < 4; ++i) h.jvm.SetArrayElement(list, i, h.jvm.NewStringUtf("entry"));
        h.jvm.PopLocalFrame(0);
        EXPECT_EQ(h.jvm.LiveHandleCount(), before);
    }
}

// A handle stored in a place the VM keeps outlives the guest's own reference to it.
TEST(JvmHeldReferences, SetThenDeleteLocalKeepsTheObject) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t holder = jvm.NewObjectInstance("a/Holder");
    const uint64_t value = jvm.NewStringUtf("value");
    jvm.SetInstanceObjectField(holder, "name", value);
    jvm.DeleteLocalRef(value);
    ASSERT_TRUE(h.Alive(value));
    EXPECT_EQ(jvm.GetStringUtf(jvm.GetInstanceField(holder, "name").Handle()), "value");
    // The field's hold was the last one on value, so writing a zero value over it frees the
    // string.
    jvm.SetInstanceField(holder, "name", JniVal{});  // overwriting the place releases it
    EXPECT_FALSE(h.Alive(value));
}

// Host code stores objects as plain values (the game classes' text and bitmap fields): the field
// holds them like an object store, and overwriting it, with any value, lets go.
TEST(JvmHeldReferences, HostSetFieldsHoldUntilOverwritten) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    h.Register("a/Config");
    const uint64_t holder = jvm.NewObjectInstance("a/Holder");
    const struct {
        const char* name;
        JniVal overwrite;
    } overwrites[] = {{"null", JniVal{}}, {"an int", JniVal::FromInt(5)}, {"a float", JniVal::FromFloat(1.5f)}};
    // Each overwrite, whether zero, an int or a float, drops the hold the fields had on the old
    // handles.
    for (const auto& o : overwrites) {
        jvm.PushLocalFrame();
        const uint64_t text = jvm.NewStringUtf("text");
        const uint64_t bitmap = jvm.NewByteArray(nullptr, 64);
        jvm.SetInstanceField(holder, "text", JniVal::FromHandle(text));
        jvm.SetStaticField("a/Config", "bitmap", JniVal::FromHandle(bitmap));
        jvm.DeleteLocalRef(text);
        // The pop removes the bitmap's local, so only the static field keeps it.
        jvm.PopLocalFrame(0);
        ASSERT_TRUE(h.Alive(text)) << o.name;
        ASSERT_TRUE(h.Alive(bitmap)) << o.name;
        EXPECT_EQ(jvm.GetStringUtf(jvm.GetInstanceField(holder, "text").Handle()), "text");
        jvm.SetInstanceField(holder, "text", o.overwrite);
        jvm.SetStaticField("a/Config", "bitmap", o.overwrite);
        EXPECT_FALSE(h.Alive(text)) << o.name;
        EXPECT_FALSE(h.Alive(bitmap)) << o.name;
    }
    // A double whose bits sit beside a handle-sized `l` is a number, not an object.
    const uint64_t number_like = jvm.NewStringUtf("n");
    // The aggregate sets l to the string's handle and d and f to 2.0. With the number parts set
    // the field takes no hold, so deleting the one local frees the string.
    jvm.SetInstanceField(holder, "ratio", JniVal{static_cast<int64_t>(number_like), 2.0, 2.0f});
    jvm.DeleteLocalRef(number_like);
    EXPECT_FALSE(h.Alive(number_like));
}

TEST(JvmHeldReferences, ReplacingAnObjectFieldReleasesTheOldValue) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t holder = jvm.NewObjectInstance("a/Holder");
    const uint64_t first = jvm.NewStringUtf("1");
    const uint64_t second = jvm.NewStringUtf("2");
    jvm.SetInstanceObjectField(holder, "f", first);
    jvm.SetInstanceObjectField(holder, "g", first);
    jvm.DeleteLocalRef(first);
    jvm.SetInstanceObjectField(holder, "f", second);
    // f and g each held first once; replacing f removes only f's hold.
    EXPECT_TRUE(h.Alive(first));  // still held by "g"
    jvm.SetInstanceObjectField(holder, "g", 0);
    EXPECT_FALSE(h.Alive(first));
    // Storing the handle f already holds leaves it holding second, which alone keeps second once
    // its local goes.
    jvm.SetInstanceObjectField(holder, "f", second);  // the same value again
    jvm.DeleteLocalRef(second);
    EXPECT_TRUE(h.Alive(second));
}

TEST(JvmHeldReferences, ArrayElementsHoldEachCopy) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t value = jvm.NewStringUtf("v");
    // Filling the array with value holds it once per element, three times. Clearing each element
    // drops one hold, and only the third clear frees it.
    const uint64_t array = jvm.NewObjectArray(3, "java/lang/String", value);
    jvm.DeleteLocalRef(value);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(h.Alive(value)) << i;
        EXPECT_TRUE(jvm.SetArrayElement(array, i, 0));
    }
    EXPECT_FALSE(h.Alive(value));
}

TEST(JvmHeldReferences, AReleasedHolderReleasesWhatItHeld) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    // A chain a -> b -> c, each only held by its predecessor.
    const uint64_t a = jvm.NewObjectInstance("a/Node");
    const uint64_t b = jvm.NewObjectInstance("a/Node");
    const uint64_t c = jvm.NewObjectInstance("a/Node");
    // Releasing a drops its field's hold on b, which frees b, and b's release frees c in the same
    // way.
    jvm.SetInstanceObjectField(a, "next", b);
    jvm.SetInstanceObjectField(b, "next", c);
    jvm.DeleteLocalRef(c);
    jvm.DeleteLocalRef(b);
    EXPECT_TRUE(h.Alive(b));
    EXPECT_TRUE(h.Alive(c));
    jvm.DeleteLocalRef(a);
    EXPECT_FALSE(h.Alive(a));
    EXPECT_FALSE(h.Alive(b));
    EXPECT_FALSE(h.Alive(c));
}

TEST(JvmHeldReferences, CollectionEntriesUseHoldAndDrop) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    auto list = jvm.GetJniObject(jvm.NewObjectInstance("java/util/ArrayList"));
    const uint64_t entry = jvm.NewStringUtf("entry");
    // Count 2 adds two holds, and an unknown handle is refused. Each DropReference removes one
    // hold, and a drop with none left is ignored.
    EXPECT_TRUE(jvm.HoldReference(*list, entry, 2));
    EXPECT_FALSE(jvm.HoldReference(*list, 0xDEAD));
    jvm.DeleteLocalRef(entry);
    jvm.DropReference(*list, entry);
    EXPECT_TRUE(h.Alive(entry));
    jvm.DropReference(*list, entry);
    EXPECT_FALSE(h.Alive(entry));
    jvm.DropReference(*list, entry);  // nothing left to drop
}

TEST(JvmHeldReferences, ConcurrentStoresKeepTheCountsExact) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t array = jvm.NewObjectArray(4, "java/lang/String", 0);
    const uint64_t holder = jvm.NewObjectInstance("a/Holder");
    const size_t before = jvm.LiveHandleCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads store strings into shared array slots and two shared fields, each store
        // replacing whatever was there. Afterwards at most the 4 elements and 2 fields hold
        // strings, and clearing them must bring the count back exactly, so no hold was lost or
        // doubled under contention.
        threads.emplace_back([&jvm, array, holder, t] {
            for (int i = 0; i < 500; ++i) {
                const uint64_t s = jvm.NewStringUtf("entry");
                jvm.SetArrayElement(array, static_cast<size_t>((t + i) % 4), s);
                jvm.SetInstanceObjectField(holder, i % 2 ? "odd" : "even", s);
                jvm.DeleteLocalRef(s);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(jvm.LiveHandleCount(), before + 6);  // at most what the places hold now
    for (size_t i = 0; i < 4; ++i) jvm.SetArrayElement(array, i, 0);
    jvm.SetInstanceField(holder, "odd", JniVal{});
    jvm.SetInstanceField(holder, "even", JniVal{});
    EXPECT_EQ(jvm.LiveHandleCount(), before);
}

TEST(JvmHeldReferences, StaticFieldsHoldUntilReplaced) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    h.Register("a/Config");
    const uint64_t value = jvm.NewStringUtf("v");
    // The dotted name reaches the registered a/Config.
    jvm.SetStaticObjectField("a.Config", "NAME", value);
    jvm.DeleteLocalRef(value);
    EXPECT_TRUE(h.Alive(value));
    EXPECT_EQ(jvm.GetStaticField("a/Config", "NAME").Handle(), value);
    // Registering the class again replaces its static values, which frees the string and leaves
    // NAME reading zero.
    h.Register("a/Config");  // a new definition brings its own static values
    EXPECT_FALSE(h.Alive(value));
    EXPECT_EQ(jvm.GetStaticField("a/Config", "NAME").l, 0);

    const uint64_t orphan = jvm.NewStringUtf("o");
    // A store on an unregistered class has nowhere to go, so it takes no hold and the string dies
    // with its local.
    jvm.SetStaticObjectField("a/Unregistered", "NAME", orphan);
    jvm.DeleteLocalRef(orphan);
    EXPECT_FALSE(h.Alive(orphan));
}

TEST(JvmHeldReferences, GuestPointersKeepTheObjectUntilReleased) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t array = jvm.NewByteArray(nullptr, 8);
    // AddVmHold returns the object itself, so writes through it change the live data. Two holds
    // need two DropVmHold calls, and only the second frees the array.
    auto held = jvm.AddVmHold(array);
    ASSERT_NE(held, nullptr);
    jvm.AddVmHold(array);
    jvm.DeleteLocalRef(array);
    held->data[3] = 9;  // writes stay in place
    EXPECT_EQ(jvm.GetJniObject(array)->data[3], 9);
    jvm.DropVmHold(array);
    EXPECT_TRUE(h.Alive(array));
    jvm.DropVmHold(array);
    EXPECT_FALSE(h.Alive(array));
    jvm.DropVmHold(array);  // an unmatched release changes nothing
    // Handle 0 gives no object and nullptr.
    EXPECT_EQ(jvm.AddVmHold(0), nullptr);

    const uint64_t never_released = jvm.NewStringUtf("kept");
    // A hold never dropped keeps the string for the rest of the test.
    jvm.AddVmHold(never_released);
    jvm.DeleteLocalRef(never_released);
    EXPECT_TRUE(h.Alive(never_released));
}

TEST(JvmExceptions, ThrowDescribeClear) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    EXPECT_FALSE(jvm.HasException());
    jvm.ThrowException("java/lang/Exception", "first");
    const uint64_t first = jvm.PendingException();
    // The second throw replaces the pending exception and releases the first, since nothing else
    // held it. The message is a string kept in the exception's message field.
    jvm.ThrowException("java.lang.RuntimeException", "second");
    EXPECT_NE(jvm.PendingException(), first);
    EXPECT_FALSE(h.Alive(first));  // replaced, and nothing else kept it
    auto pending = jvm.GetJniObject(jvm.PendingException());
    EXPECT_EQ(pending->class_name, "java/lang/RuntimeException");
    EXPECT_EQ(jvm.GetStringUtf(pending->GetField("message").Handle()), "second");

    testing::internal::CaptureStderr();
    // Describing prints the exception but leaves it pending; only ClearException removes it.
    jvm.DescribeException();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[JNI EXCEPTION] java/lang/RuntimeException: second\n");
    EXPECT_TRUE(jvm.HasException());
    jvm.ClearException();
    EXPECT_FALSE(jvm.HasException());
    testing::internal::CaptureStderr();
    jvm.DescribeException();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // An unknown handle as the pending exception is described with a question mark and an empty
    // message, and setting 0 clears it.
    jvm.SetPendingException(0xDEAD);
    testing::internal::CaptureStderr();
    jvm.DescribeException();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[JNI EXCEPTION] ?: \n");
    jvm.SetPendingException(0);
    EXPECT_FALSE(jvm.HasException());
}

TEST(JvmExceptions, PerThread) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    uint64_t seen_by_a = 0, seen_by_b = 0;
    // Each thread has its own pending slot: b starts with none after a's throw, and the main
    // thread sees neither.
    std::thread a([&] {
        jvm.ThrowException("a/ErrorA", "from a");
        seen_by_a = jvm.PendingException();
    });
    a.join();
    std::thread b([&] {
        EXPECT_FALSE(jvm.HasException());
        jvm.ThrowException("a/ErrorB", "from b");
        seen_by_b = jvm.PendingException();
    });
    b.join();
    EXPECT_NE(seen_by_a, 0u);
    EXPECT_NE(seen_by_b, 0u);
    EXPECT_NE(seen_by_a, seen_by_b);
    EXPECT_FALSE(jvm.HasException());
    EXPECT_EQ(jvm.GetJniObject(seen_by_b)->class_name, "a/ErrorB");
}

TEST(JvmExceptions, PendingExceptionSurvivesItsFrame) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    jvm.PushLocalFrame();
    jvm.PushLocalFrame();
    const uint64_t scratch = jvm.NewStringUtf("scratch");
    jvm.ThrowException("java/lang/IllegalStateException", "kept across the pop");
    const uint64_t exception = jvm.PendingException();
    // The VM holds the pending exception, so popping the inner frame frees scratch but not the
    // exception.
    jvm.PopLocalFrame(0);
    EXPECT_FALSE(h.Alive(scratch));
    ASSERT_TRUE(h.Alive(exception));
    testing::internal::CaptureStderr();
    jvm.DescribeException();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[JNI EXCEPTION] java/lang/IllegalStateException: kept across the pop\n");
    // Clearing it releases it and its message at once.
    const uint64_t message = jvm.GetInstanceField(exception, "message").Handle();
    jvm.ClearException();
    EXPECT_FALSE(h.Alive(exception));
    EXPECT_FALSE(h.Alive(message));
    // Closes the outer frame opened at the start.
    jvm.PopLocalFrame(0);
}

// The guest's own references outlive the clear.
TEST(JvmExceptions, AReferenceTakenWhilePendingOutlivesTheClear) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    jvm.ThrowException("java/lang/Exception", "kept");
    // The frame-local reference is the guest's own, so the exception survives ClearException
    // dropping the VM's hold.
    const uint64_t exception = jvm.NewFrameLocalRef(jvm.PendingException());
    jvm.ClearException();
    ASSERT_TRUE(h.Alive(exception));
    jvm.SetPendingException(exception);  // thrown again, then the reference dropped
    jvm.DeleteLocalRef(exception);
    EXPECT_TRUE(h.Alive(exception));
    jvm.SetPendingException(exception);  // the same one again: still one hold
    jvm.ClearException();
    EXPECT_FALSE(h.Alive(exception));
}

}  // namespace
