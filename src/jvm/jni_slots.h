#pragma once
// Slot numbers of the JNINativeInterface table (the JNI 1.6 order; 233 to 235 lie beyond it)
// and of the JNIInvokeInterface table, with the names their stubs carry.

#include <string>

namespace jni_slot {

// Families of ten (the types of kJniTypeNames) hold three slots per type: the variadic form,
// then the "V" form (a va_list), then the "A" form (a jvalue array). Field families hold nine
// slots, "Object" to "Double"; primitive array families eight, "Boolean" to "Double".
enum : int {
    kGetVersion = 4,
    kDefineClass = 5,
    kFindClass = 6,
    kFromReflectedMethod = 7,
    kFromReflectedField = 8,
    kToReflectedMethod = 9,
    kGetSuperclass = 10,
    kIsAssignableFrom = 11,
    kToReflectedField = 12,
    kThrow = 13,
    kThrowNew = 14,
    kExceptionOccurred = 15,
    kExceptionDescribe = 16,
    kExceptionClear = 17,
    kFatalError = 18,
    kPushLocalFrame = 19,
    kPopLocalFrame = 20,
    kNewGlobalRef = 21,
    kDeleteGlobalRef = 22,
    kDeleteLocalRef = 23,
    kIsSameObject = 24,
    kNewLocalRef = 25,
    kEnsureLocalCapacity = 26,
    kAllocObject = 27,
    kNewObject = 28,  // then NewObjectV, NewObjectA
    kGetObjectClass = 31,
    kIsInstanceOf = 32,
    kGetMethodID = 33,
    kCallObjectMethod = 34,             // 3 slots per type
    kCallNonvirtualObjectMethod = 64,   // 3 slots per type
    kGetFieldID = 94,
    kGetObjectField = 95,               // 9 slots
    kSetObjectField = 104,              // 9 slots
    kGetStaticMethodID = 113,
    kCallStaticObjectMethod = 114,      // 3 slots per type
    kGetStaticFieldID = 144,
    kGetStaticObjectField = 145,        // 9 slots
    kSetStaticObjectField = 154,        // 9 slots
    kNewString = 163,
    kGetStringLength = 164,
    kGetStringChars = 165,
    kReleaseStringChars = 166,
    kNewStringUTF = 167,
    kGetStringUTFLength = 168,
    kGetStringUTFChars = 169,
    kReleaseStringUTFChars = 170,
    kGetArrayLength = 171,
    kNewObjectArray = 172,
    kGetObjectArrayElement = 173,
    kSetObjectArrayElement = 174,
    kNewBooleanArray = 175,             // 8 slots
    kGetBooleanArrayElements = 183,     // 8 slots
    kReleaseBooleanArrayElements = 191, // 8 slots
    kGetBooleanArrayRegion = 199,       // 8 slots
    kSetBooleanArrayRegion = 207,       // 8 slots
    kRegisterNatives = 215,
    kUnregisterNatives = 216,
    kMonitorEnter = 217,
    kMonitorExit = 218,
    kGetJavaVM = 219,
    kGetStringRegion = 220,
    kGetStringUTFRegion = 221,
    kGetPrimitiveArrayCritical = 222,
    kReleasePrimitiveArrayCritical = 223,
    kGetStringCritical = 224,
    kReleaseStringCritical = 225,
    kNewWeakGlobalRef = 226,
    kDeleteWeakGlobalRef = 227,
    kExceptionCheck = 228,
    kNewDirectByteBuffer = 229,
    kGetDirectBufferAddress = 230,
    kGetDirectBufferCapacity = 231,
    kGetObjectRefType = 232,
    kNativeSlotCount = 236,
};

// JNIInvokeInterface: slots 0 to 2 are reserved (null).
enum : int {
    kDestroyJavaVM = 3,
    kAttachCurrentThread = 4,
    kDetachCurrentThread = 5,
    kGetEnv = 6,
    kAttachCurrentThreadAsDaemon = 7,
};

// "Object", "Boolean", ..., "Double", "Void" with their kind letters "LZBCSIJFDV".
inline constexpr const char* kJniTypeNames[10] = {"Object", "Boolean", "Byte", "Char",   "Short",
                                                  "Int",    "Long",    "Float", "Double", "Void"};
inline constexpr char kJniKindLetters[11] = "LZBCSIJFDV";

}  // namespace jni_slot

// The JNI function name of a JNINativeInterface slot ("FindClass", "CallIntMethodV"); empty
// for the reserved slots 0 to 3 and for 233 to 235.
const std::string& JniFunctionName(int slot);
