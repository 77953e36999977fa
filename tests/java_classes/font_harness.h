#pragma once
// The Font and GlyphVector classes in a Java VM, over a guest file system whose read-only layer
// holds the synthetic test fonts, with the synthetic fallback face as the only fallback.
//
// The test font (scripts/make-test-font.py) has 1000 units per em, ascent 800, descent 200,
// line gap 90, a space of 250 and rectangle glyphs (design units, y up): H 50,0..550,700
// advance 600; I 50,0..150,700 advance 200; A 100,0..400,700 advance 500; B -100,-200..200,500
// advance 300. The fallback variant has H and U+4E00 (100,200..700,500, advance 800) and no
// space. At size 125 one pixel is 8 design units, so boxes come out exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "java_classes/font_classes.h"
#include "java_classes/font_faces.h"
#include "java_classes/glyph_vector.h"
#include "jvm_harness.h"
#include "test_support.h"
#include "vfs/layered_vfs.h"

namespace tvn_test {

inline std::filesystem::path TestFontData(const std::string& name) {
    return std::filesystem::path(TVN_SOURCE_DIR) / "tests" / "platform" / "data" / name;
}

// Guest paths of the two fonts in the read-only layer.
inline constexpr const char* kGameFont = "/storage/tvn/fonts/rect_glyphs.ttf";
inline constexpr const char* kSpacelessFont = "/storage/tvn/fonts/rect_fallback.ttf";

struct FontHarness : JvmHarness {
    TempDir dir;
    LayeredVfs vfs;

    explicit FontHarness(bool synthetic_fallback = true) {
        std::filesystem::create_directories(dir / "ro" / "fonts");
        for (const char* name : {"rect_glyphs.ttf", "rect_fallback.ttf"}) {
            std::filesystem::copy_file(TestFontData(name), dir / "ro" / "fonts" / name);
        }
        std::string message;
        EXPECT_TRUE(vfs.Initialize(dir / "ro", dir / "user", message)) << message;
        jvm.RegisterJniClass(FontClassDef(vfs));
        jvm.RegisterJniClass(GlyphVectorClassDef());
        std::lock_guard lock(FontMutex());
        if (synthetic_fallback) {
            SetFallbackFontFilesForTesting(std::vector<std::string>{TestFontData("rect_fallback.ttf").string()});
        } else {
            SetFallbackFontFilesForTesting(std::nullopt);
        }
    }

    JniVal Invoke(const char* class_name, uint64_t receiver, const std::string& method, JniArgs args) {
        std::optional<JniClassDef> def = jvm.FindClassDef(class_name);
        EXPECT_TRUE(def.has_value()) << class_name;
        return def->methods.at(method)(jvm, receiver, args);
    }
    JniVal FontCall(uint64_t font, const std::string& method, JniArgs args = {}) {
        return Invoke(kFontClassName, font, method, std::move(args));
    }
    JniVal VectorCall(uint64_t vector, const std::string& method, JniArgs args = {}) {
        return Invoke(kGlyphVectorClassName, vector, method, std::move(args));
    }

    // A Font object; init'ed when `path` is not null.
    uint64_t NewFont(const char* path = kGameFont, float size = 125, float width_scale = 1, bool bold = false,
                     bool italic = false) {
        uint64_t font = jvm.NewObjectInstance(kFontClassName);
        if (path) {
            JniArgs args{JniVal::FromHandle(jvm.NewStringUtf(path)), JniVal::FromInt(bold), JniVal::FromInt(italic),
                         JniVal::FromFloat(size), JniVal::FromFloat(width_scale)};
            EXPECT_EQ(FontCall(font, "init", args).l, 1) << path;
        }
        return font;
    }
    std::shared_ptr<FontState> State(uint64_t font) { return FontStateOf(jvm, font); }

    uint64_t NewVector() { return jvm.NewObjectInstance(kGlyphVectorClassName); }
    void InitLine(uint64_t vector, uint64_t font, const std::string& text) {
        VectorCall(vector, "init", {JniVal::FromHandle(font), JniVal::FromHandle(jvm.NewStringUtf(text))});
    }
    void InitParagraph(uint64_t vector, uint64_t font, const std::string& text, float wrap, float max_height,
                       int mode = 0, int alignment = 0) {
        VectorCall(vector, "initWithParagraph",
                   {JniVal::FromHandle(font), JniVal::FromHandle(jvm.NewStringUtf(text)), JniVal::FromFloat(wrap),
                    JniVal::FromFloat(max_height), JniVal::FromInt(mode), JniVal::FromInt(alignment)});
    }
    std::shared_ptr<GlyphVectorState> VectorState(uint64_t vector) {
        return jvm.GetJniObject(vector)->NativeDataCopy<std::shared_ptr<GlyphVectorState>>();
    }

    float Float(uint64_t object, const char* field) { return jvm.GetInstanceField(object, field).f; }
    int64_t Int(uint64_t object, const char* field) { return jvm.GetInstanceField(object, field).l; }
};

inline std::vector<uint32_t> CodePoints(std::u32string_view text) { return {text.begin(), text.end()}; }

}  // namespace tvn_test
