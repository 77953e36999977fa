// The Font class: a face of the game's font file at a size, its vertical metrics, one
// character's ink box and advance, and one character's coverage bitmap; and the registration of
// the two text classes, Font and GlyphVector.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "java_classes/class_families.h"
#include "java_classes/font_classes.h"
#include "java_classes/font_faces.h"
#include "java_classes/varnholt_runtime.h"
#include "platform/log_text.h"
#include "vfs/layered_vfs.h"

namespace {

// Font files named by the game are read whole into memory: larger ones are refused.
constexpr uint64_t kMaxGameFontBytes = 128ull << 20;

// A size the game passes; `fallback` for anything not a positive finite number.
float SanitizedSize(float value, float fallback, float cap) {
    // NaN, the infinities, zero and negative values all give the fallback, and a valid value is
    // only clamped to cap. So a size of 0 becomes 16, and a width scale of -1 becomes 1.
    if (!std::isfinite(value) || value <= 0) return fallback;
    return std::min(value, cap);
}

bool Exists(const std::string& path) {
    struct stat st;
    // An empty path counts as missing without touching the file system; any entry that stat finds
    // counts as present, whatever its kind.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string LastComponent(const std::string& path) {
    // Used only for the trace line. A path with no slash comes back whole.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

JniVal Bool(bool value) { return JniVal::FromInt(value ? 1 : 0); }

void SetFloat(FakeJvm& jvm, uint64_t object, const char* field, float value) {
    jvm.SetInstanceField(object, field, JniVal::FromFloat(value));
}

void SetInt(FakeJvm& jvm, uint64_t object, const char* field, int64_t value) {
    jvm.SetInstanceField(object, field, JniVal::FromInt(value));
}

// The face, metrics and space width of a freshly created face; `host_path` names the
// requested file in the trace line.
void ReadFaceMetrics(FontState& font, const std::string& requested_path) {
    DWRITE_FONT_METRICS metrics{};
    font.face->GetMetrics(&metrics);
    // A face reporting zero units per em is taken as 1000, so the scale below never divides by
    // zero.
    font.units_per_em = metrics.designUnitsPerEm ? metrics.designUnitsPerEm : 1000;
    // Converts design units to pixels: at size 16 with 2048 units per em, s is 0.0078125, and an
    // ascent of 1900 units gives about 14.84.
    const float s = font.size / font.units_per_em;
    font.ascent = s * metrics.ascent;
    font.descent = s * metrics.descent;
    font.height = font.ascent + font.descent;
    font.leading = s * metrics.lineGap;
    const UINT32 space = 0x20;
    UINT16 glyph = 0;
    DWRITE_GLYPH_METRICS space_metrics{};
    // Glyph 0 means the face has no space character. In that case, or when either lookup fails,
    // the space is a quarter of the size times the width scale, which is 4 at size 16 with a width
    // scale of 1.
    if (font.face->GetGlyphIndices(&space, 1, &glyph) == S_OK && glyph != 0 &&
        font.face->GetDesignGlyphMetrics(&glyph, 1, &space_metrics, FALSE) == S_OK) {
        font.space_advance = font.width_scale * (s * static_cast<float>(space_metrics.advanceWidth));
    } else {
        font.space_advance = font.size * 0.25f * font.width_scale;
    }
    if (TakeFontTraceLine(FontTrace::Init)) {
        std::fprintf(stderr, "[FONT] init size=%.2f ws=%.2f asc=%.1f desc=%.1f h=%.1f %s\n",
                     static_cast<double>(font.size), static_cast<double>(font.width_scale),
                     static_cast<double>(font.ascent), static_cast<double>(font.descent),
                     static_cast<double>(font.height), EscapeLogText(LastComponent(requested_path)).c_str());
    }
}

// init(String path, boolean bold, boolean italic, float size, float widthScale)
JniVal Init(LayeredVfs& vfs, FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    std::shared_ptr<JniObject> object = jvm.GetJniObject(self);
    // A handle that names no object, or a call with fewer than five arguments, fails before the
    // font lock is taken.
    if (!object || args.size() < 5) return Bool(false);
    std::lock_guard lock(FontMutex());
    // An object that already has state keeps it and is changed in place, so other holders of that
    // shared state see the new face; an object with none gets fresh state here.
    std::shared_ptr<FontState> font = object->NativeDataCopy<std::shared_ptr<FontState>>();
    if (!font) {
        font = std::make_shared<FontState>();
        object->SetNativeData(font);
    }
    const std::string requested = vfs.ResolveRead(jvm.GetStringUtf(args[0].Handle()));
    std::string chosen = requested;
    uint64_t cap = kMaxGameFontBytes;
    // The substitute is used only when the requested file is absent, and then without the
    // game-font size cap. If there is no substitute, init fails and leaves any earlier face
    // untouched.
    if (!Exists(requested)) {
        const std::optional<std::string>& substitute = SubstituteFontFile();
        if (!substitute) return Bool(false);
        chosen = *substitute;
        cap = UINT64_MAX;  // a system font, not the game's
    }
    // A missing factory or an unreadable file also fails before the old face is released.
    if (!FontFactory()) return Bool(false);
    std::shared_ptr<IDWriteFontFile> file = OpenSharedFontFile(chosen, cap);
    if (!file) {
        if (FontTraceOn()) std::fprintf(stderr, "[FONT] java load FAILED: %s\n", EscapeLogText(chosen).c_str());
        return Bool(false);
    }
    if (FontTraceOn()) std::fprintf(stderr, "[FONT] java load: %s\n", EscapeLogText(chosen).c_str());
    const bool bold = args[1].l != 0, italic = args[2].l != 0;
    // From here on the old face is gone, released before its file. If the new face cannot be made,
    // both stay empty, so later loadGlyph and loadBitmap calls answer false.
    font->face.reset();
    font->file.reset();
    font->face = CreateFaceFromFile(*file, (bold ? DWRITE_FONT_SIMULATIONS_BOLD : 0u) |
                                               (italic ? DWRITE_FONT_SIMULATIONS_OBLIQUE : 0u));
    if (!font->face) return Bool(false);
    font->file = std::move(file);
    font->bold = bold;
    font->italic = italic;
    // Arguments 4 and 5 are read through their float view, and both are set before the metrics,
    // which depend on them.
    font->size = SanitizedSize(args[3].f, 16.0f, kMaxFontSize);
    font->width_scale = SanitizedSize(args[4].f, 1.0f, kMaxWidthScale);
    // The trace line names the requested file even when a substitute was loaded.
    ReadFaceMetrics(*font, requested);
    SetFloat(jvm, self, "ascent", font->ascent);
    SetFloat(jvm, self, "descent", font->descent);
    SetFloat(jvm, self, "height", font->height);
    // top and bottom repeat ascent and descent.
    SetFloat(jvm, self, "top", font->ascent);
    SetFloat(jvm, self, "bottom", font->descent);
    SetFloat(jvm, self, "leading", font->leading);
    return Bool(true);
}

// loadGlyph(int codepoint): the character's ink box and advance.
JniVal LoadGlyph(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    std::shared_ptr<FontState> font = FontStateOf(jvm, self);
    if (!font || args.size() < 1) return Bool(false);
    std::lock_guard lock(FontMutex());
    if (!font->face) return Bool(false);
    // The code point is cut from the argument's 64-bit slot to 32 bits.
    const uint32_t code_point = static_cast<uint32_t>(args[0].l);
    std::vector<ResolvedGlyph> glyphs;
    float advance = 0;
    RECT box{};
    const bool ink = font->MeasureTightBounds({&code_point, 1}, glyphs, advance, box);
    // A character with no ink still succeeds: its box is all zero, and only the advance carries a
    // value.
    if (!ink) box = {0, 0, 0, 0};
    SetFloat(jvm, self, "glyphOffX", static_cast<float>(box.left));
    // The top is negated, so a box top of -12 is stored as 12. Width and height are worked out in
    // 64 bits so that a wide box cannot overflow the RECT's fields.
    SetFloat(jvm, self, "glyphOffY", -static_cast<float>(box.top));
    SetFloat(jvm, self, "glyphWidth", static_cast<float>(int64_t{box.right} - box.left));
    SetFloat(jvm, self, "glyphHeight", static_cast<float>(int64_t{box.bottom} - box.top));
    SetFloat(jvm, self, "glyphAdvance", advance);
    return Bool(true);
}

// loadBitmap(int codepoint, float x, float y, ...): the character's coverage at pen x.
JniVal LoadBitmap(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    std::shared_ptr<FontState> font = FontStateOf(jvm, self);
    if (!font || args.size() < 5) return Bool(false);
    // A unique_lock, so the font lock can be released once rasterising is done; the trace line and
    // the JVM field writes below run without it.
    std::unique_lock lock(FontMutex());
    if (!font->face) return Bool(false);
    const uint32_t code_point = static_cast<uint32_t>(args[0].l);
    std::vector<ResolvedGlyph> glyphs;
    font->ResolveGlyphs({&code_point, 1}, glyphs);
    SegImg image;
    if (!font->RasterizeRun(glyphs, args[1].f, -args[2].f, image, 1.0f)) return Bool(false);
    lock.unlock();
    const RECT& box = image.bounds;
    const int64_t width = int64_t{box.right} - box.left, height = int64_t{box.bottom} - box.top;
    if (TakeFontTraceLine(FontTrace::Bitmap)) {
        std::fprintf(stderr, "[FONT] bmp %ux%u adv=%.1f bounds=(%ld,%ld,%ld,%ld)\n", code_point,
                     static_cast<unsigned>(width), glyphs.empty() ? 0.0 : static_cast<double>(glyphs[0].advance),
                     static_cast<long>(box.left), static_cast<long>(box.top), static_cast<long>(box.right),
                     static_cast<long>(box.bottom));
    }
    SetInt(jvm, self, "bmpLeft", box.left);
    SetInt(jvm, self, "bmpTop", -int64_t{box.top});
    SetInt(jvm, self, "bmpWidth", width);
    SetInt(jvm, self, "bmpHeight", height);
    // The pitch equals the width, so the rows of bmpData follow one another with no padding.
    SetInt(jvm, self, "bmpPitch", width);
    jvm.SetInstanceObjectField(self, "bmpData", jvm.NewByteArray(image.pixels.data(), image.pixels.size()));
    return Bool(true);
}

JniVal GetSize(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    std::shared_ptr<FontState> font = FontStateOf(jvm, self);
    std::lock_guard lock(FontMutex());
    // Without native state, answers the same default that Init falls back to, size 16;
    // getWidthScale likewise answers 1.
    return JniVal::FromFloat(font ? font->size : 16.0f);
}

JniVal GetWidthScale(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    std::shared_ptr<FontState> font = FontStateOf(jvm, self);
    std::lock_guard lock(FontMutex());
    return JniVal::FromFloat(font ? font->width_scale : 1.0f);
}

}  // namespace

std::shared_ptr<FontState> FontStateOf(FakeJvm& jvm, uint64_t font_object) {
    std::shared_ptr<JniObject> object = jvm.GetJniObject(font_object);
    // Hands back its own shared copy, so the state stays alive for as long as the caller holds it.
    // Answers null for an unknown handle or for an object with no font state.
    return object ? object->NativeDataCopy<std::shared_ptr<FontState>>() : nullptr;
}

JniClassDef FontClassDef(LayeredVfs& vfs) {
    JniClassDef def;
    def.name = kFontClassName;
    for (const char* field : {"ascent", "descent", "height", "top", "bottom", "leading", "glyphOffX", "glyphOffY",
                              "glyphWidth", "glyphHeight", "glyphAdvance", "bmpLeft", "bmpTop", "bmpWidth",
                              "bmpHeight", "bmpPitch", "bmpData"}) {
        // Every field the methods write is declared with an empty value, so each one exists on a
        // new object before the first init or load sets it.
        def.instance_fields[field] = JniVal{};
    }
    // Only init needs the VFS, to resolve the game's path, so only init is a capturing lambda; the
    // VFS has to outlive the class.
    def.methods["init"] = [&vfs](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
        return Init(vfs, jvm, self, args);
    };
    def.methods["loadGlyph"] = LoadGlyph;
    def.methods["loadBitmap"] = LoadBitmap;
    // loadBitmapDynamic runs the same code as loadBitmap and reads the same arguments.
    def.methods["loadBitmapDynamic"] = LoadBitmap;
    def.methods["getSize"] = GetSize;
    def.methods["getWidthScale"] = GetWidthScale;
    // Only builds the empty state: the factory runs under the VM's lock.
    def.factory = [] { return std::any(std::make_shared<FontState>()); };
    return def;
}

void RegisterFontClasses(VarnholtRuntime& runtime) {
    // Font is registered before GlyphVector.
    runtime.jvm.RegisterJniClass(FontClassDef(runtime.vfs));
    runtime.jvm.RegisterJniClass(GlyphVectorClassDef());
}
