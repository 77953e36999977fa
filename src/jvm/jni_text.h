#pragma once
// Text of emulated Java: UTF-8 and UTF-16 conversion that never fails (malformed input becomes
// U+FFFD) and the normal form of class names.

#include <cstddef>
#include <string>

std::u16string JniUtf8ToUtf16(const std::string& text);
// A null source or a count of 0 gives the empty text.
std::string JniUtf16ToUtf8(const char16_t* units, size_t count);

// Dots become slashes and one enclosing "L...;" is removed, so java.lang.String,
// Ljava/lang/String; and java/lang/String agree; array descriptors keep their form. Null: empty.
std::string NormalizeClassName(const char* name);
inline std::string NormalizeClassName(const std::string& name) { return NormalizeClassName(name.c_str()); }
