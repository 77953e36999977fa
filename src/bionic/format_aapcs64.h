#pragma once
// The guest's printf engine. It walks a guest format, takes each conversion's argument from
// an ArgReader by the AArch64 rules (registers, stack or va_list) and formats it the way
// Android does, in the "C" locale: "0x0" for a null %p, "nan" without a sign, long doubles
// from their full binary128 value, %ls over 32-bit characters, and %n refused.
// Used by the printf family, Android logging and the Java VM.

#include <cstdint>
#include <string>

#include "bionic/arg_reader.h"

// The formatted text without terminator. A null format gives an empty string. Never fails and
// never touches the guest errno.
std::string FormatAapcs64(const char* format, ArgReader& reader);

// The same over a wide (32-bit) format, giving wide text (swprintf): format characters above
// 0x7F are literal text, %ls and %lc keep their wide characters, narrow text is widened byte
// by byte.
std::u32string FormatAapcs64Wide(const uint32_t* format, ArgReader& reader);
