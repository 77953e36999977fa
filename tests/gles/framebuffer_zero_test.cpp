// Framebuffer 0 as the game sees it while the scale framebuffer stands in for it, beside the same
// calls on the host's own framebuffer 0: its attachment queries, and the game's bindings across
// a resize. The same tests run on the context Mesa gives by default (ES 3) and, in a program of
// their own, on a strict ES 2.0 context.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_scene_harness.h"

namespace {

using tvn_test::GlSceneHarness;
using tvn_test::RegionIs;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

constexpr GLenum kAttachments[] = {GL_BACK,          GL_DEPTH,           GL_STENCIL,
                                   GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT,
                                   GL_DEPTH_STENCIL_ATTACHMENT, GL_FRONT};
constexpr GLenum kNoSuchName = 0x1234;
constexpr GLenum kPnames[] = {GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL,
                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE,
                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER,
                              GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE,
                              GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                              kNoSuchName};

// Which framebuffer the game has bound where, and the target it asks about.
struct Setting {
    const char* label;
    int own;  // the fixture's: 0 framebuffer 0 bound; 1 the game's for drawing; 2 for reading
    GLenum target;
    bool es3_only;  // separate draw and read bindings
};

const Setting kSettings[] = {
    {"framebuffer 0 bound, GL_FRAMEBUFFER", 0, GL_FRAMEBUFFER, false},
    {"framebuffer 0 bound, GL_DRAW_FRAMEBUFFER", 0, GL_DRAW_FRAMEBUFFER, true},
    {"framebuffer 0 bound, GL_READ_FRAMEBUFFER", 0, GL_READ_FRAMEBUFFER, true},
    {"the game's for drawing, GL_FRAMEBUFFER", 1, GL_FRAMEBUFFER, true},
    {"the game's for drawing, GL_READ_FRAMEBUFFER", 1, GL_READ_FRAMEBUFFER, true},
    {"the game's for reading, GL_DRAW_FRAMEBUFFER", 2, GL_DRAW_FRAMEBUFFER, true},
    {"the game's for reading, GL_READ_FRAMEBUFFER", 2, GL_READ_FRAMEBUFFER, true},
};

// What one query gave: the value it wrote (-7 for none; kGameTexture for the name of the game's
// own texture) and its error.
struct Answer {
    GLenum attachment, pname;
    GLint value;
    GLint error;
};

constexpr GLint kGameTexture = -100;

// Every (attachment, pname) of a setting, in order, and whether the draw and read framebuffers
// read back as the game's afterwards.
struct Answers {
    std::vector<Answer> queries;
    bool draw_is_own = false;
    bool read_is_own = false;
};

Answers Ask(GlSceneHarness& h, const Setting& setting, bool es3) {
    std::vector<GLenum> attachments, pnames;
    for (GLenum attachment : kAttachments) {
        for (GLenum pname : kPnames) {
            attachments.push_back(attachment);
            pnames.push_back(pname);
        }
    }
    const auto count = static_cast<int>(attachments.size());
    std::vector<GLint> out(2 * attachments.size() + 2, -1);
    const auto texture = static_cast<GLint>(h.Call("framebuffer_attachment_queries", setting.own, setting.target, count,
                                                   attachments.data(), pnames.data(), es3 ? 1 : 0, out.data()));
    Answers answers;
    for (int i = 0; i < count; ++i) {
        const bool names_game_texture =
            pnames[i] == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME && texture != 0 && out[2 * i] == texture;
        const GLint value = names_game_texture ? kGameTexture : out[2 * i];
        answers.queries.push_back({attachments[i], pnames[i], value, out[2 * i + 1]});
    }
    answers.draw_is_own = out[2 * count] != 0;
    answers.read_is_own = es3 && out[2 * count + 1] != 0;
    return answers;
}

// The answers of every setting the context takes, asked of a bridge with the scale framebuffer
// (its names of the objects it keeps as well) or without one.
struct Round {
    bool es3 = false;
    std::vector<Answers> settings;
    std::vector<GLint> bridge_names;
};

Round AskAll(bool scaled) {
    Round run;
    GlSceneHarness h;
    h.BootFramebufferZero(kWidth, kHeight, scaled);
    run.es3 = h.bridge.gl_caps.major >= 3;
    for (const Setting& setting : kSettings) {
        if (setting.es3_only && !run.es3) continue;
        run.settings.push_back(Ask(h, setting, run.es3));
    }
    for (GLuint name : {h.bridge.scale_fbo, h.bridge.scale_color_texture, h.bridge.scale_depth_stencil}) {
        if (name != 0) run.bridge_names.push_back(static_cast<GLint>(name));
    }
    return run;
}

std::string Hex(GLenum value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

const Answer& Find(const Answers& answers, GLenum attachment, GLenum pname) {
    return *std::find_if(answers.queries.begin(), answers.queries.end(),
                         [&](const Answer& a) { return a.attachment == attachment && a.pname == pname; });
}

// Every attachment query of framebuffer 0 (GL_BACK, GL_DEPTH, GL_STENCIL, attachment names,
// every parameter and one that does not exist) answers as the host's own framebuffer 0 answers,
// value and error, through each target that reaches it, while a framebuffer of the game's bound
// in the other binding answers as itself; no query changes a binding or hands out a name of the
// bridge's objects. The host's own answers are those of Mesa's window framebuffer: on ES 3
// GL_FRAMEBUFFER_DEFAULT for its buffers and GL_INVALID_ENUM for an attachment name, on ES 2
// GL_INVALID_OPERATION for every query.
TEST(FramebufferZero, AttachmentQueriesAnswerAsTheHostsFramebufferZero) {
    const Round host = AskAll(false);
    const Round scaled = AskAll(true);
    ASSERT_EQ(host.es3, scaled.es3);
    ASSERT_EQ(host.settings.size(), scaled.settings.size());
    ASSERT_FALSE(scaled.bridge_names.empty());

    const Answers& zero = host.settings.front();
    for (GLenum buffer : {GL_BACK, GL_DEPTH, GL_STENCIL}) {
        const Answer& type = Find(zero, buffer, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
        EXPECT_EQ(type.error, host.es3 ? GL_NO_ERROR : GL_INVALID_OPERATION) << Hex(buffer);
        if (host.es3) {
            EXPECT_EQ(type.value, GL_FRAMEBUFFER_DEFAULT) << Hex(buffer);
        }
    }
    EXPECT_EQ(Find(zero, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE).error,
              host.es3 ? GL_INVALID_ENUM : GL_INVALID_OPERATION);

    size_t s = 0;
    for (const Setting& setting : kSettings) {
        if (setting.es3_only && !host.es3) continue;
        SCOPED_TRACE(setting.label);
        const Answers& want = host.settings[s];
        const Answers& got = scaled.settings[s];
        ++s;
        EXPECT_EQ(got.draw_is_own, setting.own == 1);
        EXPECT_EQ(got.read_is_own, setting.own == 2);
        EXPECT_EQ(want.draw_is_own, got.draw_is_own);
        EXPECT_EQ(want.read_is_own, got.read_is_own);
        ASSERT_EQ(want.queries.size(), got.queries.size());
        for (size_t q = 0; q < got.queries.size(); ++q) {
            const Answer& a = got.queries[q];
            const std::string query = "attachment " + Hex(a.attachment) + ", parameter " + Hex(a.pname);
            EXPECT_EQ(a.value, want.queries[q].value) << query;
            EXPECT_EQ(a.error, want.queries[q].error) << query;
            if (a.pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME && a.error == GL_NO_ERROR) {
                EXPECT_EQ(std::count(scaled.bridge_names.begin(), scaled.bridge_names.end(), a.value), 0) << query;
            }
        }
    }
}

// The shell resizes the window between frames while the game has a framebuffer of its own bound
// for drawing, for reading or for both, besides a renderbuffer and a texture on the active unit
// 2. Beside the same calls on the host's framebuffer 0, every binding reads back as the game
// left it, its read framebuffer gives its pixels, and its next pass draws into its own
// framebuffer; with framebuffer 0 bound for drawing, that pass fills the new render image.
TEST(FramebufferZero, AResizeLeavesTheGamesBindingsAsTheyWere) {
    struct Row {
        const char* label;
        int binds;  // the fixture's: 1 for drawing, 2 for reading, 3 both
        bool es3_only;
    };
    const Row rows[] = {{"bound for drawing", 1, true}, {"bound for reading", 2, true}, {"bound for both", 3, false}};
    constexpr GLint kCyan = 0x00FFFFFF;
    constexpr auto kMagenta = static_cast<GLint>(0xFF00FFFFu);
    for (const Row& row : rows) {
        for (bool scaled : {false, true}) {
            SCOPED_TRACE(std::string(row.label) + ", " + GlSceneHarness::FramebufferZeroLabel(scaled));
            GlSceneHarness h;
            h.BootFramebufferZero(kWidth, kHeight, scaled);
            const bool es3 = h.bridge.gl_caps.major >= 3;
            if (row.es3_only && !es3) continue;
            GLuint names[4] = {};
            h.Call("bind_own_objects", row.binds, names);
            ASSERT_TRUE(h.bridge.Resize(kWidth * 2, kHeight));
            ASSERT_EQ(h.bridge.render_width, kWidth * 2);
            GLint out[7] = {-1, -1, -1, -1, -1, -1, -1};
            h.Call("pass_after_resize", names, es3 ? 1 : 0, out);
            const bool draws = (row.binds & 1) != 0, reads = (row.binds & 2) != 0;
            EXPECT_EQ(out[0], draws ? static_cast<GLint>(names[0]) : 0) << "draw framebuffer";
            if (es3) {
                EXPECT_EQ(out[1], reads ? static_cast<GLint>(names[0]) : 0) << "read framebuffer";
            }
            EXPECT_EQ(out[2], static_cast<GLint>(names[2])) << "renderbuffer";
            EXPECT_EQ(out[3], GL_TEXTURE2) << "active texture unit";
            EXPECT_EQ(out[4], static_cast<GLint>(names[3])) << "texture of the active unit";
            if (reads) {
                EXPECT_EQ(out[5], kCyan) << "pixel of the read framebuffer";
            }
            EXPECT_EQ(out[6], draws ? kMagenta : kCyan) << "the game's framebuffer after its next pass";
            if (!draws) {
                EXPECT_TRUE(RegionIs(h.ReadFrame(), {0, 0, kWidth * 2, kHeight}, {255, 0, 255, 255}, "the pass"));
            }
        }
    }
}

// The game attaches a texture and a renderbuffer of its own while framebuffer 0 is bound:
// beside the same calls on the host's framebuffer 0, both are refused with its error, and the
// game's next clear of framebuffer 0 fills the picture the present shows.
TEST(FramebufferZero, TakesNoAttachmentOfTheGames) {
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(GlSceneHarness::FramebufferZeroLabel(scaled));
        GlSceneHarness h;
        h.BootFramebufferZero(kWidth, kHeight, scaled);
        const float green[4] = {0, 1, 0, 1};
        GLint errors[3] = {-1, -1, -1};
        h.Call("attach_to_framebuffer_zero", green, errors);
        EXPECT_EQ(errors[0], GL_INVALID_OPERATION) << "texture";
        EXPECT_EQ(errors[1], GL_INVALID_OPERATION) << "renderbuffer";
        EXPECT_EQ(errors[2], GL_NO_ERROR) << "clear";
        EXPECT_TRUE(RegionIs(h.ReadFrame(true), {0, 0, kWidth, kHeight}, {0, 255, 0, 255}, "presented"));
    }
}

}  // namespace
