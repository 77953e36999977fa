#pragma once
// How the file system holding a folder compares names. FAT, exFAT and case-folding folders
// take names that differ in letter case for one; which letters each of them folds differs
// (exFAT keeps the Kelvin sign apart from "k", a case-folding ext4 folder does not), so the
// file system itself is asked, never a folding of our own.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Whether names in folder that differ only in letter case name one file: a marked temporary
// file is made there, and looked up under its name in other letters. Its own name is unique,
// so finding anything means the file system ignores case.
bool FolderIgnoresCase(const std::filesystem::path& folder);

// For tests: answers the look-ups of the checks above and below in place of lstat (0, or -1
// with errno), as another file system would; an empty function restores lstat.
void SetNameLookupForTesting(std::function<int(const char* path, struct stat* status)> lookup);

// Names as the file system holding a folder compares them: two names with one key name one
// file there. Where letter case counts the key is the name itself. Elsewhere ASCII letters
// are folded, and of the other characters those that a broad case mapping groups together
// are each asked about once, against those of their group met before; a byte that is no
// UTF-8 stays as it is.
class NameKeys {
public:
    explicit NameKeys(std::filesystem::path folder);

    bool ignores_case() const { return ignores_case_; }
    void AppendKey(std::string_view name, std::string& key);
    std::string Key(std::string_view name);

private:
    uint32_t Representative(uint32_t code);

    std::filesystem::path folder_;
    bool ignores_case_;
    std::unordered_map<uint32_t, uint32_t> representative_;    // the character met first that is one with it
    std::unordered_map<uint32_t, std::vector<uint32_t>> met_;  // by broad group: the characters told apart
};

// The first two files under from, by their paths relative to it joined by ", ", that copied to
// the same places under into would be one file there; empty when there are none.
std::string SpellingsOfOneFile(const std::filesystem::path& from, const std::filesystem::path& into);
