// JNI functions that make objects and call Java methods: AllocObject, the three NewObject forms
// and the Call, CallNonvirtual and CallStatic families of every return type in their variadic,
// va_list and jvalue-array forms.
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// (JNIEnv*, jclass X1)
void AllocObject(FakeJvm& jvm, CpuContext& ctx) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    ctx.SetX(0, type ? jvm.NewObjectInstance(type->class_name) : 0);
}

// (JNIEnv*, jclass X1, jmethodID X2, arguments from X3): the identifier's own implementation runs
// on the new instance. A constructor that leaves a new exception pending yields null.
void NewObject(FakeJvm& jvm, CpuContext& ctx, JniArgForm form) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    if (!type) {
        ctx.SetX(0, 0);
        return;
    }
    const uint64_t exception_before = jvm.PendingException();
    const uint64_t object = jvm.NewObjectInstance(type->class_name);
    jvm.DispatchMethodCall(ctx, object, ctx.GetX(2), form, 3, 'V', JniCallMode::Direct);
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
void CallMethod(FakeJvm& jvm, CpuContext& ctx, char kind, bool class_argument, JniArgForm form, JniCallMode mode) {
    jvm.DispatchMethodCall(ctx, ctx.GetX(1), ctx.GetX(class_argument ? 3 : 2), form, class_argument ? 4 : 3, kind,
                           mode);
}

const JniSlotBody kObjectFunctions[] = {
    {jni_slot::kAllocObject, AllocObject},
    {jni_slot::kNewObject, [](FakeJvm& jvm, CpuContext& ctx) { NewObject(jvm, ctx, JniArgForm::Variadic); }},
    {jni_slot::kNewObject + 1, [](FakeJvm& jvm, CpuContext& ctx) { NewObject(jvm, ctx, JniArgForm::VaList); }},
    {jni_slot::kNewObject + 2, [](FakeJvm& jvm, CpuContext& ctx) { NewObject(jvm, ctx, JniArgForm::Array); }},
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
                                   CallMethod(jvm, ctx, kind, family.class_argument, static_cast<JniArgForm>(form),
                                              family.mode);
                               });
            }
        }
    }
}
