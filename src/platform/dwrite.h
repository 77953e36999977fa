#pragma once
// A DirectWrite-shaped font interface: font files read into memory, faces with their design
// metrics, glyph indices, design glyph metrics, and glyph runs rasterised into 8-bit
// coverage textures. Only the operations the game's font classes call exist. Results are
// S_OK or E_FAIL; a failing call leaves its out-parameters untouched and prints nothing.
// Every object but the process-wide factory is destroyed by its Release (no reference
// counting); the font bytes stay in memory until the last file, face and analysis made
// from them is released. Objects are used from one thread at a time.

#include <cstdint>

#include "platform/win_base.h"

using HRESULT = int32_t;
using UINT16 = uint16_t;
using INT16 = int16_t;
using UINT32 = uint32_t;
using INT32 = int32_t;
using ULONG = uint32_t;
using BYTE = uint8_t;
using REFIID = const void*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

using DWRITE_FACTORY_TYPE = uint32_t;
constexpr DWRITE_FACTORY_TYPE DWRITE_FACTORY_TYPE_SHARED = 0;

// File types reported by Analyze. Analyze writes the same number as the face type, which
// CreateFontFace does not consult.
using DWRITE_FONT_FILE_TYPE = uint32_t;
constexpr DWRITE_FONT_FILE_TYPE DWRITE_FONT_FILE_TYPE_CFF = 1;
constexpr DWRITE_FONT_FILE_TYPE DWRITE_FONT_FILE_TYPE_TRUETYPE = 2;
constexpr DWRITE_FONT_FILE_TYPE DWRITE_FONT_FILE_TYPE_TRUETYPE_COLLECTION = 3;
using DWRITE_FONT_FACE_TYPE = uint32_t;

// Accepted and ignored: the shapes are drawn as the font defines them.
using DWRITE_FONT_SIMULATIONS = uint32_t;
constexpr DWRITE_FONT_SIMULATIONS DWRITE_FONT_SIMULATIONS_NONE = 0;
constexpr DWRITE_FONT_SIMULATIONS DWRITE_FONT_SIMULATIONS_BOLD = 1;
constexpr DWRITE_FONT_SIMULATIONS DWRITE_FONT_SIMULATIONS_OBLIQUE = 2;

// Accepted and ignored: coverage is always grey-scale antialiased.
using DWRITE_RENDERING_MODE = uint32_t;
using DWRITE_MEASURING_MODE = uint32_t;

// Type 1 writes each coverage byte three times; any other type writes it once.
using DWRITE_TEXTURE_TYPE = uint32_t;
constexpr DWRITE_TEXTURE_TYPE DWRITE_TEXTURE_ALIASED_1x1 = 0;
constexpr DWRITE_TEXTURE_TYPE DWRITE_TEXTURE_CLEARTYPE_3x1 = 1;

// In design units.
struct DWRITE_FONT_METRICS {
    UINT16 designUnitsPerEm;
    UINT16 ascent;
    UINT16 descent;  // positive: distance below the baseline
    INT16 lineGap;
    UINT16 capHeight;
    UINT16 xHeight;
    INT16 underlinePosition;
    UINT16 underlineThickness;
    INT16 strikethroughPosition;
    UINT16 strikethroughThickness;
};

// In design units. The ink spans from verticalOriginY - topSideBearing above the baseline
// down to verticalOriginY + bottomSideBearing - advanceHeight.
struct DWRITE_GLYPH_METRICS {
    INT32 leftSideBearing;
    UINT32 advanceWidth;
    INT32 rightSideBearing;
    INT32 topSideBearing;
    UINT32 advanceHeight;
    INT32 bottomSideBearing;
    INT32 verticalOriginY;
};

struct DWRITE_GLYPH_OFFSET {
    float advanceOffset;
    float ascenderOffset;  // not used
};

class IDWriteFontFace;

struct DWRITE_GLYPH_RUN {
    IDWriteFontFace* fontFace;
    float fontEmSize;
    UINT32 glyphCount;
    const UINT16* glyphIndices;
    const float* glyphAdvances;             // may be null: every advance 0
    const DWRITE_GLYPH_OFFSET* glyphOffsets;  // may be null: every offset 0
    BOOL isSideways;                        // not used
    UINT32 bidiLevel;                       // not used
};

struct DWRITE_MATRIX {
    float m11, m12, m21, m22, dx, dy;
};

struct RECT {
    INT32 left, top, right, bottom;
};

class IUnknown {
public:
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDWriteFontFile : public IUnknown {
public:
    // Recognises the file by its first four bytes; E_FAIL for a file of fewer than 12 bytes.
    virtual HRESULT Analyze(BOOL* is_supported_out, DWRITE_FONT_FILE_TYPE* file_type_out,
                            DWRITE_FONT_FACE_TYPE* face_type_out, UINT32* face_count_out) = 0;
};

class IDWriteFontFace : public IUnknown {
public:
    virtual HRESULT GetMetrics(DWRITE_FONT_METRICS* metrics_out) = 0;
    // Glyph 0 for a code point the face does not map.
    virtual HRESULT GetGlyphIndices(const UINT32* code_points, UINT32 count, UINT16* indices_out) = 0;
    virtual HRESULT GetDesignGlyphMetrics(const UINT16* indices, UINT32 count, DWRITE_GLYPH_METRICS* metrics_out,
                                          BOOL is_sideways) = 0;
};

class IDWriteGlyphRunAnalysis : public IUnknown {
public:
    // The pixel box of the run's ink with a one-pixel margin, y downward from the baseline;
    // E_FAIL when the run has no ink.
    virtual HRESULT GetAlphaTextureBounds(DWRITE_TEXTURE_TYPE texture_type, RECT* rect_out) = 0;
    // Draws the run's coverage over `rect` into `buffer`, rows of rect width, top row first.
    virtual HRESULT CreateAlphaTexture(DWRITE_TEXTURE_TYPE texture_type, const RECT* rect, BYTE* buffer,
                                       UINT32 buffer_size) = 0;
};

class IDWriteFactory : public IUnknown {
public:
    virtual HRESULT CreateFontFileReference(const wchar_t* path, const FILETIME* last_write_time,
                                            IDWriteFontFile** file_out) = 0;
    // Builds a face over the first file (the first face of a collection).
    virtual HRESULT CreateFontFace(DWRITE_FONT_FACE_TYPE face_type, UINT32 file_count, IDWriteFontFile* const* files,
                                   UINT32 face_index, DWRITE_FONT_SIMULATIONS simulations,
                                   IDWriteFontFace** face_out) = 0;
    // Lays the glyphs out on one baseline from baseline_x: glyph i at baseline_x plus the
    // advances before it plus its advance offset. The transform's m11 (1 unless above 0)
    // narrows or widens the glyph shapes only. Pixels per DIP and baseline_y are not
    // applied: callers place rows vertically themselves.
    virtual HRESULT CreateGlyphRunAnalysis(const DWRITE_GLYPH_RUN* run, float pixels_per_dip,
                                           const DWRITE_MATRIX* transform, DWRITE_RENDERING_MODE rendering_mode,
                                           DWRITE_MEASURING_MODE measuring_mode, float baseline_x, float baseline_y,
                                           IDWriteGlyphRunAnalysis** analysis_out) = 0;
};

// Stores the process-wide factory, whose Release does nothing. Type and iid are ignored.
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, REFIID iid, IDWriteFactory** factory_out);
