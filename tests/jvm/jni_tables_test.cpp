/*
 * Checks the JNIEnv and JavaVM function tables that guest code reaches after booting the
 * "jni_calls" fixture. Each slot address leads to an svc stub named after its JNI function or to
 * an unimpl_ placeholder that logs and answers 0. The call tests register methods on the fake VM
 * as host lambdas, resolve identifiers through guest routines and let guest code make the calls,
 * so what a lambda records and returns is exactly what crossed the table in each direction.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "jvm/jni_slots.h"
#include "jvm_harness.h"

namespace {

using tvn_test::Answer;
using tvn_test::JvmHarness;

struct TableHarness : JvmHarness {
    TableHarness() { Boot({"jni_calls"}); }

    // Stubs sit 8 bytes apart from svc_page, so an address of svc_page + 0x28 names svc_table
    // entry 5.
    std::string StubName(uint64_t address) {
        return cpu.svc_table[(address - cpu.svc_page) / 8].name;
    }
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
};

TEST(JniTables, SlotsCarryTheirFunctionNames) {
    TableHarness h;
    // The env's table starts at jni_page, and the guest reads slot 4, GetVersion, from it.
    EXPECT_EQ(h.Call("table_address", h.jvm.env), h.jvm.jni_page);
    EXPECT_EQ(h.Call("get_version_slot", h.jvm.env), h.jvm.JniSlotAddress(4));
    int implemented = 0;
    for (int slot = 0; slot < FakeJvm::kNativeSlotCount; ++slot) {
        const std::string name = h.StubName(h.jvm.JniSlotAddress(slot));
        // Any slot not left as unimpl_ must carry the stub named by JniFunctionName for that slot.
        if (name == "JNI::unimpl_" + std::to_string(slot)) continue;
        EXPECT_EQ(name, "JNI::" + JniFunctionName(slot)) << slot;
        ++implemented;
    }
    for (int slot : {0, 1, 2, 3, 7, 8, 9, 12, 233, 234, 235}) {
        EXPECT_EQ(h.StubName(h.jvm.JniSlotAddress(slot)), "JNI::unimpl_" + std::to_string(slot));
    }
    // Call slots step by 3 per return type in "LZBCSIJFDV", with the plain, V and A forms in turn.
    // Type 5 (Int) plus 1 gives CallIntMethodV, and 29 = 3 * 9 + 2 gives
    // CallNonvirtualVoidMethodA.
    EXPECT_EQ(h.StubName(h.jvm.JniSlotAddress(jni_slot::kCallObjectMethod + 3 * 5 + 1)), "JNI::CallIntMethodV");
    EXPECT_EQ(h.StubName(h.jvm.JniSlotAddress(jni_slot::kCallNonvirtualObjectMethod + 29)),
              "JNI::CallNonvirtualVoidMethodA");

    // Entry 0 of svc_table is skipped. The counts expect 236 unimpl_ stubs, the five JavaVM stubs
    // and one stub for each implemented slot.
    int vm_stubs = 0, unimplemented = 0;
    for (uint32_t n = 1; n < h.cpu.next_svc; ++n) {
        const std::string& name = h.cpu.svc_table[n].name;
        if (name.rfind("JNI::", 0) == 0 || name.rfind("JavaVM::", 0) == 0) ++vm_stubs;
        if (name.rfind("JNI::unimpl_", 0) == 0) ++unimplemented;
    }
    EXPECT_EQ(unimplemented, 236);
    EXPECT_EQ(vm_stubs, 236 + 5 + implemented);
}

TEST(JniTables, InvocationInterface) {
    TableHarness h;
    // Invocation slots 0 to 2 hold null; slots 3 to 7 hold the five JavaVM functions in table
    // order.
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(h.jvm.InvokeSlotAddress(slot), 0u);
    EXPECT_EQ(h.StubName(h.jvm.InvokeSlotAddress(6)), "JavaVM::GetEnv");
    const char* names[] = {"JavaVM::DestroyJavaVM", "JavaVM::AttachCurrentThread", "JavaVM::DetachCurrentThread",
                           "JavaVM::GetEnv", "JavaVM::AttachCurrentThreadAsDaemon"};
    for (int slot = 3; slot < 8; ++slot) EXPECT_EQ(h.StubName(h.jvm.InvokeSlotAddress(slot)), names[slot - 3]);

    // GetEnv hands out the same env for 0x10006, 0x10008 and 0, and it also answers 0 when the out
    // pointer is null.
    for (uint64_t version : {0x10006ull, 0x10008ull, 0ull}) {
        uint64_t env = 0;
        EXPECT_EQ(h.Call("vm_get_env", h.jvm.vm, h.A(&env), version), 0u);
        EXPECT_EQ(env, h.jvm.env);
    }
    EXPECT_EQ(h.Call("vm_get_env", h.jvm.vm, 0, 0x10006), 0u);
    uint64_t attached = 0, daemon = 0, from_thread = 0;
    EXPECT_EQ(h.Call("vm_attach", h.jvm.vm, h.A(&attached)), 0u);
    EXPECT_EQ(h.Call("vm_attach_daemon", h.jvm.vm, h.A(&daemon)), 0u);
    EXPECT_EQ(attached, h.jvm.env);
    EXPECT_EQ(daemon, h.jvm.env);
    // A different host thread gets the same env back.
    std::thread([&] { EXPECT_EQ(h.Call("vm_get_env", h.jvm.vm, h.A(&from_thread), 0x10006), 0u); }).join();
    EXPECT_EQ(from_thread, h.jvm.env);
    EXPECT_EQ(h.Call("vm_detach", h.jvm.vm), 0u);
    EXPECT_EQ(h.Call("vm_destroy", h.jvm.vm), 0u);
}

TEST(JniTables, VmFunctions) {
    TableHarness h;
    // 0x10006 is the JNI 1.6 version number; define_class answers 0, and get_java_vm writes the vm
    // handle, returning 0 even when given a null pointer.
    EXPECT_EQ(h.Call("get_version", h.jvm.env), 0x10006u);
    EXPECT_EQ(h.Call("define_class", h.jvm.env), 0u);
    uint64_t vm = 0;
    EXPECT_EQ(h.Call("get_java_vm", h.jvm.env, h.A(&vm)), 0u);
    EXPECT_EQ(vm, h.jvm.vm);
    EXPECT_EQ(h.Call("get_java_vm", h.jvm.env, 0), 0u);
}

TEST(JniTables, UnimplementedSlotsReportAndAnswerZero) {
    TableHarness h;
    // The fixture is the last loaded module. Each logged LR, parsed as hex after the prefix, must
    // fall inside it, which shows the message names the guest caller.
    const LoadedModule& fixture = h.loader.modules.back();
    for (int slot : {0, 1, 2, 3, 7, 8, 9, 12, 233, 234, 235}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(h.Call("call_slot", h.jvm.env, slot), 0u) << slot;
        const std::string line = testing::internal::GetCapturedStderr();
        const std::string prefix = "[JNI FATAL] Unimplemented JNINativeInterface slot " + std::to_string(slot) + " (LR=0x";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const uint64_t lr = std::stoull(line.substr(prefix.size()), nullptr, 16);
        EXPECT_GE(lr, fixture.base) << line;
        EXPECT_LT(lr, fixture.base + fixture.size) << line;
    }
}

// The method behind every call form: (IJFDZBCSFDIJDFIDFJDIDZ)I, recording what it received.
struct MixedCall {
    std::vector<JniArgs> calls;
    std::vector<uint64_t> receivers;

    // The recorder captures this, so a MixedCall must outlive every class registration that uses
    // it. Its result value tells which registered method ran.
    JniMethodFn Recorder(int64_t result) {
        return [this, result](FakeJvm&, uint64_t receiver, const JniArgs& args) {
            calls.push_back(args);
            receivers.push_back(receiver);
            return JniVal::FromInt(result);
        };
    }
};

// With the env, receiver and identifier, the 12 integral and 10 floating parameters are more than
// the argument registers hold, so some of each must come from the stack.
constexpr const char* kMixedSignature = "(IJFDZBCSFDIJDFIDFJDIDZ)I";

void ExpectMixedArgs(const JniArgs& args, const std::string& form) {
    SCOPED_TRACE(form);
    ASSERT_EQ(args.size(), 22u);
    // Narrow values are checked after conversion: argument 6, a char, expects 0xFFF7, and argument
    // 21, a boolean, expects 0.
    const int64_t ints[][2] = {{0, 1},  {1, -2},  {4, 1},          {5, -6},  {6, 0xFFF7}, {7, -8},
                               {10, -11}, {11, 0x123456789AB}, {14, 15}, {17, -18},   {19, 20}, {21, 0}};
    for (const auto& [index, value] : ints) EXPECT_EQ(args[index].l, value) << "argument " << index;
    const double floats[][2] = {{2, 3.5},    {3, 4.25},   {8, 9.5},  {9, 10.25}, {12, 13.5},
                                {13, -14.5}, {15, 16.125}, {16, 17.75}, {18, 19.0}, {20, -21.5}};
    // Every floating argument must read the same through d and f and have l zero.
    for (const auto& [index, value] : floats) {
        const size_t i = static_cast<size_t>(index);
        EXPECT_EQ(args[i].d, value) << "argument " << i;
        EXPECT_EQ(args[i].f, static_cast<float>(value)) << "argument " << i;
        EXPECT_EQ(args[i].l, 0) << "argument " << i;
    }
}

TEST(JniCalls, EveryFormWithMixedArgumentsBeyondTheRegisters) {
    TableHarness h;
    MixedCall recorded;
    // The instance method answers 7 and the static one answers 8, so each result shows which
    // identifier reached which method.
    const uint64_t cls = h.Register("test/Mixed", "", {{std::string("mix:") + kMixedSignature, recorded.Recorder(7)}},
                                    {{"mix", recorded.Recorder(8)}});
    const uint64_t object = h.jvm.NewObjectInstance("test/Mixed");
    const uint64_t id = h.Call("method_id", h.jvm.env, cls, h.A("mix"), h.A(kMixedSignature));
    const uint64_t static_id = h.Call("static_method_id", h.jvm.env, cls, h.A("mix"), h.A(kMixedSignature));
    ASSERT_NE(id, 0u);
    ASSERT_NE(static_id, id);

    const struct {
        const char* function;
        bool nonvirtual;
        bool is_static;
    } forms[] = {
        {"call_mixed", false, false},           {"call_mixed_v", false, false},
        {"call_mixed_a", false, false},         {"call_nonvirtual_mixed", true, false},
        {"call_nonvirtual_mixed_v", true, false}, {"call_nonvirtual_mixed_a", true, false},
        {"call_static_mixed", false, true},     {"call_static_mixed_v", false, true},
        {"call_static_mixed_a", false, true},
    };
    for (const auto& form : forms) {
        recorded.calls.clear();
        recorded.receivers.clear();
        uint64_t result;
        // Static forms pass the class, nonvirtual forms pass the object and then the class, and
        // the others pass only the object.
        if (form.is_static) {
            result = h.Call(form.function, h.jvm.env, cls, static_id);
        } else if (form.nonvirtual) {
            result = h.Call(form.function, h.jvm.env, object, cls, id);
        } else {
            result = h.Call(form.function, h.jvm.env, object, id);
        }
        EXPECT_EQ(result, form.is_static ? 8u : 7u) << form.function;
        ASSERT_EQ(recorded.calls.size(), 1u) << form.function;
        EXPECT_EQ(recorded.receivers[0], form.is_static ? cls : object) << form.function;
        ExpectMixedArgs(recorded.calls[0], form.function);
    }
}

TEST(JniCalls, NullVaListAndUnknownIdentifiers) {
    TableHarness h;
    MixedCall recorded;
    const uint64_t cls = h.Register("test/Mixed", "", {{"mix", recorded.Recorder(7)}});
    const uint64_t object = h.jvm.NewObjectInstance("test/Mixed");
    const uint64_t id = h.Call("method_id", h.jvm.env, cls, h.A("mix"), h.A(kMixedSignature));
    // A null va_list gives the method one zero value per parameter, 22 in all.
    EXPECT_EQ(h.Call("call_null_va_list", h.jvm.env, object, id), 7u);
    ASSERT_EQ(recorded.calls.size(), 1u);
    ASSERT_EQ(recorded.calls[0].size(), 22u);  // one zero value per parameter
    for (const JniVal& v : recorded.calls[0]) {
        EXPECT_EQ(v.l, 0);
        EXPECT_EQ(v.d, 0.0);
    }
    // An identifier the VM never handed out runs nothing and answers 0.
    EXPECT_EQ(h.Call("call_mixed", h.jvm.env, object, 0x20FFFFFF), 0u);
    EXPECT_EQ(h.Call("call_raw_x0", h.jvm.env, jni_slot::kCallObjectMethod, object, 0), 0u);
    EXPECT_EQ(recorded.calls.size(), 1u);
}

TEST(JniCalls, NarrowArgumentsTakeTheirWidthOnly) {
    TableHarness h;
    JniArgs seen;
    const uint64_t cls = h.Register("test/Narrow", "", {{"take", [&seen](FakeJvm&, uint64_t, const JniArgs& args) {
                                                            seen = args;
                                                            return JniVal{};
                                                        }}});
    const uint64_t id = h.Call("method_id", h.jvm.env, cls, h.A("take"), h.A("(ZCBSI)V"));
    h.Call("call_dirty_narrow", h.jvm.env, h.jvm.NewObjectInstance("test/Narrow"), id);
    ASSERT_EQ(seen.size(), 5u);
    // Each value keeps only its type's width: byte 0x1FF keeps 0xFF, which is -1; short 0x18000
    // keeps 0x8000, which is -32768; int 0x180000000 keeps 0x80000000.
    EXPECT_EQ(seen[0].l, 0);                  // boolean 0x100: only the low byte counts
    EXPECT_EQ(seen[1].l, 0x2345);             // char 0x12345
    EXPECT_EQ(seen[2].l, -1);                 // byte 0x1FF
    EXPECT_EQ(seen[3].l, -32768);             // short 0x18000
    EXPECT_EQ(seen[4].l, INT64_C(-2147483648));  // int 0x180000000
}

TEST(JniCalls, ResultsByReturnKind) {
    TableHarness h;
    const uint64_t cls = h.Register(
        "test/Results", "",
        {{"z", Answer(0x100)},
         {"b", Answer(0x1FF)},
         {"c", Answer(0x12345)},
         {"s", Answer(0x18000)},
         {"i", Answer(0x180000000)},
         {"j", Answer(-5)},
         {"l", Answer(0x10000042)},
         {"v", Answer(77)},
         {"f", [](FakeJvm&, uint64_t, const JniArgs&) { return JniVal::FromFloat(1.25f); }},
         {"d", [](FakeJvm&, uint64_t, const JniArgs&) { return JniVal::FromDouble(-3.5); }}},
        {{"d", [](FakeJvm&, uint64_t, const JniArgs&) { return JniVal::FromDouble(6.5); }}});
    const uint64_t object = h.jvm.NewObjectInstance("test/Results");
    auto id = [&](const char* name, const char* signature) {
        return h.Call("method_id", h.jvm.env, cls, h.A(name), h.A(signature));
    };
    const struct {
        int type;  // position in "LZBCSIJFDV"
        const char* name;
        const char* signature;
        // x0 is the raw register after the call. Byte 0x1FF comes back as -1 in 32 bits,
        // 0xFFFFFFFF, with the upper half zero. Boolean 0x100 comes back as 1, and an object
        // handle passes through unchanged.
        uint64_t x0;
    } cases[] = {
        {1, "z", "()Z", 1},           {2, "b", "()B", 0xFFFFFFFF},  {3, "c", "()C", 0x2345},
        {4, "s", "()S", 0xFFFF8000},  {5, "i", "()I", 0x80000000},  {6, "j", "()J", static_cast<uint64_t>(-5)},
        {0, "l", "()Ljava/lang/Object;", 0x10000042},
    };
    for (const auto& c : cases) {
        // Adding 3 * type selects the plain form for each return kind; type 0 is CallObjectMethod
        // itself.
        const int slot = jni_slot::kCallObjectMethod + 3 * c.type;
        EXPECT_EQ(h.Call("call_raw_x0", h.jvm.env, slot, object, id(c.name, c.signature)), c.x0) << c.name;
    }
    // A void call leaves X0 as the guest passed it: the JNIEnv.
    EXPECT_EQ(h.Call("call_raw_x0", h.jvm.env, jni_slot::kCallObjectMethod + 27, object, id("v", "()V")), h.jvm.env);
    float f;
    // Float and double results come back in a floating register, so the guest routines return
    // their bit patterns for memcpy to rebuild.
    const uint32_t f_bits = static_cast<uint32_t>(h.Call("call_float_bits", h.jvm.env, object, id("f", "()F")));
    std::memcpy(&f, &f_bits, 4);
    EXPECT_EQ(f, 1.25f);
    double d;
    const uint64_t d_bits = h.Call("call_double_bits", h.jvm.env, object, id("d", "()D"));
    std::memcpy(&d, &d_bits, 8);
    EXPECT_EQ(d, -3.5);
    // The static identifier for "d" reaches the static lambda answering 6.5, not the instance one
    // answering -3.5.
    const uint64_t static_d = h.Call("static_method_id", h.jvm.env, cls, h.A("d"), h.A("()D"));
    const uint64_t static_bits = h.Call("call_static_double_bits", h.jvm.env, cls, static_d);
    std::memcpy(&d, &static_bits, 8);
    EXPECT_EQ(d, 6.5);
}

TEST(JniCalls, ObjectsAndConstructors) {
    TableHarness h;
    std::vector<JniArgs> constructed;
    JniClassDef def;
    def.name = "test/Point";
    def.instance_fields["kind"] = JniVal::FromInt(4);
    def.methods["<init>:(ID)V"] = [&constructed](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
        constructed.push_back(args);
        jvm.SetInstanceField(self, "x", args[0]);
        if (args[0].l < 0) jvm.ThrowException("java/lang/IllegalArgumentException", "negative");
        return JniVal{};
    };
    const uint64_t cls = h.jvm.RegisterJniClass(std::move(def));
    const uint64_t ctor = h.Call("method_id", h.jvm.env, cls, h.A("<init>"), h.A("(ID)V"));

    // Each constructor form passes the int 12 and the double 2.5. "kind" is 4 from the class's
    // defaults, and "x" is set by the constructor.
    for (const char* function : {"new_object", "new_object_via_v", "new_object_a"}) {
        constructed.clear();
        const uint64_t made = h.cpu.CallGuestWithFloats(h.Sym(function), {h.jvm.env, cls, ctor, 12}, {2.5});
        auto object = h.jvm.GetJniObject(made);
        ASSERT_NE(object, nullptr) << function;
        EXPECT_EQ(object->class_name, "test/Point");
        EXPECT_EQ(object->GetField("kind").l, 4);
        EXPECT_EQ(object->GetField("x").l, 12) << function;
        ASSERT_EQ(constructed.size(), 1u);
        EXPECT_EQ(constructed[0][1].d, 2.5) << function;
    }
    // A constructor that throws leaves no object behind.
    const size_t live = h.jvm.LiveHandleCount();
    EXPECT_EQ(h.cpu.CallGuestWithFloats(h.Sym("new_object"), {h.jvm.env, cls, ctor, static_cast<uint64_t>(-1)}, {0.0}),
              0u);
    EXPECT_TRUE(h.jvm.HasException());
    EXPECT_EQ(h.jvm.LiveHandleCount(), live + 2);  // the exception and its message only
    h.jvm.ClearException();
    EXPECT_EQ(h.cpu.CallGuestWithFloats(h.Sym("new_object"), {h.jvm.env, 0xDEAD, ctor, 1}, {0.0}), 0u);

    // alloc_object fills in field defaults without running the constructor, and it answers 0 for a
    // null class.
    const uint64_t allocated = h.Call("alloc_object", h.jvm.env, cls);
    EXPECT_EQ(h.jvm.GetInstanceField(allocated, "kind").l, 4);
    EXPECT_EQ(h.jvm.GetInstanceField(allocated, "x").l, 0);  // no constructor ran
    EXPECT_EQ(h.Call("alloc_object", h.jvm.env, 0), 0u);
}

TEST(JniCalls, OverrideReachedThroughASuperclassIdentifier) {
    TableHarness h;
    // Derived names its superclass as "test.Base" and overrides describe, answering 2 against
    // Base's 1. The guest routine's combined answer must be 21.
    const uint64_t base = h.Register("test/Base", "", {{"describe:()I", Answer(1)}});
    const uint64_t derived = h.Register("test/Derived", "test.Base", {{"describe", Answer(2)}});
    EXPECT_EQ(h.Call("override_through_base", h.jvm.env, base, derived), 21u);
}

TEST(JniCalls, ImplementationsMayRunGuestCode) {
    TableHarness h;
    const uint64_t twice = h.Sym("twice");
    // The host method makes a string and re-enters the guest's "twice" while the outer guest call
    // is still running. Given 21 it must answer 42.
    const uint64_t cls = h.Register("test/Nested", "", {{"run", [&h, twice](FakeJvm& jvm, uint64_t, const JniArgs& args) {
                                                             jvm.NewStringUtf("while nested");
                                                             return JniVal::FromInt(static_cast<int64_t>(
                                                                 h.cpu.CallGuest(twice, {static_cast<uint64_t>(args[0].l)})));
                                                         }}});
    const uint64_t id = h.Call("method_id", h.jvm.env, cls, h.A("run"), h.A("(I)I"));
    EXPECT_EQ(h.Call("call_int_with", h.jvm.env, h.jvm.NewObjectInstance("test/Nested"), id, 21), 42u);
}

TEST(JniCalls, FieldIdentifiersThroughTheTable) {
    TableHarness h;
    const uint64_t cls = h.Register("test/Fields");
    // A repeated lookup returns the same field identifier, the static identifier for the same name
    // differs from it and is marked static, and a null name gives 0.
    const uint64_t field = h.Call("field_id", h.jvm.env, cls, h.A("count"), h.A("I"));
    EXPECT_EQ(h.Call("field_id", h.jvm.env, cls, h.A("count"), h.A("I")), field);
    const uint64_t static_field = h.Call("static_field_id", h.jvm.env, cls, h.A("count"), h.A("I"));
    EXPECT_NE(static_field, field);
    EXPECT_TRUE(h.jvm.FindFieldId(static_field)->is_static);
    EXPECT_EQ(h.Call("field_id", h.jvm.env, cls, 0, h.A("I")), 0u);
}

}  // namespace
