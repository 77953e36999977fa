/*
 * Tests the fake VM's class registry, method and field identifiers, and call dispatch, all driven
 * straight through FakeJvm instead of guest code. Class names are registered and looked up in
 * slash, dotted or descriptor form, and superclass chains decide which implementation a method
 * identifier reaches. Identifiers are issued from counters and cached per class, name, signature
 * and static flag, so resolving the same key again, or from several threads at once, gives the
 * same value. Calls made through an identifier pick the receiver's override in Virtual mode and
 * the identifier's own implementation in Direct mode. Missing methods and fields answer zero and
 * log to stderr only when verbose logging is on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "jvm_harness.h"
#include "settings/verbose.h"

namespace {

using tvn_test::Answer;
using tvn_test::JvmHarness;

// Resolves and runs a method with no arguments.
int64_t ResolveAndRun(JvmHarness& h, uint64_t receiver, uint64_t class_handle, const char* name, const char* signature,
            JniCallMode mode = JniCallMode::Virtual, bool is_static = false) {
    // The 0 passed as the caller address only shows up in log lines. The call passes no arguments
    // and answers the .l member.
    const uint64_t id = h.jvm.ResolveMethodId(class_handle, name, signature, is_static, 0);
    return h.jvm.InvokeMethod(receiver, id, {}, mode).l;
}

TEST(JvmClasses, RegistrationNormalisesAndKeepsTheHandle) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    // Registered under a dotted name, the class is found by the slash form, the descriptor form
    // and the dotted form, always with the same handle.
    const uint64_t foo = h.Register("com.example.Foo", "", {{"size", Answer(1)}});
    EXPECT_EQ(jvm.FindClassHandle("com/example/Foo"), foo);
    EXPECT_EQ(jvm.FindClassHandle("Lcom/example/Foo;"), foo);
    EXPECT_EQ(jvm.FindClassHandle("com.example.Foo"), foo);
    // With no superclass given, the superclass is java/lang/Object. Object itself answers an empty
    // string, while an unknown class answers nullopt, so the two cases stay apart.
    EXPECT_EQ(jvm.FindSuperName("com/example/Foo"), "java/lang/Object");
    EXPECT_EQ(jvm.FindSuperName("java/lang/Object"), "");
    EXPECT_EQ(jvm.FindSuperName("nobody/Here"), std::nullopt);
    EXPECT_EQ(jvm.FindClassHandle("nobody/Here"), 0u);
    EXPECT_EQ(jvm.FindClassDef("nobody/Here"), std::nullopt);

    const uint64_t object = jvm.NewObjectInstance("com/example/Foo");
    // This identifier is resolved before the class is registered again.
    const uint64_t old_id = jvm.ResolveMethodId(foo, "size", "()I", false, 0);
    EXPECT_EQ(jvm.FindClassDef("com/example/Foo")->methods.size(), 1u);
    // Registering the same name again keeps the handle and replaces the method table, which grows
    // from 1 entry to 2.
    EXPECT_EQ(h.Register("com/example/Foo", "", {{"size", Answer(2)}, {"extra", Answer(3)}}), foo);
    const std::optional<JniClassDef> def = jvm.FindClassDef("com.example.Foo");
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->name, "com/example/Foo");
    EXPECT_EQ(def->methods.size(), 2u);
    EXPECT_EQ(jvm.InvokeMethod(object, old_id, {}, JniCallMode::Virtual).l, 1);  // an id keeps its binding
    EXPECT_EQ(jvm.ResolveMethodId(foo, "size", "()I", false, 0), old_id);      // and its cache key
    EXPECT_EQ(ResolveAndRun(h, object, foo, "extra", "()I"), 3);
}

TEST(JvmClasses, DottedSuperclassJoinsTheChain) {
    JvmHarness h;
    h.Register("a/Base", "", {{"base", Answer(7)}});
    // The dotted superclass name is stored in slash form, and the subclass's calls reach the
    // base's methods through it.
    const uint64_t sub = h.Register("a/Sub", "a.Base");
    EXPECT_EQ(h.jvm.FindSuperName("a/Sub"), "a/Base");
    EXPECT_EQ(ResolveAndRun(h, h.jvm.NewObjectInstance("a/Sub"), sub, "base", "()I"), 7);
}

// ParseParamTypes gives one letter per parameter: an object or an array of any depth becomes L,
// and other letters pass through. For the first signature, I, [J, Ljava/lang/String;, [[Lfoo/Bar;
// and Z give "ILLLZ". A missing or truncated return type reads as V, and an array return reads as
// L.
TEST(JvmClasses, SignatureParsing) {
    const struct {
        const char* signature;
        const char* params;
        char result;
    } cases[] = {
        {"(I[JLjava/lang/String;[[Lfoo/Bar;Z)V", "ILLLZ", 'V'},
        {"()V", "", 'V'},
        {"no parentheses", "", 'V'},
        {"()[I", "", 'L'},
        {"(I)", "I", 'V'},
        {"()Z", "", 'Z'},
        {"(Ljava/lang/String;)Ljava/lang/Object;", "L", 'L'},
        {"(DFJ)D", "DFJ", 'D'},
        {"([", "L", 'V'},
        {"(Lunterminated", "L", 'V'},
        {"(", "", 'V'},
        {"(Q)Q", "Q", 'Q'},  // unknown letters pass through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FakeJvm::ParseParamTypes(c.signature), c.params) << c.signature;
        EXPECT_EQ(FakeJvm::ParseReturnType(c.signature), c.result) << c.signature;
    }
}

TEST(JvmClasses, MethodResolutionAlongTheChain) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    // A key of the form "name:signature" matches only that signature, while a plain name matches
    // any signature.
    h.Register("a/Base", "",
               {{"signedOnly:(I)V", Answer(1)}, {"foo", Answer(2)}, {"foo:(I)V", Answer(3)}, {"shadow:()I", Answer(4)}});
    const uint64_t sub = h.Register("a/Sub", "a/Base", {{"shadow", Answer(5)}});
    const uint64_t o = jvm.NewObjectInstance("a/Sub");
    EXPECT_EQ(ResolveAndRun(h, o, sub, "signedOnly", "(I)V"), 1);
    EXPECT_EQ(ResolveAndRun(h, o, sub, "foo", "(I)V"), 3);  // the signed entry wins for its signature
    EXPECT_EQ(ResolveAndRun(h, o, sub, "foo", "(J)V"), 2);  // the plain one serves every other
    EXPECT_EQ(ResolveAndRun(h, o, sub, "shadow", "()I"), 5);  // a plain entry below wins over a signed one above
}

TEST(JvmClasses, IdentifiersAreCachedPerKey) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t c = h.Register("a/C", "", {{"m", Answer(1)}}, {{"m", Answer(2)}});
    const uint64_t first = jvm.ResolveMethodId(c, "m", "()I", false, 0);
    // Every new key takes the next number from the counter. The static variant of "m ()I" takes
    // kFirstMethodId + 1, so "m (I)I" gets first + 2.
    EXPECT_EQ(first, FakeJvm::kFirstMethodId);
    EXPECT_EQ(jvm.ResolveMethodId(c, "m", "()I", false, 0), first);
    const uint64_t static_id = jvm.ResolveMethodId(c, "m", "()I", true, 0);
    EXPECT_NE(static_id, first);
    EXPECT_EQ(jvm.InvokeMethod(c, static_id, {}, JniCallMode::Direct).l, 2);
    EXPECT_EQ(jvm.ResolveMethodId(c, "m", "(I)I", false, 0), first + 2);
    // Resolving through an instance uses its class.
    EXPECT_EQ(jvm.ResolveMethodId(jvm.NewObjectInstance("a/C"), "m", "()I", false, 0), first);
    // A null name, a null signature or a class handle that names nothing all answer 0. None of
    // them takes a number.
    EXPECT_EQ(jvm.ResolveMethodId(c, nullptr, "()I", false, 0), 0u);
    EXPECT_EQ(jvm.ResolveMethodId(c, "m", nullptr, false, 0), 0u);
    EXPECT_EQ(jvm.ResolveMethodId(0xDEAD, "m", "()I", false, 0), 0u);

    // Field identifiers come from a counter of their own, starting at kFirstFieldId, with a
    // separate entry for the static flag.
    const uint64_t field = jvm.ResolveFieldId(c, "count", "I", false, 0);
    EXPECT_EQ(field, FakeJvm::kFirstFieldId);
    EXPECT_EQ(jvm.ResolveFieldId(c, "count", "I", false, 0), field);
    EXPECT_NE(jvm.ResolveFieldId(c, "count", "I", true, 0), field);
    EXPECT_EQ(jvm.ResolveFieldId(c, "count", nullptr, false, 0), 0u);
    const FieldIdInfo* info = jvm.FindFieldId(field);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->class_name, "a/C");
    EXPECT_EQ(info->name, "count");
    EXPECT_FALSE(info->is_static);
    EXPECT_EQ(jvm.FindFieldId(0), nullptr);
    // "m" is registered without a signature. The call target's param_types therefore come from the
    // signature it was resolved with: I, D and Lx; give "IDL".
    const JniCallTarget target =
        jvm.SelectCallTarget(0, jvm.ResolveMethodId(c, "m", "(IDLx;)V", false, 0), JniCallMode::Direct);
    ASSERT_NE(target.method, nullptr);
    EXPECT_EQ(target.method->param_types, "IDL");
    // An identifier that was never issued selects no method.
    EXPECT_EQ(jvm.SelectCallTarget(0, 0x20FFFFFF, JniCallMode::Direct).method, nullptr);
}

TEST(JvmClasses, IdentifiersFromManyThreadsAgree) {
    JvmHarness h;
    const uint64_t c = h.Register("a/C");
    std::vector<uint64_t> ids(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < ids.size(); ++t) {
        // Eight threads resolve the same key at the same time, and every one must get the same
        // identifier.
        threads.emplace_back([&, t] { ids[t] = h.jvm.ResolveMethodId(c, "m", "()V", false, 0); });
    }
    for (auto& t : threads) t.join();
    for (uint64_t id : ids) EXPECT_EQ(id, ids[0]);
}

TEST(JvmClasses, MissingMethodsAnswerZero) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t c = h.Register("com/example/Foo");
    const uint64_t o = jvm.NewObjectInstance("com/example/Foo");
    // With verbose logging on, the missing constructor produces no output and answers 0.
    SetVerboseLogging(true);
    testing::internal::CaptureStderr();
    const uint64_t ctor = jvm.ResolveMethodId(c, "<init>", "(I)V", false, 0x1234);
    EXPECT_EQ(jvm.InvokeMethod(o, ctor, {JniVal::FromInt(1)}, JniCallMode::Direct).l, 0);
    const std::string quiet = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const uint64_t bar = jvm.ResolveMethodId(c, "bar", "(I)V", false, 0x1234);
    // The second resolve hits the cache and logs nothing. Each invoke of the stub logs a line, and
    // the two field lookups log once between them.
    jvm.ResolveMethodId(c, "bar", "(I)V", false, 0x1234);  // cached: no second warning
    jvm.InvokeMethod(o, bar, {}, JniCallMode::Virtual);
    jvm.InvokeMethod(o, bar, {}, JniCallMode::Virtual);
    jvm.ResolveFieldId(c, "undeclared", "I", false, 0x99);
    jvm.ResolveFieldId(c, "undeclared", "I", false, 0x99);
    const std::string out = testing::internal::GetCapturedStderr();
    SetVerboseLogging(false);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(out,
              "[JNI WARN] Missing instance method: com/example/Foo.bar (I)V (caller=0x1234)\n"
              "[JNI STUB CALL] com/example/Foo.bar(I)V -> returning 0/null\n"
              "[JNI STUB CALL] com/example/Foo.bar(I)V -> returning 0/null\n"
              "[JNI INFO] Dynamic instance field lookup: com/example/Foo.undeclared (I) caller=0x99\n");
    // With verbose logging off, the stub call is silent and still answers 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(jvm.InvokeMethod(o, bar, {}, JniCallMode::Virtual).l, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // silent without verbose logging
}

TEST(JvmClasses, DeclaredFieldsAreResolvedQuietly) {
    JvmHarness h;
    JniClassDef base;
    base.name = "a/Base";
    // Fields declared on the base are found through the subclass, for both the instance and the
    // static field, without the dynamic-lookup log line.
    base.instance_fields["level"] = JniVal::FromInt(1);
    base.static_fields["COUNT"] = JniVal::FromInt(2);
    h.jvm.RegisterJniClass(std::move(base));
    const uint64_t sub = h.Register("a/Sub", "a/Base");
    SetVerboseLogging(true);
    testing::internal::CaptureStderr();
    EXPECT_NE(h.jvm.ResolveFieldId(sub, "level", "I", false, 0), 0u);
    EXPECT_NE(h.jvm.ResolveFieldId(sub, "COUNT", "I", true, 0), 0u);
    const std::string out = testing::internal::GetCapturedStderr();
    SetVerboseLogging(false);
    EXPECT_EQ(out, "");
}

// A plain call on an instance runs the override of the receiver's class; nonvirtual and static
// calls run the identifier's own implementation.
TEST(JvmDispatch, OverridesBelowTheIdentifiersClass) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t base = h.Register("test/Base", "", {{"describe:()I", Answer(1)}});
    h.Register("test/Derived", "test.Base", {{"describe", Answer(2)}});
    h.Register("test/Leaf", "test/Derived");
    h.Register("test/Unrelated", "", {{"describe", Answer(9)}});
    // The identifier is resolved on Base. Each case then builds a receiver of another class and
    // calls through that same identifier.
    const uint64_t id = jvm.ResolveMethodId(base, "describe", "()I", false, 0);
    const struct {
        const char* receiver_class;
        JniCallMode mode;
        int64_t expected;
    } cases[] = {
        {"test/Base", JniCallMode::Virtual, 1},    {"test/Derived", JniCallMode::Virtual, 2},
        {"test/Leaf", JniCallMode::Virtual, 2},    {"test/Derived", JniCallMode::Direct, 1},
        {"test/Unrelated", JniCallMode::Virtual, 9},  // the receiver's class comes first
        {"test/Unregistered", JniCallMode::Virtual, 1},
    };
    for (const auto& c : cases) {
        const uint64_t receiver = jvm.NewObjectInstance(c.receiver_class);
        EXPECT_EQ(jvm.InvokeMethod(receiver, id, {}, c.mode).l, c.expected) << c.receiver_class;
    }
    // A class object is an instance of java/lang/Class, not of the class it stands for.
    EXPECT_EQ(jvm.InvokeMethod(jvm.FindClassHandle("test/Derived"), id, {}, JniCallMode::Virtual).l, 1);
    // A later definition of a subclass brings its override to existing identifiers.
    h.Register("test/Derived", "test/Base", {{"describe:()I", Answer(3)}});
    EXPECT_EQ(jvm.InvokeMethod(jvm.NewObjectInstance("test/Leaf"), id, {}, JniCallMode::Virtual).l, 3);
    // A zero receiver with a zero identifier answers 0.
    EXPECT_EQ(jvm.InvokeMethod(0, 0, {}, JniCallMode::Virtual).l, 0);
}

TEST(JvmDispatch, StaticIdentifiersIgnoreTheReceiver) {
    JvmHarness h;
    const uint64_t base = h.Register("a/Base", "", {}, {{"make", Answer(1)}});
    h.Register("a/Sub", "a/Base", {{"make", Answer(2)}}, {{"make", Answer(3)}});
    const uint64_t id = h.jvm.ResolveMethodId(base, "make", "()I", true, 0);
    // The receiver is a Sub, which defines both an instance and a static make. The static
    // identifier resolved on Base still answers Base's 1.
    EXPECT_EQ(h.jvm.InvokeMethod(h.jvm.NewObjectInstance("a/Sub"), id, {}, JniCallMode::Virtual).l, 1);
}

TEST(JvmDispatch, ImplementationsMayCallBackIntoTheVm) {
    JvmHarness h;
    FakeJvm& jvm = h.jvm;
    const uint64_t c = h.Register("a/C", "",
                                  {{"make", [](FakeJvm& vm, uint64_t self, const JniArgs& args) {
                                        JniClassDef def;
                                        def.name = "a/Made" + std::to_string(args[0].l);
                                        vm.RegisterJniClass(std::move(def));
                                        const uint64_t text = vm.NewStringUtf("made");
                                        vm.SetInstanceObjectField(self, "last", text);
                                        const uint64_t again = vm.ResolveMethodId(vm.FindClassHandle("a/C"), "echo",
                                                                                  "(I)I", false, 0);
                                        return vm.InvokeMethod(self, again, {JniVal::FromInt(41)},
                                                               JniCallMode::Virtual);
                                    }},
                                   {"echo", [](FakeJvm&, uint64_t, const JniArgs& args) {
                                        return JniVal::FromInt(args[0].l + 1);
                                    }}});
    const uint64_t o = jvm.NewObjectInstance("a/C");
    const uint64_t id = jvm.ResolveMethodId(c, "make", "(I)I", false, 0);
    // make(5) registers a/Made5 and hands 41 to echo, which answers 41 + 1 = 42.
    EXPECT_EQ(jvm.InvokeMethod(o, id, {JniVal::FromInt(5)}, JniCallMode::Virtual).l, 42);
    EXPECT_NE(jvm.FindClassHandle("a/Made5"), 0u);
    EXPECT_EQ(jvm.GetStringUtf(jvm.GetInstanceField(o, "last").Handle()), "made");
}

TEST(JvmDispatch, JvalueArraysByKind) {
    // Each slot is 8 bytes wide, as in a jvalue array, and the extraction reads one slot per
    // signature letter.
    uint64_t slots[9];
    auto put = [&](int i, const void* bytes, size_t size) {
        // The slot is filled with nonzero bits before the member's bytes are copied over its low
        // end. A reader that took more than the member's width would see these bits.
        slots[i] = 0xA5A5A5A5A5A5A5A5ull;  // garbage beyond the member
        std::memcpy(&slots[i], bytes, size);
    };
    const int32_t i = -1;
    const uint8_t z = 0x02, b = 0xFF;
    const uint16_t ch = 0xFFFF, s = 0x8000;
    const float f = 1.5f;
    const double d = -2.25;
    const int64_t j = -5;
    const uint64_t l = 0x10000042;
    put(0, &i, 4);
    put(1, &z, 1);
    put(2, &b, 1);
    put(3, &ch, 2);
    put(4, &s, 2);
    put(5, &f, 4);
    put(6, &d, 8);
    put(7, &j, 8);
    put(8, &l, 8);
    const JniArgs args = FakeJvm::ExtractArgsArray("IZBCSFDJL", reinterpret_cast<uint64_t>(slots));
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0].l, -1);
    // Z 0x02 reads as 1. B 0xFF and S 0x8000 are sign-extended to -1 and -32768, while C 0xFFFF is
    // zero-extended to 65535.
    EXPECT_EQ(args[1].l, 1);
    EXPECT_EQ(args[2].l, -1);
    EXPECT_EQ(args[3].l, 0xFFFF);
    EXPECT_EQ(args[4].l, -32768);
    EXPECT_EQ(args[5].f, 1.5f);
    // A float argument fills both f and d, and a double fills both d and f.
    EXPECT_EQ(args[5].d, 1.5);
    EXPECT_EQ(args[6].d, -2.25);
    EXPECT_EQ(args[6].f, -2.25f);
    EXPECT_EQ(args[7].l, -5);
    EXPECT_EQ(args[8].l, 0x10000042);

    // With address 0 the signature still sets the count, and the three arguments are all zero.
    const JniArgs none = FakeJvm::ExtractArgsArray("IJD", 0);
    ASSERT_EQ(none.size(), 3u);
    for (const JniVal& v : none) EXPECT_EQ(v.l, 0);
}

TEST(JvmDispatch, RegisteredNatives) {
    JvmHarness h;
    // Natives are recorded under a class, name and signature key. Each record also sets a plain
    // key for the name, which keeps the latest address.
    h.jvm.RecordRegisteredNative("a/Game", "tick", "(I)V", 0x5000);
    h.jvm.RecordRegisteredNative("a/Game", "tick", "(J)V", 0x6000);
    // The dotted class name finds the entry recorded under the slash form.
    EXPECT_EQ(h.jvm.FindRegisteredNative("a.Game", "tick", "(I)V"), 0x5000u);
    EXPECT_EQ(h.jvm.FindRegisteredNative("a/Game", "tick", "(Z)V"), 0x6000u);  // the plain key: the latest
    // An empty signature goes straight to the plain key, and a name that was never recorded
    // answers 0.
    EXPECT_EQ(h.jvm.FindRegisteredNative("a/Game", "tick", ""), 0x6000u);
    EXPECT_EQ(h.jvm.FindRegisteredNative("a/Game", "other", ""), 0u);
}

}  // namespace
