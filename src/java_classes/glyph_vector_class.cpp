// The GlyphVector class: text laid out in a Font, and textures made or drawn from the layout on
// the current GL context (the render thread's).
#include <GLES2/gl2.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gles/gles_bridge.h"
#include "java_classes/font_classes.h"
#include "java_classes/glyph_vector.h"
#include "java_classes/texture_upload.h"

namespace {

JniVal Bool(bool value) { return JniVal::FromInt(value ? 1 : 0); }

std::shared_ptr<GlyphVectorState> StateOf(const std::shared_ptr<JniObject>& object) {
    return object ? object->NativeDataCopy<std::shared_ptr<GlyphVectorState>>() : nullptr;
}

// The receiver's state, made when it has none.
std::shared_ptr<GlyphVectorState> EnsureState(JniObject& object) {
    std::shared_ptr<GlyphVectorState> state = object.NativeDataCopy<std::shared_ptr<GlyphVectorState>>();
    if (!state) {
        state = std::make_shared<GlyphVectorState>();
        object.SetNativeData(state);
    }
    return state;
}

void WriteLayoutFields(FakeJvm& jvm, uint64_t self, const GlyphVectorFields& fields) {
    jvm.SetInstanceField(self, "offsetX", JniVal::FromFloat(fields.offset_x));
    jvm.SetInstanceField(self, "offsetY", JniVal::FromFloat(fields.offset_y));
    jvm.SetInstanceField(self, "boundsW", JniVal::FromFloat(fields.bounds_w));
    jvm.SetInstanceField(self, "boundsH", JniVal::FromFloat(fields.bounds_h));
    jvm.SetInstanceField(self, "pixelBoundsW", JniVal::FromFloat(fields.pixel_bounds_w));
    jvm.SetInstanceField(self, "pixelBoundsH", JniVal::FromFloat(fields.pixel_bounds_h));
    jvm.SetInstanceField(self, "pixelTopOffset", JniVal::FromFloat(fields.pixel_top_offset));
    jvm.SetInstanceField(self, "numLines", JniVal::FromInt(fields.num_lines));
}

// init(Font font, String text) and initWithParagraph(Font, String, float wrapWidth,
// float maxHeight, int mode, int alignment).
JniVal Layout(FakeJvm& jvm, uint64_t self, const JniArgs& args, bool paragraph) {
    if (args.size() < (paragraph ? 6u : 2u)) return {};
    std::shared_ptr<JniObject> object = jvm.GetJniObject(self);
    std::shared_ptr<FontState> font = FontStateOf(jvm, args[0].Handle());
    if (!object || !font) return {};
    const std::string text = jvm.GetStringUtf(args[1].Handle());
    GlyphVectorFields fields;
    {
        std::lock_guard lock(FontMutex());
        std::shared_ptr<GlyphVectorState> state = EnsureState(*object);
        fields = paragraph ? LayoutParagraph(*state, font, text, args[2].f, args[3].f, static_cast<int32_t>(args[4].l),
                                             static_cast<int32_t>(args[5].l))
                           : LayoutLine(*state, font, text);
    }
    WriteLayoutFields(jvm, self, fields);
    return {};
}

GLint GetInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

struct PixelFormat {
    GLenum format;
    int64_t bytes_per_pixel;
};

// The images into the bound texture's first columns and rows: RGBA, or luminance for a target
// that refuses RGBA. The format taken; none when neither fits.
std::optional<PixelFormat> UploadImages(const RgbaImage& rgba, const std::vector<uint8_t>& luminance) {
    const auto width = static_cast<GLsizei>(rgba.width), height = static_cast<GLsizei>(rgba.height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.pixels.data());
    if (glGetError() == GL_NO_ERROR) return PixelFormat{GL_RGBA, 4};
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, luminance.data());
    if (glGetError() == GL_NO_ERROR) return PixelFormat{GL_LUMINANCE, 1};
    return std::nullopt;
}

struct TexelArea {
    int64_t x, y, width, height;
};

// Zeroes an area of the bound texture a band of rows at a time, from `zeros` grown to one band
// (about kClearBandBytes, or one row when that is longer) and kept for the next area.
void ClearArea(const TexelArea& area, const PixelFormat& format, std::vector<uint8_t>& zeros) {
    constexpr int64_t kClearBandBytes = 1 << 20;
    if (area.width <= 0 || area.height <= 0) return;
    const int64_t row_bytes = area.width * format.bytes_per_pixel;
    const int64_t band = std::clamp<int64_t>(kClearBandBytes / row_bytes, 1, area.height);
    zeros.resize(std::max(zeros.size(), static_cast<size_t>(band * row_bytes)));
    for (int64_t row = 0; row < area.height; row += band) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(area.x), static_cast<GLint>(area.y + row),
                        static_cast<GLsizei>(area.width), static_cast<GLsizei>(std::min(band, area.height - row)),
                        format.format, GL_UNSIGNED_BYTE, zeros.data());
    }
}

// createTexture(): a new power-of-two RGBA texture of the layout. The game owns every texture
// name it is given: earlier ones are never deleted here.
JniVal CreateTexture(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    std::shared_ptr<GlyphVectorState> state = StateOf(jvm.GetJniObject(self));
    if (!state) return Bool(false);
    RgbaImage image;
    {
        std::lock_guard lock(FontMutex());
        if (!BuildTextTexture(*state, image)) return Bool(false);
    }
    GLuint name = 0;
    {
        TextureUploadScope scope;
        glGenTextures(1, &name);
        if (name == 0) return Bool(false);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    }
    jvm.SetInstanceField(self, "texId", JniVal::FromInt(name));
    jvm.SetInstanceField(self, "texWidth", JniVal::FromInt(image.width));
    jvm.SetInstanceField(self, "texHeight", JniVal::FromInt(image.height));
    return Bool(true);
}

// renderToTexture(int texture, int width, int height, float scale): the first line drawn into
// the game's texture, scaled and centred; a target that refuses RGBA gets luminance.
JniVal RenderToTexture(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    if (args.size() < 4) return Bool(false);
    std::shared_ptr<GlyphVectorState> state = StateOf(jvm.GetJniObject(self));
    if (!state) return Bool(false);
    const int64_t width = std::max<int64_t>(static_cast<int32_t>(args[1].l), 1);
    const int64_t height = std::max<int64_t>(static_cast<int32_t>(args[2].l), 1);
    RgbaImage rgba;
    std::vector<uint8_t> luminance;
    {
        std::lock_guard lock(FontMutex());
        if (!state->font || !state->font->face || state->lines.empty()) return Bool(false);
        if (TakeFontTraceLine(FontTrace::Texture)) {
            const RECT& t = state->tight_bounds;
            std::fprintf(stderr, "[FONT] tex %dx%d f=%.2f tight=(%ld,%ld,%ld,%ld) lines=%zu\n",
                         static_cast<int>(width), static_cast<int>(height), static_cast<double>(args[3].f),
                         static_cast<long>(t.left), static_cast<long>(t.top), static_cast<long>(t.right),
                         static_cast<long>(t.bottom), state->lines.size());
        }
        // A target larger than any texture the context makes is refused before any buffer.
        const int64_t max_side = GetInteger(GL_MAX_TEXTURE_SIZE);
        if (width > max_side || height > max_side) return Bool(false);
        if (!BuildRenderImages(*state, width, height, args[3].f, rgba, luminance)) return Bool(false);
    }
    TextureUploadScope scope;
    // The name is the game's to give, and may be one the bridge holds: it is taken as the
    // game's own glBindTexture takes it, so the text never lands in a texture of the bridge's.
    const auto texture = static_cast<GLuint>(static_cast<int32_t>(args[0].l));
    ReleaseGameName(GlObjectKind::Texture, texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The uploads are checked by the host's error flag: an error the game has not read yet (or
    // the bind's, of a name the game gave) stays the game's, and the flag starts clear.
    SetAsideGameGlError();
    // A name of a texture of another kind leaves the earlier texture bound: none of the game's
    // textures takes the text in its place.
    if (static_cast<GLuint>(GetInteger(GL_TEXTURE_BINDING_2D)) != texture) return Bool(false);
    // A target beyond the largest text texture takes the images in its first rows and columns;
    // the rest is cleared, or an earlier label's ink would stay there.
    const std::optional<PixelFormat> format = UploadImages(rgba, luminance);
    if (!format) return Bool(false);
    std::vector<uint8_t> zeros;
    ClearArea({rgba.width, 0, width - rgba.width, height}, *format, zeros);
    ClearArea({0, rgba.height, rgba.width, height - rgba.height}, *format, zeros);
    return Bool(glGetError() == GL_NO_ERROR);
}

}  // namespace

JniClassDef GlyphVectorClassDef() {
    JniClassDef def;
    def.name = kGlyphVectorClassName;
    for (const char* field : {"offsetX", "offsetY", "boundsW", "boundsH", "pixelBoundsW", "pixelBoundsH",
                              "pixelTopOffset", "numLines", "texWidth", "texHeight"}) {
        def.instance_fields[field] = JniVal{};
    }
    def.instance_fields["texId"] = JniVal::FromInt(-1);
    def.methods["init"] = [](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
        return Layout(jvm, self, args, false);
    };
    def.methods["initWithParagraph"] = [](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
        return Layout(jvm, self, args, true);
    };
    def.methods["createTexture"] = CreateTexture;
    def.methods["renderToTexture"] = RenderToTexture;
    // Only builds the empty state: the factory runs under the VM's lock.
    def.factory = [] { return std::any(std::make_shared<GlyphVectorState>()); };
    return def;
}
