#pragma once
// Shared by the font tests: owning pointers for Release-managed objects, the committed
// rectangle test font and Debian's DejaVu Sans.
//
// The test font (scripts/make-test-font.py) has 1000 units per em, ascent 800, descent
// 200, line gap 90; at an em size of 100 pixels one pixel is 10 design units. Its glyphs
// are rectangles: ink boxes below are x0, y0, x1, y1 in design units, y upward.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dwrite.h"

namespace dwrite_test {

struct Releaser {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser>;

enum TestGlyph : UINT16 {
    kNotdef = 0,  // 50,0,450,700 advance 500: inked, yet glyph 0 is never measured or drawn
    kSpace = 1,   // U+0020, no ink, advance 250
    kA = 2,       // 100,0,400,700 advance 500
    kB = 3,       // -100,-200,200,500 advance 300
    kC = 4,       // 20,-150,570,730 advance 600
    kH = 5,       // 50,0,550,700 advance 600
    kX = 6,       // U+0078: 50,0,450,500 advance 500
    kO = 7,       // 0,0,600,600 with a hole 200,200,400,400, advance 600
    kI = 8,       // 50,0,150,700 advance 200
    kSmiley = 9,  // U+1F600: 0,-200,1000,800 advance 1000
};

inline std::filesystem::path TestFontPath() {
    // From the source folder the build names: compiler caches may make __FILE__ relative.
    return std::filesystem::path(TVN_SOURCE_DIR) / "tests" / "platform" / "data" / "rect_glyphs.ttf";
}

inline const char* DejaVuSansPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

inline IDWriteFactory* Factory() {
    IDWriteFactory* factory = nullptr;
    DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, nullptr, &factory);
    return factory;
}

inline Owned<IDWriteFontFile> OpenFile(const std::filesystem::path& path) {
    IDWriteFontFile* file = nullptr;
    Factory()->CreateFontFileReference(Utf8ToWideLocal(path.c_str()).c_str(), nullptr, &file);
    return Owned<IDWriteFontFile>(file);
}

inline Owned<IDWriteFontFace> OpenFace(const std::filesystem::path& path,
                                       DWRITE_FONT_SIMULATIONS simulations = DWRITE_FONT_SIMULATIONS_NONE) {
    Owned<IDWriteFontFile> file = OpenFile(path);
    if (!file) return nullptr;
    IDWriteFontFile* files[] = {file.get()};
    IDWriteFontFace* face = nullptr;
    Factory()->CreateFontFace(DWRITE_FONT_FILE_TYPE_TRUETYPE, 1, files, 0, simulations, &face);
    return Owned<IDWriteFontFace>(face);
}

}  // namespace dwrite_test
