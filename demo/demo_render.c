// The demo's scene in OpenGL ES 2: a road in the bottom half under a green sky, a
// checkered car that follows input, a block-compressed sign in the texture family the data
// was made for, and a title drawn through the game's Font and GlyphVector classes.
#include <GLES2/gl2.h>

#include "demo_game.h"

#define GL_ETC1_RGB8_OES 0x8D64
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#define GL_ATC_RGB_AMD 0x8C92
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define FONT_PATH "/storage/tvn/.depot/fonts/demo.ttf"

typedef struct {
    GLuint id;
    int width;
    int height;
} Texture;

static GLuint s_program;
static GLint s_rect_uniform, s_tint_uniform, s_sampler_uniform;
static GLuint s_quad_buffer;
static Texture s_car, s_sign, s_title;
static const char* s_family = "none";
static float s_title_width;  // the laid-out text at the texture's top-left

static const char kVertexShader[] =
    "attribute vec2 a_pos;\n"
    "uniform vec4 u_rect;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "  v_uv = vec2(a_pos.x, 1.0 - a_pos.y);\n"
    "  gl_Position = vec4(u_rect.xy + a_pos * u_rect.zw, 0.0, 1.0);\n"
    "}\n";

static const char kFragmentShader[] =
    "precision mediump float;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_tint;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(u_tex, v_uv) * u_tint; }\n";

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

static GLuint Compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, 0);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) DEMO_LOG("render: shader did not compile");
    return shader;
}

static void BuildProgram(void) {
    s_program = glCreateProgram();
    glAttachShader(s_program, Compile(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(s_program, Compile(GL_FRAGMENT_SHADER, kFragmentShader));
    glBindAttribLocation(s_program, 0, "a_pos");
    glLinkProgram(s_program);
    GLint ok = 0;
    glGetProgramiv(s_program, GL_LINK_STATUS, &ok);
    if (!ok) DEMO_LOG("render: program did not link");
    s_rect_uniform = glGetUniformLocation(s_program, "u_rect");
    s_tint_uniform = glGetUniformLocation(s_program, "u_tint");
    s_sampler_uniform = glGetUniformLocation(s_program, "u_tex");

    static const GLfloat kQuad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenBuffers(1, &s_quad_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, s_quad_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
}

static void SetFilters(void) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

static void MakeCarTexture(void) {
    static uint8_t pixels[32 * 32 * 4];
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = &pixels[(y * 32 + x) * 4];
            const int dark = ((x / 8) + (y / 8)) & 1;
            p[0] = dark ? 20 : 250;
            p[1] = dark ? 20 : 220;
            p[2] = dark ? 20 : 40;
            p[3] = 255;
        }
    glGenTextures(1, &s_car.id);
    glBindTexture(GL_TEXTURE_2D, s_car.id);
    SetFilters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    s_car.width = s_car.height = 32;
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
    SetFilters();
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, 8, 8, 0, sizeof image, image);
    const GLenum error = glGetError();
    s_sign.width = s_sign.height = 8;
    DEMO_LOG("render: compressed sign %s (GL error 0x%x)", s_family, error);
}

// The title through the game's own text classes, as the game draws all of its text.
static void MakeTitleTexture(JNIEnv* env) {
    jclass font_class = (*env)->FindClass(env, "com/varnholt/torvane/Font");
    jclass glyphs_class = (*env)->FindClass(env, "com/varnholt/torvane/GlyphVector");
    if (!font_class || !glyphs_class) {
        DEMO_LOG("text: Font or GlyphVector class missing");
        return;
    }
    jobject font = (*env)->NewObject(env, font_class, (*env)->GetMethodID(env, font_class, "<init>", "()V"));
    jmethodID font_init = (*env)->GetMethodID(env, font_class, "init", "(Ljava/lang/String;ZZFF)Z");
    jstring path = (*env)->NewStringUTF(env, FONT_PATH);
    if (!(*env)->CallBooleanMethod(env, font, font_init, path, JNI_TRUE, JNI_FALSE, 48.0f, 1.0f)) {
        DEMO_LOG("text: font %s did not open", FONT_PATH);
        return;
    }
    jobject glyphs = (*env)->NewObject(env, glyphs_class, (*env)->GetMethodID(env, glyphs_class, "<init>", "()V"));
    jmethodID layout =
        (*env)->GetMethodID(env, glyphs_class, "init", "(Lcom/varnholt/torvane/Font;Ljava/lang/String;)V");
    jmethodID create = (*env)->GetMethodID(env, glyphs_class, "createTexture", "()Z");
    (*env)->CallVoidMethod(env, glyphs, layout, font, (*env)->NewStringUTF(env, "TORVANE DEMO"));
    if (!(*env)->CallBooleanMethod(env, glyphs, create)) {
        DEMO_LOG("text: createTexture failed");
        return;
    }
    s_title.id = (GLuint)(*env)->GetIntField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "texId", "I"));
    s_title.width = (*env)->GetIntField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "texWidth", "I"));
    s_title.height = (*env)->GetIntField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "texHeight", "I"));
    s_title_width = (*env)->GetFloatField(env, glyphs, (*env)->GetFieldID(env, glyphs_class, "boundsW", "F"));
    DEMO_LOG("text: title %.0f wide in a %dx%d texture", s_title_width, s_title.width, s_title.height);
}

void DemoRenderInit(JNIEnv* env) {
    if (s_program) return;
    DEMO_LOG("render: %s | %s", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION));
    BuildProgram();
    MakeCarTexture();
    MakeSignTexture();
    MakeTitleTexture(env);
}

// Draws a texture into a rectangle given in view pixels from the top-left corner.
static void DrawRect(GLuint texture, float x, float y, float w, float h) {
    const float vw = g_scene.view_width > 0 ? (float)g_scene.view_width : 1.0f;
    const float vh = g_scene.view_height > 0 ? (float)g_scene.view_height : 1.0f;
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform4f(s_rect_uniform, x / vw * 2 - 1, 1 - (y + h) / vh * 2, w / vw * 2, h / vh * 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void DemoRenderFrame(void) {
    const int w = g_scene.view_width, h = g_scene.view_height;
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.8f, 0.1f, 0.1f, 1.0f);  // the road: red
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, h / 2, w, h - h / 2);
    glClearColor(0.1f, 0.8f, 0.2f, 1.0f);  // the sky: green, the top half
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    if (!s_program) return;

    glUseProgram(s_program);
    glUniform1i(s_sampler_uniform, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, s_quad_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUniform4f(s_tint_uniform, 1, 1, 1, 1);

    // Lane marks scroll with the distance driven; the car follows steering and touch.
    const float unit = h / 12.0f;
    const float scroll = g_scene.distance * unit * 4;
    for (int i = -1; i < 4; ++i) {
        const float y = h * 0.5f + i * unit * 2 + (scroll - (int)(scroll / (unit * 2)) * unit * 2);
        if (s_sign.id) DrawRect(s_sign.id, w * 0.5f - unit * 0.1f, y, unit * 0.2f, unit);
    }
    const float car_w = unit * 2;
    const float car_x = w * 0.5f + g_scene.car_x * (w * 0.35f) - car_w * 0.5f;
    DrawRect(s_car.id, car_x, h * 0.72f, car_w, unit * 2);
    if (s_sign.id) DrawRect(s_sign.id, w * 0.8f, h * 0.3f, unit * 1.5f, unit);
    if (s_title.id) {
        DrawRect(s_title.id, (w - s_title_width) * 0.5f, h * 0.1f, (float)s_title.width, (float)s_title.height);
    }
    glDisable(GL_BLEND);
}
