// Guest side of the Java VM's tables: JNI calls in every form, as native game code makes them.
#include <jni.h>
#include <stddef.h>
#include <stdint.h>

// The canonical header's layout is the one the host's tables must match.
_Static_assert(offsetof(struct JNINativeInterface, GetVersion) == 4 * 8, "GetVersion");
_Static_assert(offsetof(struct JNINativeInterface, GetMethodID) == 33 * 8, "GetMethodID");
_Static_assert(offsetof(struct JNINativeInterface, CallObjectMethod) == 34 * 8, "CallObjectMethod");
_Static_assert(offsetof(struct JNINativeInterface, CallNonvirtualObjectMethod) == 64 * 8, "CallNonvirtual");
_Static_assert(offsetof(struct JNINativeInterface, CallStaticObjectMethod) == 114 * 8, "CallStatic");
_Static_assert(offsetof(struct JNINativeInterface, GetJavaVM) == 219 * 8, "GetJavaVM");
_Static_assert(offsetof(struct JNINativeInterface, GetObjectRefType) == 232 * 8, "GetObjectRefType");
_Static_assert(offsetof(struct JNIInvokeInterface, GetEnv) == 6 * 8, "GetEnv");

// ---- Tables and the invocation interface ----

uint64_t table_address(JNIEnv* env) { return (uint64_t)*env; }
uint64_t get_version_slot(JNIEnv* env) { return (uint64_t)(*env)->GetVersion; }
jint get_version(JNIEnv* env) { return (*env)->GetVersion(env); }
jclass define_class(JNIEnv* env) { return (*env)->DefineClass(env, "x/Y", 0, 0, 0); }
jint get_java_vm(JNIEnv* env, JavaVM** out) { return (*env)->GetJavaVM(env, out); }

// Calls whatever slot `slot` of the JNIEnv table holds, with no further arguments; not as a tail
// call, so the slot sees a return address in this function.
__attribute__((disable_tail_calls)) uint64_t call_slot(JNIEnv* env, int slot) {
    uint64_t (*fn)(JNIEnv*) = ((uint64_t(**)(JNIEnv*))(*env))[slot];
    return fn(env);
}

jint vm_get_env(JavaVM* vm, void** out, jint version) { return (*vm)->GetEnv(vm, out, version); }
jint vm_attach(JavaVM* vm, JNIEnv** out) { return (*vm)->AttachCurrentThread(vm, out, 0); }
jint vm_attach_daemon(JavaVM* vm, JNIEnv** out) { return (*vm)->AttachCurrentThreadAsDaemon(vm, out, 0); }
jint vm_detach(JavaVM* vm) { return (*vm)->DetachCurrentThread(vm); }
jint vm_destroy(JavaVM* vm) { return (*vm)->DestroyJavaVM(vm); }

// ---- Identifiers ----

jmethodID method_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetMethodID(env, c, name, sig);
}
jmethodID static_method_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetStaticMethodID(env, c, name, sig);
}
jfieldID field_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetFieldID(env, c, name, sig);
}
jfieldID static_field_id(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return (*env)->GetStaticFieldID(env, c, name, sig);
}

// ---- Twelve integer-class and ten floating arguments, so both kinds spill to the stack ----
// Signature (IJFDZBCSFDIJDFIDFJDIDZ)I.

#define MIX_ARGS                                                                                              \
    (jint)1, (jlong)-2, 3.5f, 4.25, (jboolean)1, (jbyte)-6, (jchar)0xFFF7, (jshort)-8, 9.5f, 10.25, (jint)-11, \
        (jlong)0x123456789ABLL, 13.5, -14.5f, (jint)15, 16.125, 17.75f, (jlong)-18, 19.0, (jint)20, -21.5,     \
        (jboolean)0

// Every slot starts with a pattern, so narrow members leave other bytes set, as a real caller may.
static void fill_mixed(jvalue* v) {
    for (int i = 0; i < 22; ++i) v[i].j = (jlong)0x1122334455667788LL + i;
    v[0].i = 1;
    v[1].j = -2;
    v[2].f = 3.5f;
    v[3].d = 4.25;
    v[4].z = 1;
    v[5].b = -6;
    v[6].c = 0xFFF7;
    v[7].s = -8;
    v[8].f = 9.5f;
    v[9].d = 10.25;
    v[10].i = -11;
    v[11].j = 0x123456789ABLL;
    v[12].d = 13.5;
    v[13].f = -14.5f;
    v[14].i = 15;
    v[15].d = 16.125;
    v[16].f = 17.75f;
    v[17].j = -18;
    v[18].d = 19.0;
    v[19].i = 20;
    v[20].d = -21.5;
    v[21].z = 0;
}

__attribute__((noinline)) static jint call_v(JNIEnv* env, jobject o, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    jint r = (*env)->CallIntMethodV(env, o, m, ap);
    va_end(ap);
    return r;
}
__attribute__((noinline)) static jint call_nonvirtual_v(JNIEnv* env, jobject o, jclass c, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    jint r = (*env)->CallNonvirtualIntMethodV(env, o, c, m, ap);
    va_end(ap);
    return r;
}
__attribute__((noinline)) static jint call_static_v(JNIEnv* env, jclass c, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    jint r = (*env)->CallStaticIntMethodV(env, c, m, ap);
    va_end(ap);
    return r;
}

jint call_mixed(JNIEnv* env, jobject o, jmethodID m) { return (*env)->CallIntMethod(env, o, m, MIX_ARGS); }
jint call_mixed_v(JNIEnv* env, jobject o, jmethodID m) { return call_v(env, o, m, MIX_ARGS); }
jint call_mixed_a(JNIEnv* env, jobject o, jmethodID m) {
    jvalue v[22];
    fill_mixed(v);
    return (*env)->CallIntMethodA(env, o, m, v);
}

jint call_nonvirtual_mixed(JNIEnv* env, jobject o, jclass c, jmethodID m) {
    return (*env)->CallNonvirtualIntMethod(env, o, c, m, MIX_ARGS);
}
jint call_nonvirtual_mixed_v(JNIEnv* env, jobject o, jclass c, jmethodID m) {
    return call_nonvirtual_v(env, o, c, m, MIX_ARGS);
}
jint call_nonvirtual_mixed_a(JNIEnv* env, jobject o, jclass c, jmethodID m) {
    jvalue v[22];
    fill_mixed(v);
    return (*env)->CallNonvirtualIntMethodA(env, o, c, m, v);
}

jint call_static_mixed(JNIEnv* env, jclass c, jmethodID m) { return (*env)->CallStaticIntMethod(env, c, m, MIX_ARGS); }
jint call_static_mixed_v(JNIEnv* env, jclass c, jmethodID m) { return call_static_v(env, c, m, MIX_ARGS); }
jint call_static_mixed_a(JNIEnv* env, jclass c, jmethodID m) {
    jvalue v[22];
    fill_mixed(v);
    return (*env)->CallStaticIntMethodA(env, c, m, v);
}

// A va_list wrapper given a null va_list, as a caller with nothing to pass may do.
jint call_null_va_list(JNIEnv* env, jobject o, jmethodID m) {
    jint (*fn)(JNIEnv*, jobject, jmethodID, void*) = (jint(*)(JNIEnv*, jobject, jmethodID, void*))(*env)->CallIntMethodV;
    return fn(env, o, m, 0);
}

// Variadic boolean and char arguments whose registers hold more than their width.
void call_dirty_narrow(JNIEnv* env, jobject o, jmethodID m) {
    (*env)->CallVoidMethod(env, o, m, (jlong)0x100, (jlong)0x12345, (jlong)0x1FF, (jlong)0x18000, (jlong)0x180000000LL);
}

// ---- Results: the raw register each return kind leaves ----

typedef uint64_t (*RawCall)(JNIEnv*, jobject, jmethodID);

uint64_t call_raw_x0(JNIEnv* env, int slot, jobject o, jmethodID m) {
    RawCall fn = ((RawCall*)(*env))[slot];
    return fn(env, o, m);
}

uint64_t call_float_bits(JNIEnv* env, jobject o, jmethodID m) {
    float f = (*env)->CallFloatMethod(env, o, m);
    uint32_t bits;
    __builtin_memcpy(&bits, &f, sizeof(bits));
    return bits;
}

uint64_t call_double_bits(JNIEnv* env, jobject o, jmethodID m) {
    double d = (*env)->CallDoubleMethod(env, o, m);
    uint64_t bits;
    __builtin_memcpy(&bits, &d, sizeof(bits));
    return bits;
}

uint64_t call_static_double_bits(JNIEnv* env, jclass c, jmethodID m) {
    double d = (*env)->CallStaticDoubleMethodA(env, c, m, 0);
    uint64_t bits;
    __builtin_memcpy(&bits, &d, sizeof(bits));
    return bits;
}

// ---- Objects and overrides ----

jobject alloc_object(JNIEnv* env, jclass c) { return (*env)->AllocObject(env, c); }

jobject new_object(JNIEnv* env, jclass c, jmethodID ctor, jint a, jdouble b) {
    return (*env)->NewObject(env, c, ctor, a, b);
}

__attribute__((noinline)) static jobject new_object_v(JNIEnv* env, jclass c, jmethodID ctor, ...) {
    va_list ap;
    va_start(ap, ctor);
    jobject r = (*env)->NewObjectV(env, c, ctor, ap);
    va_end(ap);
    return r;
}
jobject new_object_via_v(JNIEnv* env, jclass c, jmethodID ctor, jint a, jdouble b) {
    return new_object_v(env, c, ctor, a, b);
}

jobject new_object_a(JNIEnv* env, jclass c, jmethodID ctor, jint a, jdouble b) {
    jvalue v[2];
    v[0].j = -1;
    v[0].i = a;
    v[1].d = b;
    return (*env)->NewObjectA(env, c, ctor, v);
}

// A method identifier resolved on the base class, called on an instance of a subclass: the
// plain call reaches the override, the nonvirtual call the base implementation.
jint override_through_base(JNIEnv* env, jclass base, jclass derived) {
    jmethodID ctor = (*env)->GetMethodID(env, derived, "<init>", "()V");
    jobject o = (*env)->NewObject(env, derived, ctor);
    jmethodID describe = (*env)->GetMethodID(env, base, "describe", "()I");
    return (*env)->CallIntMethod(env, o, describe) * 10 + (*env)->CallNonvirtualIntMethod(env, o, base, describe);
}

jint twice(jint x) { return 2 * x; }

// Calls a Java method whose implementation calls back into twice().
jint call_int_with(JNIEnv* env, jobject o, jmethodID m, jint x) { return (*env)->CallIntMethod(env, o, m, x); }
