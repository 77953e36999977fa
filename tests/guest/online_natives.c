// The online services as the game library meets them: its imports of the publisher kit's two
// functions, used from an initialiser through the JNI tables, and the four HttpRequest natives,
// which record what they receive and read the header map and the body pieces back through JNI.
#include <jni.h>
#include <stdint.h>

// The asm labels bind these two C declarations to the kit's C++ export symbols, so the loader has
// to resolve exactly those names. get_env supplies the JNIEnv whose function table use_kit calls
// through, and find_class answers a jclass.
JNIEnv* pellin_get_env(void) __asm__("_ZN2QZ6Pellin6getEnvEv");
jclass pellin_find_class(const char* name) __asm__("_ZN2QZ6Pellin9findClassEPKc");

// Capacity of device_uid, including its terminator: copy_text keeps at most 63 characters.
#define TEXT_BYTES 64

// ---- The kit, from the library's initialiser ----

struct kit_results {
    // The handles are kept as plain 64-bit integers, so a repeated lookup (stub_class_again) can
    // be compared with the first one and a null or empty name's answer can be read as a number.
    uint64_t env;
    uint64_t info_class;
    uint64_t info_class_dotted;
    uint64_t stub_class;
    uint64_t stub_class_again;
    uint64_t null_name_class;
    uint64_t empty_name_class;
    int32_t api_level;
    int32_t running_on_tv;
    int64_t install_time;
    int32_t permissions_length;
    // The default is 0, the value for a null or non-Boolean result. A Boolean true gives 0x101 and
    // a Boolean false gives 0x100, so false stays distinct from "no Boolean".
    int32_t legacy_dir;  // 0x100 for a Boolean object, plus its value
    int32_t stub_answer;
    // Set to 1 only when use_kit runs to its end. It stays 0 when the early return is taken, and
    // then every field from api_level on keeps its zero value.
    int32_t initialised;
    char device_uid[TEXT_BYTES];
};

struct kit_results kit_results;

// Copies at most capacity - 1 bytes and always writes a terminator. A null string gives "". With
// capacity 64, a 70-character UID is stored as its first 63 characters followed by 0.
static void copy_text(JNIEnv* env, jstring text, volatile char* out, int capacity) {
    int n = 0;
    if (text) {
        const char* chars = (*env)->GetStringUTFChars(env, text, 0);
        for (; chars[n] && n < capacity - 1; ++n) out[n] = chars[n];
        (*env)->ReleaseStringUTFChars(env, text, chars);
    }
    out[n] = 0;
}

// Runs as a load-time constructor, before the host can call any export. The lookups with a null
// and an empty name happen before the env and info check, so they are recorded even when the JNI
// calls below are skipped.
__attribute__((constructor)) static void use_kit(void) {
    JNIEnv* env = pellin_get_env();
    kit_results.env = (uint64_t)env;
    jclass info = pellin_find_class("com/brackenfold/cirraneapi/util/GetInfo");
    kit_results.info_class = (uint64_t)info;
    kit_results.info_class_dotted = (uint64_t)pellin_find_class("com.brackenfold.cirraneapi.util.GetInfo");
    jclass stub = pellin_find_class("com/qz/pellin/NobodyDefinedThis");
    kit_results.stub_class = (uint64_t)stub;
    kit_results.stub_class_again = (uint64_t)pellin_find_class("com/qz/pellin/NobodyDefinedThis");
    kit_results.null_name_class = (uint64_t)pellin_find_class(0);
    kit_results.empty_name_class = (uint64_t)pellin_find_class("");
    // Without an env or the GetInfo class, none of the JNI calls can be made.
    if (!env || !info) return;
    const struct JNINativeInterface* jni = *env;
    kit_results.api_level =
        jni->CallStaticIntMethod(env, info, jni->GetStaticMethodID(env, info, "GetApiLevel", "()I"));
    kit_results.running_on_tv =
        jni->CallStaticBooleanMethod(env, info, jni->GetStaticMethodID(env, info, "GetIsRunningOnTv", "()Z"));
    kit_results.install_time =
        jni->CallStaticLongMethod(env, info, jni->GetStaticMethodID(env, info, "getAppInstallTime", "()J"));
    jobjectArray permissions = (jobjectArray)jni->CallStaticObjectMethod(
        env, info, jni->GetStaticMethodID(env, info, "GetRequestedPermissions", "()[Ljava/lang/String;"));
    // -1 marks a null array, kept apart from an empty array, which gives 0.
    kit_results.permissions_length = permissions ? jni->GetArrayLength(env, permissions) : -1;
    jobject legacy = jni->CallStaticObjectMethod(
        env, info, jni->GetStaticMethodID(env, info, "ShouldUseLegacyExternalFilesDir", "()Ljava/lang/Boolean;"));
    jclass boolean_class = jni->FindClass(env, "java/lang/Boolean");
    // The IsInstanceOf check guards the field read: only a real Boolean has the "value" field
    // asked for below.
    if (legacy && jni->IsInstanceOf(env, legacy, boolean_class)) {
        kit_results.legacy_dir =
            0x100 | jni->GetBooleanField(env, legacy, jni->GetFieldID(env, boolean_class, "value", "Z"));
    }
    jstring uid = (jstring)jni->CallStaticObjectMethod(
        env, info, jni->GetStaticMethodID(env, info, "GetDeviceUID", "()Ljava/lang/String;"));
    copy_text(env, uid, kit_results.device_uid, TEXT_BYTES);
    // The +7 lets a stub method that answers 0 show as 7, distinct from the 0 left when the stub
    // class was not found.
    if (stub) {
        kit_results.stub_answer =
            jni->CallStaticIntMethod(env, stub, jni->GetStaticMethodID(env, stub, "anything", "()I")) + 7;
    }
    kit_results.initialised = 1;
}

// ---- HttpRequest's natives ----

enum { HTTP_ERROR = 1, HTTP_HEADER, HTTP_DATA, HTTP_COMPLETE };

#define MAX_HTTP_RECORDS 1024
#define DUMP_BYTES 1024

// One entry per native call. pad fills the last 4 bytes, so each record is 40 bytes with no
// implicit padding.
struct http_record {
    int32_t native;
    int32_t value;         // error code, content length, piece length or status
    int64_t handle;        // the game's value for the request
    uint64_t env;
    uint64_t receiver;
    int32_t array_length;  // data: the byte array's own length; header: the map's size
    int32_t pad;
};

struct http_record http_records[MAX_HTTP_RECORDS];
// Stops at MAX_HTTP_RECORDS. Calls after that are not stored, and the count stays at 1024.
volatile int32_t http_record_count;
// Every header map seen, as "name=value|value;" per entry in keySet order, one map per line.
char http_header_dump[DUMP_BYTES];
// Length without the terminator that dump_char keeps after the last character.
volatile int32_t http_header_dump_length;
// FNV-1a over every body byte received, in order.
volatile uint64_t http_body_hash;
volatile uint64_t http_body_bytes;
// When not 0, the data native closes its request after this many pieces in all.
volatile int32_t http_close_after_pieces;
volatile int32_t http_pieces;

// Call this before each run. The hash starts at the 64-bit FNV-1a offset basis, and a
// close_after_pieces of 0 turns off closing in the data native.
void http_reset(void) {
    http_record_count = 0;
    http_header_dump_length = 0;
    http_header_dump[0] = 0;
    http_body_hash = 14695981039346656037ull;
    http_body_bytes = 0;
    http_close_after_pieces = 0;
    http_pieces = 0;
}

// Answers null once the table is full, so callers must test r before they touch array_length. The
// -1 default remains for errors and completions, which have no array or map.
static struct http_record* record(int native, JNIEnv* env, jobject request, jlong handle, jint value) {
    int i = http_record_count;
    if (i >= MAX_HTTP_RECORDS) return 0;
    http_record_count = i + 1;
    struct http_record* r = &http_records[i];
    r->native = native;
    r->env = (uint64_t)env;
    r->receiver = (uint64_t)request;
    r->handle = handle;
    r->value = value;
    r->array_length = -1;
    return r;
}

// Keeps the buffer terminated after every character. Once 1023 characters are stored, further
// characters are dropped without notice.
static void dump_char(char c) {
    int n = http_header_dump_length;
    if (n >= DUMP_BYTES - 1) return;
    ((volatile char*)http_header_dump)[n] = c;
    ((volatile char*)http_header_dump)[n + 1] = 0;
    http_header_dump_length = n + 1;
}

static void dump_string(JNIEnv* env, jstring text) {
    const char* chars = (*env)->GetStringUTFChars(env, text, 0);
    for (int i = 0; chars[i]; ++i) dump_char(chars[i]);
    (*env)->ReleaseStringUTFChars(env, text, chars);
}

// Walks the map as the framework does: keySet, its iterator, and get for each name.
static void dump_map(JNIEnv* env, jobject map) {
    const struct JNINativeInterface* jni = *env;
    jclass map_class = jni->FindClass(env, "java/util/Map");
    jclass set_class = jni->FindClass(env, "java/util/Set");
    jclass list_class = jni->FindClass(env, "java/util/List");
    jclass iterator_class = jni->FindClass(env, "java/util/Iterator");
    jmethodID get = jni->GetMethodID(env, map_class, "get", "(Ljava/lang/Object;)Ljava/lang/Object;");
    jmethodID has_next = jni->GetMethodID(env, iterator_class, "hasNext", "()Z");
    jmethodID next = jni->GetMethodID(env, iterator_class, "next", "()Ljava/lang/Object;");
    jmethodID list_size = jni->GetMethodID(env, list_class, "size", "()I");
    jmethodID list_get = jni->GetMethodID(env, list_class, "get", "(I)Ljava/lang/Object;");
    // keySet's iterator is walked in the order it yields, which sets the order of entries in the
    // dump.
    jobject names = jni->CallObjectMethod(env, map, jni->GetMethodID(env, map_class, "keySet", "()Ljava/util/Set;"));
    jobject it =
        jni->CallObjectMethod(env, names, jni->GetMethodID(env, set_class, "iterator", "()Ljava/util/Iterator;"));
    while (jni->CallBooleanMethod(env, it, has_next)) {
        jstring name = (jstring)jni->CallObjectMethod(env, it, next);
        dump_string(env, name);
        dump_char('=');
        jobject values = jni->CallObjectMethod(env, map, get, name);
        // A null list counts as zero values, so that entry dumps as "name=;". A map {"A": ["x",
        // "y"]} adds "A=x|y;" and then the newline.
        jint count = values ? jni->CallIntMethod(env, values, list_size) : 0;
        for (jint i = 0; i < count; ++i) {
            if (i > 0) dump_char('|');
            jstring value = (jstring)jni->CallObjectMethod(env, values, list_get, i);
            dump_string(env, value);
            // Local references are deleted inside the loops, so large maps or many header
            // callbacks don't pile up references in one native frame.
            jni->DeleteLocalRef(env, value);
        }
        dump_char(';');
        jni->DeleteLocalRef(env, values);
        jni->DeleteLocalRef(env, name);
    }
    dump_char('\n');
}

JNIEXPORT void JNICALL Java_com_brackenfold_cirraneapi_HttpRequest_errorCallback(JNIEnv* env, jobject request,
                                                                                 jlong handle, jint code) {
    record(HTTP_ERROR, env, request, handle, code);
}

JNIEXPORT void JNICALL Java_com_brackenfold_cirraneapi_HttpRequest_headerCallback(JNIEnv* env, jobject request,
                                                                                  jlong handle, jint length,
                                                                                  jobject map) {
    // The map's size is read and dumped even when the record table is full. In that case only
    // array_length is lost.
    struct http_record* r = record(HTTP_HEADER, env, request, handle, length);
    jclass map_class = (*env)->FindClass(env, "java/util/Map");
    jint size = (*env)->CallIntMethod(env, map, (*env)->GetMethodID(env, map_class, "size", "()I"));
    if (r) r->array_length = size;
    dump_map(env, map);
}

JNIEXPORT void JNICALL Java_com_brackenfold_cirraneapi_HttpRequest_dataCallback(JNIEnv* env, jobject request,
                                                                                jlong handle, jbyteArray data,
                                                                                jint length) {
    struct http_record* r = record(HTTP_DATA, env, request, handle, length);
    // The hash covers the array's own length, not the length argument. For example, length 10 with
    // a 4096-byte array hashes all 4096 bytes, and record.value still shows 10.
    jint own_length = (*env)->GetArrayLength(env, data);
    if (r) r->array_length = own_length;
    jbyte* bytes = (*env)->GetByteArrayElements(env, data, 0);
    uint64_t hash = http_body_hash;
    for (jint i = 0; i < own_length; ++i) hash = (hash ^ (uint8_t)bytes[i]) * 1099511628211ull;
    (*env)->ReleaseByteArrayElements(env, data, bytes, JNI_ABORT);
    http_body_hash = hash;
    http_body_bytes = http_body_bytes + (uint64_t)own_length;
    http_pieces = http_pieces + 1;
    // The equality test fires once. With http_close_after_pieces at 3, close is called from inside
    // the third piece's callback. Pieces are counted even after the record table is full.
    if (http_close_after_pieces != 0 && http_pieces == http_close_after_pieces) {
        jclass request_class = (*env)->GetObjectClass(env, request);
        (*env)->CallVoidMethod(env, request, (*env)->GetMethodID(env, request_class, "close", "()V"));
    }
}

JNIEXPORT void JNICALL Java_com_brackenfold_cirraneapi_HttpRequest_completeCallback(JNIEnv* env, jobject request,
                                                                                    jlong handle, jint status) {
    record(HTTP_COMPLETE, env, request, handle, status);
}
