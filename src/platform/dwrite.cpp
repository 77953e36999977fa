// DirectWrite-shaped fonts on FreeType. Outlines are loaded unhinted in design units and
// scaled here in double precision, so metrics and ink boxes follow the font's own numbers
// exactly; FreeType's antialiasing rasteriser supplies the coverage.
#include "platform/dwrite.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Unscaled and unhinted: coordinates and advances in the font's design units.
constexpr FT_Int32 kDesignLoad = FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM;
// FreeType rasterises in 26.6 fixed point; a glyph reaching further than this many pixels
// from the texture's corner is not drawn.
constexpr double kRasterReach = 1 << 20;

// The font file's bytes in one shared block. FreeType reads the face directly from this buffer, so
// it must outlive every FtFont opened over it.
struct FontData {
    std::vector<uint8_t> bytes;  // the whole font file
};

// Owns a descriptor and closes it on scope exit; a negative value means nothing to close, so a
// failed open needs no separate path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

// Reads exactly size bytes, resuming after short reads and retrying EINTR; end of file or an error
// before the last byte gives false.
bool ReadFully(int fd, uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t got = read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The whole regular file, or null when it cannot be opened, is empty or comes up short.
// Non-blocking open: a path naming a FIFO must not stall the caller.
std::shared_ptr<FontData> ReadFontFile(const std::string& path) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // A failed open, a non-regular file, or a size of zero or less all give null before anything
    // is allocated.
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    auto data = std::make_shared<FontData>();
    // Sized from fstat; if the file shrinks before it is read, ReadFully hits end of file and the
    // result is null.
    data->bytes.resize(static_cast<size_t>(st.st_size));
    if (!ReadFully(file.fd, data->bytes.data(), data->bytes.size())) return nullptr;
    return data;
}

// A glyph as the font defines it, in design units.
struct DesignGlyph {
    // horiAdvance in design units because of kDesignLoad; it stays 0 when the glyph fails to load.
    FT_Pos advance = 0;
    // True only for an outline with points whose box has positive width and height, so a space has
    // an advance but no ink.
    bool inked = false;
    FT_BBox box{};  // exact ink box, when inked
};

// Maps design units to canvas pixels, y upward: the em size (times the horizontal scale)
// is applied before dividing by the units per em, so whole-pixel results come out exact.
struct Placement {
    // em_x and em_y are pixels per em, units the design units per em, and origin the canvas
    // position of the design origin. Example: em 16, units 2048, design 1024 gives 8 plus the
    // origin.
    double em_x, em_y, units, origin_x, origin_y;
    double X(double design) const { return design * em_x / units + origin_x; }
    double Y(double design) const { return design * em_y / units + origin_y; }
};

// 8-bit coverage, rows top to bottom.
struct Canvas {
    // pixels holds width times height bytes, with row 0 at the top.
    int64_t width, height;
    std::vector<uint8_t> pixels;
};

// The first face of a font file, opened by FreeType over the shared bytes (no copy). A face
// and the analyses made from it share one; the lock keeps FreeType's glyph slot to one user.
class FtFont {
public:
    // Null when FreeType or the face cannot be opened; the returned object holds data, which the
    // face points into.
    static std::shared_ptr<FtFont> Open(std::shared_ptr<const FontData> data);
    ~FtFont();

    UINT16 GlyphIndex(uint32_t code_point);
    DesignGlyph Design(UINT16 index);
    // Composites the glyph's coverage over the canvas.
    void Draw(UINT16 index, const Placement& at, Canvas& canvas);
    // Design-unit OS/2 x-height or cap height, when the font records it.
    std::optional<FT_Pos> Os2Height(bool cap);

    std::shared_ptr<const FontData> data;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Stays 1000 when the face reports 0 units per em, so Placement never divides by zero.
    UINT16 units_per_em = 1000;

private:
    bool LoadOutline(UINT16 index);
    // Every public method locks it before touching face, because each glyph load reuses the face's
    // single glyph slot.
    std::mutex mutex;
};

std::shared_ptr<FtFont> FtFont::Open(std::shared_ptr<const FontData> data) {
    auto font = std::make_shared<FtFont>();
    font->data = std::move(data);
    if (FT_Init_FreeType(&font->library) != 0) {
        // Reset to null after a failure so the destructor frees only what was actually made.
        font->library = nullptr;
        return nullptr;
    }
    const auto& bytes = font->data->bytes;
    if (FT_New_Memory_Face(font->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &font->face) != 0) {
        font->face = nullptr;
        return nullptr;
    }
    if (font->face->units_per_EM != 0) font->units_per_em = font->face->units_per_EM;
    return font;
}

FtFont::~FtFont() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
}

UINT16 FtFont::GlyphIndex(uint32_t code_point) {
    // Code points beyond U+10FFFF go to glyph 0 without asking FreeType, and so do indices that do
    // not fit 16 bits.
    if (code_point > 0x10FFFF) return 0;
    std::lock_guard lock(mutex);
    FT_UInt index = FT_Get_Char_Index(face, code_point);
    return index <= 0xFFFF ? static_cast<UINT16>(index) : 0;
}

// The caller must hold the mutex. Bitmap glyphs and empty outlines count as not loaded.
bool FtFont::LoadOutline(UINT16 index) {
    return FT_Load_Glyph(face, index, kDesignLoad) == 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE &&
           face->glyph->outline.n_points > 0;
}

DesignGlyph FtFont::Design(UINT16 index) {
    std::lock_guard lock(mutex);
    DesignGlyph glyph;
    // A failed load returns an uninked glyph with advance 0.
    if (FT_Load_Glyph(face, index, kDesignLoad) != 0) return glyph;
    glyph.advance = face->glyph->metrics.horiAdvance;
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0 &&
        FT_Outline_Get_BBox(&face->glyph->outline, &glyph.box) == 0) {
        glyph.inked = glyph.box.xMax > glyph.box.xMin && glyph.box.yMax > glyph.box.yMin;
    }
    return glyph;
}

std::optional<FT_Pos> FtFont::Os2Height(bool cap) {
    std::lock_guard lock(mutex);
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // sxHeight and sCapHeight exist only from OS/2 version 2 on, and version 0xFFFF counts as no
    // table. Values of zero or below also give nullopt, which makes ReadMetrics measure glyphs
    // instead.
    if (!os2 || os2->version < 2 || os2->version == 0xFFFF) return std::nullopt;
    FT_Pos value = cap ? os2->sCapHeight : os2->sxHeight;
    if (value <= 0) return std::nullopt;
    return value;
}

void FtFont::Draw(UINT16 index, const Placement& at, Canvas& canvas) {
    std::lock_guard lock(mutex);
    if (!LoadOutline(index)) return;
    FT_Outline& outline = face->glyph->outline;
    FT_BBox cbox;
    // The control box encloses every point, including off-curve ones, so all the glyph's coverage
    // lies inside it.
    FT_Outline_Get_CBox(&outline, &cbox);
    double x0 = at.X(cbox.xMin), x1 = at.X(cbox.xMax), y0 = at.Y(cbox.yMin), y1 = at.Y(cbox.yMax);
    bool reachable = x0 > -kRasterReach && x1 < kRasterReach && y0 > -kRasterReach && y1 < kRasterReach;
    // Comparisons with NaN are false, so a NaN edge also fails the reach test and the glyph is
    // skipped.
    if (!reachable || x0 > x1 || y0 > y1) return;
    // Only the part of the glyph inside the canvas is rasterised: columns [left, right),
    // canvas y [low, high) counted upward from the canvas's bottom edge.
    const int64_t left = std::max<int64_t>(static_cast<int64_t>(std::floor(x0)), 0);
    // Example: x0 -2.3 and x1 5.6 on a canvas 4 wide give columns 0 to 4.
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(std::ceil(x1)), canvas.width);
    const int64_t low = std::max<int64_t>(static_cast<int64_t>(std::floor(y0)), 0);
    const int64_t high = std::min<int64_t>(static_cast<int64_t>(std::ceil(y1)), canvas.height);
    if (left >= right || low >= high) return;
    const int64_t width = right - left, rows = high - low;
    // Points are rewritten in place into 26.6 units relative to the region's bottom-left corner;
    // the next load replaces the slot, so the change does not last. Example: X 10.5 with left 10
    // gives 32.
    for (int i = 0; i < outline.n_points; ++i) {
        FT_Vector& p = outline.points[i];
        p.x = std::llround((at.X(static_cast<double>(p.x)) - static_cast<double>(left)) * 64);
        p.y = std::llround((at.Y(static_cast<double>(p.y)) - static_cast<double>(low)) * 64);
    }
    std::vector<uint8_t> region(static_cast<size_t>(width * rows));
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(rows);
    bitmap.width = static_cast<unsigned>(width);
    // A positive pitch makes region row 0 the top row, which is canvas y high minus 1 counted
    // upward.
    bitmap.pitch = static_cast<int>(width);
    bitmap.buffer = region.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    // The region starts zeroed, so after rendering it holds this glyph's coverage alone.
    if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) != 0) return;
    // Source-over: a glyph drawn over another keeps the ink of both.
    for (int64_t row = 0; row < rows; ++row) {
        // Region row 0 lands on canvas row height minus high; for a canvas 20 high with high 15,
        // that is row 5.
        uint8_t* dst = canvas.pixels.data() + (canvas.height - high + row) * canvas.width + left;
        const uint8_t* src = region.data() + row * width;
        for (int64_t col = 0; col < width; ++col) {
            unsigned a = dst[col], b = src[col];
            // a + b(255 - a)/255 rounded, which never exceeds 255; for a 128 and b 128 the result
            // is 128 + 64 = 192.
            dst[col] = static_cast<uint8_t>(a + (b * (255 - a) + 127) / 255);
        }
    }
}

UINT16 ClampU16(double value) {
    // Zero, negatives and NaN give 0, and values above 65535 saturate.
    if (!(value > 0)) return 0;
    return static_cast<UINT16>(std::lround(std::min(value, 65535.0)));
}

INT16 ClampI16(double value) {
    if (std::isnan(value)) return 0;
    // NaN gives 0; other values are clamped to the INT16 range, then rounded.
    return static_cast<INT16>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// The face's design metrics. FreeType's descender is negative below the baseline; the line
// gap is what its line height adds to ascent and descent. Without OS/2 heights, the cap
// height and x-height are the ink tops of "H" and "x".
DWRITE_FONT_METRICS ReadMetrics(FtFont& font) {
    const FT_Face face = font.face;
    auto height = [&font](bool cap, uint32_t code_point) -> FT_Pos {
        if (std::optional<FT_Pos> recorded = font.Os2Height(cap)) return *recorded;
        UINT16 index = font.GlyphIndex(code_point);
        DesignGlyph glyph = font.Design(index);
        return index != 0 && glyph.inked ? glyph.box.yMax : 0;
    };
    UINT16 units = font.units_per_em;
    // One twentieth of the em, at least 1; 2048 units give 102.
    UINT16 thickness = static_cast<UINT16>(std::max(units / 20, 1));
    DWRITE_FONT_METRICS m{};
    m.designUnitsPerEm = units;
    m.ascent = ClampU16(face->ascender);
    // FreeType's descender is negative below the baseline, so it is negated into DirectWrite's
    // positive descent.
    m.descent = ClampU16(-static_cast<double>(face->descender));
    // Example: height 2500, ascender 1900, descender -500 give a gap of 100.
    m.lineGap = ClampI16(static_cast<double>(face->height) - face->ascender + face->descender);
    m.capHeight = ClampU16(height(true, 'H'));
    m.xHeight = ClampU16(height(false, 'x'));
    // The underline sits 10% of the em below the baseline and the strikethrough 25% above it; for
    // 1000 units that is -100 and 250.
    m.underlinePosition = ClampI16(-std::round(units * 0.1));
    m.underlineThickness = thickness;
    m.strikethroughPosition = ClampI16(std::round(units * 0.25));
    m.strikethroughThickness = thickness;
    return m;
}

std::optional<INT32> PixelEdge(double value) {
    // NaN and values outside INT32 give nullopt instead of an undefined cast.
    if (!(value >= std::numeric_limits<INT32>::min() && value <= std::numeric_limits<INT32>::max())) {
        return std::nullopt;
    }
    return static_cast<INT32>(value);
}

class FontFileImpl final : public IDWriteFontFile {
public:
    explicit FontFileImpl(std::shared_ptr<FontData> data) : data(std::move(data)) {}
    // Deletes at once without a reference count, so each object handed out must be released
    // exactly once and not used afterwards.
    ULONG Release() override {
        delete this;
        return 0;
    }
    HRESULT Analyze(BOOL* is_supported_out, DWRITE_FONT_FILE_TYPE* file_type_out,
                    DWRITE_FONT_FACE_TYPE* face_type_out, UINT32* face_count_out) override;

    std::shared_ptr<const FontData> data;
};

HRESULT FontFileImpl::Analyze(BOOL* is_supported_out, DWRITE_FONT_FILE_TYPE* file_type_out,
                              DWRITE_FONT_FACE_TYPE* face_type_out, UINT32* face_count_out) {
    const std::vector<uint8_t>& bytes = data->bytes;
    // Files under 12 bytes fail; longer ones are judged by their first four bytes only.
    if (bytes.size() < 12) return E_FAIL;
    auto is_tag = [&bytes](const char* tag) { return std::memcmp(bytes.data(), tag, 4) == 0; };
    bool collection = is_tag("ttcf"), cff = is_tag("OTTO");
    // Tags other than these four still report the TrueType type, but as not supported. The face
    // count is always 1 because only the first face is ever opened.
    bool truetype = is_tag("true") || is_tag("\x00\x01\x00\x00");
    DWRITE_FONT_FILE_TYPE type = collection ? DWRITE_FONT_FILE_TYPE_TRUETYPE_COLLECTION
                                 : cff      ? DWRITE_FONT_FILE_TYPE_CFF
                                            : DWRITE_FONT_FILE_TYPE_TRUETYPE;
    if (is_supported_out) *is_supported_out = (collection || cff || truetype) ? TRUE : FALSE;
    if (file_type_out) *file_type_out = type;
    if (face_type_out) *face_type_out = type;
    if (face_count_out) *face_count_out = 1;
    return S_OK;
}

class FontFaceImpl final : public IDWriteFontFace {
public:
    // Metrics are read once here, and GetMetrics returns this copy.
    explicit FontFaceImpl(std::shared_ptr<FtFont> font) : font(std::move(font)), metrics(ReadMetrics(*this->font)) {}
    ULONG Release() override {
        delete this;
        return 0;
    }
    HRESULT GetMetrics(DWRITE_FONT_METRICS* metrics_out) override;
    HRESULT GetGlyphIndices(const UINT32* code_points, UINT32 count, UINT16* indices_out) override;
    HRESULT GetDesignGlyphMetrics(const UINT16* indices, UINT32 count, DWRITE_GLYPH_METRICS* metrics_out,
                                  BOOL is_sideways) override;

    std::shared_ptr<FtFont> font;
    DWRITE_FONT_METRICS metrics;
};

HRESULT FontFaceImpl::GetMetrics(DWRITE_FONT_METRICS* metrics_out) {
    if (!metrics_out) return E_FAIL;
    *metrics_out = metrics;
    return S_OK;
}

HRESULT FontFaceImpl::GetGlyphIndices(const UINT32* code_points, UINT32 count, UINT16* indices_out) {
    if (!code_points || !indices_out) return E_FAIL;
    // A count of 0 succeeds and writes nothing.
    for (UINT32 i = 0; i < count; ++i) indices_out[i] = font->GlyphIndex(code_points[i]);
    return S_OK;
}

HRESULT FontFaceImpl::GetDesignGlyphMetrics(const UINT16* indices, UINT32 count, DWRITE_GLYPH_METRICS* metrics_out,
                                            BOOL) {
    if (!indices || !metrics_out) return E_FAIL;
    const INT32 units = metrics.designUnitsPerEm, ascent = metrics.ascent;
    for (UINT32 i = 0; i < count; ++i) {
        DesignGlyph glyph = font->Design(indices[i]);
        DWRITE_GLYPH_METRICS& m = metrics_out[i];
        // Negative advances clamp to 0.
        INT32 advance = static_cast<INT32>(std::max<FT_Pos>(glyph.advance, 0));
        m.advanceWidth = static_cast<UINT32>(advance);
        // Vertical metrics are synthesized: the advance height is one em and the vertical origin
        // is the ascent. Example: units 2048, ascent 1900, yMin -10 give a bottom bearing of 138.
        m.advanceHeight = static_cast<UINT32>(units);
        m.verticalOriginY = ascent;
        if (glyph.inked) {
            m.leftSideBearing = static_cast<INT32>(glyph.box.xMin);
            m.rightSideBearing = advance - static_cast<INT32>(glyph.box.xMax);
            m.topSideBearing = ascent - static_cast<INT32>(glyph.box.yMax);
            m.bottomSideBearing = (units - ascent) + static_cast<INT32>(glyph.box.yMin);
        } else {
            // Uninked glyphs put all of their advance into the right bearing, and the em minus the
            // ascent below the baseline.
            m.leftSideBearing = 0;
            m.rightSideBearing = advance;
            m.topSideBearing = ascent;
            m.bottomSideBearing = units - ascent;
        }
    }
    return S_OK;
}

struct RunGlyph {
    UINT16 index;
    // In pixels, including the glyph's advanceOffset.
    double x;  // pen position of the glyph's origin
};

class GlyphRunAnalysisImpl final : public IDWriteGlyphRunAnalysis {
public:
    GlyphRunAnalysisImpl(const FontFaceImpl& face, const DWRITE_GLYPH_RUN& run, float x_scale, double origin_x);
    ULONG Release() override {
        delete this;
        return 0;
    }
    HRESULT GetAlphaTextureBounds(DWRITE_TEXTURE_TYPE texture_type, RECT* rect_out) override;
    HRESULT CreateAlphaTexture(DWRITE_TEXTURE_TYPE texture_type, const RECT* rect, BYTE* buffer,
                               UINT32 buffer_size) override;

    // Shared with the face, so the analysis keeps the font alive after the face is released.
    std::shared_ptr<FtFont> font;
    float em_size;
    float x_scale;
    std::vector<RunGlyph> glyphs;
    RECT bounds{};
    // Stays false when no glyph has ink or an edge falls outside INT32; GetAlphaTextureBounds then
    // fails.
    bool has_bounds = false;

private:
    // Horizontal pixels per em are em_size times x_scale; the vertical scale uses em_size alone.
    Placement PlaceAt(double origin_x, double origin_y) const {
        return {static_cast<double>(em_size) * x_scale, em_size, static_cast<double>(font->units_per_em), origin_x,
                origin_y};
    }
    void MeasureBounds();
};

GlyphRunAnalysisImpl::GlyphRunAnalysisImpl(const FontFaceImpl& face, const DWRITE_GLYPH_RUN& run, float x_scale,
                                           double origin_x)
    : font(face.font), em_size(run.fontEmSize), x_scale(x_scale) {
    glyphs.reserve(run.glyphCount);
    double pen = origin_x;
    for (UINT32 i = 0; i < run.glyphCount; ++i) {
        // An offset moves only its own glyph, while advances move the pen for the glyphs after it.
        // Example: origin 5 with advances 10 and 12 gives pens 5, 15 and 27; without advances
        // every glyph shares one pen.
        double offset = run.glyphOffsets ? run.glyphOffsets[i].advanceOffset : 0.0;
        glyphs.push_back({run.glyphIndices[i], pen + offset});
        pen += run.glyphAdvances ? run.glyphAdvances[i] : 0.0f;
    }
    MeasureBounds();
}

// The ink box of every drawn glyph, y flipped to point down, widened by one pixel.
void GlyphRunAnalysisImpl::MeasureBounds() {
    // Boxes are measured with the design origin at 0 and then shifted by each glyph's pen x; y
    // does not depend on the pen.
    const Placement at = PlaceAt(0, 0);
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    bool inked = false;
    for (const RunGlyph& g : glyphs) {
        // Glyph 0 is skipped here and in CreateAlphaTexture, so the missing glyph is never drawn.
        if (g.index == 0) continue;
        DesignGlyph design = font->Design(g.index);
        if (!design.inked) continue;
        double x0 = at.X(design.box.xMin), x1 = at.X(design.box.xMax);
        double y0 = at.Y(design.box.yMin), y1 = at.Y(design.box.yMax);
        if (!(x1 - x0 > 0 && y1 - y0 > 0)) continue;
        min_x = std::min(min_x, x0 + g.x);
        max_x = std::max(max_x, x1 + g.x);
        min_y = std::min(min_y, y0);
        max_y = std::max(max_y, y1);
        inked = true;
    }
    if (!inked) return;
    // y is negated so rows grow downward from the baseline. Example: ink x 3.2 to 9.7 and y -2 to
    // 11.5 give left 2, right 11, top -13 and bottom 3.
    auto left = PixelEdge(std::floor(min_x) - 1), top = PixelEdge(std::floor(-max_y) - 1);
    auto right = PixelEdge(std::ceil(max_x) + 1), bottom = PixelEdge(std::ceil(-min_y) + 1);
    if (!left || !top || !right || !bottom) return;
    bounds = {*left, *top, *right, *bottom};
    has_bounds = true;
}

HRESULT GlyphRunAnalysisImpl::GetAlphaTextureBounds(DWRITE_TEXTURE_TYPE, RECT* rect_out) {
    if (!rect_out || !has_bounds) return E_FAIL;
    *rect_out = bounds;
    return S_OK;
}

// Pixel row r of the texture lies top + r below the baseline, column c at pen position
// left + c. Sizes are computed in 64 bits, and a box the buffer cannot hold is refused.
HRESULT GlyphRunAnalysisImpl::CreateAlphaTexture(DWRITE_TEXTURE_TYPE texture_type, const RECT* rect, BYTE* buffer,
                                                 UINT32 buffer_size) {
    if (!buffer || !rect) return E_FAIL;
    // Differences are taken in 64 bits so extreme RECT values cannot overflow.
    const int64_t width = int64_t{rect->right} - rect->left, height = int64_t{rect->bottom} - rect->top;
    if (width <= 0 || height <= 0) return E_FAIL;
    const uint64_t bytes_per_pixel = texture_type == DWRITE_TEXTURE_CLEARTYPE_3x1 ? 3 : 1;
    const uint64_t row_bytes = static_cast<uint64_t>(width) * bytes_per_pixel;
    // Requires height times row_bytes to be at most buffer_size, checked by division so the
    // product cannot overflow.
    if (row_bytes > buffer_size || static_cast<uint64_t>(height) > buffer_size / row_bytes) return E_FAIL;
    try {
        Canvas canvas{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
        // origin_y puts the baseline at row -top from the canvas top; with top -13 and height 16,
        // origin_y is 3 and the baseline is row 13.
        const Placement at = PlaceAt(0, static_cast<double>(height) + rect->top);
        for (const RunGlyph& g : glyphs) {
            if (g.index == 0) continue;
            Placement glyph_at = at;
            // Turns the glyph's pen position into a texture column.
            glyph_at.origin_x = g.x - rect->left;
            font->Draw(g.index, glyph_at, canvas);
        }
        if (bytes_per_pixel == 1) {
            std::memcpy(buffer, canvas.pixels.data(), canvas.pixels.size());
        } else {
            // For ClearType textures each coverage value fills all three bytes, so the subpixels
            // carry equal values.
            for (size_t i = 0; i < canvas.pixels.size(); ++i) std::memset(buffer + 3 * i, canvas.pixels[i], 3);
        }
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

class FactoryImpl final : public IDWriteFactory {
public:
    // Does nothing, because the factory is one object that lives for the rest of the process.
    ULONG Release() override { return 0; }
    HRESULT CreateFontFileReference(const wchar_t* path, const FILETIME* last_write_time,
                                    IDWriteFontFile** file_out) override;
    HRESULT CreateFontFace(DWRITE_FONT_FACE_TYPE face_type, UINT32 file_count, IDWriteFontFile* const* files,
                           UINT32 face_index, DWRITE_FONT_SIMULATIONS simulations,
                           IDWriteFontFace** face_out) override;
    HRESULT CreateGlyphRunAnalysis(const DWRITE_GLYPH_RUN* run, float pixels_per_dip, const DWRITE_MATRIX* transform,
                                   DWRITE_RENDERING_MODE rendering_mode, DWRITE_MEASURING_MODE measuring_mode,
                                   float baseline_x, float baseline_y,
                                   IDWriteGlyphRunAnalysis** analysis_out) override;
};

HRESULT FactoryImpl::CreateFontFileReference(const wchar_t* path, const FILETIME*, IDWriteFontFile** file_out) {
    if (!path || !file_out) return E_FAIL;
    try {
        // The path is converted to narrow text and the whole file is read now; the last write time
        // is ignored.
        std::shared_ptr<FontData> data = ReadFontFile(WideToUtf8Local(path));
        if (!data) return E_FAIL;
        *file_out = new FontFileImpl(std::move(data));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT FactoryImpl::CreateFontFace(DWRITE_FONT_FACE_TYPE, UINT32 file_count, IDWriteFontFile* const* files, UINT32,
                                    DWRITE_FONT_SIMULATIONS, IDWriteFontFace** face_out) {
    // Only the first file is used; face type, face index and simulations are ignored. dynamic_cast
    // refuses files not made by this factory.
    if (file_count == 0 || !files || !files[0] || !face_out) return E_FAIL;
    auto* file = dynamic_cast<FontFileImpl*>(files[0]);
    if (!file) return E_FAIL;
    try {
        // Each call opens a new FreeType library and face over the file's shared bytes, without
        // copying them.
        std::shared_ptr<FtFont> font = FtFont::Open(file->data);
        if (!font) return E_FAIL;
        *face_out = new FontFaceImpl(std::move(font));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

// The run starts at baseline_x: the game's font classes place fallback-face segments and
// aligned lines with it. baseline_y and pixels per DIP are not applied.
HRESULT FactoryImpl::CreateGlyphRunAnalysis(const DWRITE_GLYPH_RUN* run, float, const DWRITE_MATRIX* transform,
                                            DWRITE_RENDERING_MODE, DWRITE_MEASURING_MODE, float baseline_x, float,
                                            IDWriteGlyphRunAnalysis** analysis_out) {
    if (!run || !analysis_out || !run->fontFace) return E_FAIL;
    auto* face = dynamic_cast<FontFaceImpl*>(run->fontFace);
    if (!face || (run->glyphCount > 0 && !run->glyphIndices)) return E_FAIL;
    // Only the transform's m11 is applied, as a horizontal scale, when it is positive; the other
    // entries are ignored.
    float x_scale = transform && transform->m11 > 0 ? transform->m11 : 1.0f;
    try {
        *analysis_out = new GlyphRunAnalysisImpl(*face, *run, x_scale, baseline_x);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

// Type and interface arguments are ignored, and every call hands out the same factory.
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE, REFIID, IDWriteFactory** factory_out) {
    if (!factory_out) return E_FAIL;
    // Made on the first call and never destroyed, so the pointer stays valid; C++ makes this
    // function-local static initialisation thread-safe.
    static FactoryImpl& s_factory = *new FactoryImpl;
    *factory_out = &s_factory;
    return S_OK;
}
