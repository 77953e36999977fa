#pragma once
// The native state of the game's Font objects and the three operations that lay out and draw
// text with it: glyph resolution (the font's own face, synthetic white-space widths, fallback
// faces, invisible characters dropped), ink boxes from design metrics, and rasterising runs
// into one coverage image. Glyph vectors share a font's state, so it outlives its Font object
// while they use it.
//
// FreeType faces are not thread-safe and the fallback table is process-wide, while Java
// methods run on any guest thread: every user of a FontState holds FontMutex() around its work.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dwrite.h"

struct DWriteReleaser {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};
template <class T>
using DWriteRef = std::unique_ptr<T, DWriteReleaser>;

// One glyph of a laid-out run. A synthetic white space has no face and glyph 0.
struct ResolvedGlyph {
    IDWriteFontFace* face = nullptr;  // not owned: the font's face or a fallback face
    uint16_t units_per_em = 1000;
    uint16_t glyph_index = 0;
    float advance = 0;  // pixels, width scale included
};

// A coverage image: one byte per pixel, rows of right - left bytes, top row first. Columns are
// absolute (the run's originX plus pen plus ink); rows count from the baseline, downwards.
struct SegImg {
    RECT bounds{0, 0, 0, 0};
    std::vector<uint8_t> pixels;
};

// Largest em size and width scale a font takes; sizes beyond would only feed huge boxes.
constexpr float kMaxFontSize = 4096.0f;
constexpr float kMaxWidthScale = 16.0f;
// A coverage image never grows beyond the largest texture side plus the rasteriser's margins:
// a larger run keeps the first this many columns and rows of its box.
constexpr int64_t kMaxRasterSide = 8192 + 2;

struct FontState {
    std::shared_ptr<IDWriteFontFile> file;  // the face's file, shared with other fonts of that path
    DWriteRef<IDWriteFontFace> face;
    bool bold = false;
    bool italic = false;
    float size = 16;
    float width_scale = 1;
    float ascent = 12;
    float descent = 4;
    float height = 16;
    float leading = 0;
    uint16_t units_per_em = 1000;
    float space_advance = 4;

    // Fills `out` and returns the total advance; 0 with `out` empty without a face or text.
    float ResolveGlyphs(std::span<const uint32_t> code_points, std::vector<ResolvedGlyph>& out) const;
    // Resolves into `out`, stores the total advance and the integer ink box; whether there is ink.
    bool MeasureTightBounds(std::span<const uint32_t> code_points, std::vector<ResolvedGlyph>& out, float& advance,
                            RECT& rect) const;
    // One coverage image of the run, each same-face segment drawn at originX plus its pen
    // (advances times `scale`) and merged by maximum coverage. originY is not applied to rows.
    // Only the part inside `clip` (when given, in the image's own coordinates) is drawn, and at
    // most the first kMaxRasterSide columns and rows of what remains. False without ink there.
    bool RasterizeRun(std::span<const ResolvedGlyph> glyphs, float origin_x, float origin_y, SegImg& image,
                      float scale, const RECT* clip = nullptr) const;
};

// The one lock around font work (faces, the fallback table, the face-file cache).
std::mutex& FontMutex();
// The process-wide font factory, created on first use.
IDWriteFactory* FontFactory();

// "[FONT]" traces print while TVN_TRACE_FONTS is set. The init, bmp and tex lines have their own
// process-wide counts and stop after 40 lines each.
enum class FontTrace { Init, Bitmap, Texture };
bool FontTraceOn();
// Whether one more counted line of the kind may print (tracing on and fewer than 40 so far);
// counts only while tracing is on.
bool TakeFontTraceLine(FontTrace kind);
void ResetFontTraceCountsForTesting();
