// JNI functions that make objects and call Java methods: AllocObject, the three NewObject forms
// and the Call, CallNonvirtual and CallStatic families of every return type in their variadic,
// va_list and jvalue-array forms.
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

enum class ArgForm { Variadic = 0, VaList = 1, Array = 2 };

// The arguments start at X`reg` (variadic) or at the va_list or jvalue array X`reg` points to.
JniArgs ReadArgs(CpuContext& ctx, const std::string& kinds, ArgForm form, int reg) {
    switch (form) {
        case ArgForm::Variadic: return FakeJvm::ExtractArgsVariadic(ctx, kinds, reg);
        case ArgForm::VaList: return FakeJvm::ExtractArgsVaList(ctx, kinds, ctx.GetX(reg));
        case ArgForm::Array: break;
    }
    return FakeJvm::ExtractArgsArray(kinds, ctx.GetX(reg));
}

// (JNIEnv*, jclass X1)
void AllocObject(FakeJvm& jvm, CpuContext& ctx) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    ctx.SetX(0, type ? jvm.NewObjectInstance(type->class_name) : 0);
}

// (JNIEnv*, jclass X1, jmethodID X2, arguments from X3): the identifier's own implementation runs
// on the new instance. A constructor that leaves a new exception pending yields null.
void NewObject(FakeJvm& jvm, CpuContext& ctx, ArgForm form) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    if (!type) {
        ctx.SetX(0, 0);
        return;
    }
    const uint64_t exception_before = jvm.PendingException();
    const uint64_t object = jvm.NewObjectInstance(type->class_name);
    const uint64_t method_id = ctx.GetX(2);
    const JniArgs args = ReadArgs(ctx, jvm.MethodParamTypes(method_id), form, 3);
    jvm.InvokeMethod(object, method_id, args, JniCallMode::Direct);
    const uint64_t exception_after = jvm.PendingException();
    if (exception_after != 0 && exception_after != exception_before) {
        jvm.DeleteLocalRef(object);
        ctx.SetX(0, 0);
        return;
    }
    ctx.SetX(0, object);
}

// Call: (JNIEnv*, jobject X1, jmethodID X2, arguments from X3).
// CallNonvirtual: (JNIEnv*, jobject X1, jclass X2 (unused), jmethodID X3, arguments from X4).
// CallStatic: (JNIEnv*, jclass X1, jmethodID X2, arguments from X3); the class is the receiver.
void CallMethod(FakeJvm& jvm, CpuContext& ctx, char kind, bool class_argument, ArgForm form, JniCallMode mode) {
    const uint64_t receiver = ctx.GetX(1);
    const uint64_t method_id = ctx.GetX(class_argument ? 3 : 2);
    const JniArgs args = ReadArgs(ctx, jvm.MethodParamTypes(method_id), form, class_argument ? 4 : 3);
    jvm.DispatchMethodCall(ctx, receiver, method_id, args, kind, mode);
}

const JniSlotBody kObjectFunctions[] = {
    {jni_slot::kAllocObject, AllocObject},
    {jni_slot::kNewObject, [](FakeJvm& jvm, CpuContext& ctx) { NewObject(jvm, ctx, ArgForm::Variadic); }},
    {jni_slot::kNewObject + 1, [](FakeJvm& jvm, CpuContext& ctx) { NewObject(jvm, ctx, ArgForm::VaList); }},
    {jni_slot::kNewObject + 2, [](FakeJvm& jvm, CpuContext& ctx) { NewObject(jvm, ctx, ArgForm::Array); }},
};

struct CallFamily {
    int first_slot;
    bool class_argument;
    JniCallMode mode;
};

const CallFamily kCallFamilies[] = {
    {jni_slot::kCallObjectMethod, false, JniCallMode::Virtual},
    {jni_slot::kCallNonvirtualObjectMethod, true, JniCallMode::Direct},
    {jni_slot::kCallStaticObjectMethod, false, JniCallMode::Direct},
};

}  // namespace

void RegisterJniCallFunctions(FakeJvm& jvm) {
    jvm.SetJniSlots(kObjectFunctions);
    for (const CallFamily& family : kCallFamilies) {
        for (int k = 0; k < 10; ++k) {
            const char kind = jni_slot::kJniKindLetters[k];
            for (int form = 0; form < 3; ++form) {
                jvm.SetJniSlot(family.first_slot + 3 * k + form,
                               [&jvm, kind, family, form](CpuContext& ctx) {
                                   CallMethod(jvm, ctx, kind, family.class_argument, static_cast<ArgForm>(form),
                                              family.mode);
                               });
            }
        }
    }
}
