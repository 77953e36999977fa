// JNI functions for direct byte buffers: over the guest's own memory, or (made by host code)
// over bytes the buffer owns.
#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// (JNIEnv*, void* address X1, jlong capacity X2): the memory stays the guest's.
void NewDirectByteBuffer(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetX(0, jvm.NewDirectByteBuffer(GuestPtr(ctx.GetX(1)), ctx.GetX(2), false));
}

// (JNIEnv*, jobject X1): null for anything but a direct buffer.
void GetDirectBufferAddress(FakeJvm& jvm, CpuContext& ctx) {
    auto buffer = jvm.GetJniObject(ctx.GetX(1));
    if (!buffer || buffer->kind != JniObjectKind::DirectByteBuffer) {
        ctx.SetX(0, 0);
        return;
    }
    if (buffer->external_address) {
        ctx.SetX(0, GuestAddress(buffer->external_address));
        return;
    }
    ctx.SetX(0, buffer->WithData([](std::vector<uint8_t>& data) { return GuestAddress(data.data()); }));
}

// (JNIEnv*, jobject X1): -1 for anything but a direct buffer.
void GetDirectBufferCapacity(FakeJvm& jvm, CpuContext& ctx) {
    auto buffer = jvm.GetJniObject(ctx.GetX(1));
    const bool is_buffer = buffer && buffer->kind == JniObjectKind::DirectByteBuffer;
    ctx.SetX(0, is_buffer ? buffer->capacity : ~uint64_t{0});
}

const JniSlotBody kBufferFunctions[] = {
    {jni_slot::kNewDirectByteBuffer, NewDirectByteBuffer},
    {jni_slot::kGetDirectBufferAddress, GetDirectBufferAddress},
    {jni_slot::kGetDirectBufferCapacity, GetDirectBufferCapacity},
};

}  // namespace

void RegisterJniBufferFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kBufferFunctions); }
