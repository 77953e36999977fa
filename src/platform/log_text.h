#pragma once
// The forms in which text from the guest and the network may appear in log lines, for every
// subsystem that prints it.

#include <string>
#include <string_view>

// Guest text for a log line: control bytes (and DEL) as \xNN, backslashes doubled, so that a
// line can neither be split nor have its terminal state changed by what the game passes.
std::string EscapeLogText(std::string_view text);

// An address for a log line: escaped, and each query parameter's value (a bare parameter
// whole) replaced by "***", since queries carry tokens and identifiers.
std::string RedactAddressForLog(std::string_view address);
