#include <gtest/gtest.h>

#include <string>

#include "jvm/jni_text.h"

namespace {

TEST(JniText, Utf8ToUtf16) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // U+10FFFF, the last code point
        // Malformed input: each fault becomes U+FFFD.
        {"\xC0\x80", u"\uFFFD"},                  // overlong NUL: the whole sequence
        {"\xE0\x80\xAF", u"\uFFFD"},              // overlong '/'
        {"\xF0\x80\x80\xAF", u"\uFFFD"},          // overlong in four bytes
        {"\xED\xA0\x80", u"\uFFFD"},              // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},          // above U+10FFFF
        {"\xE2\x82", u"\uFFFD\uFFFD"},            // cut off: lead byte alone, then the stray byte
        {"\x80x", u"\uFFFDx"},                    // stray continuation byte
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // five-byte form
        {"\xFFz", u"\uFFFDz"},
        {"\xC3(", u"\uFFFD("},                    // bad continuation: only the lead is consumed
        {"a\xE2\x82\xACz", u"a\u20ACz"},
    };
    for (const auto& c : cases) EXPECT_EQ(JniUtf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(JniText, Utf16ToUtf8) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9a", "\xC3\xA9" "a"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xD800}, "\xEF\xBF\xBD"},                            // lone high surrogate
        {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // reversed pair
        {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},                      // high surrogate before a plain unit
        {{0x0000, 'a'}, std::string("\0a", 2)},
        {{0x07FF, 0x0800, 0xFFFF}, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(JniUtf16ToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
    EXPECT_EQ(JniUtf16ToUtf8(nullptr, 3), "");
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(JniUtf16ToUtf8(pair, 1), "\xEF\xBF\xBD");  // the count cuts the pair
}

TEST(JniText, NormalizeClassName) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"java.lang.String", "java/lang/String"}, {"Ljava/lang/String;", "java/lang/String"},
        {"java/lang/String", "java/lang/String"}, {"Ljava.lang.String;", "java/lang/String"},
        {"[Ljava/lang/String;", "[Ljava/lang/String;"}, {"[B", "[B"},
        {"L;", ""}, {"L", "L"}, {"", ""}, {"LLfoo;;", "Lfoo;"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeClassName(c.in), c.out) << c.in;
    EXPECT_EQ(NormalizeClassName(static_cast<const char*>(nullptr)), "");
}

}  // namespace
