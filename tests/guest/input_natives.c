// The game's controller and key natives, as the input mapper calls them: each call is recorded
// with its integer arguments, the raw bits of the first float argument and the two strings of a
// connection, for the host test to read back.
#include <jni.h>
#include <stdint.h>

// The kinds start at 1, so a zero-filled record (native 0) is one that was never written.
enum { NATIVE_CONNECTED = 1, NATIVE_DISCONNECTED, NATIVE_AXIS, NATIVE_BUTTON, NATIVE_KEY_PRESSED, NATIVE_KEY_RELEASED };

#define MAX_RECORDS 256
#define TEXT_BYTES 64

// The offsets are native 0, float_bits 4, args 8, receiver 40, name 48 and id_text 112, for 176
// bytes per record.
struct input_record {
    int32_t native;
    int32_t float_bits;
    int64_t args[4];
    uint64_t receiver;  // the class or the activity
    char name[TEXT_BYTES];
    char id_text[TEXT_BYTES];
};

struct input_record input_records[MAX_RECORDS];
// volatile makes each store of the count reach memory as it happens.
volatile int32_t input_record_count;

// The function claims slot i before raising the count. Once 256 records exist it answers null, and
// the caller drops the call.
static struct input_record* next_record(int native, uint64_t receiver) {
    int i = input_record_count;
    if (i >= MAX_RECORDS) return 0;
    input_record_count = i + 1;
    struct input_record* r = &input_records[i];
    r->native = native;
    r->receiver = receiver;
    return r;
}

// The function copies at most 63 bytes and then a NUL. If GetStringUTFChars answers null, out is
// left empty and nothing is released.
static void copy_java_string(JNIEnv* env, jstring text, char* out) {
    const char* chars = (*env)->GetStringUTFChars(env, text, 0);
    // Writing through a volatile pointer keeps the byte-by-byte stores instead of letting them
    // become a library copy.
    volatile char* dst = out;
    int i = 0;
    for (; chars && chars[i] && i < TEXT_BYTES - 1; ++i) dst[i] = chars[i];
    dst[i] = 0;
    if (chars) (*env)->ReleaseStringUTFChars(env, text, chars);
}

void Java_com_varnholt_torvane_ControllerManager_ControllerConnectedJNI(JNIEnv* env, jclass clazz, jstring name,
                                                                        jstring id_text, jint device, jint flags) {
    struct input_record* r = next_record(NATIVE_CONNECTED, (uint64_t)clazz);
    if (!r) return;
    // Each jint is sign-extended into its int64 slot, so a device of -1 reads back as -1.
    r->args[0] = device;
    r->args[1] = flags;
    copy_java_string(env, name, r->name);
    copy_java_string(env, id_text, r->id_text);
}

void Java_com_varnholt_torvane_ControllerManager_ControllerDisconnectedJNI(JNIEnv* env, jclass clazz, jint device) {
    struct input_record* r = next_record(NATIVE_DISCONNECTED, (uint64_t)clazz);
    if (r) r->args[0] = device;
}

void Java_com_varnholt_torvane_ControllerManager_SetJoystickValueJNI(JNIEnv* env, jclass clazz, jint device,
                                                                     jint axis, jfloat value) {
    struct input_record* r = next_record(NATIVE_AXIS, (uint64_t)clazz);
    if (!r) return;
    r->args[0] = device;
    r->args[1] = axis;
    // The union keeps the float's exact bits, so 1.0f is stored as 0x3F800000.
    union { float f; int32_t bits; } v = {value};
    r->float_bits = v.bits;
}

void Java_com_varnholt_torvane_ControllerManager_SetButtonValueJNI(JNIEnv* env, jclass clazz, jint device,
                                                                   jint state, jint button) {
    struct input_record* r = next_record(NATIVE_BUTTON, (uint64_t)clazz);
    if (!r) return;
    r->args[0] = device;
    r->args[1] = state;
    r->args[2] = button;
}

void Java_com_varnholt_torvane_MainActivity_onKeyPressed(JNIEnv* env, jobject activity, jint key) {
    struct input_record* r = next_record(NATIVE_KEY_PRESSED, (uint64_t)activity);
    // If the table is full, the key is dropped.
    if (r) r->args[0] = key;
}

void Java_com_varnholt_torvane_MainActivity_onKeyReleased(JNIEnv* env, jobject activity, jint key) {
    struct input_record* r = next_record(NATIVE_KEY_RELEASED, (uint64_t)activity);
    if (r) r->args[0] = key;
}
