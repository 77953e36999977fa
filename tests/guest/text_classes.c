// Guest side of the game's text classes, called as the game's native code calls them: a Font
// made and initialised with variadic float arguments, its fields read back, and a GlyphVector
// laid out in it and drawn into a texture.
#include <jni.h>
#include <stdint.h>

static jobject new_instance(JNIEnv* env, const char* class_name) {
    jclass c = (*env)->FindClass(env, class_name);
    jmethodID ctor = (*env)->GetMethodID(env, c, "<init>", "()V");
    jobject object = (*env)->NewObject(env, c, ctor);
    (*env)->DeleteLocalRef(env, c);
    return object;
}

static jmethodID method(JNIEnv* env, jobject object, const char* name, const char* signature) {
    jclass c = (*env)->GetObjectClass(env, object);
    jmethodID m = (*env)->GetMethodID(env, c, name, signature);
    (*env)->DeleteLocalRef(env, c);
    return m;
}

static jfieldID field(JNIEnv* env, jobject object, const char* name, const char* signature) {
    jclass c = (*env)->GetObjectClass(env, object);
    jfieldID f = (*env)->GetFieldID(env, c, name, signature);
    (*env)->DeleteLocalRef(env, c);
    return f;
}

// A Font of the file at `path`; *ok receives init's answer.
jobject new_font(JNIEnv* env, const char* path, jboolean bold, jfloat size, jfloat width_scale, volatile jint* ok) {
    jobject font = new_instance(env, "com/varnholt/torvane/Font");
    jstring text = (*env)->NewStringUTF(env, path);
    *ok = (*env)->CallBooleanMethod(env, font, method(env, font, "init", "(Ljava/lang/String;ZZFF)Z"), text, bold,
                                    JNI_FALSE, size, width_scale);
    (*env)->DeleteLocalRef(env, text);
    return font;
}

void get_size(JNIEnv* env, jobject font, volatile jfloat* out) {
    *out = (*env)->CallFloatMethod(env, font, method(env, font, "getSize", "()F"));
}

void float_field(JNIEnv* env, jobject object, const char* name, volatile jfloat* out) {
    *out = (*env)->GetFloatField(env, object, field(env, object, name, "F"));
}

jint int_field(JNIEnv* env, jobject object, const char* name) {
    return (*env)->GetIntField(env, object, field(env, object, name, "I"));
}

// loadBitmap of one character at pen (x, y); the length of bmpData afterwards, -1 when the call
// answered false.
jint load_bitmap(JNIEnv* env, jobject font, jint code_point, jfloat x, jfloat y) {
    jmethodID m = method(env, font, "loadBitmap", "(IFFII)Z");
    if (!(*env)->CallBooleanMethod(env, font, m, code_point, x, y, 0, 0)) return -1;
    jobject data = (*env)->GetObjectField(env, font, field(env, font, "bmpData", "[B"));
    jint length = (*env)->GetArrayLength(env, (jarray)data);
    (*env)->DeleteLocalRef(env, data);
    return length;
}

// A GlyphVector with `text` laid out as a paragraph in `font`.
jobject new_paragraph(JNIEnv* env, jobject font, const char* text, jfloat wrap_width, jfloat max_height, jint mode,
                      jint alignment) {
    jobject vector = new_instance(env, "com/varnholt/torvane/GlyphVector");
    jstring string = (*env)->NewStringUTF(env, text);
    (*env)->CallVoidMethod(env, vector,
                           method(env, vector, "initWithParagraph", "(Lcom/varnholt/torvane/Font;Ljava/lang/String;FFII)V"),
                           font, string, wrap_width, max_height, mode, alignment);
    (*env)->DeleteLocalRef(env, string);
    return vector;
}

// renderToTexture(texture, width, height, scale) of a GlyphVector, as the game calls it: the answer.
jboolean render_to_texture(JNIEnv* env, jobject vector, jint texture, jint width, jint height, jfloat scale) {
    return (*env)->CallBooleanMethod(env, vector, method(env, vector, "renderToTexture", "(IIIF)Z"), texture, width,
                                     height, scale);
}
