// Guest side of the JNI functions for classes, exceptions, references, objects and fields, as
// native game code calls them.
#include <jni.h>
#include <stddef.h>
#include <stdint.h>

_Static_assert(offsetof(struct JNINativeInterface, FindClass) == 6 * 8, "FindClass");
_Static_assert(offsetof(struct JNINativeInterface, GetObjectClass) == 31 * 8, "GetObjectClass");
_Static_assert(offsetof(struct JNINativeInterface, GetObjectField) == 95 * 8, "GetObjectField");
_Static_assert(offsetof(struct JNINativeInterface, SetStaticObjectField) == 154 * 8, "SetStaticObjectField");
_Static_assert(offsetof(struct JNINativeInterface, ExceptionCheck) == 228 * 8, "ExceptionCheck");

// ---- Classes ----

jclass find_class(JNIEnv* env, const char* name) { return (*env)->FindClass(env, name); }
jclass get_superclass(JNIEnv* env, jclass c) { return (*env)->GetSuperclass(env, c); }
jboolean is_assignable_from(JNIEnv* env, jclass a, jclass b) { return (*env)->IsAssignableFrom(env, a, b); }
jboolean is_instance_of(JNIEnv* env, jobject o, jclass c) { return (*env)->IsInstanceOf(env, o, c); }
jclass get_object_class(JNIEnv* env, jobject o) { return (*env)->GetObjectClass(env, o); }

// The usual way to learn an object's class name: its class's getName, found on the class of the
// class object. Copies the name into `out` (at most size - 1 bytes); -1 when a step gives null.
jint class_name_of(JNIEnv* env, jobject o, volatile char* out, jint size) {
    jclass cls = (*env)->GetObjectClass(env, o);
    jclass class_class = (*env)->GetObjectClass(env, cls);
    if (!cls || !class_class) return -1;
    jmethodID get_name = (*env)->GetMethodID(env, class_class, "getName", "()Ljava/lang/String;");
    jstring name = (jstring)(*env)->CallObjectMethod(env, cls, get_name);
    if (!name) return -1;
    const char* chars = (*env)->GetStringUTFChars(env, name, 0);
    jint n = 0;
    while (chars[n] && n < size - 1) {
        out[n] = chars[n];
        ++n;
    }
    out[n] = 0;
    (*env)->ReleaseStringUTFChars(env, name, chars);
    (*env)->DeleteLocalRef(env, name);
    return n;
}

// ---- Exceptions ----

jint throw_object(JNIEnv* env, jthrowable t) { return (*env)->Throw(env, t); }
jint throw_new(JNIEnv* env, jclass c, const char* message) { return (*env)->ThrowNew(env, c, message); }
jthrowable exception_occurred(JNIEnv* env) { return (*env)->ExceptionOccurred(env); }
void exception_describe(JNIEnv* env) { (*env)->ExceptionDescribe(env); }
void exception_clear(JNIEnv* env) { (*env)->ExceptionClear(env); }
jboolean exception_check(JNIEnv* env) { return (*env)->ExceptionCheck(env); }
void fatal_error(JNIEnv* env, const char* message) { (*env)->FatalError(env, message); }

// A missing optional class, probed as games do: look, check, clear. 1 when it was missing.
jint probe_missing_class(JNIEnv* env, const char* name) {
    jclass c = (*env)->FindClass(env, name);
    if ((*env)->ExceptionCheck(env)) {
        (*env)->ExceptionClear(env);
        return c == 0 ? 1 : -1;
    }
    return 0;
}

// ---- References and frames ----

jint push_local_frame(JNIEnv* env, jint capacity) { return (*env)->PushLocalFrame(env, capacity); }
jobject pop_local_frame(JNIEnv* env, jobject result) { return (*env)->PopLocalFrame(env, result); }
jobject new_global_ref(JNIEnv* env, jobject o) { return (*env)->NewGlobalRef(env, o); }
void delete_global_ref(JNIEnv* env, jobject o) { (*env)->DeleteGlobalRef(env, o); }
jobject new_weak_global_ref(JNIEnv* env, jobject o) { return (*env)->NewWeakGlobalRef(env, o); }
void delete_weak_global_ref(JNIEnv* env, jobject o) { (*env)->DeleteWeakGlobalRef(env, o); }
jobject new_local_ref(JNIEnv* env, jobject o) { return (*env)->NewLocalRef(env, o); }
void delete_local_ref(JNIEnv* env, jobject o) { (*env)->DeleteLocalRef(env, o); }
jboolean is_same_object(JNIEnv* env, jobject a, jobject b) { return (*env)->IsSameObject(env, a, b); }
jint ensure_local_capacity(JNIEnv* env, jint capacity) { return (*env)->EnsureLocalCapacity(env, capacity); }
jint get_object_ref_type(JNIEnv* env, jobject o) { return (jint)(*env)->GetObjectRefType(env, o); }

// Makes a string inside a frame and hands it out as the frame's result.
jstring string_from_frame(JNIEnv* env, const char* text) {
    (*env)->PushLocalFrame(env, 4);
    (*env)->NewStringUTF(env, "scratch");
    jstring kept = (*env)->NewStringUTF(env, text);
    return (jstring)(*env)->PopLocalFrame(env, kept);
}

// ---- Objects ----

jobject alloc_object(JNIEnv* env, jclass c) { return (*env)->AllocObject(env, c); }
jobject new_object_int(JNIEnv* env, jclass c, jmethodID m, jint a) { return (*env)->NewObject(env, c, m, a); }
jint call_static_int(JNIEnv* env, jclass c, jmethodID m, jint a) { return (*env)->CallStaticIntMethod(env, c, m, a); }
jint call_nonvirtual_int(JNIEnv* env, jobject o, jclass c, jmethodID m, jint a) {
    return (*env)->CallNonvirtualIntMethod(env, o, c, m, a);
}
jmethodID method_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetMethodID(env, c, name, sig);
}
jmethodID static_method_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetStaticMethodID(env, c, name, sig);
}

// ---- Fields ----

jfieldID field_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetFieldID(env, c, name, sig);
}
jfieldID static_field_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetStaticFieldID(env, c, name, sig);
}

// Calls a Set or SetStatic slot with the whole of `raw` in X3, as a caller whose narrow value
// sits in a register with undefined upper bits does.
typedef void (*RawSet)(JNIEnv*, jobject, jfieldID, uint64_t);
void set_field_raw(JNIEnv* env, int slot, jobject o, jfieldID f, uint64_t raw) {
    ((RawSet*)(*env))[slot](env, o, f, raw);
}

// Getters through the header's own prototypes, so the value is what the guest really sees.
#define FIELD_GETTERS(Type, type)                                          \
    int64_t get_##type##_field(JNIEnv* env, jobject o, jfieldID f) {       \
        return (int64_t)(*env)->Get##Type##Field(env, o, f);               \
    }                                                                      \
    int64_t get_static_##type##_field(JNIEnv* env, jclass c, jfieldID f) { \
        return (int64_t)(*env)->GetStatic##Type##Field(env, c, f);         \
    }
FIELD_GETTERS(Object, object)
FIELD_GETTERS(Boolean, boolean)
FIELD_GETTERS(Byte, byte)
FIELD_GETTERS(Char, char)
FIELD_GETTERS(Short, short)
FIELD_GETTERS(Int, int)
FIELD_GETTERS(Long, long)

uint64_t get_float_field_bits(JNIEnv* env, jobject o, jfieldID f, jint is_static) {
    float v = is_static ? (*env)->GetStaticFloatField(env, (jclass)o, f) : (*env)->GetFloatField(env, o, f);
    uint32_t bits;
    __builtin_memcpy(&bits, &v, sizeof(bits));
    return bits;
}
uint64_t get_double_field_bits(JNIEnv* env, jobject o, jfieldID f, jint is_static) {
    double v = is_static ? (*env)->GetStaticDoubleField(env, (jclass)o, f) : (*env)->GetDoubleField(env, o, f);
    uint64_t bits;
    __builtin_memcpy(&bits, &v, sizeof(bits));
    return bits;
}
void set_float_field(JNIEnv* env, jobject o, jfieldID f, jint is_static, float v) {
    if (is_static) {
        (*env)->SetStaticFloatField(env, (jclass)o, f, v);
    } else {
        (*env)->SetFloatField(env, o, f, v);
    }
}
void set_double_field(JNIEnv* env, jobject o, jfieldID f, jint is_static, double v) {
    if (is_static) {
        (*env)->SetStaticDoubleField(env, (jclass)o, f, v);
    } else {
        (*env)->SetDoubleField(env, o, f, v);
    }
}

// Stores a new string in an object field and lets the local reference go, as games do.
void store_string_field(JNIEnv* env, jobject o, jfieldID f, const char* text) {
    jstring s = (*env)->NewStringUTF(env, text);
    (*env)->SetObjectField(env, o, f, s);
    (*env)->DeleteLocalRef(env, s);
}

void store_static_string_field(JNIEnv* env, jclass c, jfieldID f, const char* text) {
    jstring s = (*env)->NewStringUTF(env, text);
    (*env)->SetStaticObjectField(env, c, f, s);
    (*env)->DeleteLocalRef(env, s);
}
