// The demo's scene in OpenGL ES 2: a road in perspective running to the horizon under a sky,
// with rumble strips, lane marks, grass bands, trees and signs that scroll past as the car
// drives; the car itself from a texture; and a speed read-out drawn through the game's Font
// and GlyphVector classes at a size that follows the view. The signs and the read-out's panel
// are a block-compressed texture in the family the data was made for.
#include <GLES2/gl2.h>

#include "demo_game.h"

#define GL_ETC1_RGB8_OES 0x8D64
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#define GL_ATC_RGB_AMD 0x8C92
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define FONT_PATH "/storage/tvn/.depot/fonts/demo.ttf"

// The camera: the horizon as a fraction of the view's height from the top, the eye's height
// above the road and the depths drawn, in metres; the focal length is the view's height.
#define HORIZON 0.40f
#define EYE_HEIGHT 3.0f
#define NEAR_DEPTH 4.0f
#define FAR_DEPTH 320.0f
#define CAR_DEPTH 9.0f  // the car drives this far ahead of the camera
#define CAR_WIDTH 1.9f
#define MAX_VERTICES 8192

typedef struct {
    GLuint id;
    int width;
    int height;
} Texture;

typedef struct {
    float r, g, b;
} Colour;

typedef struct {
    float x, y;  // clip space
    float r, g, b, a;
} Vertex;

// A roadside object at a depth, for drawing far to near.
typedef struct {
    float x;  // metres from the centre line
    float z;
    int sign;
} Prop;

static GLuint s_textured, s_flat;
static GLint s_rect_uniform, s_tint_uniform, s_sampler_uniform;
static GLuint s_quad_buffer, s_batch_buffer;
static Texture s_car, s_tree, s_white, s_sign;
static const char* s_family = "none";
static Vertex s_batch[MAX_VERTICES];
static int s_batch_count;

// The read-out: the font for one view height, the unit's label, and the number's label, made
// again when the number changes.
static jobject s_font;
static jclass s_glyphs_class;
static Texture s_unit, s_number;
static float s_unit_width, s_number_width, s_text_height;
static int s_text_view_height, s_shown_kmh = -1;

static const Colour kSkyTop = {0.18f, 0.38f, 0.78f};
static const Colour kHaze = {0.70f, 0.80f, 0.92f};
static const Colour kGrassDark = {0.15f, 0.46f, 0.16f};
static const Colour kGrassLight = {0.21f, 0.56f, 0.20f};
static const Colour kRoadDark = {0.33f, 0.33f, 0.35f};
static const Colour kRoadLight = {0.38f, 0.38f, 0.40f};
static const Colour kRumbleRed = {0.78f, 0.10f, 0.10f};
static const Colour kPaint = {0.94f, 0.94f, 0.90f};
static const Colour kMountain = {0.42f, 0.50f, 0.66f};

static const char kTexturedVertexShader[] =
    "attribute vec2 a_pos;\n"
    "uniform vec4 u_rect;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "  v_uv = vec2(a_pos.x, 1.0 - a_pos.y);\n"
    "  gl_Position = vec4(u_rect.xy + a_pos * u_rect.zw, 0.0, 1.0);\n"
    "}\n";

static const char kTexturedFragmentShader[] =
    "precision mediump float;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_tint;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(u_tex, v_uv) * u_tint; }\n";

static const char kFlatVertexShader[] =
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_colour;\n"
    "varying vec4 v_colour;\n"
    "void main() { v_colour = a_colour; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";

static const char kFlatFragmentShader[] =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "void main() { gl_FragColor = v_colour; }\n";

static float Floor(float x) {
    const float t = (float)(int)x;
    return t > x ? t - 1.0f : t;
}

static int Contains(const char* text, const char* word) {
    if (!text) return 0;
    for (; *text; ++text) {
        const char* a = text;
        const char* b = word;
        while (*a && *b && *a == *b) ++a, ++b;
        if (!*b) return 1;
    }
    return 0;
}

// ---- Programs and textures ----

static GLuint Compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, 0);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) DEMO_LOG("render: shader did not compile");
    return shader;
}

static GLuint Link(const char* vertex, const char* fragment, const char* second_attribute) {
    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, vertex));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, fragment));
    glBindAttribLocation(program, 0, "a_pos");
    if (second_attribute) glBindAttribLocation(program, 1, second_attribute);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) DEMO_LOG("render: program did not link");
    return program;
}

static void BuildPrograms(void) {
    s_textured = Link(kTexturedVertexShader, kTexturedFragmentShader, 0);
    s_rect_uniform = glGetUniformLocation(s_textured, "u_rect");
    s_tint_uniform = glGetUniformLocation(s_textured, "u_tint");
    s_sampler_uniform = glGetUniformLocation(s_textured, "u_tex");
    s_flat = Link(kFlatVertexShader, kFlatFragmentShader, "a_colour");

    static const GLfloat kQuad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenBuffers(1, &s_quad_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, s_quad_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    glGenBuffers(1, &s_batch_buffer);
}

static void UploadRgba(Texture* t, int width, int height, const uint8_t* pixels) {
    glGenTextures(1, &t->id);
    glBindTexture(GL_TEXTURE_2D, t->id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    t->width = width;
    t->height = height;
}

static void Paint(uint8_t* pixels, int width, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                  uint8_t a) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = &pixels[(y * width + x) * 4];
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
}

// The car from behind, 64 by 32 texels: a yellow body with its cabin, rear window, tail lights,
// number plate, bumper and tyres over a soft shadow.
static void MakeCarTexture(void) {
    enum { W = 64, H = 32 };
    static uint8_t px[W * H * 4];
    Paint(px, W, 1, 28, 63, 32, 0, 0, 0, 90);                  // shadow
    Paint(px, W, 4, 22, 14, 31, 25, 25, 28, 255);              // tyres
    Paint(px, W, 50, 22, 60, 31, 25, 25, 28, 255);
    Paint(px, W, 2, 12, 62, 24, 245, 196, 24, 255);            // body
    Paint(px, W, 2, 22, 62, 27, 60, 60, 64, 255);              // bumper
    for (int y = 2; y < 12; ++y) {                              // cabin, narrowing upwards
        const int inset = 14 - y;
        Paint(px, W, 2 + inset, y, 62 - inset, y + 1, 236, 184, 20, 255);
    }
    for (int y = 4; y < 11; ++y) {                              // rear window
        const int inset = 17 - y;
        Paint(px, W, 2 + inset, y, 62 - inset, y + 1, 44, 54, 74, 255);
    }
    Paint(px, W, 4, 14, 14, 18, 225, 30, 30, 255);             // tail lights
    Paint(px, W, 50, 14, 60, 18, 225, 30, 30, 255);
    Paint(px, W, 26, 16, 38, 21, 240, 240, 236, 255);          // number plate
    UploadRgba(&s_car, W, H, px);
}

static int InCircle(int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

// A tree, 32 by 64 texels: a trunk under a round crown, lit from the upper left.
static void MakeTreeTexture(void) {
    enum { W = 32, H = 64 };
    static uint8_t px[W * H * 4];
    Paint(px, W, 13, 40, 19, 64, 104, 70, 36, 255);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < W; ++x) {
            if (!InCircle(x, y, 16, 20, 14) && !InCircle(x, y, 9, 32, 8) && !InCircle(x, y, 23, 32, 8)) continue;
            const int lit = InCircle(x, y, 12, 15, 8);
            Paint(px, W, x, y, x + 1, y + 1, lit ? 64 : 28, lit ? 142 : 98, lit ? 52 : 34, 255);
        }
    UploadRgba(&s_tree, W, H, px);
}

// One solid blue 8x8 image in the family the host's extension list names.
static void MakeSignTexture(void) {
    const char* ext = (const char*)glGetString(GL_EXTENSIONS);
    GLenum format = 0;
    uint8_t block[8] = {0};
    if (Contains(ext, "GL_OES_compressed_ETC1_RGB8_texture")) {
        s_family = "ETC1";
        format = GL_ETC1_RGB8_OES;
        block[2] = 0xFF;  // individual mode, both halves blue 15, table 0, all indices 0
    } else if (Contains(ext, "GL_EXT_texture_compression_s3tc")) {
        s_family = "DXT";
        format = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        block[0] = block[2] = 0x1F;  // both end points pure blue in 5:6:5
    } else if (Contains(ext, "GL_AMD_compressed_ATC_texture")) {
        s_family = "ATC";
        format = GL_ATC_RGB_AMD;
        block[0] = block[2] = 0x1F;
    } else if (Contains(ext, "GL_IMG_texture_compression_pvrtc")) {
        s_family = "PVRTC";
        format = GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG;
        block[4] = 0x1E, block[5] = 0x80, block[6] = 0x1F, block[7] = 0x80;  // opaque blue A and B
    }
    if (!format) {
        DEMO_LOG("render: no compressed texture family offered");
        return;
    }
    uint8_t image[4 * 8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) image[i * 8 + j] = block[j];
    glGenTextures(1, &s_sign.id);
    glBindTexture(GL_TEXTURE_2D, s_sign.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, 8, 8, 0, sizeof image, image);
    const GLenum error = glGetError();
    s_sign.width = s_sign.height = 8;
    DEMO_LOG("render: compressed sign %s (GL error 0x%x)", s_family, error);
}

// ---- The read-out through the game's text classes ----

static jobject NewObject(JNIEnv* env, jclass cls) {
    return (*env)->NewObject(env, cls, (*env)->GetMethodID(env, cls, "<init>", "()V"));
}

// A texture of a text, as the game makes every label: a GlyphVector laid out in a Font; the
// text's laid-out width goes to text_width.
static Texture MakeLabel(JNIEnv* env, jclass glyphs_class, jobject font, const char* text, float* text_width) {
    Texture t = {0, 0, 0};
    jobject glyphs = NewObject(env, glyphs_class);
    jstring string = (*env)->NewStringUTF(env, text);
    (*env)->CallVoidMethod(env, glyphs,
                           (*env)->GetMethodID(env, glyphs_class, "init",
                                               "(Lcom/varnholt/torvane/Font;Ljava/lang/String;)V"),
                           font, string);
    if ((*env)->CallBooleanMethod(env, glyphs, (*env)->GetMethodID(env, glyphs_class, "createTexture", "()Z"))) {
        t.id = (GLuint)(*env)->GetIntField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "texId", "I"));
        t.width = (*env)->GetIntField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "texWidth", "I"));
        t.height = (*env)->GetIntField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "texHeight", "I"));
        *text_width = (*env)->GetFloatField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "boundsW", "F"));
    }
    (*env)->DeleteLocalRef(env, string);
    (*env)->DeleteLocalRef(env, glyphs);
    return t;
}

static void DeleteTexture(Texture* t) {
    if (t->id) glDeleteTextures(1, &t->id);
    t->id = 0;
}

// The font and the unit at a size that follows the view's height; made again when it changes.
static void MakeReadoutFont(JNIEnv* env) {
    const int h = g_scene.view_height;
    if (h <= 0 || h == s_text_view_height) return;
    s_text_view_height = h;
    s_shown_kmh = -1;
    DeleteTexture(&s_unit);
    if (s_font) (*env)->DeleteGlobalRef(env, s_font);
    s_font = 0;
    jclass font_class = (*env)->FindClass(env, "com/varnholt/torvane/Font");
    jclass glyphs_class = (*env)->FindClass(env, "com/varnholt/torvane/GlyphVector");
    if (!font_class || !glyphs_class) {
        DEMO_LOG("text: Font or GlyphVector class missing");
        return;
    }
    if (!s_glyphs_class) s_glyphs_class = (jclass)(*env)->NewGlobalRef(env, glyphs_class);
    (*env)->DeleteLocalRef(env, glyphs_class);
    jobject font = NewObject(env, font_class);
    jstring path = (*env)->NewStringUTF(env, FONT_PATH);
    const float size = h * 0.075f;
    const jboolean opened = (*env)->CallBooleanMethod(
        env, font, (*env)->GetMethodID(env, font_class, "init", "(Ljava/lang/String;ZZFF)Z"), path, JNI_TRUE,
        JNI_FALSE, size, 1.0f);
    (*env)->DeleteLocalRef(env, path);
    if (!opened) {
        DEMO_LOG("text: font %s did not open", FONT_PATH);
        return;
    }
    s_text_height = (*env)->GetFloatField(env, font, (*env)->GetFieldID(env, font_class, "height", "F"));
    s_font = (*env)->NewGlobalRef(env, font);
    (*env)->DeleteLocalRef(env, font);
    (*env)->DeleteLocalRef(env, font_class);
    s_unit = MakeLabel(env, s_glyphs_class, s_font, "km/h", &s_unit_width);
    DEMO_LOG("text: speed read-out at %.0f px for a view %d high", size, h);
}

// The number's label, made when the number shown changes; the old texture goes.
static void MakeNumberLabel(JNIEnv* env, int kmh) {
    if (!s_font || kmh == s_shown_kmh) return;
    s_shown_kmh = kmh;
    DeleteTexture(&s_number);
    char text[8];
    snprintf(text, sizeof text, "%d", kmh);
    s_number = MakeLabel(env, s_glyphs_class, s_font, text, &s_number_width);
}

void DemoRenderInit(JNIEnv* env) {
    if (s_textured) return;
    DEMO_LOG("render: %s | %s", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION));
    BuildPrograms();
    MakeCarTexture();
    MakeTreeTexture();
    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    UploadRgba(&s_white, 1, 1, kWhite);
    MakeSignTexture();
}

// ---- The ground: trapezoids in one batch ----

static float ViewW(void) { return g_scene.view_width > 0 ? (float)g_scene.view_width : 1.0f; }
static float ViewH(void) { return g_scene.view_height > 0 ? (float)g_scene.view_height : 1.0f; }

// The camera's distance from the centre line. It stays on the centre line while the car is in
// view and follows the car sideways just enough to keep it inside a view whose edge is nearer
// than the grass the car can reach (one about as high as wide).
static float CameraX(void) {
    const float car_half = CAR_WIDTH * 0.5f * ViewH() / CAR_DEPTH, margin = ViewW() * 0.02f;
    float room = (ViewW() * 0.5f - car_half - margin) * CAR_DEPTH / ViewH();
    if (room < 0) room = 0;
    const float x = g_scene.car_x;
    return x > room ? x - room : (x < -room ? x + room : 0.0f);
}

// Where a point of the road at a depth lands in the view, in pixels from the top-left.
static float ScreenX(float x, float z) { return ViewW() * 0.5f + (x - CameraX()) * ViewH() / z; }
static float ScreenY(float z) { return ViewH() * (HORIZON + EYE_HEIGHT / z); }

float DemoCarXAtViewX(float view_x) { return (view_x - ViewW() * 0.5f) * CAR_DEPTH / ViewH(); }

// Colours fade into the haze with distance.
static Colour Hazed(Colour c, float z) {
    float f = (z - 25.0f) / (FAR_DEPTH * 1.1f);
    f = f < 0 ? 0 : (f > 0.9f ? 0.9f : f);
    const Colour out = {c.r + (kHaze.r - c.r) * f, c.g + (kHaze.g - c.g) * f, c.b + (kHaze.b - c.b) * f};
    return out;
}

static void Emit(float px, float py, Colour c) {
    if (s_batch_count >= MAX_VERTICES) return;
    Vertex* v = &s_batch[s_batch_count++];
    v->x = px / ViewW() * 2.0f - 1.0f;
    v->y = 1.0f - py / ViewH() * 2.0f;
    v->r = c.r, v->g = c.g, v->b = c.b, v->a = 1.0f;
}

// A quadrilateral from its near edge (left, right) to its far edge, each edge in its colour.
static void Quad(float nl, float nr, float ny, float fl, float fr, float fy, Colour near, Colour far) {
    Emit(nl, ny, near), Emit(nr, ny, near), Emit(fl, fy, far);
    Emit(fl, fy, far), Emit(nr, ny, near), Emit(fr, fy, far);
}

// The road surface between two distances from the centre line, over a range of depths: in
// slices a quarter deeper each, as the haze changes with depth, not with height on the screen.
static void Strip(float left, float right, float z0, float z1, Colour c) {
    for (float near = z0; near < z1;) {
        const float far = near * 1.25f < z1 ? near * 1.25f : z1;
        Quad(ScreenX(left, near), ScreenX(right, near), ScreenY(near), ScreenX(left, far), ScreenX(right, far),
             ScreenY(far), Hazed(c, near), Hazed(c, far));
        near = far;
    }
}

// A pattern that repeats every period metres along the road, painted from..to within each
// period; it moves towards the camera as the car drives.
static void Repeating(float left, float right, float period, float from, float to, Colour c) {
    const float d = g_scene.distance;
    for (int k = (int)Floor((d + NEAR_DEPTH) / period) - 1; k * period + from - d < FAR_DEPTH; ++k) {
        float z0 = k * period + from - d, z1 = k * period + to - d;
        if (z0 < NEAR_DEPTH) z0 = NEAR_DEPTH;
        if (z1 > FAR_DEPTH) z1 = FAR_DEPTH;
        if (z1 > z0) Strip(left, right, z0, z1, c);
    }
}

static void BuildBackground(void) {
    const float w = ViewW(), h = ViewH(), horizon = h * HORIZON;
    Quad(0, w, horizon, 0, w, 0, kHaze, kSkyTop);
    // Far mountains, shifted a little against the car's position for depth.
    static const float kPeaks[][3] = {{-0.05f, 0.16f, 0.06f}, {0.12f, 0.12f, 0.09f}, {0.30f, 0.20f, 0.05f},
                                      {0.52f, 0.14f, 0.10f},  {0.70f, 0.18f, 0.07f}, {0.88f, 0.15f, 0.08f},
                                      {1.04f, 0.12f, 0.05f}};
    const float shift = -g_scene.car_x * h * 0.004f;
    for (unsigned i = 0; i < sizeof kPeaks / sizeof kPeaks[0]; ++i) {
        const float cx = kPeaks[i][0] * w + shift, half = kPeaks[i][1] * w * 0.5f, top = horizon - kPeaks[i][2] * h;
        Emit(cx - half, horizon, kMountain), Emit(cx + half, horizon, kMountain), Emit(cx, top, kMountain);
    }
}

static void BuildRoad(void) {
    const float half = DEMO_ROAD_HALF_WIDTH, wide = 400.0f;
    Strip(-wide, wide, NEAR_DEPTH, FAR_DEPTH, kGrassDark);
    Repeating(-wide, wide, 24.0f, 0.0f, 12.0f, kGrassLight);
    Strip(-half - 0.6f, half + 0.6f, NEAR_DEPTH, FAR_DEPTH, kPaint);  // rumble strips, white under red
    Repeating(-half - 0.6f, -half, 4.0f, 0.0f, 2.0f, kRumbleRed);
    Repeating(half, half + 0.6f, 4.0f, 0.0f, 2.0f, kRumbleRed);
    Strip(-half, half, NEAR_DEPTH, FAR_DEPTH, kRoadDark);
    Repeating(-half, half, 24.0f, 0.0f, 12.0f, kRoadLight);
    Strip(-half + 0.15f, -half + 0.35f, NEAR_DEPTH, FAR_DEPTH, kPaint);  // edge lines
    Strip(half - 0.35f, half - 0.15f, NEAR_DEPTH, FAR_DEPTH, kPaint);
    Repeating(-0.1f, 0.1f, 9.0f, 0.0f, 3.0f, kPaint);  // the dashed centre line
}

static void DrawBatch(void) {
    glUseProgram(s_flat);
    glBindBuffer(GL_ARRAY_BUFFER, s_batch_buffer);
    glBufferData(GL_ARRAY_BUFFER, s_batch_count * (GLsizeiptr)sizeof(Vertex), s_batch, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), 0);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (const void*)(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLES, 0, s_batch_count);
    glDisableVertexAttribArray(1);
    s_batch_count = 0;
}

// ---- Sprites ----

static void UseTextured(void) {
    glUseProgram(s_textured);
    glUniform1i(s_sampler_uniform, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, s_quad_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, 0);
}

// Draws a texture into a rectangle given in view pixels from the top-left corner.
static void DrawRect(GLuint texture, float x, float y, float w, float h) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform4f(s_rect_uniform, x / ViewW() * 2 - 1, 1 - (y + h) / ViewH() * 2, w / ViewW() * 2, h / ViewH() * 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

static void Tint(Colour c) { glUniform4f(s_tint_uniform, c.r, c.g, c.b, 1.0f); }

// A texture standing on the road at (x, z), width and height in metres.
static void DrawStanding(GLuint texture, float x, float z, float width, float height, float lift) {
    const float scale = ViewH() / z;
    DrawRect(texture, ScreenX(x, z) - width * scale * 0.5f, ScreenY(z) - (height + lift) * scale, width * scale,
             height * scale);
}

static void DrawProp(const Prop* p) {
    const Colour white = {1, 1, 1};
    Tint(Hazed(white, p->z));
    if (!p->sign) {
        DrawStanding(s_tree.id, p->x, p->z, 4.0f, 8.0f, 0.0f);
    } else if (s_sign.id) {
        const Colour post = {0.55f, 0.55f, 0.58f};
        Tint(Hazed(post, p->z));
        DrawStanding(s_white.id, p->x, p->z, 0.15f, 2.2f, 0.0f);
        Tint(Hazed(white, p->z));
        DrawStanding(s_sign.id, p->x, p->z, 2.4f, 1.4f, 2.0f);
    }
}

// Trees every 30 metres on both sides, a sign every 150 metres on the right; far ones first.
static int GatherProps(Prop* props, int capacity) {
    const float d = g_scene.distance;
    int n = 0;
    for (int k = (int)Floor((d + NEAR_DEPTH) / 15.0f); n < capacity; ++k) {
        const float z = k * 15.0f - d;
        if (z > FAR_DEPTH * 0.6f) break;
        if (z < NEAR_DEPTH) continue;
        const int side = k & 1 ? 1 : -1;
        const float wobble = (float)((k * 7919) % 5) * 0.6f;
        props[n++] = (Prop){side * (DEMO_ROAD_HALF_WIDTH + 4.0f + wobble), z, 0};
        if (k % 10 == 3 && n < capacity) props[n++] = (Prop){DEMO_ROAD_HALF_WIDTH + 1.8f, z + 0.5f, 1};
    }
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && props[j].z > props[j - 1].z; --j) {
            const Prop t = props[j];
            props[j] = props[j - 1];
            props[j - 1] = t;
        }
    return n;
}

static void DrawCar(void) {
    const Colour white = {1, 1, 1};
    Tint(white);
    const float scale = ViewH() / CAR_DEPTH;
    const float width = CAR_WIDTH * scale, height = width * s_car.height / s_car.width;
    DrawRect(s_car.id, ScreenX(g_scene.car_x, CAR_DEPTH) - width * 0.5f, ScreenY(CAR_DEPTH) - height, width, height);
}

// The speed in km/h on a panel at the top-left, sized by the view's height, the number aligned
// right before its unit.
static void DrawReadout(JNIEnv* env) {
    const float h = ViewH();
    const float x = h * 0.04f, y = h * 0.04f, panel_w = h * 0.44f, panel_h = h * 0.13f;
    const Colour white = {1, 1, 1};
    Tint(white);
    if (s_sign.id) DrawRect(s_sign.id, x, y, panel_w, panel_h);
    int kmh = (int)(g_scene.speed * 3.6f + 0.5f);
    MakeNumberLabel(env, kmh > 999 ? 999 : kmh);
    if (!s_number.id || !s_unit.id) return;
    const float text_y = y + (panel_h - s_text_height) * 0.5f;
    const float unit_x = x + panel_w - h * 0.03f - s_unit_width;
    DrawRect(s_number.id, unit_x - h * 0.025f - s_number_width, text_y, (float)s_number.width,
             (float)s_number.height);
    DrawRect(s_unit.id, unit_x, text_y, (float)s_unit.width, (float)s_unit.height);
}

void DemoRenderFrame(JNIEnv* env) {
    const int w = g_scene.view_width, h = g_scene.view_height;
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(kHaze.r, kHaze.g, kHaze.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!s_textured) return;
    MakeReadoutFont(env);

    BuildBackground();
    BuildRoad();
    DrawBatch();

    UseTextured();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Prop props[48];
    const int n = GatherProps(props, 48);
    int i = 0;
    for (; i < n && props[i].z > CAR_DEPTH; ++i) DrawProp(&props[i]);
    DrawCar();
    for (; i < n; ++i) DrawProp(&props[i]);
    DrawReadout(env);
    glDisable(GL_BLEND);
}
