#pragma once
// The game's text classes com/varnholt/torvane/Font and com/varnholt/torvane/GlyphVector, as
// class definitions for the game-classes table.

#include <cstdint>
#include <memory>

#include "java_classes/font_state.h"
#include "jvm/fake_jvm.h"

class LayeredVfs;

inline constexpr const char* kFontClassName = "com/varnholt/torvane/Font";
inline constexpr const char* kGlyphVectorClassName = "com/varnholt/torvane/GlyphVector";

// Font: `init`, `loadGlyph`, `loadBitmap`, `loadBitmapDynamic`, `getSize`, `getWidthScale`, its 17
// fields and a factory of FontState. Game font paths resolve through `vfs`, which must outlive
// the definition.
JniClassDef FontClassDef(LayeredVfs& vfs);
// GlyphVector: `init`, `initWithParagraph`, `createTexture`, `renderToTexture`, its 11 fields and
// a factory of GlyphVectorState.
JniClassDef GlyphVectorClassDef();

// The FontState of a Font object; null when the object is gone or has none.
std::shared_ptr<FontState> FontStateOf(FakeJvm& jvm, uint64_t font_object);
