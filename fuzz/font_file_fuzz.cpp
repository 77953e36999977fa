// A font file from outside, opened by the game's Font class as the game's own font from its
// data folder: any bytes are refused or give a font whose characters measure and draw, and
// whose text lays out and renders into textures through the GlyphVector class, every
// coverage bitmap as large as it says and every upload within what GL takes. GL is the
// recording sink of gl_sink.h; no fallback faces are used, so only the file from outside is
// drawn.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "gl_sink.h"
#include "guest/cpu_dynarmic.h"
#include "java_classes/font_classes.h"
#include "java_classes/font_faces.h"
#include "jvm/fake_jvm.h"
#include "vfs/layered_vfs.h"

namespace {

namespace fs = std::filesystem;

constexpr char kGuestFontPath[] = "/storage/tvn/fonts/game.ttf";

struct Fonts {
    Fonts() {
        fs::create_directories(tvn_fuzz::ScratchDir() / "ro" / "fonts");
        std::string message;
        if (!vfs.Initialize(tvn_fuzz::ScratchDir() / "ro", tvn_fuzz::ScratchDir() / "user", message)) {
            tvn_fuzz::Fail("the guest file system did not start: " + message);
        }
        jvm.RegisterJniClass(FontClassDef(vfs));
        jvm.RegisterJniClass(GlyphVectorClassDef());
        std::lock_guard lock(FontMutex());
        SetFallbackFontFilesForTesting(std::vector<std::string>{});
    }
    JniVal Call(const char* class_name, uint64_t receiver, const std::string& method, const JniArgs& args) {
        return jvm.FindClassDef(class_name)->methods.at(method)(jvm, receiver, args);
    }
    CpuRuntime cpu;
    FakeJvm jvm{cpu};
    LayeredVfs vfs;
};

// Latin, white space, an invisible character, accented, CJK and an emoji beyond the BMP.
constexpr uint32_t kCodePoints[] = {'A', 'g', ' ', '\t', 0x200B, 0xE9, 0x4E00, 0x1F600};
constexpr char kText[] = "Hg Ab\xC3\xA9\t\xE4\xB8\x80 \xF0\x9F\x98\x80 end";

// The sizes the font is opened at, one per input.
constexpr float kSizes[] = {9.5f, 24.0f, 64.0f};

// A font's metrics may make any size draw huge glyphs and lines, up to the classes' caps of
// 8192 pixels a side: those are measured but not drawn, which would take seconds an input.
constexpr float kMaxGlyphPixels = 1 << 20;
constexpr float kMaxLineHeight = 256;

float FloatField(FakeJvm& jvm, uint64_t object, const char* name) { return jvm.GetInstanceField(object, name).f; }
int64_t IntField(FakeJvm& jvm, uint64_t object, const char* name) { return jvm.GetInstanceField(object, name).l; }

void CheckGlyph(Fonts& fonts, uint64_t font, uint32_t code_point) {
    FakeJvm& jvm = fonts.jvm;
    fonts.Call(kFontClassName, font, "loadGlyph", {JniVal::FromInt(code_point)});
    for (const char* field : {"glyphOffX", "glyphOffY", "glyphWidth", "glyphHeight", "glyphAdvance"}) {
        if (!std::isfinite(FloatField(jvm, font, field))) tvn_fuzz::Fail(std::string("loadGlyph gave a non-finite ") + field);
    }
    if (FloatField(jvm, font, "glyphWidth") * FloatField(jvm, font, "glyphHeight") > kMaxGlyphPixels) return;
    const JniArgs at{JniVal::FromInt(code_point), JniVal::FromFloat(0.25f), JniVal::FromFloat(3.0f), JniVal::FromInt(0),
                     JniVal::FromInt(0)};
    if (fonts.Call(kFontClassName, font, "loadBitmap", at).l == 0) return;
    const int64_t width = IntField(jvm, font, "bmpWidth"), height = IntField(jvm, font, "bmpHeight");
    std::shared_ptr<JniObject> bitmap = jvm.GetJniObject(jvm.GetInstanceField(font, "bmpData").Handle());
    if (width < 0 || height < 0 || width > kMaxRasterSide || height > kMaxRasterSide || !bitmap ||
        bitmap->data.size() != static_cast<size_t>(width * height)) {
        tvn_fuzz::Fail("loadBitmap's bitmap is not the size it states");
    }
}

void CheckText(Fonts& fonts, uint64_t font) {
    FakeJvm& jvm = fonts.jvm;
    const uint64_t text = jvm.NewStringUtf(kText);
    const uint64_t line = jvm.NewObjectInstance(kGlyphVectorClassName);
    fonts.Call(kGlyphVectorClassName, line, "init", {JniVal::FromHandle(font), JniVal::FromHandle(text)});
    if (fonts.Call(kGlyphVectorClassName, line, "createTexture", {}).l != 0) {
        const JniVal texture = JniVal::FromInt(IntField(jvm, line, "texId"));
        fonts.Call(kGlyphVectorClassName, line, "renderToTexture",
                   {texture, JniVal::FromInt(64), JniVal::FromInt(16), JniVal::FromFloat(0.5f)});
    }
    const uint64_t paragraph = jvm.NewObjectInstance(kGlyphVectorClassName);
    fonts.Call(kGlyphVectorClassName, paragraph, "initWithParagraph",
               {JniVal::FromHandle(font), JniVal::FromHandle(text), JniVal::FromFloat(40.0f),
                JniVal::FromFloat(200.0f), JniVal::FromInt(6), JniVal::FromInt(1)});
    fonts.Call(kGlyphVectorClassName, paragraph, "createTexture", {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fonts& s_fonts = *new Fonts;
    FakeJvm& jvm = s_fonts.jvm;
    tvn_fuzz::WriteWholeFile(tvn_fuzz::ScratchDir() / "ro" / "fonts" / "game.ttf", data, size);
    tvn_fuzz::Gl().Reset();
    jvm.PushLocalFrame();
    const uint64_t font = jvm.NewObjectInstance(kFontClassName);
    const JniArgs init{JniVal::FromHandle(jvm.NewStringUtf(kGuestFontPath)), JniVal::FromInt(0), JniVal::FromInt(0),
                       JniVal::FromFloat(kSizes[size % 3]), JniVal::FromFloat(1.0f)};
    if (s_fonts.Call(kFontClassName, font, "init", init).l != 0) {
        for (uint32_t code_point : kCodePoints) CheckGlyph(s_fonts, font, code_point);
        if (FloatField(jvm, font, "height") <= kMaxLineHeight) CheckText(s_fonts, font);
    }
    jvm.PopLocalFrame(0);
    return 0;
}
