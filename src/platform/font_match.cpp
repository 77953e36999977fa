/*
 * Asks fontconfig which font file it would use for a family name, and reports that file, the
 * match's first family name, whether any of its family names equals the one asked for, and its
 * colour and outline flags. Patterns are held by unique_ptr with PatternDeleter, so every early
 * return frees them.
 */
#include "platform/font_match.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

}  // namespace

std::optional<FontMatch> MatchFontFamily(const std::string& family) {
    // The default configuration, loaded once by fontconfig itself and kept for the process.
    FcConfig* config = FcConfigGetCurrent();
    if (!config) return std::nullopt;
    Pattern query(FcPatternCreate());
    if (!query) return std::nullopt;
    FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Configuration rules and then defaults fill in the properties the query leaves open, so
    // FcFontMatch compares a complete pattern.
    FcConfigSubstitute(config, query.get(), FcMatchPattern);
    FcDefaultSubstitute(query.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, query.get(), &result));
    if (!match) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    FontMatch found;
    found.file = reinterpret_cast<const char*>(file);
    FcChar8* name = nullptr;
    // A match can carry several family names. The loop stops at the first missing index, and the
    // comparison ignores case, so "dejavu sans" matches "DejaVu Sans".
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch && name; ++i) {
        if (i == 0) found.family = reinterpret_cast<const char*>(name);
        if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) found.same_family = true;
    }
    FcBool flag = FcFalse;
    // A property missing from the match keeps its FontMatch default: color false, outline true.
    if (FcPatternGetBool(match.get(), FC_COLOR, 0, &flag) == FcResultMatch) found.color = flag == FcTrue;
    if (FcPatternGetBool(match.get(), FC_OUTLINE, 0, &flag) == FcResultMatch) found.outline = flag == FcTrue;
    return found;
}
