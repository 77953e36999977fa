// JNI functions for arrays: lengths, object arrays, the eight primitive array families and the
// critical forms. Elements are handed out in place, never copied: isCopy is always false, every
// release mode leaves the guest's writes in the array, and each pointer keeps its array alive
// until a release that ends it (any mode but JNI_COMMIT).
#include <cstring>
#include <string>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

constexpr uint32_t kJniCommit = 1;
constexpr int kPrimitiveTypes = 8;  // "Boolean" to "Double"
// Array kinds in slot order, Boolean to Double.
constexpr JniObjectKind kPrimitiveKinds[kPrimitiveTypes] = {
    JniObjectKind::BooleanArray, JniObjectKind::ByteArray, JniObjectKind::CharArray,  JniObjectKind::ShortArray,
    JniObjectKind::IntArray,     JniObjectKind::LongArray, JniObjectKind::FloatArray, JniObjectKind::DoubleArray,
};

void ClearIsCopy(CpuContext& ctx, int reg) {
    if (const uint64_t is_copy = ctx.GetX(reg)) StoreGuestValue<uint8_t>(is_copy, 0);
}

// A jsize argument: negative lengths are refused rather than read as billions of elements.
bool ReadLength(CpuContext& ctx, int reg, size_t& length) {
    const int32_t value = static_cast<int32_t>(ctx.GetW(reg));
    length = static_cast<size_t>(value);
    return value >= 0;
}

// (JNIEnv*, jarray X1)
void GetArrayLength(FakeJvm& jvm, CpuContext& ctx) {
    auto array = jvm.GetJniObject(ctx.GetX(1));
    ctx.SetW(0, static_cast<uint32_t>(array ? array->ArrayLength() : 0));
}

// (JNIEnv*, jsize length W1, jclass element class X2, jobject initial X3)
void NewObjectArray(FakeJvm& jvm, CpuContext& ctx) {
    size_t length;
    if (!ReadLength(ctx, 1, length)) {
        ctx.SetX(0, 0);
        return;
    }
    auto element_class = jvm.GetJniObject(ctx.GetX(2));
    const std::string element_name = element_class ? element_class->class_name : "java/lang/Object";
    ctx.SetX(0, jvm.NewObjectArray(length, element_name, ctx.GetX(3)));
}

// (JNIEnv*, jobjectArray X1, jsize index W2): a negative index is out of range. The element
// reaches the guest as a new local reference.
void GetObjectArrayElement(FakeJvm& jvm, CpuContext& ctx) {
    ctx.SetX(0, jvm.NewFrameLocalRef(jvm.GetArrayElement(ctx.GetX(1), ctx.GetW(2))));
}

// (JNIEnv*, jobjectArray X1, jsize index W2, jobject value X3)
void SetObjectArrayElement(FakeJvm& jvm, CpuContext& ctx) {
    jvm.SetArrayElement(ctx.GetX(1), ctx.GetW(2), ctx.GetX(3));
}

// (JNIEnv*, jsize length W1): null for a negative length or storage the host cannot give.
void NewPrimitiveArray(FakeJvm& jvm, CpuContext& ctx, JniObjectKind kind) {
    size_t length;
    ctx.SetX(0, ReadLength(ctx, 1, length) ? jvm.NewPrimitiveArray(kind, nullptr, length) : 0);
}

// Get...ArrayElements and GetPrimitiveArrayCritical (JNIEnv*, jarray X1, jboolean* isCopy X2).
void GetElements(FakeJvm& jvm, CpuContext& ctx) {
    ClearIsCopy(ctx, 2);
    auto array = jvm.AddVmHold(ctx.GetX(1));
    ctx.SetX(0, array ? GuestAddress(array->ReserveStorage()) : 0);
}

// Release...ArrayElements and ReleasePrimitiveArrayCritical (JNIEnv*, jarray X1, void* X2,
// jint mode W3): JNI_COMMIT keeps the pointer valid; 0 and JNI_ABORT end it.
void ReleaseElements(FakeJvm& jvm, CpuContext& ctx) {
    if (ctx.GetW(3) != kJniCommit) jvm.DropVmHold(ctx.GetX(1));
}

// Get...ArrayRegion and Set...ArrayRegion (JNIEnv*, jarray X1, jsize start W2, jsize count W3,
// buffer X4), all or nothing. The slot's element size counts, not the array's kind.
void CopyRegion(FakeJvm& jvm, CpuContext& ctx, size_t element_size, bool into_array) {
    auto array = jvm.GetJniObject(ctx.GetX(1));
    const uint64_t start = ctx.GetW(2);
    const uint64_t count = ctx.GetW(3);
    const uint64_t buffer = ctx.GetX(4);
    if (!array || buffer == 0 || count == 0) return;
    array->WithData([&](std::vector<uint8_t>& data) {
        if ((start + count) * element_size > data.size()) return;
        uint8_t* elements = data.data() + start * element_size;
        if (into_array) {
            std::memcpy(elements, GuestPtr(buffer), count * element_size);
        } else {
            std::memcpy(GuestPtr(buffer), elements, count * element_size);
        }
    });
}

const JniSlotBody kArrayFunctions[] = {
    {jni_slot::kGetArrayLength, GetArrayLength},
    {jni_slot::kNewObjectArray, NewObjectArray},
    {jni_slot::kGetObjectArrayElement, GetObjectArrayElement},
    {jni_slot::kSetObjectArrayElement, SetObjectArrayElement},
    {jni_slot::kGetPrimitiveArrayCritical, GetElements},
    {jni_slot::kReleasePrimitiveArrayCritical, ReleaseElements},
};

}  // namespace

void RegisterJniArrayFunctions(FakeJvm& jvm) {
    jvm.SetJniSlots(kArrayFunctions);
    for (int p = 0; p < kPrimitiveTypes; ++p) {
        const JniObjectKind kind = kPrimitiveKinds[p];
        const size_t size = JniArrayElementSize(kind);
        jvm.SetJniSlot(jni_slot::kNewBooleanArray + p,
                       [&jvm, kind](CpuContext& ctx) { NewPrimitiveArray(jvm, ctx, kind); });
        jvm.SetJniSlot(jni_slot::kGetBooleanArrayElements + p, [&jvm](CpuContext& ctx) { GetElements(jvm, ctx); });
        jvm.SetJniSlot(jni_slot::kReleaseBooleanArrayElements + p,
                       [&jvm](CpuContext& ctx) { ReleaseElements(jvm, ctx); });
        jvm.SetJniSlot(jni_slot::kGetBooleanArrayRegion + p,
                       [&jvm, size](CpuContext& ctx) { CopyRegion(jvm, ctx, size, false); });
        jvm.SetJniSlot(jni_slot::kSetBooleanArrayRegion + p,
                       [&jvm, size](CpuContext& ctx) { CopyRegion(jvm, ctx, size, true); });
    }
}
