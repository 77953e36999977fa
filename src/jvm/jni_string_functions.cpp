// JNI functions for strings. Characters are handed out in place, never copied: isCopy is always
// false, and each pointer keeps its string alive until the matching release.
#include <algorithm>
#include <cstring>
#include <string>

#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"
#include "jvm/jni_groups.h"
#include "jvm/jni_slots.h"

namespace {

// Writes JNI_FALSE to the guest's isCopy flag at X`reg`, when given.
void ClearIsCopy(CpuContext& ctx, int reg) {
    if (const uint64_t is_copy = ctx.GetX(reg)) StoreGuestValue<uint8_t>(is_copy, 0);
}

// (JNIEnv*, const jchar* units X1, jsize count W2). Unpaired surrogates become U+FFFD; a
// negative count names no string.
void NewString(FakeJvm& jvm, CpuContext& ctx) {
    const int32_t count = static_cast<int32_t>(ctx.GetW(2));
    if (count < 0) {
        ctx.SetX(0, 0);
        return;
    }
    const std::string text = JniUtf16ToUtf8(GuestPtr<const char16_t>(ctx.GetX(1)), static_cast<size_t>(count));
    ctx.SetX(0, jvm.NewStringUtf(text));
}

// (JNIEnv*, const char* bytes X1): taken as they are, valid UTF-8 or not.
void NewStringUTF(FakeJvm& jvm, CpuContext& ctx) {
    const char* bytes = GuestString(ctx.GetX(1));
    ctx.SetX(0, bytes ? jvm.NewStringUtf(bytes) : 0);
}

// (JNIEnv*, jstring X1). Objects of other kinds have no text.
void GetStringLength(FakeJvm& jvm, CpuContext& ctx) {
    auto string = jvm.GetJniObject(ctx.GetX(1));
    ctx.SetW(0, string ? static_cast<uint32_t>(string->utf16.size()) : 0);
}

void GetStringUTFLength(FakeJvm& jvm, CpuContext& ctx) {
    auto string = jvm.GetJniObject(ctx.GetX(1));
    ctx.SetW(0, string ? static_cast<uint32_t>(string->utf8.size()) : 0);
}

// GetStringChars and GetStringCritical (JNIEnv*, jstring X1, jboolean* isCopy X2): the units end
// with a 0 unit outside the text, so an empty string still has a valid address.
void GetStringChars(FakeJvm& jvm, CpuContext& ctx) {
    ClearIsCopy(ctx, 2);
    auto string = jvm.AddVmHold(ctx.GetX(1));
    ctx.SetX(0, string ? GuestAddress(string->utf16.c_str()) : 0);
}

// (JNIEnv*, jstring X1, jboolean* isCopy X2): the bytes end with a 0 byte.
void GetStringUTFChars(FakeJvm& jvm, CpuContext& ctx) {
    ClearIsCopy(ctx, 2);
    auto string = jvm.AddVmHold(ctx.GetX(1));
    ctx.SetX(0, string ? GuestAddress(string->utf8.c_str()) : 0);
}

// ReleaseStringChars, ReleaseStringUTFChars, ReleaseStringCritical (JNIEnv*, jstring X1, pointer X2)
void ReleaseString(FakeJvm& jvm, CpuContext& ctx) { jvm.DropVmHold(ctx.GetX(1)); }

// (JNIEnv*, jstring X1, jsize start W2, jsize count W3, jchar* buffer X4): all or nothing.
void GetStringRegion(FakeJvm& jvm, CpuContext& ctx) {
    auto string = jvm.GetJniObject(ctx.GetX(1));
    const uint64_t start = ctx.GetW(2);
    const uint64_t count = ctx.GetW(3);
    const uint64_t buffer = ctx.GetX(4);
    if (!string || buffer == 0 || count == 0 || start + count > string->utf16.size()) return;
    std::memcpy(GuestPtr(buffer), string->utf16.data() + start, count * sizeof(char16_t));
}

// (JNIEnv*, jstring X1, jsize start W2, jsize count W3, char* buffer X4): start and count are in
// UTF-16 units; the count is cut at the end of the string; the bytes end with a 0 byte.
void GetStringUTFRegion(FakeJvm& jvm, CpuContext& ctx) {
    auto string = jvm.GetJniObject(ctx.GetX(1));
    const uint64_t start = ctx.GetW(2);
    const uint64_t buffer = ctx.GetX(4);
    if (!string || buffer == 0 || start > string->utf16.size()) return;
    const uint64_t count = std::min<uint64_t>(ctx.GetW(3), string->utf16.size() - start);
    const std::string bytes = JniUtf16ToUtf8(string->utf16.data() + start, count);
    std::memcpy(GuestPtr(buffer), bytes.c_str(), bytes.size() + 1);
}

const JniSlotBody kStringFunctions[] = {
    {jni_slot::kNewString, NewString},
    {jni_slot::kGetStringLength, GetStringLength},
    {jni_slot::kGetStringChars, GetStringChars},
    {jni_slot::kReleaseStringChars, ReleaseString},
    {jni_slot::kNewStringUTF, NewStringUTF},
    {jni_slot::kGetStringUTFLength, GetStringUTFLength},
    {jni_slot::kGetStringUTFChars, GetStringUTFChars},
    {jni_slot::kReleaseStringUTFChars, ReleaseString},
    {jni_slot::kGetStringRegion, GetStringRegion},
    {jni_slot::kGetStringUTFRegion, GetStringUTFRegion},
    {jni_slot::kGetStringCritical, GetStringChars},
    {jni_slot::kReleaseStringCritical, ReleaseString},
};

}  // namespace

void RegisterJniStringFunctions(FakeJvm& jvm) { jvm.SetJniSlots(kStringFunctions); }
