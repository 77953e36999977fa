/*
 * Lays out a glyph vector's text and draws it into texture images. LayoutLine and LayoutParagraph
 * reset the state, decode UTF-8, split the text into lines and measure them with the FontState.
 * They store lines, widths and bounds in GlyphVectorState and return the values for the Java
 * fields. BuildTextTexture and BuildRenderImages later read that stored layout, resolve the lines
 * again and rasterise them, compositing the coverage as white with alpha into RGBA images. A
 * layout call must therefore precede either build.
 */
#include "java_classes/glyph_vector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kNewline = 0x0A;
constexpr uint32_t kSpace = 0x20;

// Halves away from zero, saturated to a range no texture coordinate leaves.
int64_t Nearest(double value) {
    // The negated comparisons also catch NaN, which becomes the low bound. std::round takes halves
    // away from zero, so 2.5 gives 3 and -2.5 gives -3.
    if (!(value > -1e15)) return static_cast<int64_t>(-1e15);
    if (!(value < 1e15)) return static_cast<int64_t>(1e15);
    return static_cast<int64_t>(std::round(value));
}

int64_t CeilToInt(double value) { return Nearest(std::ceil(value)); }

// The smallest power of two not below `side`, `side` first taken into [1, kMaxTextTextureSide].
int64_t TextureSide(int64_t side) {
    // For example, side 300 gives 512, and 0 or a negative side gives 1.
    side = std::clamp<int64_t>(side, 1, kMaxTextTextureSide);
    int64_t texture = 1;
    while (texture < side) texture *= 2;
    return texture;
}

// At least 1, so line positions and the height fit never use a zero or negative line height.
float LineHeight(const FontState& font) { return std::max(font.height, 1.0f); }

void StartLayout(GlyphVectorState& state, std::shared_ptr<FontState> font, int32_t alignment, bool paragraph) {
    state.font = std::move(font);
    state.lines.clear();
    state.line_widths.clear();
    state.alignment = alignment;
    state.paragraph_mode = paragraph;
    state.pixel_top_offset = 0;
}

INT32 Edge(int64_t value) { return static_cast<INT32>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Where the rows of a coverage image land in a texture image: row v (counted from the baseline)
// on texture row v + offset, or, with `flip_height` (the whole texture's height, rows counted
// from the bottom), on flip_height - 1 - (v + offset). Columns are the image's own.
struct RowPlacement {
    int64_t offset = 0;
    int64_t flip_height = 0;
    // For example, with offset 5, image row -3 lands on texture row 2. With flip_height 64 as
    // well, it lands on 64 - 1 - 2 = 61.
    int64_t TextureRow(int64_t v) const { return flip_height ? flip_height - 1 - (v + offset) : v + offset; }
};

// The part of a coverage image that lands inside a width x height texture image: all the
// rasteriser needs to draw.
RECT VisibleArea(const RowPlacement& at, int64_t width, int64_t height) {
    // The inverse of TextureRow over texture rows 0 to height - 1. With a flip, image rows
    // flip_height - offset - height up to flip_height - offset land inside; without one, rows
    // -offset up to height - offset do.
    const int64_t first = at.flip_height ? at.flip_height - at.offset - height : -at.offset;
    return {0, Edge(first), Edge(width), Edge(first + height)};
}

// Calls visit(x, y, coverage) for each pixel of `image` that lands inside width x height.
template <class Visit>
void ForEachLandingPixel(const SegImg& image, const RowPlacement& at, int64_t width, int64_t height, Visit visit) {
    const int64_t image_width = int64_t{image.bounds.right} - image.bounds.left;
    const int64_t image_height = int64_t{image.bounds.bottom} - image.bounds.top;
    for (int64_t r = 0; r < image_height; ++r) {
        const int64_t y = at.TextureRow(image.bounds.top + r);
        // Rows and columns outside the target are skipped rather than written.
        if (y < 0 || y >= height) continue;
        for (int64_t c = 0; c < image_width; ++c) {
            const int64_t x = image.bounds.left + c;
            if (x >= 0 && x < width) visit(x, y, image.pixels[static_cast<size_t>(r * image_width + c)]);
        }
    }
}

// Coverage written into a texture image: white, alpha the larger of what is there and the
// coverage; only non-zero coverage.
void CompositeWhite(const SegImg& image, const RowPlacement& at, RgbaImage& target) {
    ForEachLandingPixel(image, at, target.width, target.height, [&target](int64_t x, int64_t y, uint8_t coverage) {
        if (coverage == 0) return;
        uint8_t* texel = &target.pixels[static_cast<size_t>((y * target.width + x) * 4)];
        texel[0] = texel[1] = texel[2] = 255;
        texel[3] = std::max(texel[3], coverage);
    });
}

}  // namespace

// Continuation bytes are not checked; only their low six bits are used. For example, 0xC3 0xA9
// gives 0xE9. A lead byte whose sequence would run past the end, or any byte that is not a valid
// lead, yields one '?' and advances by one byte.
std::vector<uint32_t> DecodeUtf8(std::string_view text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const size_t n = text.size();
    auto at = [&text](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    for (size_t i = 0; i < n;) {
        const uint32_t b0 = at(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            i += 1;
        } else if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
            out.push_back(((b0 & 0x1F) << 6) | (at(i + 1) & 0x3F));
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
            out.push_back(((b0 & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F));
            i += 3;
        } else if ((b0 & 0xF8) == 0xF0 && i + 3 < n) {
            out.push_back(((b0 & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                          (at(i + 3) & 0x3F));
            i += 4;
        } else {
            out.push_back('?');
            i += 1;
        }
    }
    return out;
}

// The whole text becomes one line, even if it holds newlines, because a newline is a control
// character and is dropped as invisible. With ink, the tight box gets one extra row above and
// below. Without ink, it spans the advance across, the ascent above the baseline and the descent
// below, each at least 1. For example, advance 12.3, ascent 11.6 and descent 3.2 give the box (0,
// -12, 13, 4).
GlyphVectorFields LayoutLine(GlyphVectorState& state, std::shared_ptr<FontState> font, std::string_view text) {
    StartLayout(state, std::move(font), 0, false);
    const FontState& f = *state.font;
    std::vector<uint32_t> line = DecodeUtf8(text);
    std::vector<ResolvedGlyph> glyphs;
    float advance = 0;
    RECT box{};
    const bool ink = f.MeasureTightBounds(line, glyphs, advance, box);
    state.lines.push_back(std::move(line));
    state.line_widths.push_back(advance);
    if (ink) {
        state.tight_bounds = {box.left, box.top - 1, box.right, box.bottom + 1};
    } else {
        state.tight_bounds = {0, static_cast<INT32>(-std::max<int64_t>(CeilToInt(f.ascent), 1)),
                              static_cast<INT32>(std::max<int64_t>(CeilToInt(advance), 1)),
                              static_cast<INT32>(std::max<int64_t>(CeilToInt(f.descent), 1))};
    }
    const RECT& t = state.tight_bounds;
    const int64_t w = std::max<int64_t>(int64_t{t.right} - t.left, 1), h = std::max<int64_t>(int64_t{t.bottom} - t.top, 1);
    state.bounds_width = static_cast<float>(w);
    state.bounds_height = static_cast<float>(h);
    GlyphVectorFields fields;
    // The offsets are the negated left and bottom edges, so adding them moves the box to start at
    // x 0 and end at y 0.
    fields.offset_x = static_cast<float>(-int64_t{t.left});
    fields.offset_y = static_cast<float>(-int64_t{t.bottom});
    fields.bounds_w = fields.pixel_bounds_w = static_cast<float>(w);
    fields.bounds_h = fields.pixel_bounds_h = static_cast<float>(h);
    fields.num_lines = 1;
    return fields;
}

// Breaks at each newline and, when wrap_width is positive, greedily between tokens. A token is a
// word plus its trailing spaces, so trailing spaces count toward the width that decides a break. A
// token wider than wrap_width on an empty line is kept whole. The lines may then be cut to
// max_height, and the kept lines are measured at their baselines to get the ink box of the whole
// paragraph.
GlyphVectorFields LayoutParagraph(GlyphVectorState& state, std::shared_ptr<FontState> font, std::string_view text,
                                  float wrap_width, float max_height, int32_t mode, int32_t alignment) {
    StartLayout(state, std::move(font), alignment, true);
    const FontState& f = *state.font;
    const std::vector<uint32_t> c = DecodeUtf8(text);
    const size_t n = c.size();
    std::vector<uint32_t> current;
    float current_width = 0;  // advance of `current`, summed glyph by glyph as ResolveGlyphs sums
    std::vector<ResolvedGlyph> glyphs;
    auto flush = [&] {
        state.line_widths.push_back(f.ResolveGlyphs(current, glyphs));
        state.lines.push_back(std::move(current));
        current.clear();
        current_width = 0;
    };
    for (size_t i = 0; i < n;) {
        if (c[i] == kNewline) {
            flush();
            ++i;
        } else if (!(wrap_width > 0)) {
            current.push_back(c[i]);
            ++i;
        } else {
            // A word with the spaces after it, or a run of spaces.
            size_t j = i;
            while (j < n && c[j] != kNewline && c[j] != kSpace) ++j;
            while (j < n && c[j] == kSpace) ++j;
            const std::span<const uint32_t> token(c.data() + i, j - i);
            f.ResolveGlyphs(token, glyphs);
            // Continuing the line's sum gives exactly the width of the line with the token.
            float width = current_width;
            for (const ResolvedGlyph& g : glyphs) width += g.advance;
            // For example, with wrap 100 and a line at 80, a 30-wide token makes 110, so the line
            // is flushed and the token starts the next line at width 30.
            if (width > wrap_width && !current.empty()) {
                flush();
                width = 0;
                for (const ResolvedGlyph& g : glyphs) width += g.advance;
            }
            current.insert(current.end(), token.begin(), token.end());
            current_width = width;
            i = j;
        }
    }
    // Flushes the tail, or a single empty line for empty text, so lines and line_widths are never
    // empty and max_element below always has an element. Text ending in a newline gets no empty
    // last line.
    if (!current.empty() || state.lines.empty()) flush();

    const float line_height = LineHeight(f);
    // (mode & ~4) == 2 accepts modes 2 and 6. At least one line is kept. For example, max_height
    // 50 with line height 16 gives a fit of 3, so a five-line paragraph keeps three lines.
    if ((mode & ~4) == 2 && max_height > 0 && state.lines.size() >= 2) {
        // In double, so an infinite height or a huge ratio never reaches an integer conversion.
        const double fit = std::floor(static_cast<double>(max_height) / line_height);
        if (static_cast<double>(state.lines.size()) > fit) {
            const size_t keep = fit < 1 ? 1 : static_cast<size_t>(fit);
            state.lines.resize(keep);
            state.line_widths.resize(keep);
        }
    }
    const size_t line_count = state.lines.size();
    float widest = *std::max_element(state.line_widths.begin(), state.line_widths.end());
    state.bounds_width = std::max(widest, 1.0f);
    // The width never exceeds wrap_width, even when an unbreakable token overran it.
    if (wrap_width > 0) state.bounds_width = std::min(wrap_width, state.bounds_width);
    state.bounds_height = std::max(line_height * static_cast<float>(line_count), 1.0f);

    // These sentinels are replaced by the first line with ink; when no line has ink, the flag
    // keeps them from being used.
    int64_t left = 10000000, top = 10000000, right = -10000000, bottom = -10000000;
    bool ink = false;
    double last_bottom = 0;
    for (size_t k = 0; k < line_count; ++k) {
        if (state.lines[k].empty()) continue;
        float advance = 0;
        RECT box{};
        if (!f.MeasureTightBounds(state.lines[k], glyphs, advance, box)) continue;
        // Line k's baseline sits k times line_height plus the ascent below the paragraph top. Each
        // baseline-relative box is moved there before it joins the union.
        const double base = static_cast<double>(k) * line_height + f.ascent;
        top = std::min(top, Nearest(std::floor(base + box.top)));
        bottom = std::max(bottom, Nearest(std::ceil(base + box.bottom)));
        left = std::min<int64_t>(left, box.left);
        right = std::max<int64_t>(right, box.right);
        ink = true;
        if (k == 0) state.pixel_top_offset = f.ascent + static_cast<float>(box.top);
        // The last line's ink depth below its baseline, never negative. It stays 0 unless the last
        // line has ink.
        if (k + 1 == line_count) last_bottom = std::max<double>(box.bottom, 0);
    }
    GlyphVectorFields fields;
    int64_t pixel_w, pixel_h;
    if (ink) {
        state.tight_bounds = {static_cast<INT32>(left), static_cast<INT32>(top), static_cast<INT32>(right),
                              static_cast<INT32>(bottom)};
        pixel_w = std::max<int64_t>(right - left, 1);
        pixel_h = std::max<int64_t>(bottom - top, 1);
    } else {
        // Without ink, the pixel size is the rounded-up layout size and the tight box starts at
        // the origin.
        pixel_w = CeilToInt(state.bounds_width);
        pixel_h = CeilToInt(state.bounds_height);
        state.tight_bounds = {0, 0, static_cast<INT32>(std::min<int64_t>(pixel_w, INT32_MAX)),
                              static_cast<INT32>(std::min<int64_t>(pixel_h, INT32_MAX))};
    }
    fields.offset_y = static_cast<float>(last_bottom);
    fields.bounds_w = static_cast<float>(CeilToInt(state.bounds_width));
    fields.bounds_h = static_cast<float>(CeilToInt(state.bounds_height));
    fields.pixel_bounds_w = static_cast<float>(pixel_w);
    fields.pixel_bounds_h = static_cast<float>(pixel_h);
    fields.pixel_top_offset = state.pixel_top_offset;
    fields.num_lines = static_cast<int32_t>(std::min<size_t>(line_count, INT32_MAX));
    return fields;
}

// Texture sides are powers of two covering the layout bounds, and every texel starts at zero.
// Paragraph lines are placed within the rounded bounds width: alignment 1 goes right, 2 goes
// centre and anything else goes left, never left of x 0. A single line is shifted so that its
// tight box starts at texture pixel (0, 0). The result is false only without a font face.
bool BuildTextTexture(const GlyphVectorState& state, RgbaImage& image) {
    if (!state.font || !state.font->face) return false;
    const FontState& f = *state.font;
    const int64_t fw = std::max<int64_t>(CeilToInt(state.bounds_width), 1);
    const int64_t fh = std::max<int64_t>(CeilToInt(state.bounds_height), 1);
    image.width = TextureSide(fw);
    image.height = TextureSide(fh);
    image.pixels.assign(static_cast<size_t>(image.width * image.height * 4), 0);
    std::vector<ResolvedGlyph> glyphs;
    SegImg coverage;
    // A layout beyond the texture is cut at its right and bottom edges.
    auto draw = [&](float origin_x, double origin_y, const RowPlacement& at) {
        const RECT area = VisibleArea(at, image.width, image.height);
        // Rasterisation is limited to the texture's visible area. On a false return the coverage
        // image is empty, so nothing is composited.
        if (f.RasterizeRun(glyphs, origin_x, static_cast<float>(origin_y), coverage, 1.0f, &area)) {
            CompositeWhite(coverage, at, image);
        }
    };
    if (state.paragraph_mode) {
        const float line_height = LineHeight(f);
        for (size_t k = 0; k < state.lines.size(); ++k) {
            if (state.lines[k].empty()) continue;
            const double width = f.ResolveGlyphs(state.lines[k], glyphs);
            double x = 0;
            if (state.alignment == 1) x = std::max(static_cast<double>(fw) - width, 0.0);
            if (state.alignment == 2) x = std::max((static_cast<double>(fw) - width) * 0.5, 0.0);
            const double y = static_cast<double>(k) * line_height + f.ascent - state.pixel_top_offset;
            // The row offset is the rounded baseline, because coverage rows count from the
            // baseline. x goes to the rasteriser, since coverage columns are already absolute.
            draw(static_cast<float>(x), y, {Nearest(y)});
        }
    } else if (!state.lines.empty() && !state.lines[0].empty()) {
        const RECT& t = state.tight_bounds;
        f.ResolveGlyphs(state.lines[0], glyphs);
        draw(static_cast<float>(-int64_t{t.left}), -static_cast<double>(t.top), {Nearest(-static_cast<double>(t.top))});
    }
    return true;
}

// Draws only the first line, scaled by scale (an infinite, NaN or non-positive scale becomes 1),
// with its tight box centred in the target. For example, a 100-wide target with a 40-wide box
// whose left edge is -2, at factor 2, gives origin_x = (100 - 80) / 2 + 4 = 14. Rows are flipped
// by the full target height.
bool BuildRenderImages(const GlyphVectorState& state, int64_t width, int64_t height, float scale, RgbaImage& rgba,
                       std::vector<uint8_t>& luminance) {
    if (!state.font || !state.font->face || state.lines.empty() || width < 1 || height < 1) return false;
    const FontState& f = *state.font;
    const double factor = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    const RECT& t = state.tight_bounds;
    const double tw = std::max<int64_t>(int64_t{t.right} - t.left, 1);
    const double th = std::max<int64_t>(int64_t{t.bottom} - t.top, 1);
    const double origin_x = (static_cast<double>(width) - tw * factor) * 0.5 - t.left * factor;
    const double origin_y = (static_cast<double>(height) - th * factor) * 0.5 - t.top * factor;
    // The images hold the target's first rows and columns up to the largest text texture side.
    rgba.width = std::min(width, kMaxTextTextureSide);
    rgba.height = std::min(height, kMaxTextTextureSide);
    rgba.pixels.assign(static_cast<size_t>(rgba.width * rgba.height * 4), 0);
    luminance.assign(static_cast<size_t>(rgba.width * rgba.height), 0);
    std::vector<ResolvedGlyph> glyphs;
    f.ResolveGlyphs(state.lines[0], glyphs);
    SegImg coverage;
    const RowPlacement at{Nearest(origin_y), height};
    const RECT area = VisibleArea(at, rgba.width, rgba.height);
    if (!f.RasterizeRun(glyphs, static_cast<float>(origin_x), static_cast<float>(origin_y), coverage,
                        static_cast<float>(factor), &area)) {
        // No ink still counts as success, and both images stay all zero.
        return true;
    }
    CompositeWhite(coverage, at, rgba);
    // The luminance plane receives the same coverage bytes, at the same texels, as the alpha
    // channel written just above.
    ForEachLandingPixel(coverage, at, rgba.width, rgba.height, [&](int64_t x, int64_t y, uint8_t value) {
        luminance[static_cast<size_t>(y * rgba.width + x)] = value;
    });
    return true;
}
