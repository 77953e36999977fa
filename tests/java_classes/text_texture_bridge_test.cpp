// GlyphVector.renderToTexture beside the graphics bridge, called by guest code through JNI as
// the game calls it: a texture name the game passes that is also the name of one of the
// bridge's objects reaches a texture of the game's, never the frame.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <functional>
#include <string>
#include <vector>

#include "font_harness.h"
#include "gles_harness.h"

using namespace tvn_test;

namespace {

// The game's window, of the reference height: it draws into a scale framebuffer.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kTextWidth = 64;
constexpr int kTextHeight = 32;

struct BridgeAndText : FontHarness {
    GlesBridge bridge{cpu};
    bool ready = false;

    BridgeAndText() {
        PrepareGlEnvironment();
        NativeSurfaceTarget target;
        target.headless = true;
        ready = bridge.Init(target, kWidth, kHeight, PcConfig{}, kHeight);
        if (ready) KeepGlDriverLoaded();
        Boot({"text_classes"});
    }
    bool Render(uint64_t vector, GLuint texture) {
        const uint64_t answer = cpu.CallGuestWithF32(Sym("render_to_texture"),
                                                     {jvm.env, vector, texture, kTextWidth, kTextHeight}, {0.25f});
        return static_cast<uint8_t>(answer) == 1;
    }
    // Presented pixels that are not the opaque green the frame was cleared to.
    size_t OffGreenPixels() {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        EXPECT_TRUE(bridge.ReadPixelsRgba(rgba, width, height, true));
        EXPECT_EQ(width * height, kWidth * kHeight);
        size_t off = 0;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
            off += rgba[i] != 0 || rgba[i + 1] != 255 || rgba[i + 2] != 0 || rgba[i + 3] != 255;
        }
        return off;
    }
};

// The alpha of the middle texel of a texture, read through a framebuffer of its own; the
// framebuffer bound before is bound again.
int MiddleAlpha(GLuint texture) {
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    uint8_t texel[4] = {};
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glReadPixels(kTextWidth / 2, kTextHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
    glDeleteFramebuffers(1, &framebuffer);
    return texel[3];
}

// Before a frame is presented the game names texture 1, or the name of the bridge's
// framebuffer or buffer (on this host all 1, the bridge's frame texture among them). The frame
// drawn so far stays as it is; the name is the game's, empty until the game gives it storage,
// and then takes the text.
TEST(TextTextureBesideTheBridge, NamesOfTheBridgesObjectsReachTexturesOfTheGames) {
    struct Row {
        const char* label;
        std::function<GLuint(const GlesBridge&)> name;
    };
    const Row rows[] = {
        {"texture 1", [](const GlesBridge&) { return 1u; }},
        {"the bridge's framebuffer", [](const GlesBridge& b) { return b.scale_fbo; }},
        {"the bridge's buffer", [](const GlesBridge& b) { return b.blit_quad_buffer; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BridgeAndText h;
        ASSERT_TRUE(h.ready);
        const uint64_t vector = h.NewVector();
        h.InitLine(vector, h.NewFont(kGameFont, 125), "H");
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const GLuint name = row.name(h.bridge);
        ASSERT_NE(name, 0u);
        const GLuint frame_texture = h.bridge.scale_color_texture;

        EXPECT_FALSE(h.Render(vector, name));  // a texture of the game's without storage takes nothing
        EXPECT_EQ(h.OffGreenPixels(), 0u);
        if (name == frame_texture) {
            EXPECT_NE(h.bridge.scale_color_texture, name);
        }

        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTextWidth, kTextHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_TRUE(h.Render(vector, name));
        EXPECT_EQ(MiddleAlpha(name), 255);
        EXPECT_EQ(h.OffGreenPixels(), 0u);
    }
}

// An error the game has not read yet, the host's or one of the bridge's own, is still the
// game's next glGetError after a label, as without one: whether the label is drawn, drawn as
// luminance after its RGBA upload was refused, or refused altogether.
TEST(TextTextureBesideTheBridge, AnErrorTheGameHasNotReadSurvivesALabel) {
    struct Row {
        const char* label;
        bool label_asked;
        GLenum storage;  // of the target texture; 0: none
        bool text_drawn;
    };
    const Row rows[] = {
        {"no label", false, GL_RGBA, false},
        {"a label", true, GL_RGBA, true},
        {"a label in luminance", true, GL_LUMINANCE, true},
        {"a label refused", true, 0, false},
    };
    struct Source {
        const char* label;
        GLenum error;
        void (*raise)(GlesBridge&);
    };
    const Source sources[] = {
        {"the host's", GL_INVALID_ENUM, [](GlesBridge&) { glEnable(0xBAD); }},
        {"the bridge's", GL_OUT_OF_MEMORY, [](GlesBridge& b) { b.game_error.Raise(GL_OUT_OF_MEMORY); }},
    };
    for (const Row& row : rows) {
        for (const Source& source : sources) {
            SCOPED_TRACE(std::string(row.label) + ", an error of " + source.label);
            BridgeAndText h;
            ASSERT_TRUE(h.ready);
            const uint64_t vector = h.NewVector();
            h.InitLine(vector, h.NewFont(kGameFont, 125), "H");
            GLuint texture = 0;
            glGenTextures(1, &texture);
            if (row.storage != 0) {
                glBindTexture(GL_TEXTURE_2D, texture);
                glTexImage2D(GL_TEXTURE_2D, 0, row.storage, kTextWidth, kTextHeight, 0, row.storage, GL_UNSIGNED_BYTE,
                             nullptr);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            source.raise(h.bridge);
            if (row.label_asked) {
                EXPECT_EQ(h.Render(vector, texture), row.text_drawn);
            }
            EXPECT_EQ(h.bridge.game_error.Take(), source.error);
            EXPECT_EQ(h.bridge.game_error.Take(), static_cast<GLenum>(GL_NO_ERROR));
            glDeleteTextures(1, &texture);
        }
    }
}

// A cube map's name given for the label: the bind is refused, the game gets that error, and
// the 2D texture bound before takes no text.
TEST(TextTextureBesideTheBridge, ACubeMapNameTakesNoTextIntoTheBoundTexture) {
    BridgeAndText h;
    ASSERT_TRUE(h.ready);
    const uint64_t vector = h.NewVector();
    h.InitLine(vector, h.NewFont(kGameFont, 125), "H");
    GLuint textures[2] = {};
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_CUBE_MAP, textures[0]);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTextWidth, kTextHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(h.Render(vector, textures[0]));
    EXPECT_EQ(h.bridge.game_error.Take(), static_cast<GLenum>(GL_INVALID_OPERATION));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), textures[1]);
    EXPECT_EQ(MiddleAlpha(textures[1]), 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(2, textures);
}

}  // namespace
