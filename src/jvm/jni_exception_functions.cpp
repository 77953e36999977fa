// JNI functions for the calling thread's pending Java exception, and FatalError, which only
// reports: the process goes on.
#include <cstdio>
#include <string>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// (JNIEnv*, jthrowable X1): made pending unchecked, so null clears.
void Throw(FakeJvm& jvm, CpuContext& ctx) {
    jvm.SetPendingException(ctx.GetX(1));
    ctx.SetW(0, 0);
}

// (JNIEnv*, jclass X1, const char* message X2)
void ThrowNew(FakeJvm& jvm, CpuContext& ctx) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    const char* message = GuestString(ctx.GetX(2));
    jvm.ThrowException(type ? type->class_name : "java/lang/Exception", message ? message : "");
    ctx.SetW(0, 0);
}

// A new local reference: the guest deletes it while the exception may still be pending.
void ExceptionOccurred(FakeJvm& jvm, CpuContext& ctx) { ctx.SetX(0, jvm.NewFrameLocalRef(jvm.PendingException())); }

void ExceptionDescribe(FakeJvm& jvm, CpuContext&) { jvm.DescribeException(); }

void ExceptionClear(FakeJvm& jvm, CpuContext&) { jvm.ClearException(); }

void ExceptionCheck(FakeJvm& jvm, CpuContext& ctx) { ctx.SetW(0, jvm.HasException() ? 1 : 0); }

// (JNIEnv*, const char* message X1)
void FatalError(FakeJvm&, CpuContext& ctx) {
    const char* message = GuestString(ctx.GetX(1));
    std::fprintf(stderr, "[JNI FATAL ERROR] %s\n", message ? message : "(null)");
}

const JniSlotBody kExceptionFunctions[] = {
    {jni_slot::kThrow, Throw},
    {jni_slot::kThrowNew, ThrowNew},
    {jni_slot::kExceptionOccurred, ExceptionOccurred},
    {jni_slot::kExceptionDescribe, ExceptionDescribe},
    {jni_slot::kExceptionClear, ExceptionClear},
    {jni_slot::kFatalError, FatalError},
    {jni_slot::kExceptionCheck, ExceptionCheck},
};

}  // namespace

void RegisterJniExceptionFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kExceptionFunctions); }
