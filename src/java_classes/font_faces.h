#pragma once
// Font files and faces shared across fonts: files opened once per path (a large CJK file is in
// memory once, whichever styles and fonts use it), the fallback faces per style and the
// substitute for a missing game font, both found through fontconfig. Callers hold FontMutex().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "java_classes/font_state.h"

struct FallbackFaceEntry {
    std::shared_ptr<IDWriteFontFile> file;
    DWriteRef<IDWriteFontFace> face;
    uint16_t units_per_em = 1000;
};

// The font file at a host path, shared while anyone holds it; a later call for the same
// unchanged file gets the same object. Null when the path names no regular file, the file is
// larger than `max_bytes`, cannot be read or is no font the factory recognises.
std::shared_ptr<IDWriteFontFile> OpenSharedFontFile(const std::string& path, uint64_t max_bytes);
// A face over the file's first face, with the simulations recorded; null on failure.
DWriteRef<IDWriteFontFace> CreateFaceFromFile(IDWriteFontFile& file, uint32_t simulations);
// Design units per em of a face, 1000 when it reports 0.
uint16_t FaceUnitsPerEm(IDWriteFontFace& face);

// The fallback faces of a style key (bit 0 bold, bit 1 italic), in list order. The first call
// for a key loads its list, once, whatever the outcome.
const std::vector<FallbackFaceEntry>& GetSystemFallbackFaces(int style_key);
// The fallback font files in order: an ordered list of families, each resolved once through
// fontconfig and kept only when fontconfig answers with that family, with outlines and without
// colour glyphs; de-duplicated by file.
const std::vector<std::string>& FallbackFontFiles();
// What a game font file that does not exist is replaced with: fontconfig's file for
// "Helvetica", resolved once. None when fontconfig finds nothing.
const std::optional<std::string>& SubstituteFontFile();

// Tests: use these files as the fallback list (none: resolve through fontconfig again) and
// forget every loaded style list.
void SetFallbackFontFilesForTesting(std::optional<std::vector<std::string>> files);
