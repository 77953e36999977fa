/*
 * Implements the byte-wise path checks. SegmentReader splits a path into non-empty segments,
 * FoldRelativePath folds dot segments with it, and CanonicalPathLiesInside compares the segments
 * of two absolute paths. WeaklyCanonicalPath resolves a host path through std::filesystem, and
 * HostPathLiesInside chains both steps, answering false on any error.
 */
#include "vfs/host_path.h"

#include <system_error>

namespace {

// Yields the non-empty "/"-separated segments of a path, one per call.
class SegmentReader {
public:
    explicit SegmentReader(std::string_view text) : text_(text) {}

    // Leaves pos_ at the slash after the segment, or at the end, so the next call starts by
    // skipping it; runs of slashes yield no empty segments.
    bool Next(std::string_view& segment) {
        while (pos_ < text_.size() && text_[pos_] == '/') ++pos_;
        if (pos_ == text_.size()) return false;
        size_t end = text_.find('/', pos_);
        if (end == std::string_view::npos) end = text_.size();
        segment = text_.substr(pos_, end - pos_);
        pos_ = end;
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool NamesFolder(std::string_view path) {
    return path.ends_with('/') || path == "." || path == ".." || path.ends_with("/.") || path.ends_with("/..");
}

}  // namespace

bool FoldRelativePath(std::string_view relative, std::string& out) {
    out.clear();
    SegmentReader reader(relative);
    std::string_view segment;
    while (reader.Next(segment)) {
        if (segment == ".") continue;
        if (segment == "..") {
            // For example, "a/./b/../c/" folds to "a/c/", while "a/../.." fails at its second ".."
            // because out is empty by then.
            if (out.empty()) return false;
            size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        if (!out.empty()) out.push_back('/');
        out.append(segment);
    }
    if (!out.empty() && NamesFolder(relative)) out.push_back('/');
    return true;
}

bool CanonicalPathLiesInside(std::string_view path, std::string_view root) {
    if (!path.starts_with('/') || !root.starts_with('/')) return false;
    SegmentReader path_reader(path);
    SegmentReader root_reader(root);
    std::string_view root_segment;
    std::string_view path_segment;
    // Segments are compared whole, so "/ab/c" is not inside "/a"; a root of "/" has no segments
    // and contains every absolute path.
    while (root_reader.Next(root_segment)) {
        if (!path_reader.Next(path_segment) || path_segment != root_segment) return false;
    }
    return true;
}

bool WeaklyCanonicalPath(const std::filesystem::path& path, std::filesystem::path& out) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return false;
    out = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return false;
    // A result ending in a separator has an empty filename, and dropping it turns "/x/y/" into
    // "/x/y"; "/" has no relative part and stays as it is.
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return true;
}

bool HostPathLiesInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::filesystem::path canonical_path;
    std::filesystem::path canonical_root;
    return WeaklyCanonicalPath(path, canonical_path) && WeaklyCanonicalPath(root, canonical_root) &&
           CanonicalPathLiesInside(canonical_path.native(), canonical_root.native());
}
