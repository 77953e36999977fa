#pragma once
// Looking a name up where a wrong "absent" costs a file: a set's commit, the backup's walk and
// the recovery. A look-up that fails proves the name absent only when it answers ENOENT or
// ENOTDIR, or when the folder's listing does not hold it; any other failure (an I/O error, or
// a driver answering EINVAL or ENAMETOOLONG for a file it holds) leaves it unknown.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

enum class Presence { Missing, There, Unknown };

// Looks path up as lstat does (follow: as stat does, for a link's target). Missing only where
// absence is proven; errno tells the look-up's error for Missing and Unknown. A followed link
// counts as missing only when its target is answered missing (ENOENT, ENOTDIR).
Presence LookUp(const std::filesystem::path& path, struct stat& status, bool follow = false);

// Whether a look-up (or a removal) of path that failed with error proves that nothing is there: ENOENT and
// ENOTDIR do; any other error only when the listing of path's folder, read to its end, holds
// no name that a file system ignoring letter case could take for path's (a folder that cannot
// be listed proves nothing, unless it is proven absent itself). A name too long for its
// folder, or with a character the folder refuses, is never listed, so it is always absent.
bool ProvenAbsent(const std::filesystem::path& path, int error);

// A character as a file system that ignores letter case may take it: the lower case of its
// upper case, as the C.UTF-8 locale knows them (the Kelvin sign, "K" and "k" are one, and so
// are "ı", "I", "i" and "İ"), which joins all that FAT and exFAT join and more. A case-folding
// ext4 folder also joins names that differ in Unicode normalisation or in a folding of several
// letters (ß and ss): those are not caught.
uint32_t FoldedCase(uint32_t code);

// For tests: the error a look-up of path (LookUp, and so the commit, the walk of the saves and
// the recovery) gives in place of asking the file system, or 0 to ask it; an empty function
// asks the file system again.
void SetLookupErrorForTesting(std::function<int(const std::filesystem::path& path)> error);
