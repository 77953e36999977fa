// What the demo game's source files share inside libTorvane.so.
#ifndef DEMO_GAME_H
#define DEMO_GAME_H

#include <jni.h>

#include "demo_guest.h"

#define DEMO_LOG(...) __android_log_print(ANDROID_LOG_INFO, DEMO_LOG_TAG, __VA_ARGS__)

// The scene's state, changed by input and read by the renderer.
typedef struct {
    int view_width;
    int view_height;
    int frames;
    float car_x;      // -1 .. 1 across the track
    float steer;      // -1 .. 1 from the left stick or the steering keys
    float throttle;   // 0 .. 1
    float speed;
    float distance;
    int touching;
    float touch_x;
    float touch_y;
} DemoScene;

extern DemoScene g_scene;

// demo_render.c
void DemoRenderInit(JNIEnv* env);
void DemoRenderFrame(void);

// demo_tuning.c: the code and data a supported build's adjustments aim at.
int DemoQualityLevel(int chosen);

#endif
