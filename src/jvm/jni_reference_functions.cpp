// JNI functions for local frames and local, global and weak references. The counting rules
// live in the VM's object store; these bodies only carry the registers.
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// (JNIEnv*, jint capacity W1): the capacity is not needed.
void PushLocalFrame(FakeJvm& jvm, CpuContext& ctx) {
    jvm.PushLocalFrame();
    ctx.SetW(0, 0);
}

// (JNIEnv*, jobject result X1)
void PopLocalFrame(FakeJvm& jvm, CpuContext& ctx) { ctx.SetX(0, jvm.PopLocalFrame(ctx.GetX(1))); }

void NewGlobalRef(FakeJvm& jvm, CpuContext& ctx) { ctx.SetX(0, jvm.NewGlobalRef(ctx.GetX(1))); }
void NewWeakGlobalRef(FakeJvm& jvm, CpuContext& ctx) { ctx.SetX(0, jvm.NewWeakGlobalRef(ctx.GetX(1))); }
void NewLocalRef(FakeJvm& jvm, CpuContext& ctx) { ctx.SetX(0, jvm.NewLocalRef(ctx.GetX(1))); }
void DeleteGlobalRef(FakeJvm& jvm, CpuContext& ctx) { jvm.DeleteGlobalRef(ctx.GetX(1)); }
void DeleteWeakGlobalRef(FakeJvm& jvm, CpuContext& ctx) { jvm.DeleteWeakGlobalRef(ctx.GetX(1)); }
void DeleteLocalRef(FakeJvm& jvm, CpuContext& ctx) { jvm.DeleteLocalRef(ctx.GetX(1)); }

// (JNIEnv*, jobject X1, jobject X2): handles are the objects' identities.
void IsSameObject(FakeJvm&, CpuContext& ctx) { ctx.SetW(0, ctx.GetX(1) == ctx.GetX(2) ? 1 : 0); }

void EnsureLocalCapacity(FakeJvm&, CpuContext& ctx) { ctx.SetW(0, 0); }

void GetObjectRefType(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetW(0, static_cast<uint32_t>(jvm.GetObjectRefType(ctx.GetX(1))));
}

const JniSlotBody kReferenceFunctions[] = {
    {jni_slot::kPushLocalFrame, PushLocalFrame},     {jni_slot::kPopLocalFrame, PopLocalFrame},
    {jni_slot::kNewGlobalRef, NewGlobalRef},         {jni_slot::kDeleteGlobalRef, DeleteGlobalRef},
    {jni_slot::kDeleteLocalRef, DeleteLocalRef},     {jni_slot::kIsSameObject, IsSameObject},
    {jni_slot::kNewLocalRef, NewLocalRef},           {jni_slot::kEnsureLocalCapacity, EnsureLocalCapacity},
    {jni_slot::kNewWeakGlobalRef, NewWeakGlobalRef}, {jni_slot::kDeleteWeakGlobalRef, DeleteWeakGlobalRef},
    {jni_slot::kGetObjectRefType, GetObjectRefType},
};

}  // namespace

void RegisterJniReferenceFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kReferenceFunctions); }
