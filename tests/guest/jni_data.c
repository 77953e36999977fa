// Guest side of the JNI functions for strings, arrays, direct buffers, natives and monitors, as
// native game code calls them.
#include <jni.h>
#include <stddef.h>
#include <stdint.h>

// Wraps the JNI string, array, direct-buffer, native-registration and monitor slots so the host
// can drive each from guest code with the arguments it chooses. The static asserts fix each slot's
// byte offset at index times eight, one 64-bit pointer per slot, e.g. NewString at 163 * 8 = 1304.
// Most wrappers pass straight through, and ARRAY_FUNCTIONS stamps out the same five wrappers for
// every primitive type. A few functions chain calls in the order native code uses them: get, use,
// release, then delete the local reference.
_Static_assert(offsetof(struct JNINativeInterface, NewString) == 163 * 8, "NewString");
_Static_assert(offsetof(struct JNINativeInterface, NewBooleanArray) == 175 * 8, "NewBooleanArray");
_Static_assert(offsetof(struct JNINativeInterface, SetDoubleArrayRegion) == 214 * 8, "SetDoubleArrayRegion");
_Static_assert(offsetof(struct JNINativeInterface, MonitorExit) == 218 * 8, "MonitorExit");
_Static_assert(offsetof(struct JNINativeInterface, GetDirectBufferCapacity) == 231 * 8, "GetDirectBufferCapacity");
// Three 8-byte pointers (name, signature, function), so an array of these is what
// register_game_natives hands the host.
_Static_assert(sizeof(JNINativeMethod) == 24, "JNINativeMethod");

// ---- Strings ----

jstring new_string(JNIEnv* env, const jchar* units, jsize count) { return (*env)->NewString(env, units, count); }
jstring new_string_utf(JNIEnv* env, const char* bytes) { return (*env)->NewStringUTF(env, bytes); }
jsize get_string_length(JNIEnv* env, jstring s) { return (*env)->GetStringLength(env, s); }
jsize get_string_utf_length(JNIEnv* env, jstring s) { return (*env)->GetStringUTFLength(env, s); }
const jchar* get_string_chars(JNIEnv* env, jstring s, jboolean* is_copy) {
    return (*env)->GetStringChars(env, s, is_copy);
}
void release_string_chars(JNIEnv* env, jstring s, const jchar* p) { (*env)->ReleaseStringChars(env, s, p); }
const char* get_string_utf_chars(JNIEnv* env, jstring s, jboolean* is_copy) {
    return (*env)->GetStringUTFChars(env, s, is_copy);
}
void release_string_utf_chars(JNIEnv* env, jstring s, const char* p) { (*env)->ReleaseStringUTFChars(env, s, p); }
void get_string_region(JNIEnv* env, jstring s, jsize start, jsize count, jchar* buffer) {
    (*env)->GetStringRegion(env, s, start, count, buffer);
}
void get_string_utf_region(JNIEnv* env, jstring s, jsize start, jsize count, char* buffer) {
    (*env)->GetStringUTFRegion(env, s, start, count, buffer);
}
// Under the JNI rules, no other JNI call may come between this and release_string_critical on the
// same thread.
const jchar* get_string_critical(JNIEnv* env, jstring s, jboolean* is_copy) {
    return (*env)->GetStringCritical(env, s, is_copy);
}
void release_string_critical(JNIEnv* env, jstring s, const jchar* p) { (*env)->ReleaseStringCritical(env, s, p); }

// Reads a string the usual way: UTF chars, copied out, released, local reference let go.
jint copy_string_utf(JNIEnv* env, jstring s, volatile char* out, jint size) {
    const char* chars = (*env)->GetStringUTFChars(env, s, 0);
    // Returns before releasing or deleting, so on failure `s` is still the caller's to use.
    if (!chars) return -1;
    jint n = 0;
    while (chars[n] && n < size - 1) {
        out[n] = chars[n];
        ++n;
    }
    // n stops at size - 1, so the terminator always lands inside the buffer.
    out[n] = 0;
    (*env)->ReleaseStringUTFChars(env, s, chars);
    (*env)->DeleteLocalRef(env, s);
    // The local reference `s` was deleted above, so the caller must not use it after this returns.
    return n;
}

// ---- Arrays ----

jsize get_array_length(JNIEnv* env, jarray a) { return (*env)->GetArrayLength(env, a); }
jobjectArray new_object_array(JNIEnv* env, jsize n, jclass c, jobject initial) {
    return (*env)->NewObjectArray(env, n, c, initial);
}
jobject get_object_array_element(JNIEnv* env, jobjectArray a, jsize i) {
    return (*env)->GetObjectArrayElement(env, a, i);
}
void set_object_array_element(JNIEnv* env, jobjectArray a, jsize i, jobject v) {
    (*env)->SetObjectArrayElement(env, a, i, v);
}
void* get_primitive_array_critical(JNIEnv* env, jarray a, jboolean* is_copy) {
    return (*env)->GetPrimitiveArrayCritical(env, a, is_copy);
}
void release_primitive_array_critical(JNIEnv* env, jarray a, void* p, jint mode) {
    (*env)->ReleasePrimitiveArrayCritical(env, a, p, mode);
}

// The five functions of each primitive type, through the header's own members.
#define ARRAY_FUNCTIONS(Type, type)                                                              \
    jarray new_##type##_array(JNIEnv* env, jsize n) { return (*env)->New##Type##Array(env, n); } \
    void* get_##type##_elements(JNIEnv* env, jarray a, jboolean* is_copy) {                      \
        return (*env)->Get##Type##ArrayElements(env, (j##type##Array)a, is_copy);                \
    }                                                                                            \
    void release_##type##_elements(JNIEnv* env, jarray a, void* p, jint mode) {                  \
        (*env)->Release##Type##ArrayElements(env, (j##type##Array)a, (j##type*)p, mode);         \
    }                                                                                            \
    void get_##type##_region(JNIEnv* env, jarray a, jsize start, jsize n, void* b) {             \
        (*env)->Get##Type##ArrayRegion(env, (j##type##Array)a, start, n, (j##type*)b);           \
    }                                                                                            \
    void set_##type##_region(JNIEnv* env, jarray a, jsize start, jsize n, const void* b) {       \
        (*env)->Set##Type##ArrayRegion(env, (j##type##Array)a, start, n, (const j##type*)b);     \
    }
// ARRAY_FUNCTIONS(Int, int), for example, defines new_int_array through set_int_region, casting
// the untyped jarray and void* to jintArray and jint*.
ARRAY_FUNCTIONS(Boolean, boolean)
ARRAY_FUNCTIONS(Byte, byte)
ARRAY_FUNCTIONS(Char, char)
ARRAY_FUNCTIONS(Short, short)
ARRAY_FUNCTIONS(Int, int)
ARRAY_FUNCTIONS(Long, long)
ARRAY_FUNCTIONS(Float, float)
ARRAY_FUNCTIONS(Double, double)

// Sums an int array and adds one to every element through the elements pointer, then releases
// it with `mode`.
jint sum_and_bump_ints(JNIEnv* env, jintArray a, jint mode) {
    // The length is read before the elements are pinned, and the loop stays within it.
    jsize n = (*env)->GetArrayLength(env, a);
    jint* e = (*env)->GetIntArrayElements(env, a, 0);
    jint sum = 0;
    for (jsize i = 0; i < n; ++i) {
        sum += e[i];
        // The bump only reaches the Java array if `mode` copies back. With 0 or JNI_COMMIT, {1, 2,
        // 3} becomes {2, 3, 4}; with JNI_ABORT a copied buffer is discarded.
        e[i] += 1;
    }
    (*env)->ReleaseIntArrayElements(env, a, e, mode);
    // The sum is of the values before the bump: {1, 2, 3} gives 6 whatever the mode.
    return sum;
}

// ---- Direct buffers ----

jobject new_direct_byte_buffer(JNIEnv* env, void* address, jlong capacity) {
    return (*env)->NewDirectByteBuffer(env, address, capacity);
}
void* get_direct_buffer_address(JNIEnv* env, jobject b) { return (*env)->GetDirectBufferAddress(env, b); }
jlong get_direct_buffer_capacity(JNIEnv* env, jobject b) { return (*env)->GetDirectBufferCapacity(env, b); }

// ---- Natives ----

jint native_sum(JNIEnv* env, jobject self, jint a, jint b) { return a + b; }
void native_ping(JNIEnv* env, jobject self) {}

jint register_natives(JNIEnv* env, jclass c, const JNINativeMethod* methods, jint count) {
    return (*env)->RegisterNatives(env, c, methods, count);
}
jint unregister_natives(JNIEnv* env, jclass c) { return (*env)->UnregisterNatives(env, c); }

// The table a game's load hook registers.
jint register_game_natives(JNIEnv* env, jclass c) {
    // Static storage keeps the names, signatures and pointers valid after this returns.
    static const JNINativeMethod methods[] = {
        {"sum", "(II)I", (void*)native_sum},
        {"ping", "()V", (void*)native_ping},
    };
    // The count 2 must match the two entries above.
    return (*env)->RegisterNatives(env, c, methods, 2);
}
// These let the host compare a registered function pointer with the real function's address.
uint64_t native_sum_address(void) { return (uint64_t)native_sum; }
uint64_t native_ping_address(void) { return (uint64_t)native_ping; }

// ---- Monitors ----

jint monitor_enter(JNIEnv* env, jobject o) { return (*env)->MonitorEnter(env, o); }
jint monitor_exit(JNIEnv* env, jobject o) { return (*env)->MonitorExit(env, o); }

// Adds one to *counter `rounds` times, each time under the object's monitor, reading and writing
// the counter around a Java call (whose implementation yields), so unlocked rounds lose updates.
jint locked_increments(JNIEnv* env, jobject lock, jmethodID pause, volatile int64_t* counter, jint rounds) {
    for (jint i = 0; i < rounds; ++i) {
        // A failed enter returns before the counter is touched.
        if ((*env)->MonitorEnter(env, lock) != JNI_OK) return -1;
        // The read happens before the Java call and the write after it. The gap between them is
        // where another thread's increment would be overwritten if the monitor did not exclude it.
        int64_t seen = *counter;
        (*env)->CallVoidMethod(env, lock, pause);
        *counter = seen + 1;
        // A failed exit returns -1 after this round's increment is already stored.
        if ((*env)->MonitorExit(env, lock) != JNI_OK) return -1;
    }
    // With the monitor held, two threads of 100 rounds each raise the counter by exactly 200.
    return 0;
}
