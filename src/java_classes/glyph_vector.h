#pragma once
// Text laid out for the game's GlyphVector objects: one line, or a paragraph wrapped to a width
// and cut to a height, with its ink box; and the coverage images the texture methods upload.
// Callers hold FontMutex() around every function here that takes a font.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "java_classes/font_state.h"

// The largest texture side the text textures use.
constexpr int64_t kMaxTextTextureSide = 8192;

struct GlyphVectorState {
    std::shared_ptr<FontState> font;  // the font of the last layout, shared with its Font object
    std::vector<std::vector<uint32_t>> lines;
    std::vector<float> line_widths;  // advance of each line, trailing spaces included
    float bounds_width = 0;
    float bounds_height = 0;
    int32_t alignment = 0;  // paragraphs: 1 right, 2 centre, anything else left
    bool paragraph_mode = false;
    RECT tight_bounds{0, 0, 1, 1};  // integer ink box of the layout
    float pixel_top_offset = 0;     // from the layout top to the first line's ink top
};

// What a layout reports in the Java object's fields.
struct GlyphVectorFields {
    float offset_x = 0;
    float offset_y = 0;
    float bounds_w = 0;
    float bounds_h = 0;
    float pixel_bounds_w = 0;
    float pixel_bounds_h = 0;
    float pixel_top_offset = 0;
    int32_t num_lines = 0;
};

// UTF-8 to code points; a byte that starts no complete sequence becomes '?'. Continuation
// bytes, overlong forms and surrogates are not checked.
std::vector<uint32_t> DecodeUtf8(std::string_view text);

// Lays out `text` as one line in `font` (which must have a face).
GlyphVectorFields LayoutLine(GlyphVectorState& state, std::shared_ptr<FontState> font, std::string_view text);
// Lays out a paragraph: words wrapped to `wrap_width` (when above 0) keeping their trailing
// spaces, newlines breaking lines, modes 2 and 6 cutting it to `max_height`.
GlyphVectorFields LayoutParagraph(GlyphVectorState& state, std::shared_ptr<FontState> font, std::string_view text,
                                  float wrap_width, float max_height, int32_t mode, int32_t alignment);

// RGBA8 pixels, rows top to bottom.
struct RgbaImage {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> pixels;
};

// The image createTexture uploads: power-of-two sides up to kMaxTextTextureSide, white with the
// coverage as alpha; a larger layout is cut at the right and bottom edges. False when the
// layout's font has no face.
bool BuildTextTexture(const GlyphVectorState& state, RgbaImage& image);
// The images renderToTexture uploads for a width x height texture: the first line scaled by
// `scale` (1 when not above 0) and centred by the layout's ink box, rows bottom-up; `rgba` as
// above and `luminance` with one coverage byte per pixel. They cover the texture's first
// kMaxTextTextureSide columns and rows at most. False without a face or lines, or for a side
// below 1.
bool BuildRenderImages(const GlyphVectorState& state, int64_t width, int64_t height, float scale, RgbaImage& rgba,
                       std::vector<uint8_t>& luminance);
