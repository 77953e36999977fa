// Guest side of the keyboard, text-field, movie and livery classes: the game's natives that the
// host reports to (each call recorded), and entries that call the classes through the JNI tables.
#include <jni.h>
#include <stdint.h>

enum { kMaxRecords = 64, kMaxText = 400 };

// Kinds: 1 keyboard update, 2 keyboard done, 3 cheat done, 4 text changed, 5 movie completion.
struct call_record {
    int32_t kind;
    int32_t length;
    uint64_t env;
    uint64_t object;
    uint64_t value;
    char text[kMaxText];
};

static struct call_record g_records[kMaxRecords];
static volatile int32_t g_count;
// The text field native's answer: 0 null, 1 a new String "replaced", 2 an object that is no String.
static volatile int32_t g_answer_mode;
// With it set, the keyboard done native starts a new keyboard input from inside its report.
static volatile int32_t g_restart_on_done;

static void record(int32_t kind, JNIEnv* env, jobject object, jstring text, jlong value) {
    if (g_count >= kMaxRecords) return;
    volatile struct call_record* r = &g_records[g_count];
    r->kind = kind;
    r->env = (uint64_t)env;
    r->object = (uint64_t)object;
    r->value = (uint64_t)value;
    int32_t n = 0;
    if (text) {
        const jsize length = (*env)->GetStringUTFLength(env, text);
        const char* chars = (*env)->GetStringUTFChars(env, text, 0);
        while (n < length && n < kMaxText - 1) {
            r->text[n] = chars[n];
            ++n;
        }
        (*env)->ReleaseStringUTFChars(env, text, chars);
    }
    r->text[n] = 0;
    r->length = n;
    g_count = g_count + 1;
}

const struct call_record* call_records(void) { return g_records; }
int32_t call_count(void) { return g_count; }
void reset_calls(int32_t answer_mode, int32_t restart_on_done) {
    g_count = 0;
    g_answer_mode = answer_mode;
    g_restart_on_done = restart_on_done;
}

JNIEXPORT void JNICALL Java_com_varnholt_torvane_MainActivity_onKeyboardInputUpdate(JNIEnv* env, jobject activity,
                                                                                    jstring text, jlong callback) {
    record(1, env, activity, text, callback);
}

JNIEXPORT void JNICALL Java_com_varnholt_torvane_MainActivity_onKeyboardInputDone(JNIEnv* env, jobject activity,
                                                                                  jstring text, jlong callback) {
    record(2, env, activity, text, callback);
    if (!g_restart_on_done) return;
    jclass cls = (*env)->GetObjectClass(env, activity);
    jmethodID show = (*env)->GetMethodID(env, cls, "showKeyboardInput", "(JIZZZLjava/lang/String;)V");
    (*env)->CallVoidMethod(env, activity, show, (jlong)0x77, (jint)7, JNI_TRUE, JNI_FALSE, JNI_FALSE,
                           (*env)->NewStringUTF(env, "again"));
}

JNIEXPORT void JNICALL Java_com_varnholt_torvane_MainActivity_onCheatInputDone(JNIEnv* env, jobject activity,
                                                                              jstring text, jlong callback) {
    record(3, env, activity, text, callback);
}

JNIEXPORT jstring JNICALL Java_com_varnholt_torvane_TextField_onTextInputChanged(JNIEnv* env, jobject field,
                                                                               jstring text, jlong callback) {
    record(4, env, field, text, callback);
    switch (g_answer_mode) {
        case 1: return (*env)->NewStringUTF(env, "replaced");
        case 2: return (jstring)field;
        default: return 0;
    }
}

JNIEXPORT void JNICALL Java_com_varnholt_torvane_MoviePlayer_OnCompletionNative(JNIEnv* env, jobject player,
                                                                               jlong handle) {
    record(5, env, player, 0, handle);
}

// MoviePlayer.play(path, handle) on the player object.
void play_movie(JNIEnv* env, jobject player, const char* path, jlong handle) {
    jclass cls = (*env)->GetObjectClass(env, player);
    jmethodID play = (*env)->GetMethodID(env, cls, "play", "(Ljava/lang/String;J)V");
    (*env)->CallVoidMethod(env, player, play, (*env)->NewStringUTF(env, path), handle);
}

// compressTextureToETC1 of `size` bytes at `pixels`, from a new byte[] (form 0) or from a direct
// buffer over that memory itself (form 1). The answer as the game gets it.
jobject bake_livery(JNIEnv* env, const jbyte* pixels, jint size, jint form, jint width, jint height,
                    jint bytes_per_pixel, jint stride) {
    jclass baker = (*env)->FindClass(env, "com/varnholt/torvane/DazIvivorIvede");
    jobject source;
    jmethodID bake;
    if (form == 0) {
        jbyteArray array = (*env)->NewByteArray(env, size);
        (*env)->SetByteArrayRegion(env, array, 0, size, pixels);
        source = array;
        bake = (*env)->GetStaticMethodID(env, baker, "compressTextureToETC1", "([BIIII)Ljava/nio/ByteBuffer;");
    } else {
        source = (*env)->NewDirectByteBuffer(env, (void*)pixels, size);
        bake = (*env)->GetStaticMethodID(env, baker, "compressTextureToETC1",
                                         "(Ljava/nio/ByteBuffer;IIII)Ljava/nio/ByteBuffer;");
    }
    jobject blocks = (*env)->CallStaticObjectMethod(env, baker, bake, source, width, height, bytes_per_pixel, stride);
    (*env)->DeleteLocalRef(env, source);
    return blocks;
}

// The answer's bytes as the game reaches them: their address, and their count in *capacity.
void* buffer_bytes(JNIEnv* env, jobject buffer, jlong* capacity) {
    *(volatile jlong*)capacity = (*env)->GetDirectBufferCapacity(env, buffer);
    return (*env)->GetDirectBufferAddress(env, buffer);
}
