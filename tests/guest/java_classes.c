// Guest side of the game's classes: the calls a game makes on Platform and MainActivity through
// the JNI tables, with results of every kind, and the game's dialog native.
#include <jni.h>
#include <stdint.h>

static jclass platform(JNIEnv* env) { return (*env)->FindClass(env, "com/varnholt/torvane/Platform"); }

static jmethodID platform_method(JNIEnv* env, const char* name, const char* signature) {
    return (*env)->GetStaticMethodID(env, platform(env), name, signature);
}

jint platform_int(JNIEnv* env, const char* name) {
    return (*env)->CallStaticIntMethod(env, platform(env), platform_method(env, name, "()I"));
}

jlong platform_long(JNIEnv* env, const char* name) {
    return (*env)->CallStaticLongMethod(env, platform(env), platform_method(env, name, "()J"));
}

jboolean platform_boolean(JNIEnv* env, const char* name) {
    return (*env)->CallStaticBooleanMethod(env, platform(env), platform_method(env, name, "()Z"));
}

uint32_t platform_float_bits(JNIEnv* env, const char* name) {
    union {
        float f;
        uint32_t bits;
    } u;
    u.f = (*env)->CallStaticFloatMethod(env, platform(env), platform_method(env, name, "()F"));
    return u.bits;
}

uint64_t platform_double_bits(JNIEnv* env, const char* name) {
    union {
        double d;
        uint64_t bits;
    } u;
    u.d = (*env)->CallStaticDoubleMethod(env, platform(env), platform_method(env, name, "()D"));
    return u.bits;
}

// Copies the String answer into out (at most capacity - 1 bytes and a NUL); -1 for null.
jint platform_string(JNIEnv* env, const char* name, char* out, jint capacity) {
    jstring text = (jstring)(*env)->CallStaticObjectMethod(env, platform(env),
                                                           platform_method(env, name, "()Ljava/lang/String;"));
    if (!text) return -1;
    const char* chars = (*env)->GetStringUTFChars(env, text, 0);
    volatile char* dst = out;
    jint n = 0;
    while (chars[n] && n < capacity - 1) {
        dst[n] = chars[n];
        ++n;
    }
    dst[n] = 0;
    (*env)->ReleaseStringUTFChars(env, text, chars);
    (*env)->DeleteLocalRef(env, text);
    return n;
}

// Boolean object answers: 0x100 when the answer is a java/lang/Boolean, plus its value.
jint platform_boolean_object(JNIEnv* env, const char* name) {
    jobject answer = (*env)->CallStaticObjectMethod(env, platform(env),
                                                    platform_method(env, name, "()Ljava/lang/Boolean;"));
    jclass boolean_class = (*env)->FindClass(env, "java/lang/Boolean");
    if (!answer || !(*env)->IsInstanceOf(env, answer, boolean_class)) return 0;
    jfieldID value = (*env)->GetFieldID(env, boolean_class, "value", "Z");
    return 0x100 | (*env)->GetBooleanField(env, answer, value);
}

// Loads the bytes as a texture with the given length argument. Fills the five TextureInfo fields
// (texId, width, height, texWidth, texHeight) and returns 1, or returns 0 for a null answer.
jint load_texture(JNIEnv* env, const jbyte* bytes, jint size, jint length, jint* info) {
    jbyteArray array = (*env)->NewByteArray(env, size);
    (*env)->SetByteArrayRegion(env, array, 0, size, bytes);
    jobject texture = (*env)->CallStaticObjectMethod(
        env, platform(env), platform_method(env, "loadTextureFromMemory", "([BI)Lcom/varnholt/torvane/TextureInfo;"),
        array, length);
    (*env)->DeleteLocalRef(env, array);
    if (!texture) return 0;
    jclass info_class = (*env)->GetObjectClass(env, texture);
    static const char* const names[] = {"texId", "width", "height", "texWidth", "texHeight"};
    for (int i = 0; i < 5; ++i) {
        info[i] = (*env)->GetIntField(env, texture, (*env)->GetFieldID(env, info_class, names[i], "I"));
    }
    return 1;
}

// MainActivity.showMessage(title, message, button, button2, button3, callback) on the activity.
void show_message(JNIEnv* env, jobject activity, jlong callback) {
    jclass cls = (*env)->GetObjectClass(env, activity);
    jmethodID show = (*env)->GetMethodID(
        env, cls, "showMessage",
        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;J)V");
    (*env)->CallVoidMethod(env, activity, show, (*env)->NewStringUTF(env, "Race over"),
                           (*env)->NewStringUTF(env, "Try again?"), (*env)->NewStringUTF(env, "Yes"),
                           (*env)->NewStringUTF(env, "No"), (*env)->NewStringUTF(env, ""), callback);
}

// The game's answer to a dialog: records what it was called with.
static volatile uint64_t g_dialog_env, g_dialog_activity, g_dialog_callback, g_dialog_calls;

JNIEXPORT void JNICALL Java_com_varnholt_torvane_MainActivity_alertMessageExecuteCallback(JNIEnv* env,
                                                                                          jobject activity,
                                                                                          jlong callback) {
    g_dialog_env = (uint64_t)env;
    g_dialog_activity = (uint64_t)activity;
    g_dialog_callback = (uint64_t)callback;
    g_dialog_calls = g_dialog_calls + 1;
}

uint64_t dialog_answer(int which) {
    switch (which) {
        case 0: return g_dialog_calls;
        case 1: return g_dialog_env;
        case 2: return g_dialog_activity;
        default: return g_dialog_callback;
    }
}
