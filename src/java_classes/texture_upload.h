#pragma once
// The GL state around the game classes' own uploads of packed host buffers (the texture loader
// and the text textures), on the current context.

#include <GLES2/gl2.h>

#include <optional>

#include "gles/gl_state.h"

// For its life the unpack rows are tight: alignment 1, no row length, skips or unpack buffer
// of the game's. On exit the texture bound at the start is bound again and the game's unpack
// state comes back, except the alignment: these uploads leave it at 1, which the game's own
// later uploads of odd-width rows rely on.
class TextureUploadScope {
public:
    TextureUploadScope();
    ~TextureUploadScope();
    TextureUploadScope(const TextureUploadScope&) = delete;
    TextureUploadScope& operator=(const TextureUploadScope&) = delete;

private:
    GLint texture_ = 0;
    std::optional<PixelStoreGuard> unpack_;
};
