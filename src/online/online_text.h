#pragma once
// Text helpers of the online classes: UTF-8 to wide text for the platform layer and ASCII case
// folding; the log-line forms of guest text and addresses come from the platform layer.

#include <string>
#include <string_view>

#include "platform/log_text.h"

// UTF-8 to the host's wide text; empty for empty text or text that does not convert.
std::wstring Utf8ToWideStr(const std::string& text);

// ASCII letters lower-cased byte by byte; every other byte unchanged.
std::string LowerAscii(std::string_view text);
