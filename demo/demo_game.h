// What the demo game's source files share inside libTorvane.so.
#ifndef DEMO_GAME_H
#define DEMO_GAME_H

#include <jni.h>

#include "demo_guest.h"

#define DEMO_LOG(...) __android_log_print(ANDROID_LOG_INFO, DEMO_LOG_TAG, __VA_ARGS__)

// The road's half width in metres: the car leaves the tarmac beyond it.
#define DEMO_ROAD_HALF_WIDTH 3.4f

// The scene's state, changed by input and read by the renderer.
typedef struct {
    int view_width;
    int view_height;
    int frames;
    double last_time;  // monotonic seconds at the previous frame; 0 before the first
    float car_x;       // metres from the centre line, right positive
    float steer;       // -1 .. 1 from the stick or the steering keys
    float throttle;    // 0 .. 1
    float brake;       // 0 .. 1
    float speed;       // metres per second
    float distance;    // metres driven
} DemoScene;

extern DemoScene g_scene;

// demo_render.c
void DemoRenderInit(JNIEnv* env);
void DemoRenderFrame(JNIEnv* env);
// The car's distance from the centre line that puts it under a point of the view.
float DemoCarXAtViewX(float view_x);

// demo_tuning.c: the code and data a supported build's adjustments aim at.
int DemoQualityLevel(int chosen);

#endif
