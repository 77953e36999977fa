// JNI functions for classes, exceptions and objects, called from guest code through the tables.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "jvm_harness.h"
#include "settings/verbose.h"

namespace {

using tvn_test::Answer;
using tvn_test::JvmHarness;

// Boots the jni_objects fixture and exercises class lookup, exceptions and object creation from
// guest code, comparing the results with handles that h.jvm hands out directly. FindClass passes a
// C string's host address as the guest argument. A pending exception is seen per thread and stays
// pending until cleared, so the tests check and clear it between steps. Captured stderr, with
// verbose logging switched on where needed, checks the lines written for missing classes,
// described exceptions and fatal errors.
struct ObjectsHarness : JvmHarness {
    ObjectsHarness() { Boot({"jni_objects"}); }
    uint64_t A(const char* text) { return reinterpret_cast<uint64_t>(text); }
    uint64_t FindClass(const char* name) { return Call("find_class", jvm.env, A(name)); }
};

TEST(JniFunctionTable, EverySlotButTheReservedOnesIsImplemented) {
    ObjectsHarness h;
    int implemented = 0;
    // Maps each JNI slot's stub address back to its svc table entry, with entries 8 bytes apart
    // from svc_page. Names starting with JNI::unimpl_ mark reserved slots.
    for (int slot = 0; slot < FakeJvm::kNativeSlotCount; ++slot) {
        const uint64_t stub = h.jvm.JniSlotAddress(slot);
        const std::string& name = h.cpu.svc_table[(stub - h.cpu.svc_page) / 8].name;
        if (name.rfind("JNI::unimpl_", 0) != 0) ++implemented;
    }
    // Fails whenever a slot gains or loses an implementation, so this count must track the table.
    EXPECT_EQ(implemented, 225);
}

TEST(JniClassFunctions, FindClassByAnyNameForm) {
    ObjectsHarness h;
    const uint64_t string = h.jvm.FindClassHandle("java/lang/String");
    ASSERT_NE(string, 0u);
    // Slash, dot and descriptor forms all resolve to the same handle without raising.
    for (const char* name : {"java/lang/String", "java.lang.String", "Ljava/lang/String;"}) {
        EXPECT_EQ(h.FindClass(name), string) << name;
        EXPECT_EQ(h.Call("exception_check", h.jvm.env), 0u) << name;
    }
}

TEST(JniClassFunctions, MissingClassRaisesNoClassDefFoundError) {
    ObjectsHarness h;
    // The NOT FOUND warning appears only with verbose logging, which is switched off again right
    // after so later output stays quiet.
    SetVerboseLogging(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.FindClass("com.none.Missing"), 0u);
    const std::string warning = testing::internal::GetCapturedStderr();
    SetVerboseLogging(false);
    // rfind at position 0 is a prefix check, because the caller address that follows varies. The
    // name is reported in slash form even though the request used dots.
    EXPECT_EQ(warning.rfind("[JNI WARN] FindClass('com/none/Missing') NOT FOUND (caller=0x", 0), 0u) << warning;

    EXPECT_EQ(h.Call("exception_check", h.jvm.env), 1u);
    const uint64_t pending = h.Call("exception_occurred", h.jvm.env);
    EXPECT_EQ(h.jvm.GetJniObject(pending)->class_name, "java/lang/NoClassDefFoundError");
    testing::internal::CaptureStderr();
    h.Call("exception_describe", h.jvm.env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[JNI EXCEPTION] java/lang/NoClassDefFoundError: com/none/Missing\n");
    EXPECT_EQ(h.Call("exception_check", h.jvm.env), 1u);  // describing leaves it pending
    h.Call("exception_clear", h.jvm.env);
    EXPECT_EQ(h.Call("exception_check", h.jvm.env), 0u);

    // Quiet without verbose logging; the probe idiom sees null and a pending exception.
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.Call("probe_missing_class", h.jvm.env, h.A("com/none/Other")), 1u);
    EXPECT_EQ(h.Call("probe_missing_class", h.jvm.env, h.A("java/lang/Object")), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JniClassFunctions, SuperclassesAndMembership) {
    ObjectsHarness h;
    const uint64_t object = h.jvm.FindClassHandle("java/lang/Object");
    const uint64_t throwable = h.jvm.FindClassHandle("java/lang/Throwable");
    const uint64_t exception = h.jvm.FindClassHandle("java/lang/Exception");
    const uint64_t runtime = h.jvm.FindClassHandle("java/lang/RuntimeException");
    // The second argument names the superclass; because that class is unregistered, get_superclass
    // on orphan gives null.
    const uint64_t orphan = h.Register("test/Orphan", "test/Unregistered");
    const uint64_t string = h.jvm.FindClassHandle("java/lang/String");

    const struct {
        uint64_t cls;
        uint64_t super;
    } supers[] = {{runtime, exception}, {exception, throwable}, {throwable, object}, {object, 0}, {orphan, 0},
                  {0xDEAD, 0}};
    // The chain runs RuntimeException, Exception, Throwable, Object, then null; an unresolved
    // class also gives null.
    for (const auto& s : supers) EXPECT_EQ(h.Call("get_superclass", h.jvm.env, s.cls), s.super) << s.cls;

    const uint64_t error = h.jvm.NewObjectInstance("java/lang/RuntimeException");
    // An object of an unknown class counts as an Object but as nothing more specific.
    const uint64_t unknown = h.jvm.NewObjectInstance("no/such/Class");
    const uint64_t nameless = h.jvm.NewObjectInstance("");  // the end of every chain is no class
    const struct {
        const char* function;
        uint64_t a;
        uint64_t b;
        uint64_t expected;
    } cases[] = {
        {"is_instance_of", error, runtime, 1},
        {"is_instance_of", error, throwable, 1},
        {"is_instance_of", error, string, 0},
        {"is_instance_of", 0, object, 0},
        {"is_instance_of", 0, runtime, 0},
        {"is_instance_of", unknown, object, 1},
        {"is_instance_of", unknown, string, 0},
        {"is_instance_of", error, 0, 0},
        {"is_instance_of", error, nameless, 0},
        {"is_assignable_from", runtime, throwable, 1},
        {"is_assignable_from", throwable, runtime, 0},
        {"is_assignable_from", string, string, 1},
        {"is_assignable_from", orphan, object, 1},
        {"is_assignable_from", orphan, runtime, 0},
    };
    // is_assignable_from(a, b) is 1 when a can stand in for b: RuntimeException as Throwable yes,
    // the reverse no. orphan still counts as an Object.
    for (const auto& c : cases) {
        EXPECT_EQ(h.Call(c.function, h.jvm.env, c.a, c.b), c.expected) << c.function << " " << c.a << " " << c.b;
    }
}

TEST(JniClassFunctions, ObjectClasses) {
    ObjectsHarness h;
    const uint64_t string = h.jvm.NewStringUtf("text");
    EXPECT_EQ(h.Call("get_object_class", h.jvm.env, string), h.jvm.FindClassHandle("java/lang/String"));

    // Arrays have classes only as names: registered once, on first use.
    const uint64_t bytes = h.jvm.NewByteArray(nullptr, 3);
    // [B has no class handle until get_object_class first asks for one.
    EXPECT_EQ(h.jvm.FindClassHandle("[B"), 0u);
    const uint64_t byte_array_class = h.Call("get_object_class", h.jvm.env, bytes);
    EXPECT_NE(byte_array_class, 0u);
    EXPECT_EQ(h.jvm.FindClassHandle("[B"), byte_array_class);
    // A second byte array reuses the same class handle.
    EXPECT_EQ(h.Call("get_object_class", h.jvm.env, h.jvm.NewByteArray(nullptr, 1)), byte_array_class);
    EXPECT_EQ(h.Call("get_superclass", h.jvm.env, byte_array_class), h.jvm.FindClassHandle("java/lang/Object"));

    // A class object is an instance of java/lang/Class.
    const uint64_t string_class = h.jvm.FindClassHandle("java/lang/String");
    const uint64_t class_class = h.jvm.FindClassHandle("java/lang/Class");
    EXPECT_EQ(h.Call("get_object_class", h.jvm.env, string_class), class_class);
    EXPECT_EQ(h.Call("get_object_class", h.jvm.env, 0), 0u);
}

TEST(JniClassFunctions, ClassNameIdiom) {
    ObjectsHarness h;
    const struct {
        uint64_t object;
        const char* name;
    } cases[] = {
        {h.jvm.NewStringUtf("x"), "java.lang.String"},
        {h.jvm.NewObjectInstance("com/example/Thing"), "com.example.Thing"},
        {h.jvm.NewObjectInstance("java/util/HashMap"), "java.util.HashMap"},
        {h.jvm.FindClassHandle("java/lang/Integer"), "java.lang.Class"},
    };
    for (const auto& c : cases) {
        // class_name_of writes the dotted name and returns its length, for example 16 for
        // java.lang.String.
        char name[64] = {};
        EXPECT_EQ(h.Call("class_name_of", h.jvm.env, c.object, reinterpret_cast<uint64_t>(name), sizeof name),
                  std::string(c.name).size());
        EXPECT_STREQ(name, c.name);
    }
}

TEST(JniExceptionFunctions, ThrowAndInspect) {
    ObjectsHarness h;
    const uint64_t exception_class = h.jvm.FindClassHandle("java/lang/RuntimeException");
    // Returns 0 and leaves a RuntimeException pending whose message field holds the text.
    EXPECT_EQ(h.Call("throw_new", h.jvm.env, exception_class, h.A("bad state")), 0u);
    const uint64_t thrown = h.Call("exception_occurred", h.jvm.env);
    auto object = h.jvm.GetJniObject(thrown);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->class_name, "java/lang/RuntimeException");
    EXPECT_EQ(h.jvm.GetStringUtf(object->GetField("message").Handle()), "bad state");

    // Another thread sees nothing pending.
    std::thread([&] { EXPECT_EQ(h.Call("exception_check", h.jvm.env), 0u); }).join();

    // Throw of null clears; Throw of an object makes exactly that object pending.
    EXPECT_EQ(h.Call("throw_object", h.jvm.env, 0), 0u);
    EXPECT_EQ(h.Call("exception_check", h.jvm.env), 0u);
    EXPECT_EQ(h.Call("throw_object", h.jvm.env, thrown), 0u);
    // The pending exception is the very handle thrown.
    EXPECT_EQ(h.Call("exception_occurred", h.jvm.env), thrown);
    h.Call("exception_clear", h.jvm.env);
    EXPECT_EQ(h.Call("exception_occurred", h.jvm.env), 0u);

    // An unresolved class throws java/lang/Exception; a null message is empty.
    h.Call("throw_new", h.jvm.env, 0xDEAD, 0);
    testing::internal::CaptureStderr();
    h.Call("exception_describe", h.jvm.env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[JNI EXCEPTION] java/lang/Exception: \n");
    h.Call("exception_clear", h.jvm.env);

    // Nothing pending: nothing described.
    testing::internal::CaptureStderr();
    h.Call("exception_describe", h.jvm.env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JniExceptionFunctions, FatalErrorReportsAndReturns) {
    ObjectsHarness h;
    const struct {
        const char* message;
        const char* line;
    } cases[] = {{"out of cheese", "[JNI FATAL ERROR] out of cheese\n"}, {nullptr, "[JNI FATAL ERROR] (null)\n"}};
    // fatal_error writes one line, printing (null) for a null message, then returns without
    // leaving an exception pending.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        h.Call("fatal_error", h.jvm.env, h.A(c.message));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    EXPECT_EQ(h.Call("exception_check", h.jvm.env), 0u);
}

TEST(JniObjectFunctions, CreationAndCallsByRegister) {
    ObjectsHarness h;
    // The constructor is keyed by name and signature and stores count. plus is keyed by name
    // alone, and the last list holds twice, which is looked up as static.
    const uint64_t cls = h.Register("test/Counter", "",
                                    {{"<init>:(I)V",
                                      [](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
                                          jvm.SetInstanceField(self, "count", args[0]);
                                          return JniVal{};
                                      }},
                                     {"plus",
                                      [](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
                                          return JniVal::FromInt(jvm.GetInstanceField(self, "count").l + args[0].l);
                                      }}},
                                    {{"twice", [](FakeJvm&, uint64_t receiver, const JniArgs& args) {
                                          return JniVal::FromInt(receiver == 0 ? -1 : 2 * args[0].l);
                                      }}});
    const uint64_t init = h.Call("method_id", h.jvm.env, cls, h.A("<init>"), h.A("(I)V"));
    // plus was registered without a signature yet still resolves when asked for (I)I.
    const uint64_t plus = h.Call("method_id", h.jvm.env, cls, h.A("plus"), h.A("(I)I"));
    const uint64_t twice = h.Call("static_method_id", h.jvm.env, cls, h.A("twice"), h.A("(I)I"));

    // count becomes 40, so plus gives 40 + 2 = 42 and twice gives 2 * 7 = 14.
    const uint64_t counter = h.Call("new_object_int", h.jvm.env, cls, init, 40);
    EXPECT_EQ(h.jvm.GetInstanceField(counter, "count").l, 40);
    EXPECT_EQ(h.Call("call_nonvirtual_int", h.jvm.env, counter, cls, plus, 2), 42u);
    EXPECT_EQ(h.Call("call_static_int", h.jvm.env, cls, twice, 7), 14u);

    // A non-constructor identifier still runs on the new object, which is returned.
    const uint64_t odd = h.Call("new_object_int", h.jvm.env, cls, plus, 1);
    EXPECT_EQ(h.jvm.GetJniObject(odd)->class_name, "test/Counter");

    const uint64_t allocated = h.Call("alloc_object", h.jvm.env, cls);
    EXPECT_EQ(h.jvm.GetJniObject(allocated)->class_name, "test/Counter");
    // alloc_object runs no constructor, so count reads 0.
    EXPECT_EQ(h.jvm.GetInstanceField(allocated, "count").l, 0);

    // Creations that fail on an unresolved or null class leave no new handle behind.
    const size_t live = h.jvm.LiveHandleCount();
    EXPECT_EQ(h.Call("new_object_int", h.jvm.env, 0xDEAD, init, 1), 0u);
    EXPECT_EQ(h.Call("alloc_object", h.jvm.env, 0), 0u);
    EXPECT_EQ(h.jvm.LiveHandleCount(), live);
}

}  // namespace
