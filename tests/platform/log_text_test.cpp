// The log-line forms of guest text and addresses.
#include <gtest/gtest.h>

#include <string>

#include "platform/log_text.h"

namespace {

// Each text is checked both as plain log text and as an address.
TEST(LogText, ControlBytesAreEscapedAndQueryValuesHidden) {
    const struct {
        std::string text;
        const char* escaped;
        const char* address;  // the text as an address in a log line
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"line\nforged\x1b[2J", "line\\x0Aforged\\x1B[2J", "line\\x0Aforged\\x1B[2J"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7F", "nul\\x00del\\x7F"},
        {"back\\slash \xC3\xA9", "back\\\\slash \xC3\xA9", "back\\\\slash \xC3\xA9"},
        {"https://h/p?token=abc&id=7&flag#top", "https://h/p?token=abc&id=7&flag#top", "https://h/p?token=***&id=***&***#top"},
        {"https://h/?a=\x1b&&b=", "https://h/?a=\\x1B&&b=", "https://h/?a=***&&b=***"},
    };
    // In escaping, control bytes and DEL become uppercase \xHH, a backslash is doubled, and bytes
    // of multi-byte UTF-8 characters pass through unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeLogText(c.text), c.escaped) << c.text;
        EXPECT_EQ(RedactAddressForLog(c.text), c.address) << c.text;
    }
}

}  // namespace
