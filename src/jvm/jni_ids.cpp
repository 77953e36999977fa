// JNI functions that hand out method and field identifiers. Every request for a resolvable class
// gets an identifier: missing methods answer 0, and fields need not be declared.
#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// (JNIEnv*, jclass X1, const char* name X2, const char* signature X3); X30 names the caller.
void GetMethodID(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetX(0, jvm.ResolveMethodId(ctx.GetX(1), GuestString(ctx.GetX(2)), GuestString(ctx.GetX(3)), false,
                                    ctx.GetLR()));
}

void GetStaticMethodID(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetX(0, jvm.ResolveMethodId(ctx.GetX(1), GuestString(ctx.GetX(2)), GuestString(ctx.GetX(3)), true,
                                    ctx.GetLR()));
}

void GetFieldID(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetX(0, jvm.ResolveFieldId(ctx.GetX(1), GuestString(ctx.GetX(2)), GuestString(ctx.GetX(3)), false,
                                   ctx.GetLR()));
}

void GetStaticFieldID(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetX(0, jvm.ResolveFieldId(ctx.GetX(1), GuestString(ctx.GetX(2)), GuestString(ctx.GetX(3)), true,
                                   ctx.GetLR()));
}

const JniSlotBody kIdFunctions[] = {
    {jni_slot::kGetMethodID, GetMethodID},
    {jni_slot::kGetFieldID, GetFieldID},
    {jni_slot::kGetStaticMethodID, GetStaticMethodID},
    {jni_slot::kGetStaticFieldID, GetStaticFieldID},
};

}  // namespace

void RegisterJniIdFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kIdFunctions); }
