/*
 * Implements FontState's layout and drawing. ResolveGlyphs turns code points into glyphs with
 * pixel advances. MeasureTightBounds walks those glyphs with design metrics to find the ink box.
 * RasterizeRun splits the glyphs into runs of one face, has the factory analyse each run at its
 * pen position, and merges their coverage into one SegImg. Callers usually resolve first and pass
 * the same ResolvedGlyph vector on; its face pointers point into the FontState and the fallback
 * table. The process-wide lock, factory and trace counters live here too.
 */
#include "java_classes/font_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "java_classes/font_faces.h"

namespace {

constexpr int kTraceLineCap = 40;
// Indexed by FontTrace's value, one slot for each of its three kinds.
std::atomic<int> g_trace_counts[3];

// Characters that take no room and draw nothing: variation selectors, the byte-order mark,
// invisible operators, bidirectional controls, zero-width spaces and joiners, the soft hyphen
// and control characters but the tab.
bool IsInvisible(uint32_t c) {
    // The tab is left out so that a tab the face lacks can still get SyntheticSpaceFactor's width.
    // The range 0x200B to 0x200F also covers the directional marks.
    return (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x200B && c <= 0x200F) || c == 0x00AD || (c < 0x20 && c != 0x09);
}

// The width of a white-space character the face does not map, in spaces; 0 for any other.
float SyntheticSpaceFactor(uint32_t c) {
    // Factors multiply the font's space_advance. With space_advance 4, a tab is 16 pixels and
    // U+2009 is 2. Only code points the face maps to glyph 0 reach this.
    switch (c) {
        case 0x0009:
            return 4.0f;
        case 0x00A0: case 0x2000: case 0x2001: case 0x2002: case 0x2003:
        case 0x2007: case 0x2008: case 0x205F: case 0x3000:
            return 1.0f;
        case 0x2004: case 0x2005: case 0x2006: case 0x2009: case 0x202F:
            return 0.5f;
        case 0x200A:
            return 0.25f;
        default:
            return 0.0f;
    }
}

float DesignAdvance(IDWriteFontFace& face, uint16_t glyph) {
    DWRITE_GLYPH_METRICS metrics{};
    // The advance is in design units, not pixels, so callers multiply it by their scale. A failed
    // metrics call gives a zero-width glyph.
    if (face.GetDesignGlyphMetrics(&glyph, 1, &metrics, FALSE) != S_OK) return 0.0f;
    return static_cast<float>(metrics.advanceWidth);
}

// Pixels per design unit. For example, size 16 at 2048 units per em gives 0.0078125.
float ScaleFor(float size, uint16_t units_per_em) { return units_per_em ? size / units_per_em : 0.016f; }

// Widened to 64 bits, so a box spanning the INT32 extremes cannot overflow in the subtraction.
int64_t Width(const RECT& r) { return int64_t{r.right} - r.left; }
int64_t Height(const RECT& r) { return int64_t{r.bottom} - r.top; }

bool IsEmpty(const RECT& r) { return Width(r) <= 0 || Height(r) <= 0; }

RECT Intersection(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The box cut to its first kMaxRasterSide columns and rows.
RECT CapToRasterSide(const RECT& r) {
    // Only the right and bottom edges move. The min is taken in 64 bits so that left +
    // kMaxRasterSide cannot overflow INT32.
    return {r.left, r.top, static_cast<INT32>(std::min<int64_t>(r.right, r.left + kMaxRasterSide)),
            static_cast<INT32>(std::min<int64_t>(r.bottom, r.top + kMaxRasterSide))};
}

// A same-face segment laid out at its baseline, with the box of its ink.
struct SegmentAnalysis {
    DWriteRef<IDWriteGlyphRunAnalysis> analysis;
    RECT box{};
};

// The segment drawn at baseline x; none without a factory or ink.
std::optional<SegmentAnalysis> AnalyseSegment(const FontState& font, std::span<const ResolvedGlyph> segment,
                                              float baseline_x, float baseline_y, float scale) {
    // Every glyph shares segment.front().face, because RasterizeRun splits runs at each face
    // change. Advances are multiplied by scale only when it differs from 1 by more than 0.0001, so
    // an unscaled run passes the stored advances unchanged.
    IDWriteFactory* factory = FontFactory();
    if (!factory) return std::nullopt;
    std::vector<uint16_t> indices;
    std::vector<float> advances;
    for (const ResolvedGlyph& g : segment) {
        indices.push_back(g.glyph_index);
        advances.push_back(std::fabs(scale - 1.0f) > 0.0001f ? g.advance * scale : g.advance);
    }
    // The em size is scale times font.size: size 16 at scale 2 lays the run out at 32 pixels per
    // em. width_scale enters through the transform's x scale.
    DWRITE_GLYPH_RUN run{segment.front().face, scale * font.size, static_cast<UINT32>(segment.size()),
                         indices.data(), advances.data(), nullptr, FALSE, 0};
    DWRITE_MATRIX transform{font.width_scale, 0, 0, 1, 0, 0};
    IDWriteGlyphRunAnalysis* raw = nullptr;
    // The baseline position places the run in the image's absolute coordinates, so the box read
    // below is in those coordinates too.
    if (factory->CreateGlyphRunAnalysis(&run, 1.0f, &transform, 5, 0, baseline_x, baseline_y, &raw) != S_OK || !raw) {
        return std::nullopt;
    }
    SegmentAnalysis out{DWriteRef<IDWriteGlyphRunAnalysis>(raw), {}};
    // The rasteriser draws grey-scale coverage: the one-byte texture holds it directly.
    if (out.analysis->GetAlphaTextureBounds(DWRITE_TEXTURE_ALIASED_1x1, &out.box) != S_OK || IsEmpty(out.box)) {
        return std::nullopt;
    }
    return out;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The part `area` of the segment's coverage merged into `image` by the larger byte; false when
// the rasteriser draws nothing. A part over the whole of a still blank image (a single segment,
// as for every glyph bitmap and most labels) is drawn straight into it, without a copy.
bool DrawSegmentPart(SegmentAnalysis& segment, const RECT& area, SegImg& image, bool image_blank) {
    if (image_blank && SameRect(area, image.bounds)) {
        return segment.analysis->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &area, image.pixels.data(),
                                                    static_cast<UINT32>(image.pixels.size())) == S_OK;
    }
    // In the general case, the part is rendered into a scratch buffer of the area's size and
    // merged row by row. Taking the maximum keeps overlapping segments from erasing each other's
    // coverage.
    std::vector<uint8_t> part(static_cast<size_t>(Width(area) * Height(area)));
    if (segment.analysis->CreateAlphaTexture(DWRITE_TEXTURE_ALIASED_1x1, &area, part.data(),
                                             static_cast<UINT32>(part.size())) != S_OK) {
        return false;
    }
    const int64_t image_width = Width(image.bounds), width = Width(area);
    const int64_t column = int64_t{area.left} - image.bounds.left;
    for (int64_t r = 0; r < Height(area); ++r) {
        // RasterizeRun intersects each area with image.bounds, so both the row offset and the
        // column offset are non-negative.
        uint8_t* dst = image.pixels.data() + (int64_t{area.top} - image.bounds.top + r) * image_width + column;
        const uint8_t* src = part.data() + r * width;
        for (int64_t c = 0; c < width; ++c) dst[c] = std::max(dst[c], src[c]);
    }
    return true;
}

}  // namespace

std::mutex& FontMutex() {
    static std::mutex s_font_mutex;
    return s_font_mutex;
}

IDWriteFactory* FontFactory() {
    // Created once. If creation fails, the null is kept and every later call returns null too, so
    // each user checks the result.
    static IDWriteFactory* const s_factory = [] {
        IDWriteFactory* factory = nullptr;
        return DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, nullptr, &factory) == S_OK ? factory : nullptr;
    }();
    return s_factory;
}

// Reads the environment on every call, so setting or clearing the variable at run time takes
// effect at once.
bool FontTraceOn() { return std::getenv("TVN_TRACE_FONTS") != nullptr; }

bool TakeFontTraceLine(FontTrace kind) {
    if (!FontTraceOn()) return false;
    // fetch_add counts refused requests as well. Because the comparison uses the value before the
    // increment, exactly 40 lines pass per kind, even across threads.
    return g_trace_counts[static_cast<int>(kind)].fetch_add(1) < kTraceLineCap;
}

void ResetFontTraceCountsForTesting() {
    for (auto& count : g_trace_counts) count = 0;
}

// There are two paths. The fast path is taken when no code point is invisible and the face maps
// every one; it gets all advances in one metrics call. Otherwise each code point is handled alone.
// Invisible characters are dropped, so out can be shorter than the input. Mapped characters use
// the font's face. Unmapped white space gets a synthetic advance. Anything else takes the first
// fallback face of the style that maps it, or is dropped when none does.
float FontState::ResolveGlyphs(std::span<const uint32_t> code_points, std::vector<ResolvedGlyph>& out) const {
    out.clear();
    if (!face || code_points.empty()) return 0.0f;
    const size_t n = code_points.size();
    std::vector<uint16_t> indices(n, 0);
    // GetGlyphIndices writes 0 for every code point the face lacks, and those zeros are what send
    // the string down the slow path.
    if (face->GetGlyphIndices(code_points.data(), static_cast<UINT32>(n), indices.data()) != S_OK) return 0.0f;
    // sx is pixels per design unit along x. With size 16, 1000 units per em and width scale 1.5,
    // an advance of 500 units becomes 12 pixels.
    const float sx = ScaleFor(size, units_per_em) * width_scale;
    out.reserve(n);
    const bool fast = std::none_of(code_points.begin(), code_points.end(), IsInvisible) &&
                      std::find(indices.begin(), indices.end(), 0) == indices.end();
    if (fast) {
        // One metrics call for the whole string.
        std::vector<DWRITE_GLYPH_METRICS> metrics(n);
        if (face->GetDesignGlyphMetrics(indices.data(), static_cast<UINT32>(n), metrics.data(), FALSE) != S_OK) {
            return 0.0f;
        }
        for (size_t i = 0; i < n; ++i) {
            out.push_back({face.get(), units_per_em, indices[i], sx * static_cast<float>(metrics[i].advanceWidth)});
        }
    } else {
        // Style key bit 0 is bold and bit 1 is italic, so a bold italic font uses fallback list 3.
        const std::vector<FallbackFaceEntry>& fallbacks = GetSystemFallbackFaces((bold ? 1 : 0) + (italic ? 2 : 0));
        for (size_t i = 0; i < n; ++i) {
            const uint32_t c = code_points[i];
            if (IsInvisible(c)) continue;
            if (indices[i] != 0) {
                out.push_back({face.get(), units_per_em, indices[i], sx * DesignAdvance(*face, indices[i])});
            } else if (float factor = SyntheticSpaceFactor(c); factor > 0) {
                // A synthetic space has no face and glyph 0, which MeasureTightBounds and
                // RasterizeRun treat as pen movement only. Its advance comes straight from
                // space_advance.
                out.push_back({nullptr, units_per_em, 0, factor * space_advance});
            } else {
                for (const FallbackFaceEntry& entry : fallbacks) {
                    uint16_t glyph = 0;
                    if (entry.face->GetGlyphIndices(&c, 1, &glyph) != S_OK || glyph == 0) continue;
                    // Each fallback face has its own units per em, so its scale is computed per
                    // face rather than reusing sx.
                    float fallback_sx = width_scale * ScaleFor(size, entry.units_per_em);
                    out.push_back({entry.face.get(), entry.units_per_em, glyph,
                                   fallback_sx * DesignAdvance(*entry.face, glyph)});
                    break;
                }
            }
        }
    }
    // Summed the same way on both paths, so they agree to the bit.
    float total = 0.0f;
    for (const ResolvedGlyph& g : out) total += g.advance;
    return total;
}

// Moves a pen by each glyph's pixel advance and places each glyph's ink from its design side
// bearings. Synthetic spaces and inkless glyphs only move the pen. rect is written only when some
// glyph has ink. The result is false when the written box rounds to empty.
bool FontState::MeasureTightBounds(std::span<const uint32_t> code_points, std::vector<ResolvedGlyph>& out,
                                   float& advance, RECT& rect) const {
    advance = ResolveGlyphs(code_points, out);
    if (out.empty()) return false;
    float pen = 0.0f;
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    bool ink = false;
    for (const ResolvedGlyph& g : out) {
        DWRITE_GLYPH_METRICS m{};
        if (g.face && g.glyph_index != 0 && g.face->GetDesignGlyphMetrics(&g.glyph_index, 1, &m, FALSE) == S_OK) {
            const float s = ScaleFor(size, g.units_per_em);
            // Ink width is the advance less both side bearings, computed in 64 bits because
            // bearings can be negative. For example, advance 600, left bearing 50 and right
            // bearing 40 give 510.
            const float ink_width = static_cast<float>(int64_t{m.advanceWidth} - m.leftSideBearing - m.rightSideBearing);
            const float ink_height =
                static_cast<float>(int64_t{m.advanceHeight} - m.topSideBearing - m.bottomSideBearing);
            if (ink_width > 0 && ink_height > 0) {
                const float sx = s * width_scale;
                const float x0 = pen + m.leftSideBearing * sx, x1 = x0 + ink_width * sx;
                // y grows downwards from the baseline. With vertical origin 800, top bearing 100,
                // advance height 1000 and bottom bearing 250, ya is -700 times s and yb is -50
                // times s, so the ink sits entirely above the baseline.
                const float ya = -static_cast<float>(m.verticalOriginY - m.topSideBearing) * s;
                const float yb = -static_cast<float>(int64_t{m.bottomSideBearing} + m.verticalOriginY -
                                                     int64_t{m.advanceHeight}) * s;
                left = std::min(left, x0);
                right = std::max(right, x1);
                top = std::min(top, std::min(ya, yb));
                bottom = std::max(bottom, std::max(ya, yb));
                ink = true;
            }
        }
        pen += g.advance;
    }
    if (!ink) return false;
    // Boxes beyond 32 bits cannot come from a capped size and width scale; clamp all the same.
    auto edge = [](float v) {
        return static_cast<INT32>(std::clamp(static_cast<double>(v), -2147483648.0, 2147483647.0));
    };
    // Floors the top-left and ceils the bottom-right, so every partly covered pixel is inside the
    // box. Left -0.3 and right 10.2 become -1 and 11.
    rect = {edge(std::floor(left)), edge(std::floor(top)), edge(std::ceil(right)), edge(std::ceil(bottom))};
    return rect.left < rect.right && rect.top < rect.bottom;
}

// Cuts the glyphs into maximal runs of one face with non-zero glyphs; glyphs without a face, or
// with glyph 0, only move the pen. A single zeroed image is then sized to the union of the segment
// boxes, and each segment draws its overlap with that image into it.
bool FontState::RasterizeRun(std::span<const ResolvedGlyph> glyphs, float origin_x, float origin_y, SegImg& image,
                             float scale, const RECT* clip) const {
    if (glyphs.empty()) return false;
    std::vector<SegmentAnalysis> segments;
    float pen = 0.0f;
    size_t i = 0;
    while (i < glyphs.size()) {
        const ResolvedGlyph& first = glyphs[i];
        if (!first.face || first.glyph_index == 0) {
            pen += first.advance * scale;
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < glyphs.size() && glyphs[end].face == first.face && glyphs[end].glyph_index != 0) ++end;
        const float segment_pen = pen;
        // The pen moves past a segment even when its analysis fails or has no ink, so later
        // segments keep their positions.
        for (size_t k = i; k < end; ++k) pen += glyphs[k].advance * scale;
        if (auto segment = AnalyseSegment(*this, glyphs.subspan(i, end - i), origin_x + segment_pen, origin_y, scale)) {
            segments.push_back(std::move(*segment));
        }
        i = end;
    }
    // One image over every segment's box, cut to the clip and to the largest side: ink beyond
    // is left out, never the whole run.
    RECT box{};
    if (!segments.empty()) {
        box = segments.front().box;
        for (const SegmentAnalysis& s : segments) {
            box = {std::min(box.left, s.box.left), std::min(box.top, s.box.top), std::max(box.right, s.box.right),
                   std::max(box.bottom, s.box.bottom)};
        }
        if (clip) box = Intersection(box, *clip);
        box = CapToRasterSide(box);
    }
    bool drawn = false;
    if (!segments.empty() && !IsEmpty(box)) {
        image.bounds = box;
        image.pixels.assign(static_cast<size_t>(Width(box) * Height(box)), 0);
        for (SegmentAnalysis& s : segments) {
            const RECT area = Intersection(s.box, box);
            // !drawn is the blank flag, so once one part has drawn, later parts merge instead of
            // overwriting. A failed part leaves drawn as it was.
            if (!IsEmpty(area)) drawn = DrawSegmentPart(s, area, image, !drawn) || drawn;
        }
    }
    if (!drawn) {
        if (FontTraceOn()) {
            std::fprintf(stderr, "[FONT] rasterize produced no ink (glyphs=%zu, em=%.1f)\n", glyphs.size(),
                         static_cast<double>(scale * size));
        }
        // Reset so that a caller reusing a SegImg never sees an earlier run's pixels after a false
        // return.
        image = {};
        return false;
    }
    return true;
}
