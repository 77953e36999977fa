// Guest side of the built-in Java classes, called as the game's native code calls them: look the
// class up, ask for the identifier, call, read the answer, let local references go.
#include <jni.h>
#include <stdint.h>

// The function answers -1 for a null string. Otherwise it copies up to size - 1 bytes plus a NUL
// and answers the count, so "abcde" with size 4 gives "abc" and 3. It also deletes the local
// reference to s, so callers must not use s afterwards.
static jint copy_utf(JNIEnv* env, jstring s, volatile char* out, jint size) {
    if (!s) return -1;
    const char* chars = (*env)->GetStringUTFChars(env, s, 0);
    jint n = 0;
    // n < size - 1 leaves room for the NUL, so size must be at least 1.
    while (chars[n] && n < size - 1) {
        out[n] = chars[n];
        ++n;
    }
    out[n] = 0;
    (*env)->ReleaseStringUTFChars(env, s, chars);
    (*env)->DeleteLocalRef(env, s);
    return n;
}

// ---- android.os.Build ----

// A static String field of a class, such as Build.MODEL, copied into `out`.
jint static_string_field(JNIEnv* env, const char* class_name, const char* field, volatile char* out, jint size) {
    // The class reference is let go before copying. copy_utf then lets the string go as well.
    jclass c = (*env)->FindClass(env, class_name);
    jfieldID f = (*env)->GetStaticFieldID(env, c, field, "Ljava/lang/String;");
    jstring s = (jstring)(*env)->GetStaticObjectField(env, c, f);
    (*env)->DeleteLocalRef(env, c);
    return copy_utf(env, s, out, size);
}

jint sdk_int(JNIEnv* env) {
    jclass c = (*env)->FindClass(env, "android/os/Build$VERSION");
    jfieldID f = (*env)->GetStaticFieldID(env, c, "SDK_INT", "I");
    return (*env)->GetStaticIntField(env, c, f);
}

// ---- Generic calls, for tables of cases ----

jobject new_default(JNIEnv* env, const char* class_name) {
    // The default constructor is looked up by its "()V" signature.
    jclass c = (*env)->FindClass(env, class_name);
    jmethodID init = (*env)->GetMethodID(env, c, "<init>", "()V");
    return (*env)->NewObject(env, c, init);
}

// a and b travel as jlong varargs, and the JNI reads them as the signature's parameter types. An
// object reference rides in a jlong, and a one-parameter method ignores b.
jobject call_object(JNIEnv* env, jobject o, const char* name, const char* sig, jlong a, jlong b) {
    jclass c = (*env)->GetObjectClass(env, o);
    jmethodID m = (*env)->GetMethodID(env, c, name, sig);
    return (*env)->CallObjectMethod(env, o, m, a, b);
}

jint call_int(JNIEnv* env, jobject o, const char* name, const char* sig, jlong a) {
    jclass c = (*env)->GetObjectClass(env, o);
    jmethodID m = (*env)->GetMethodID(env, c, name, sig);
    return (*env)->CallIntMethod(env, o, m, a);
}

jboolean call_boolean(JNIEnv* env, jobject o, const char* name, const char* sig, jlong a) {
    jclass c = (*env)->GetObjectClass(env, o);
    jmethodID m = (*env)->GetMethodID(env, c, name, sig);
    return (*env)->CallBooleanMethod(env, o, m, a);
}

// The method is looked up as static on class_name, and a is passed as its single argument.
jobject call_static_object(JNIEnv* env, const char* class_name, const char* name, const char* sig, jlong a) {
    jclass c = (*env)->FindClass(env, class_name);
    jmethodID m = (*env)->GetStaticMethodID(env, c, name, sig);
    return (*env)->CallStaticObjectMethod(env, c, m, a);
}

// A String-answering method of `o`, its text copied into `out`.
jint call_string(JNIEnv* env, jobject o, const char* name, volatile char* out, jint size) {
    // copy_utf deletes the returned String after copying it.
    return copy_utf(env, (jstring)call_object(env, o, name, "()Ljava/lang/String;", 0, 0), out, size);
}

// ---- Strings ----

jstring new_string_utf(JNIEnv* env, const char* text) { return (*env)->NewStringUTF(env, text); }

// String.getBytes("UTF-8") as games encode text: the bytes copied into `out`, their count answered.
jint string_bytes(JNIEnv* env, jstring s, volatile char* out, jint size) {
    // No NUL is added, and the full length is answered even when only size bytes fit. A 10-byte
    // result with size 4 copies 4 bytes and answers 10.
    jclass c = (*env)->FindClass(env, "java/lang/String");
    jmethodID get_bytes = (*env)->GetMethodID(env, c, "getBytes", "(Ljava/lang/String;)[B");
    jstring charset = (*env)->NewStringUTF(env, "UTF-8");
    jbyteArray bytes = (jbyteArray)(*env)->CallObjectMethod(env, s, get_bytes, charset);
    jsize n = (*env)->GetArrayLength(env, bytes);
    jbyte* e = (*env)->GetByteArrayElements(env, bytes, 0);
    // The elements are only read, so the release below uses JNI_ABORT and copies nothing back.
    for (jsize i = 0; i < n && i < size; ++i) out[i] = e[i];
    (*env)->ReleaseByteArrayElements(env, bytes, e, JNI_ABORT);
    (*env)->DeleteLocalRef(env, bytes);
    (*env)->DeleteLocalRef(env, charset);
    return n;
}

// ---- Boxes ----

jint integer_round_trip(JNIEnv* env, jint value) {
    // The boxed value goes out through valueOf and comes back through intValue.
    jclass c = (*env)->FindClass(env, "java/lang/Integer");
    jmethodID value_of = (*env)->GetStaticMethodID(env, c, "valueOf", "(I)Ljava/lang/Integer;");
    jmethodID int_value = (*env)->GetMethodID(env, c, "intValue", "()I");
    jobject boxed = (*env)->CallStaticObjectMethod(env, c, value_of, value);
    return (*env)->CallIntMethod(env, boxed, int_value);
}

// new Boolean(value).booleanValue(), with the value's register dirty above its byte.
jboolean boolean_round_trip(JNIEnv* env, jlong value) {
    jclass c = (*env)->FindClass(env, "java/lang/Boolean");
    jmethodID init = (*env)->GetMethodID(env, c, "<init>", "(Z)V");
    jmethodID boolean_value = (*env)->GetMethodID(env, c, "booleanValue", "()Z");
    // value travels through the varargs as a full 64-bit word.
    jobject boxed = (*env)->NewObject(env, c, init, value);
    return (*env)->CallBooleanMethod(env, boxed, boolean_value);
}

uint64_t double_round_trip_bits(JNIEnv* env, double value) {
    jclass c = (*env)->FindClass(env, "java/lang/Double");
    jmethodID value_of = (*env)->GetStaticMethodID(env, c, "valueOf", "(D)Ljava/lang/Double;");
    jmethodID double_value = (*env)->GetMethodID(env, c, "doubleValue", "()D");
    jobject boxed = (*env)->CallStaticObjectMethod(env, c, value_of, value);
    double back = (*env)->CallDoubleMethod(env, boxed, double_value);
    uint64_t bits;
    // Copying the bytes keeps NaN payloads and the sign of -0.0, which a numeric comparison would
    // lose.
    __builtin_memcpy(&bits, &back, sizeof(bits));
    return bits;
}

// ---- Collections ----

jboolean list_add(JNIEnv* env, jobject list, jobject element) {
    // The element reference is cast to jlong so it fits call_boolean's argument slot.
    return call_boolean(env, list, "add", "(Ljava/lang/Object;)Z", (jlong)(intptr_t)element);
}
jint collection_size(JNIEnv* env, jobject o) { return call_int(env, o, "size", "()I", 0); }
jobject list_get(JNIEnv* env, jobject list, jint index) {
    return call_object(env, list, "get", "(I)Ljava/lang/Object;", index, 0);
}
jobject map_put(JNIEnv* env, jobject map, jobject key, jobject value) {
    return call_object(env, map, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
                       (jlong)(intptr_t)key, (jlong)(intptr_t)value);
}
jobject map_get(JNIEnv* env, jobject map, jobject key) {
    return call_object(env, map, "get", "(Ljava/lang/Object;)Ljava/lang/Object;", (jlong)(intptr_t)key, 0);
}

// Builds a list of `count` new strings "0", "1", ..., letting each local reference go.
jobject list_of_strings(JNIEnv* env, jint count) {
    jobject list = new_default(env, "java/util/ArrayList");
    for (jint i = 0; i < count; ++i) {
        // Each element is a single character, so i = 10 gives ':', the character after '9'.
        char text[2] = {(char)('0' + i), 0};
        jstring s = (*env)->NewStringUTF(env, text);
        // add's answer is ignored. s is let go right after because the list holds its own
        // reference.
        list_add(env, list, s);
        (*env)->DeleteLocalRef(env, s);
    }
    return list;
}

// ---- Buffers ----

jobject allocate_direct(JNIEnv* env, jint size) {
    // The size travels as call_static_object's jlong argument, for allocateDirect's int parameter.
    return call_static_object(env, "java/nio/ByteBuffer", "allocateDirect", "(I)Ljava/nio/ByteBuffer;", size);
}
// The JNI answers null for a buffer that is not direct.
void* direct_buffer_address(JNIEnv* env, jobject b) { return (*env)->GetDirectBufferAddress(env, b); }

// ---- References the guest is handed ----

void delete_local(JNIEnv* env, jobject o) { (*env)->DeleteLocalRef(env, o); }

jobject object_field(JNIEnv* env, jobject o, const char* name, const char* sig) {
    jclass c = (*env)->GetObjectClass(env, o);
    // The field id is looked up on the object's own class.
    return (*env)->GetObjectField(env, o, (*env)->GetFieldID(env, c, name, sig));
}

jobject array_element(JNIEnv* env, jobjectArray array, jint index) {
    return (*env)->GetObjectArrayElement(env, array, index);
}

// Throws `t` and lets the local reference go at once, as native libraries do.
void throw_and_forget(JNIEnv* env, jthrowable t) {
    (*env)->Throw(env, t);
    (*env)->DeleteLocalRef(env, t);
}
jthrowable exception_occurred(JNIEnv* env) { return (*env)->ExceptionOccurred(env); }
void exception_clear(JNIEnv* env) { (*env)->ExceptionClear(env); }

// ---- Methods resolved on another class than the receiver's (an interface) ----

jint call_int_as(JNIEnv* env, const char* class_name, jobject o, const char* name, const char* sig, jlong a) {
    // The method id comes from class_name instead of o's class, so an interface method can be
    // called on any object that implements it.
    jclass c = (*env)->FindClass(env, class_name);
    return (*env)->CallIntMethod(env, o, (*env)->GetMethodID(env, c, name, sig), a);
}

jobject call_object_as(JNIEnv* env, const char* class_name, jobject o, const char* name, const char* sig, jlong a) {
    jclass c = (*env)->FindClass(env, class_name);
    return (*env)->CallObjectMethod(env, o, (*env)->GetMethodID(env, c, name, sig), a);
}

// ---- Arrays and buffers of any asked size ----

jobject new_int_array(JNIEnv* env, jint length) { return (*env)->NewIntArray(env, length); }
jobject new_object_array(JNIEnv* env, jint length) {
    // The element class is String, and every element starts null.
    return (*env)->NewObjectArray(env, length, (*env)->FindClass(env, "java/lang/String"), 0);
}
// ExceptionCheck answers whether an exception is pending, without making a reference to it.
jboolean exception_check(JNIEnv* env) { return (*env)->ExceptionCheck(env); }
