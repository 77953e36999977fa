#pragma once
// Platform's texture loader: an image file held in a Java byte array becomes a GL texture on the
// calling thread's current context (the render thread's).

#include <cstdint>

#include "jvm/jni_value.h"

class FakeJvm;

inline constexpr const char* kTextureInfoClass = "com/varnholt/torvane/TextureInfo";
// The largest texture side made; a larger image is refused before it is decoded.
inline constexpr int kMaxTextureSide = 8192;

// The size an image file states, read without decoding it; false for a file the decoder does
// not take or must not be given.
bool ReadImageSize(const uint8_t* file, int32_t length, int& width, int& height);

// Arguments (byte array, length). Decodes the first `length` bytes to RGBA and uploads them
// bottom row first into the lower rows of a texture of power-of-two sides, restoring the game's
// texture binding and unpack state but for the alignment, left at 1 (TextureUploadScope).
// Answers a new TextureInfo object (texId, width, height, texWidth, texHeight), or 0 for missing
// arguments, a bad length, undecodable data or an image wider or taller than kMaxTextureSide,
// without touching GL.
uint64_t LoadTextureFromMemory(FakeJvm& jvm, const JniArgs& args);
