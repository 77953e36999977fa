// JNI string functions called from guest code through the tables: both encodings, regions,
// criticals, non-ASCII and malformed text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jvm_harness.h"

namespace {

using tvn_test::JvmHarness;

// StringsHarness boots the "jni_data" fixture. NewUtf passes a NUL-terminated byte pointer, while
// NewUtf16 passes a pointer together with a unit count, so its input needs no terminator.
struct StringsHarness : JvmHarness {
    StringsHarness() { Boot({"jni_data"}); }
    uint64_t A(const void* p) { return reinterpret_cast<uint64_t>(p); }
    uint64_t NewUtf(const std::string& bytes) { return Call("new_string_utf", jvm.env, A(bytes.c_str())); }
    uint64_t NewUtf16(const std::u16string& units) {
        return Call("new_string", jvm.env, A(units.data()), units.size());
    }
    // Units asks for the length first and copies exactly that many UTF-16 units from
    // get_string_chars. The returned buffer therefore need not be terminated. The pointer is
    // released after the copy.
    std::u16string Units(uint64_t string) {
        const uint64_t length = Call("get_string_length", jvm.env, string);
        auto chars = reinterpret_cast<const char16_t*>(Call("get_string_chars", jvm.env, string, 0));
        std::u16string units(chars, length);
        Call("release_string_chars", jvm.env, string, A(chars));
        return units;
    }
    // Bytes copies get_string_utf_length bytes in the same way and also checks that the UTF-8
    // buffer has a terminating 0 right at the reported length.
    std::string Bytes(uint64_t string) {
        const uint64_t length = Call("get_string_utf_length", jvm.env, string);
        auto chars = reinterpret_cast<const char*>(Call("get_string_utf_chars", jvm.env, string, 0));
        std::string bytes(chars, length);
        EXPECT_EQ(chars[length], 0);
        Call("release_string_utf_chars", jvm.env, string, A(chars));
        return bytes;
    }
};

// Text made from UTF-8 bytes keeps the bytes; its UTF-16 form replaces what is malformed.
TEST(JniStringFunctions, FromUtf8) {
    // Each case pairs input bytes with the UTF-16 units expected back. For "stray continuation",
    // byte 0x80 cannot start a sequence, so it becomes one U+FFFD and 'z' follows. For
    // "truncated", 'a' is followed by two U+FFFD for the unfinished E2 82.
    const struct {
        const char* name;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"empty", "", u""},
        {"latin", "caf\xC3\xA9", u"caf\u00E9"},
        {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"astral", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"overlong nul", "\xC0\x80", u"\xFFFD"},
        {"truncated", "a\xE2\x82", u"a\xFFFD\xFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD"},
        {"stray continuation", "\x80z", u"\xFFFDz"},
    };
    // Every case gets a fresh harness, and the string handle must be non-zero even for empty or
    // malformed input.
    for (const auto& c : cases) {
        StringsHarness h;
        const uint64_t string = h.NewUtf(c.bytes);
        ASSERT_NE(string, 0u) << c.name;
        EXPECT_EQ(h.Bytes(string), c.bytes) << c.name;
        EXPECT_EQ(h.Units(string), c.units) << c.name;
    }
}

// Text made from UTF-16 units is stored as UTF-8; unpaired surrogates become U+FFFD.
TEST(JniStringFunctions, FromUtf16) {
    const struct {
        const char* name;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {"ascii", u"hi", "hi"},
        {"latin", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
        {"astral", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high", u"\xD800", "\xEF\xBF\xBD"},
        {"reversed pair", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", u"", ""},
    };
    // Here the expected bytes are the UTF-8 form; for example, the reversed pair DC00 D800 gives
    // two three-byte EF BF BD sequences, one per unpaired surrogate.
    for (const auto& c : cases) {
        StringsHarness h;
        const uint64_t string = h.NewUtf16(c.units);
        EXPECT_EQ(h.Bytes(string), c.bytes) << c.name;
    }
    StringsHarness h;
    // A null pointer with count 0 makes an empty string, a negative count gives no string, and a
    // null UTF-8 pointer gives 0. None of these leave an exception pending.
    EXPECT_EQ(h.Bytes(h.Call("new_string", h.jvm.env, 0, 0)), "");
    EXPECT_EQ(h.Call("new_string", h.jvm.env, h.A(u"x"), -1), 0u);  // a negative count names no string
    EXPECT_EQ(h.Call("new_string_utf", h.jvm.env, 0), 0u);
    EXPECT_FALSE(h.jvm.HasException());
}

// is_copy is preset to 7 before each call, so a written 0 can be told apart from no write at all.
TEST(JniStringFunctions, PointersAndCopyFlags) {
    StringsHarness h;
    const uint64_t abc = h.NewUtf("abc");
    const uint64_t empty = h.NewUtf("");
    uint8_t is_copy = 7;
    const uint64_t utf = h.Call("get_string_utf_chars", h.jvm.env, abc, h.A(&is_copy));
    EXPECT_EQ(is_copy, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(utf), "abc");

    const struct {
        const char* get;
        const char* release;
    } pairs[] = {{"get_string_chars", "release_string_chars"},
                 {"get_string_utf_chars", "release_string_utf_chars"},
                 {"get_string_critical", "release_string_critical"}};
    for (const auto& p : pairs) {
        is_copy = 7;
        // Every accessor returns a non-null pointer to a 0 terminator even for the empty string,
        // and reports is_copy 0.
        const uint64_t address = h.Call(p.get, h.jvm.env, empty, h.A(&is_copy));
        EXPECT_NE(address, 0u) << p.get;  // also for an empty string
        EXPECT_EQ(*reinterpret_cast<const uint8_t*>(address), 0) << p.get;
        EXPECT_EQ(is_copy, 0) << p.get;
        h.Call(p.release, h.jvm.env, empty, address);
        is_copy = 7;
        // An unknown handle gives a null pointer, but is_copy is still written as 0.
        EXPECT_EQ(h.Call(p.get, h.jvm.env, 0xDEAD, h.A(&is_copy)), 0u) << p.get;
        EXPECT_EQ(is_copy, 0) << p.get;
    }
    EXPECT_EQ(h.Call("get_string_length", h.jvm.env, empty), 0u);
    // For one string, get_string_critical and get_string_chars return the same address.
    EXPECT_EQ(h.Call("get_string_critical", h.jvm.env, abc, 0), h.Call("get_string_chars", h.jvm.env, abc, 0));
    // A handle to an object that is not a string reports length 0.
    EXPECT_EQ(h.Call("get_string_length", h.jvm.env, h.jvm.NewObjectInstance("a/B")), 0u);
}

// Characters from get_string_utf_chars keep the string alive after its last local reference is
// deleted. Releasing them lets it go.
TEST(JniStringFunctions, CharactersOutliveTheLastReference) {
    StringsHarness h;
    const uint64_t string = h.NewUtf("held");
    const uint64_t chars = h.Call("get_string_utf_chars", h.jvm.env, string, 0);
    h.jvm.DeleteLocalRef(string);
    EXPECT_TRUE(h.Alive(string));
    EXPECT_STREQ(reinterpret_cast<const char*>(chars), "held");
    h.Call("release_string_utf_chars", h.jvm.env, string, chars);
    EXPECT_FALSE(h.Alive(string));
}

// get_string_region copies UTF-16 units only when start plus count lies within the length. {2, 2}
// on the three units "xyz" and the start 0xFFFFFFFF both write nothing, and {3, 0} copies zero
// units.
TEST(JniStringFunctions, Regions) {
    StringsHarness h;
    const uint64_t three = h.NewUtf16(u"xyz");
    const struct {
        uint32_t start;
        uint32_t count;
        std::u16string copied;  // empty: nothing written
    } unit_cases[] = {{1, 2, u"yz"}, {0, 3, u"xyz"}, {2, 2, u""}, {0xFFFFFFFF, 2, u""}, {3, 0, u""}};
    for (const auto& c : unit_cases) {
        // The buffer is filled with '#' first, so the unit right after the expected copy must
        // still be '#', which shows nothing beyond it was written.
        std::vector<char16_t> buffer(4, u'#');
        h.Call("get_string_region", h.jvm.env, three, c.start, c.count, h.A(buffer.data()));
        const std::u16string written(buffer.data(), c.copied.size());
        EXPECT_EQ(written, c.copied) << c.start << "+" << c.count;
        EXPECT_EQ(buffer[c.copied.size()], u'#') << c.start << "+" << c.count;
    }

    // get_string_utf_region takes start and count in UTF-16 units but writes UTF-8 bytes plus a
    // terminator. Here count 5 on two units writes the whole string, start 2, at the length,
    // writes only the terminator, and start 3 writes nothing.
    const uint64_t accented = h.NewUtf16(u"\u00E9a");
    const struct {
        uint32_t start;
        uint32_t count;
        const char* written;  // null: nothing written
    } utf_cases[] = {{1, 1, "a"},
                     {0, 5,
                      "\xC3\xA9"
                      "a"},
                     {0, 1, "\xC3\xA9"},
                     {2, 1, ""},
                     {3, 1, nullptr}};
    for (const auto& c : utf_cases) {
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        h.Call("get_string_utf_region", h.jvm.env, accented, c.start, c.count, h.A(buffer));
        if (c.written) {
            EXPECT_STREQ(buffer, c.written) << c.start << "+" << c.count;
        } else {
            EXPECT_EQ(buffer[0], '#') << c.start << "+" << c.count;
        }
    }
    // Half of a surrogate pair is a lone surrogate.
    char buffer[8] = {};
    // Unit 1 of the pair is the low surrogate DE00 on its own, so it is written as the three bytes
    // of U+FFFD.
    h.Call("get_string_utf_region", h.jvm.env, h.NewUtf16(u"\xD83D\xDE00"), 1, 1, h.A(buffer));
    EXPECT_STREQ(buffer, "\xEF\xBF\xBD");
}

// copy_string_utf answers 7 for "Straße": four ASCII bytes, two for ß (C3 9F) and one for 'e'.
TEST(JniStringFunctions, GameReadsAString) {
    StringsHarness h;
    char out[32];
    const uint64_t string = h.jvm.NewStringUtf(
        "Stra\xC3\x9F"
        "e");
    EXPECT_EQ(h.Call("copy_string_utf", h.jvm.env, string, h.A(out), sizeof out), 7u);
    EXPECT_STREQ(out,
                 "Stra\xC3\x9F"
                 "e");
    EXPECT_FALSE(h.Alive(string));  // its only reference was the one the guest let go
}

}  // namespace
