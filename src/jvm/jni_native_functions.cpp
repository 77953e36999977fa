// JNI functions registering native methods. Registered natives are recorded for lookup
// (FakeJvm::FindRegisteredNative) and never called by the VM.
#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// JNINativeMethod: name, signature, function; 8 bytes each.
constexpr uint64_t kNativeMethodSize = 24;

// (JNIEnv*, jclass X1, const JNINativeMethod* methods X2, jint count W3): entries without a name
// or signature are skipped; the answer is JNI_OK in every case.
void RegisterNatives(FakeJvm& jvm, CpuContext& ctx) {
    auto type = jvm.GetJniObject(ctx.GetX(1));
    const uint64_t methods = ctx.GetX(2);
    const int32_t count = static_cast<int32_t>(ctx.GetW(3));
    if (type && methods != 0) {
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t entry = methods + kNativeMethodSize * static_cast<uint64_t>(i);
            const char* name = GuestString(LoadGuestValue<uint64_t>(entry));
            const char* signature = GuestString(LoadGuestValue<uint64_t>(entry + 8));
            if (!name || !signature) continue;
            jvm.RecordRegisteredNative(type->class_name, name, signature, LoadGuestValue<uint64_t>(entry + 16));
        }
    }
    ctx.SetW(0, 0);
}

// (JNIEnv*, jclass X1): records stay.
void UnregisterNatives(FakeJvm&, CpuContext& ctx) { ctx.SetW(0, 0); }

const JniSlotBody kNativeFunctions[] = {
    {jni_slot::kRegisterNatives, RegisterNatives},
    {jni_slot::kUnregisterNatives, UnregisterNatives},
};

}  // namespace

void RegisterJniNativeFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kNativeFunctions); }
