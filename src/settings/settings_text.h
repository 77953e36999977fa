#pragma once
// Text helpers shared by the settings sources.

#include <string>
#include <string_view>

namespace settings_text {

// Whether c is white space in the C locale (space, \t, \n, \v, \f, \r).
bool IsSpace(char c);
// The text without leading and trailing white space.
std::string Trim(std::string_view text);
// ASCII letters lowered one by one; other bytes unchanged.
std::string ToLowerAscii(std::string_view text);

}  // namespace settings_text
