#pragma once
// The object names one GL call lists, sorted for look-ups: a deletion may list thousands.

#include <GLES2/gl2.h>

#include <algorithm>
#include <vector>

class NameList {
public:
    NameList() = default;
    // The count names at names; none for a null pointer or a count below 1.
    NameList(GLsizei count, const GLuint* names) {
        if (names == nullptr || count < 1) return;
        sorted_.assign(names, names + count);
        std::sort(sorted_.begin(), sorted_.end());
    }

    bool Contains(GLuint name) const { return std::binary_search(sorted_.begin(), sorted_.end(), name); }
    const std::vector<GLuint>& sorted() const { return sorted_; }

private:
    std::vector<GLuint> sorted_;
};
