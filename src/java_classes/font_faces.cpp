/*
 * Keeps font files and faces shared across the process. OpenSharedFontFile caches each opened file
 * in a map keyed by path, device, inode, size and modification time, and holds only weak
 * references, so a file lives as long as some font holds it. GetSystemFallbackFaces builds one
 * face list per style key from the fallback files, which are resolved once from an ordered family
 * list. The cache and the fallback table are unsynchronised statics, which is why the header
 * requires FontMutex around every call.
 */
#include "java_classes/font_faces.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <tuple>

#include "platform/font_match.h"
#include "platform/win_base.h"

namespace {

// Families tried for characters the game's font lacks, Latin and symbols before CJK.
constexpr const char* kFallbackFamilies[] = {
    "Liberation Sans", "DejaVu Sans",          "Noto Sans",          "Noto Sans Symbols",   "Noto Sans Symbols2",
    "Symbola",         "Droid Sans Fallback",  "Noto Sans CJK SC",   "WenQuanYi Micro Hei",
};
// Fallback files come from the system, never from the game: no size cap beyond what exists.
constexpr uint64_t kUncappedFile = UINT64_MAX;

// A file is the same file while its identity, size and modification time are.
using FileKey = std::tuple<std::string, dev_t, ino_t, off_t, int64_t, int64_t>;

// Allocated with new and never destroyed, so the map stays valid for calls made up to process
// exit, including calls from other static destructors.
std::map<FileKey, std::weak_ptr<IDWriteFontFile>>& FileCache() {
    static auto& s_files = *new std::map<FileKey, std::weak_ptr<IDWriteFontFile>>;
    return s_files;
}

// An engaged but empty files list means fontconfig found nothing. It does not mean the list is
// unresolved. lists and loaded are indexed by style key 0 to 3, and loaded stays true even for a
// list that came out empty.
struct FallbackTable {
    std::optional<std::vector<std::string>> files;
    std::array<std::vector<FallbackFaceEntry>, 4> lists;
    std::array<bool, 4> loaded{};
};

// Lives until the process ends: the faces are shared by every font.
FallbackTable& Fallbacks() {
    static auto& s_table = *new FallbackTable;
    return s_table;
}

std::vector<std::string> ResolveFallbackFiles() {
    std::vector<std::string> files;
    for (const char* family : kFallbackFamilies) {
        std::optional<FontMatch> match = MatchFontFamily(family);
        // Skips a family that fontconfig answered with another family, and any colour font or font
        // without outlines.
        if (!match || !match->same_family || match->color || !match->outline) continue;
        std::error_code error;
        // Canonicalising makes two names of one file, such as a symlink and its target, give a
        // single entry. On error the raw path is kept.
        std::string file = std::filesystem::weakly_canonical(match->file, error).string();
        if (error) file = match->file;
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    return files;
}

}  // namespace

std::shared_ptr<IDWriteFontFile> OpenSharedFontFile(const std::string& path, uint64_t max_bytes) {
    struct stat st;
    // Stat comes first, so a non-regular or oversized file is rejected before the factory ever
    // sees it.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return nullptr;
    FileKey key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    auto& cache = FileCache();
    if (auto it = cache.find(key); it != cache.end()) {
        if (std::shared_ptr<IDWriteFontFile> shared = it->second.lock()) return shared;
        // The entry expired because nobody holds the file any more, so it is dropped and a fresh
        // reference is created below.
        cache.erase(it);
    }
    IDWriteFactory* factory = FontFactory();
    IDWriteFontFile* raw = nullptr;
    if (!factory || factory->CreateFontFileReference(Utf8ToWideLocal(path.c_str()).c_str(), nullptr, &raw) != S_OK ||
        !raw) {
        return nullptr;
    }
    std::shared_ptr<IDWriteFontFile> file(raw, DWriteReleaser{});
    BOOL supported = FALSE;
    DWRITE_FONT_FILE_TYPE file_type = 0;
    DWRITE_FONT_FACE_TYPE face_type = 0;
    UINT32 faces = 0;
    // A file the factory cannot analyse, or one with zero faces, is released here and never
    // cached.
    if (file->Analyze(&supported, &file_type, &face_type, &faces) != S_OK || !supported || faces == 0) return nullptr;
    // Expired entries of other files go when their key is asked again; the map stays small.
    cache[key] = file;
    return file;
}

DWriteRef<IDWriteFontFace> CreateFaceFromFile(IDWriteFontFile& file, uint32_t simulations) {
    IDWriteFactory* factory = FontFactory();
    BOOL supported = FALSE;
    DWRITE_FONT_FILE_TYPE file_type = 0;
    DWRITE_FONT_FACE_TYPE face_type = 0;
    UINT32 faces = 0;
    // Analyze is called only to learn the face type that CreateFontFace needs. The face is always
    // face index 0 of the file.
    if (!factory || file.Analyze(&supported, &file_type, &face_type, &faces) != S_OK) return nullptr;
    IDWriteFontFile* files[] = {&file};
    IDWriteFontFace* face = nullptr;
    if (factory->CreateFontFace(face_type, 1, files, 0, simulations, &face) != S_OK) return nullptr;
    return DWriteRef<IDWriteFontFace>(face);
}

uint16_t FaceUnitsPerEm(IDWriteFontFace& face) {
    DWRITE_FONT_METRICS metrics{};
    // A failed metrics call is treated like a zero em, so callers that divide by units per em
    // never divide by zero.
    if (face.GetMetrics(&metrics) != S_OK || metrics.designUnitsPerEm == 0) return 1000;
    return metrics.designUnitsPerEm;
}

const std::vector<std::string>& FallbackFontFiles() {
    FallbackTable& table = Fallbacks();
    if (!table.files) table.files = ResolveFallbackFiles();
    return *table.files;
}

const std::vector<FallbackFaceEntry>& GetSystemFallbackFaces(int style_key) {
    FallbackTable& table = Fallbacks();
    // The cast and mask map any int, negative ones too, into 0 to 3. For example, -1 becomes 3.
    // The key also serves as the simulation flags passed to CreateFaceFromFile.
    const size_t key = static_cast<size_t>(style_key) & 3;
    if (table.loaded[key]) return table.lists[key];
    // Set before the build, so a key whose files all fail stays empty and is not retried until
    // SetFallbackFontFilesForTesting clears it.
    table.loaded[key] = true;
    for (const std::string& path : FallbackFontFiles()) {
        // Goes through the shared cache, so a file already held by another style or font is reused
        // rather than opened again.
        std::shared_ptr<IDWriteFontFile> file = OpenSharedFontFile(path, kUncappedFile);
        if (!file) continue;
        DWriteRef<IDWriteFontFace> face = CreateFaceFromFile(*file, static_cast<uint32_t>(key));
        if (!face) continue;
        uint16_t units = FaceUnitsPerEm(*face);
        table.lists[key].push_back({std::move(file), std::move(face), units});
    }
    return table.lists[key];
}

const std::optional<std::string>& SubstituteFontFile() {
    // Unlike the fallback families, the match here is not required to be the same family.
    static const std::optional<std::string> s_substitute = []() -> std::optional<std::string> {
        std::optional<FontMatch> match = MatchFontFamily("Helvetica");
        if (!match) return std::nullopt;
        return match->file;
    }();
    return s_substitute;
}

void SetFallbackFontFilesForTesting(std::optional<std::vector<std::string>> files) {
    FallbackTable& table = Fallbacks();
    table.files = std::move(files);
    for (size_t key = 0; key < table.lists.size(); ++key) {
        table.lists[key].clear();
        table.loaded[key] = false;
    }
}
