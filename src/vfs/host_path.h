#pragma once
// Byte-exact path rules shared by the guest file system and its checks. Linux file names
// are case-sensitive byte strings: nothing here decodes text or folds letter case.

#include <filesystem>
#include <string>
#include <string_view>

// Folds "." and ".." of a relative "/"-separated path lexically and drops empty
// segments. False when a ".." would climb above the start (out stays unspecified).
// A trailing "/", "." or ".." keeps a trailing "/" on a non-empty result, since the
// path then names a folder.
bool FoldRelativePath(std::string_view relative, std::string& out);

// True when `path` equals `root` or lies below it, comparing the "/"-separated segments
// of both as exact bytes (empty segments ignored). Both must be absolute; neither is
// canonicalised here, so callers pass canonical paths.
bool CanonicalPathLiesInside(std::string_view path, std::string_view root);

// The weakly canonical absolute form (symbolic links and dot segments of the existing
// part resolved, the rest normalised lexically) without a trailing separator. False
// when the host query fails.
bool WeaklyCanonicalPath(const std::filesystem::path& path, std::filesystem::path& out);

// True when the host path, made weakly canonical, lies inside the weakly canonical
// root. Any failure means not inside. LayeredVfs makes the same test of every write path
// with the two steps above, its roots being canonical already.
bool HostPathLiesInside(const std::filesystem::path& path, const std::filesystem::path& root);
