// JNI functions for local frames and references, called from guest code through the tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// RefsHarness boots the "jni_objects" fixture. Ref calls a guest reference function that takes one
// handle, and RefType asks the guest for the handle's JNI reference type.
struct RefsHarness : JvmHarness {
    RefsHarness() { Boot({"jni_objects"}); }
    uint64_t A(const char* text) { return reinterpret_cast<uint64_t>(text); }
    uint64_t Ref(const char* function, uint64_t handle) { return Call(function, jvm.env, handle); }
    // The JNI reference types used here are 0 for an invalid or released handle, 1 for a local
    // reference and 2 for a global one.
    uint64_t RefType(uint64_t handle) { return Call("get_object_ref_type", jvm.env, handle); }
};

// A sequence of reference calls on one string made inside an open frame, then the frame popped:
// whether the string is alive after the sequence and after the pop, and its reference type
// after the sequence.
struct Sequence {
    const char* name;
    std::function<void(RefsHarness&, uint64_t)> steps;
    // alive_before_pop and ref_type are checked right after steps runs; alive_after_pop is checked
    // after pop_local_frame.
    bool alive_before_pop;
    bool alive_after_pop;
    uint64_t ref_type;
};

// Take "global then delete local" as an example. The global reference keeps the string alive
// through the pop and its type reads 2. In "deleted twice", a global delete with no global held,
// followed by two local deletes, leaves the handle gone with type 0.
const Sequence kSequences[] = {
    {"nothing", [](RefsHarness&, uint64_t) {}, true, false, 1},
    {"delete local", [](RefsHarness& h, uint64_t o) { h.Ref("delete_local_ref", o); }, false, false, 0},
    {"global", [](RefsHarness& h, uint64_t o) { h.Ref("new_global_ref", o); }, true, true, 2},
    {"global then delete global",
     [](RefsHarness& h, uint64_t o) {
         h.Ref("new_global_ref", o);
         h.Ref("delete_global_ref", o);
     },
     true, false, 1},
    {"global then delete local",
     [](RefsHarness& h, uint64_t o) {
         h.Ref("new_global_ref", o);
         h.Ref("delete_local_ref", o);
     },
     true, true, 2},
    {"weak then delete local then delete weak",
     [](RefsHarness& h, uint64_t o) {
         h.Ref("new_weak_global_ref", o);
         h.Ref("delete_local_ref", o);
         h.Ref("delete_weak_global_ref", o);
     },
     true, false, 1},
    {"second local then delete one",
     [](RefsHarness& h, uint64_t o) {
         h.Ref("new_local_ref", o);
         h.Ref("delete_local_ref", o);
     },
     true, false, 1},
    {"second local", [](RefsHarness& h, uint64_t o) { h.Ref("new_local_ref", o); }, true, true, 1},
    {"deleted twice",
     [](RefsHarness& h, uint64_t o) {
         h.Ref("delete_global_ref", o);
         h.Ref("delete_local_ref", o);
         h.Ref("delete_local_ref", o);
     },
     false, false, 0},
};

// Each sequence gets a fresh harness, and the string is made after the 16-slot frame is pushed.
// Its first local reference therefore belongs to that frame, and pop_local_frame with a null
// result releases it unless some other reference holds it.
TEST(JniReferenceFunctions, SequencesThenPop) {
    for (const Sequence& s : kSequences) {
        RefsHarness h;
        EXPECT_EQ(h.Call("push_local_frame", h.jvm.env, 16), 0u);
        const uint64_t string = h.jvm.NewStringUtf(s.name);
        s.steps(h, string);
        EXPECT_EQ(h.Alive(string), s.alive_before_pop) << s.name;
        EXPECT_EQ(h.RefType(string), s.ref_type) << s.name;
        EXPECT_EQ(h.Call("pop_local_frame", h.jvm.env, 0), 0u);
        EXPECT_EQ(h.Alive(string), s.alive_after_pop) << s.name;
    }
}

// new_global_ref, new_weak_global_ref and new_local_ref return the handle they were given,
// including the unknown handle 0xDEAD. A null handle gives 0.
TEST(JniReferenceFunctions, ReferenceCallsAnswerTheirHandle) {
    RefsHarness h;
    const uint64_t string = h.jvm.NewStringUtf("s");
    for (const char* function : {"new_global_ref", "new_weak_global_ref", "new_local_ref"}) {
        EXPECT_EQ(h.Ref(function, string), string) << function;
        EXPECT_EQ(h.Ref(function, 0xDEAD), 0xDEADu) << function;
        EXPECT_EQ(h.Ref(function, 0), 0u) << function;
    }
    // is_same_object compares handles: two nulls count as the same object, while a string and null
    // do not.
    EXPECT_EQ(h.Call("is_same_object", h.jvm.env, string, string), 1u);
    EXPECT_EQ(h.Call("is_same_object", h.jvm.env, 0, 0), 1u);
    EXPECT_EQ(h.Call("is_same_object", h.jvm.env, string, 0), 0u);
    EXPECT_EQ(h.Call("ensure_local_capacity", h.jvm.env, 1000), 0u);
    // A class handle reports type 2, global.
    EXPECT_EQ(h.RefType(h.jvm.FindClassHandle("java/lang/String")), 2u);
    EXPECT_EQ(h.RefType(0), 0u);
}

TEST(JniReferenceFunctions, FramesHandTheirResultOutward) {
    RefsHarness h;
    // The handle count taken before the call shows that exactly one handle, the result, outlives
    // string_from_frame when no frame encloses it.
    const size_t live = h.jvm.LiveHandleCount();
    // Without an enclosing frame the result stays; the scratch string is gone.
    const uint64_t kept = h.Call("string_from_frame", h.jvm.env, h.A("kept"));
    EXPECT_EQ(h.jvm.GetStringUtf(kept), "kept");
    EXPECT_EQ(h.jvm.LiveHandleCount(), live + 1);

    // Inside an outer frame the result joins it and dies with it.
    h.Call("push_local_frame", h.jvm.env, 4);
    const uint64_t inner = h.Call("string_from_frame", h.jvm.env, h.A("inner"));
    EXPECT_TRUE(h.Alive(inner));
    h.Call("pop_local_frame", h.jvm.env, 0);
    EXPECT_FALSE(h.Alive(inner));
    EXPECT_TRUE(h.Alive(kept));

    // Popping without a frame answers the result and releases nothing.
    EXPECT_EQ(h.Call("pop_local_frame", h.jvm.env, kept), kept);
    EXPECT_TRUE(h.Alive(kept));
}

// A class handle survives local and global deletes in any order, each done twice, and find_class
// still returns the same handle afterwards.
TEST(JniReferenceFunctions, ClassesAndPinnedObjectsSurvive) {
    RefsHarness h;
    const uint64_t cls = h.jvm.FindClassHandle("java/lang/String");
    for (const char* function : {"delete_local_ref", "delete_global_ref", "delete_global_ref", "delete_local_ref"}) {
        h.Ref(function, cls);
    }
    EXPECT_TRUE(h.Alive(cls));
    EXPECT_EQ(h.Call("find_class", h.jvm.env, h.A("java/lang/String")), cls);
}

}  // namespace
