// Natives as a game exports them, for the host to call: each makes objects through the real JNI
// tables and, like most game code, deletes none of them.
#include <jni.h>
#include <stdint.h>

// Makes `count` strings, a byte array, a list with one entry and a boxed integer per round; the
// sum of the string lengths proves the objects were there.
jint Java_test_Game_churn(JNIEnv* env, jobject self, jint count) {
    jclass list_class = (*env)->FindClass(env, "java/util/ArrayList");
    jmethodID add = (*env)->GetMethodID(env, list_class, "add", "(Ljava/lang/Object;)Z");
    jclass integer = (*env)->FindClass(env, "java/lang/Integer");
    jmethodID value_of = (*env)->GetStaticMethodID(env, integer, "valueOf", "(I)Ljava/lang/Integer;");
    jint total = 0;
    for (jint i = 0; i < count; ++i) {
        jstring s = (*env)->NewStringUTF(env, "churn");
        total += (*env)->GetStringUTFLength(env, s);
        (*env)->NewByteArray(env, 16);
        jobject list = (*env)->AllocObject(env, list_class);
        (*env)->CallBooleanMethod(env, list, add, s);
        (*env)->CallStaticObjectMethod(env, integer, value_of, i);
    }
    return total;
}

// Answers a new string: the host reads it before the call's frame ends.
jstring Java_test_Game_greeting(JNIEnv* env, jobject self, jint n) {
    return (*env)->NewStringUTF(env, n == 1 ? "hello" : "hello again");
}

// Floats arrive in S0 and S1 beside the integers: answers a * 100 + x * y, truncated.
jint Java_test_Game_scale(JNIEnv* env, jobject self, jint a, jfloat x, jfloat y) {
    return (jint)(a * 100 + x * y);
}

// Leaves an exception pending, deleting its own reference to it at once, as real libraries do.
void Java_test_Game_fail(JNIEnv* env, jobject self) {
    jclass error = (*env)->FindClass(env, "java/lang/RuntimeException");
    (*env)->ThrowNew(env, error, "native failed");
    jthrowable pending = (*env)->ExceptionOccurred(env);
    (*env)->DeleteLocalRef(env, pending);
}

// Nested JNI: calls the int method `twice` of `self`, which the host implements by calling
// `inner_length` below, which again uses the tables.
jint outer_call(JNIEnv* env, jobject self, jint value) {
    jclass cls = (*env)->GetObjectClass(env, self);
    jmethodID twice = (*env)->GetMethodID(env, cls, "twice", "(I)I");
    return (*env)->CallIntMethod(env, self, twice, value) + 1;
}

// The UTF-8 length of the string in field "name" of `self`, times `factor`.
jint inner_length(JNIEnv* env, jobject self, jint factor) {
    jclass cls = (*env)->GetObjectClass(env, self);
    jfieldID name = (*env)->GetFieldID(env, cls, "name", "Ljava/lang/String;");
    jstring text = (jstring)(*env)->GetObjectField(env, self, name);
    jint length = (*env)->GetStringUTFLength(env, text);
    (*env)->DeleteLocalRef(env, text);
    return length * factor;
}
