// The JavaVM's invocation interface and the JNIEnv functions about the VM itself. There is one
// JNIEnv for every thread; attaching records nothing, as a thread's JNI state is made on first use.
#include <string>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

constexpr uint32_t kJniOk = 0;
constexpr uint32_t kJniVersion16 = 0x10006;

// (JavaVM*, JNIEnv** penv, ...): the one JNIEnv, for every thread and every version.
void StoreEnv(FakeJvm& jvm, CpuContext& ctx) {
    if (const uint64_t penv = ctx.GetX(1)) StoreGuestValue<uint64_t>(penv, jvm.env);
    ctx.SetW(0, kJniOk);
}

void AnswerOk(FakeJvm&, CpuContext& ctx) { ctx.SetW(0, kJniOk); }

struct InvokeFunction {
    int slot;
    const char* name;
    JniSlotFn fn;
};

const InvokeFunction kInvokeFunctions[] = {
    {jni_slot::kDestroyJavaVM, "DestroyJavaVM", AnswerOk},
    {jni_slot::kAttachCurrentThread, "AttachCurrentThread", StoreEnv},
    {jni_slot::kDetachCurrentThread, "DetachCurrentThread", AnswerOk},
    {jni_slot::kGetEnv, "GetEnv", StoreEnv},
    {jni_slot::kAttachCurrentThreadAsDaemon, "AttachCurrentThreadAsDaemon", StoreEnv},
};

void GetVersion(FakeJvm&, CpuContext& ctx) { ctx.SetW(0, kJniVersion16); }

// No class is ever defined from bytes.
void DefineClass(FakeJvm&, CpuContext& ctx) { ctx.SetX(0, 0); }

void GetJavaVM(FakeJvm& jvm, CpuContext& ctx) {
    if (const uint64_t out = ctx.GetX(1)) StoreGuestValue<uint64_t>(out, jvm.vm);
    ctx.SetW(0, kJniOk);
}

const JniSlotBody kVmFunctions[] = {
    {jni_slot::kGetVersion, GetVersion},
    {jni_slot::kDefineClass, DefineClass},
    {jni_slot::kGetJavaVM, GetJavaVM},
};

}  // namespace

void RegisterJniInvokeFunctions(FakeJvm& jvm) {
    for (const InvokeFunction& f : kInvokeFunctions) {
        const uint64_t stub = jvm.runtime.AllocateSvcStub(std::string("JavaVM::") + f.name,
                                                          [&jvm, fn = f.fn](CpuContext& ctx) { fn(jvm, ctx); });
        StoreGuestValue<uint64_t>(jvm.invoke_table + 8 * f.slot, stub);
    }
}

void RegisterJniVmFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kVmFunctions); }
