#pragma once
// Text helpers of the online classes: UTF-8 to wide text for the platform layer, ASCII case
// folding, and the forms in which guest text and addresses may appear in log lines.

#include <string>
#include <string_view>

// UTF-8 to the host's wide text; empty for empty text or text that does not convert.
std::wstring Utf8ToWideStr(const std::string& text);

// ASCII letters lower-cased byte by byte; every other byte unchanged.
std::string LowerAscii(std::string_view text);

// Guest text for a log line: control bytes (and DEL) as \xNN, backslashes doubled, so that a
// line can neither be split nor have its terminal state changed by what the game passes.
std::string EscapeLogText(std::string_view text);

// An address for a log line: escaped, and each query parameter's value (a bare parameter
// whole) replaced by "***", since queries carry tokens and identifiers.
std::string RedactAddressForLog(std::string_view address);
