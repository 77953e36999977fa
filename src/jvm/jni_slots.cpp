/*
 * Maps each JNINativeInterface slot number to its JNI function name, building the whole table once
 * on first lookup. Functions that stand alone are listed by hand. The Call, field and
 * primitive-array families are generated from kJniTypeNames by adding a type's offset to the
 * family's first slot. Slots that neither source fills keep an empty name, and JniFunctionName
 * answers the same empty string for numbers outside the table, so callers can treat an empty name
 * as "no function here".
 */
#include "jvm/jni_slots.h"

#include <vector>

namespace {

using namespace jni_slot;

// One hand-listed function: its slot number and the name its stub carries.
struct NamedSlot {
    int slot;
    const char* name;
};

// Every slot outside the generated families; NewObject's V and A forms sit at the next two slots,
// as in the header.
const NamedSlot kSingleSlots[] = {
    {kGetVersion, "GetVersion"}, {kDefineClass, "DefineClass"}, {kFindClass, "FindClass"},
    {kFromReflectedMethod, "FromReflectedMethod"}, {kFromReflectedField, "FromReflectedField"},
    {kToReflectedMethod, "ToReflectedMethod"}, {kGetSuperclass, "GetSuperclass"},
    {kIsAssignableFrom, "IsAssignableFrom"}, {kToReflectedField, "ToReflectedField"}, {kThrow, "Throw"},
    {kThrowNew, "ThrowNew"}, {kExceptionOccurred, "ExceptionOccurred"}, {kExceptionDescribe, "ExceptionDescribe"},
    {kExceptionClear, "ExceptionClear"}, {kFatalError, "FatalError"}, {kPushLocalFrame, "PushLocalFrame"},
    {kPopLocalFrame, "PopLocalFrame"}, {kNewGlobalRef, "NewGlobalRef"}, {kDeleteGlobalRef, "DeleteGlobalRef"},
    {kDeleteLocalRef, "DeleteLocalRef"}, {kIsSameObject, "IsSameObject"}, {kNewLocalRef, "NewLocalRef"},
    {kEnsureLocalCapacity, "EnsureLocalCapacity"}, {kAllocObject, "AllocObject"}, {kNewObject, "NewObject"},
    {kNewObject + 1, "NewObjectV"}, {kNewObject + 2, "NewObjectA"}, {kGetObjectClass, "GetObjectClass"},
    {kIsInstanceOf, "IsInstanceOf"}, {kGetMethodID, "GetMethodID"}, {kGetFieldID, "GetFieldID"},
    {kGetStaticMethodID, "GetStaticMethodID"}, {kGetStaticFieldID, "GetStaticFieldID"},
    {kNewString, "NewString"}, {kGetStringLength, "GetStringLength"}, {kGetStringChars, "GetStringChars"},
    {kReleaseStringChars, "ReleaseStringChars"}, {kNewStringUTF, "NewStringUTF"},
    {kGetStringUTFLength, "GetStringUTFLength"}, {kGetStringUTFChars, "GetStringUTFChars"},
    {kReleaseStringUTFChars, "ReleaseStringUTFChars"}, {kGetArrayLength, "GetArrayLength"},
    {kNewObjectArray, "NewObjectArray"}, {kGetObjectArrayElement, "GetObjectArrayElement"},
    {kSetObjectArrayElement, "SetObjectArrayElement"}, {kRegisterNatives, "RegisterNatives"},
    {kUnregisterNatives, "UnregisterNatives"}, {kMonitorEnter, "MonitorEnter"}, {kMonitorExit, "MonitorExit"},
    {kGetJavaVM, "GetJavaVM"}, {kGetStringRegion, "GetStringRegion"}, {kGetStringUTFRegion, "GetStringUTFRegion"},
    {kGetPrimitiveArrayCritical, "GetPrimitiveArrayCritical"},
    {kReleasePrimitiveArrayCritical, "ReleasePrimitiveArrayCritical"}, {kGetStringCritical, "GetStringCritical"},
    {kReleaseStringCritical, "ReleaseStringCritical"}, {kNewWeakGlobalRef, "NewWeakGlobalRef"},
    {kDeleteWeakGlobalRef, "DeleteWeakGlobalRef"}, {kExceptionCheck, "ExceptionCheck"},
    {kNewDirectByteBuffer, "NewDirectByteBuffer"}, {kGetDirectBufferAddress, "GetDirectBufferAddress"},
    {kGetDirectBufferCapacity, "GetDirectBufferCapacity"}, {kGetObjectRefType, "GetObjectRefType"},
};

std::vector<std::string> BuildNames() {
    // One entry per slot, 236 in all, each empty until a name is written; the reserved slots 0 to
    // 3 and 233 to 235 are never written.
    std::vector<std::string> names(kNativeSlotCount);
    for (const auto& s : kSingleSlots) names[s.slot] = s.name;
    const char* const suffixes[3] = {"", "V", "A"};
    // Ten types with three forms each: for k = 5 ("Int") and form 1, slot 34 + 15 + 1 = 50 becomes
    // "CallIntMethodV".
    for (int k = 0; k < 10; ++k) {
        const std::string type = kJniTypeNames[k];
        for (int form = 0; form < 3; ++form) {
            names[kCallObjectMethod + 3 * k + form] = "Call" + type + "Method" + suffixes[form];
            names[kCallNonvirtualObjectMethod + 3 * k + form] = "CallNonvirtual" + type + "Method" + suffixes[form];
            names[kCallStaticObjectMethod + 3 * k + form] = "CallStatic" + type + "Method" + suffixes[form];
        }
        // Void, the tenth type, has no field functions, so the field families stop at nine.
        if (k < 9) {
            names[kGetObjectField + k] = "Get" + type + "Field";
            names[kSetObjectField + k] = "Set" + type + "Field";
            names[kGetStaticObjectField + k] = "GetStatic" + type + "Field";
            names[kSetStaticObjectField + k] = "SetStatic" + type + "Field";
        }
        // Primitive array families skip Object and Void; p shifts Boolean to offset 0, so "Int" (k
        // = 5) gives p = 4 and slot 175 + 4 = 179, "NewIntArray".
        if (k >= 1 && k <= 8) {
            const int p = k - 1;
            names[kNewBooleanArray + p] = "New" + type + "Array";
            names[kGetBooleanArrayElements + p] = "Get" + type + "ArrayElements";
            names[kReleaseBooleanArrayElements + p] = "Release" + type + "ArrayElements";
            names[kGetBooleanArrayRegion + p] = "Get" + type + "ArrayRegion";
            names[kSetBooleanArrayRegion + p] = "Set" + type + "ArrayRegion";
        }
    }
    return names;
}

}  // namespace

const std::string& JniFunctionName(int slot) {
    // Built on the first call; the static initialisation runs once even when several threads call
    // at the same time. The empty s_none gives out-of-range numbers a reference that stays valid.
    static const std::vector<std::string> s_names = BuildNames();
    static const std::string s_none;
    return slot >= 0 && slot < kNativeSlotCount ? s_names[slot] : s_none;
}
