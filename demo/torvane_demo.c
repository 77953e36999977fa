// The demo game (libTorvane.so): the activity natives the host calls, a car driven by the
// controller and key natives of its input mapper or by touch, its engine sound, a save file in
// the app's storage, and a quit on request.
#include "demo_game.h"
#include "guest_pthread.h"
#include "guest_time.h"

#define SAVE_PATH "/storage/tvn/doc/demo_save.txt"
// Builds the exported JNI name the host looks up, so NATIVE(onCreateJNI) defines
// Java_com_varnholt_torvane_MainActivity_onCreateJNI; CONTROLLER does the same for the
// ControllerManager class.
#define NATIVE(name) JNIEXPORT void JNICALL Java_com_varnholt_torvane_MainActivity_##name
#define CONTROLLER(name) JNIEXPORT void JNICALL Java_com_varnholt_torvane_ControllerManager_##name

DemoScene g_scene;
// Frame count after which the game asks to quit; it stays -1 unless the environment sets it, and
// only values above 0 ever trigger a quit.
static int s_quit_after_frames = -1;
static int s_quit_sent;
static int s_launches;

// Reads the launch count from the save file and writes it back one higher.
static void BumpSaveFile(void) {
    // Zero-filled, and at most 31 bytes are read, so the text stays terminated for atoi; a file
    // holding "4\n" gives launch 5.
    char text[32] = {0};
    FILE* f = fopen(SAVE_PATH, "rb");
    if (f) {
        fread(text, 1, sizeof text - 1, f);
        fclose(f);
    }
    s_launches = atoi(text) + 1;
    // Reopened with "wb", so the old count is replaced rather than appended to.
    f = fopen(SAVE_PATH, "wb");
    if (!f) {
        DEMO_LOG("save: cannot write %s", SAVE_PATH);
        return;
    }
    // snprintf returns the length without the terminator, so exactly the digits and newline are
    // written and checksummed.
    const int n = snprintf(text, sizeof text, "%d\n", s_launches);
    fwrite(text, 1, (size_t)n, f);
    fclose(f);
    DEMO_LOG("save: launch %d (checksum %08x)", s_launches, DemoRuntime_Checksum(text, (size_t)n));
}

NATIVE(SetRunningOnAndroidTv)(JNIEnv* env, jobject thiz, jint tv) { DEMO_LOG("lifecycle: SetRunningOnAndroidTv(%d)", tv); }

NATIVE(onCreateJNI)(JNIEnv* env, jobject thiz) {
    DEMO_LOG("lifecycle: onCreateJNI");
    // Read once at creation; a set but empty variable leaves the quit disabled.
    const char* quit = getenv("TVN_DEMO_QUIT_AFTER_FRAMES");
    if (quit && *quit) s_quit_after_frames = atoi(quit);
    BumpSaveFile();
    // A nonzero code only means no engine sound; the game carries on without it.
    const int audio = DemoAudio_StartEngine();
    DEMO_LOG("audio: engine %s (%d)", audio == 0 ? "started" : "unavailable", audio);
}

#ifndef DEMO_WITHOUT_START
NATIVE(onStartJNI)(JNIEnv* env, jobject thiz) { DEMO_LOG("lifecycle: onStartJNI"); }
#endif

NATIVE(onResumeJNI)(JNIEnv* env, jobject thiz) { DEMO_LOG("lifecycle: onResumeJNI"); }

NATIVE(onWindowFocusChangedJNI)(JNIEnv* env, jobject thiz, jint focus) {
    DEMO_LOG("lifecycle: onWindowFocusChangedJNI(%d)", focus);
}

NATIVE(onViewCreatedJNI)(JNIEnv* env, jobject thiz) {
    DEMO_LOG("lifecycle: onViewCreatedJNI");
    DemoRenderInit(env);
}

NATIVE(onViewChangedJNI)(JNIEnv* env, jobject thiz, jint width, jint height, jint a, jint b) {
    DEMO_LOG("lifecycle: onViewChangedJNI(%d, %d, %d, %d)", width, height, a, b);
    // Touch ignores input until a width has arrived here, and the first-frame log reports these
    // sizes.
    g_scene.view_width = width;
    g_scene.view_height = height;
}

static void RequestQuit(JNIEnv* env, jobject thiz) {
    jclass cls = (*env)->GetObjectClass(env, thiz);
    jmethodID finish = cls ? (*env)->GetMethodID(env, cls, "finishActivity", "()V") : 0;
    DEMO_LOG("quit: finishActivity after %d frames", g_scene.frames);
    // When the method is missing nothing is called, yet the request still counts as sent, so it is
    // not retried every frame.
    if (finish) (*env)->CallVoidMethod(env, thiz, finish);
    s_quit_sent = 1;
}

#ifndef DEMO_WITHOUT_RENDER
static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The car over dt seconds: throttle and brake against drag, more of it on the grass; the
// steering moves it across the road faster the faster it goes.
static void Drive(float dt) {
    DemoScene* s = &g_scene;
    // The outer half unit of each side counts as grass, where drag is 0.9 instead of 0.2.
    const int on_grass = s->car_x < -DEMO_ROAD_HALF_WIDTH + 0.5f || s->car_x > DEMO_ROAD_HALF_WIDTH - 0.5f;
    // Full throttle settles where 13 equals the drag: 13 / 0.2 = 65 on the road, 13 / 0.9 ≈ 14.4
    // on the grass.
    s->speed += (s->throttle * 13.0f - s->brake * 30.0f - s->speed * (on_grass ? 0.9f : 0.2f)) * dt;
    if (s->speed < 0) s->speed = 0;
    s->distance += s->speed * dt;
    // Steering is weaker when slow: at speed 6 grip is 0.4 + 0.6 * 0.5 = 0.7, and from 12 upward
    // it is 1.
    const float grip = s->speed < 12.0f ? 0.4f + 0.6f * s->speed / 12.0f : 1.0f;
    s->car_x += s->steer * 5.0f * grip * dt;
    // The car may leave the road by 2.5 units on either side but no further.
    const float limit = DEMO_ROAD_HALF_WIDTH + 2.5f;
    if (s->car_x < -limit) s->car_x = -limit;
    if (s->car_x > limit) s->car_x = limit;
}

NATIVE(onViewRenderJNI)(JNIEnv* env, jobject thiz, jint a, jint b) {
    const double now = Now();
    // The first frame has no previous time, so it moves nothing.
    float dt = g_scene.last_time > 0 ? (float)(now - g_scene.last_time) : 0.0f;
    if (dt > 0.25f) dt = 0.25f;  // a long stall (a slow start) is no jump
    g_scene.last_time = now;
    Drive(dt);
    // The hum's pitch follows the speed just computed.
    DemoAudio_SetEngineSpeed(g_scene.speed);
    DemoRenderFrame(env);
    g_scene.frames++;
    if (g_scene.frames == 1) DEMO_LOG("render: first frame %dx%d quality %d", g_scene.view_width, g_scene.view_height, DemoQualityLevel(1));
    // Checked after counting the frame, so a limit of 3 quits on the third frame, and only once.
    if (!s_quit_sent && s_quit_after_frames > 0 && g_scene.frames >= s_quit_after_frames) RequestQuit(env, thiz);
}
#else
// A broken build: no render entry, and a thread already running when the host gives up.
static void* Spin(void* arg) {
    for (;;) usleep(1000);
    return 0;
}
// Runs when the library is loaded, before any native is called.
__attribute__((constructor)) static void StartBackgroundThread(void) {
    pthread_t thread;
    pthread_create(&thread, 0, Spin, 0);
}
#endif

// A finger puts the car under it.
static void Touch(const char* what, float x, float y) {
    DEMO_LOG("touch: %s (%.0f, %.0f)", what, x, y);
    // Touches begin, move and end alike place the car at the finger's horizontal position.
    if (g_scene.view_width > 0) g_scene.car_x = DemoCarXAtViewX(x);
}

NATIVE(onTouchBeginJNI)(JNIEnv* env, jobject thiz, jint id, jfloat x, jfloat y) { Touch("begin", x, y); }

NATIVE(onTouchMoveJNI)(JNIEnv* env, jobject thiz, jint id, jfloat x, jfloat y) { Touch("move", x, y); }

NATIVE(onTouchEndJNI)(JNIEnv* env, jobject thiz, jint id, jint count, jfloat x, jfloat y) { Touch("end", x, y); }

NATIVE(onKeyPressed)(JNIEnv* env, jobject thiz, jint key) { DEMO_LOG("input: key pressed %d", key); }
NATIVE(onKeyReleased)(JNIEnv* env, jobject thiz, jint key) { DEMO_LOG("input: key released %d", key); }

CONTROLLER(ControllerConnectedJNI)(JNIEnv* env, jclass cls, jstring name, jstring id, jint device, jint mask) {
    const char* text = name ? (*env)->GetStringUTFChars(env, name, 0) : 0;
    DEMO_LOG("input: controller %d connected (%s)", device, text ? text : "?");
    if (text) (*env)->ReleaseStringUTFChars(env, name, text);
}

CONTROLLER(ControllerDisconnectedJNI)(JNIEnv* env, jclass cls, jint device) {
    DEMO_LOG("input: controller %d disconnected", device);
}

// Axes 0, 4 and 5 drive steering, brake and throttle with the value as given; other axes are
// ignored.
CONTROLLER(SetJoystickValueJNI)(JNIEnv* env, jclass cls, jint device, jint axis, jfloat value) {
    if (axis == 0) g_scene.steer = value;
    if (axis == 4) g_scene.brake = value;
    if (axis == 5) g_scene.throttle = value;
}

CONTROLLER(SetButtonValueJNI)(JNIEnv* env, jclass cls, jint device, jint state, jint button) {
    DEMO_LOG("input: button %d %s", button, state ? "down" : "up");
    // Buttons give all or nothing; buttons 8 and 9 share the steering, so releasing either centres
    // it even while the other is held.
    if (button == 6) g_scene.brake = state ? 1.0f : 0.0f;
    if (button == 7) g_scene.throttle = state ? 1.0f : 0.0f;
    if (button == 8) g_scene.steer = state ? -1.0f : 0.0f;
    if (button == 9) g_scene.steer = state ? 1.0f : 0.0f;
}
