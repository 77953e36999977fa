#pragma once
// Font files of installed families, found through fontconfig (the host's font catalogue).

#include <optional>
#include <string>

struct FontMatch {
    std::string file;    // host path of the font file
    std::string family;  // the family fontconfig answered with (its first family name)
    bool same_family = false;  // one of the match's family names is the one asked for
    bool color = false;  // a colour font (bitmap or layered glyphs rather than plain outlines)
    bool outline = true;
};

// The file fontconfig picks for `family` in the regular style. fontconfig answers every query,
// usually with a default family: callers that need the family itself check `same_family`. None
// when fontconfig cannot be initialised or finds no file at all.
std::optional<FontMatch> MatchFontFamily(const std::string& family);
