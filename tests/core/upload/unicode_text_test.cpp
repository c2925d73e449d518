/*
 * Pins UnicodeText on UTF-8 text. characterCount and prefix work in user-perceived characters, so
 * a base letter with a combining mark, CR LF, an emoji with its modifier, and a flag pair each
 * count once, and prefix cuts only between such characters. trimmed strips only white space and
 * line breaks at both ends.
 */
#include "core/upload/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorel {
namespace {

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    EXPECT_EQ(UnicodeText::characterCount(""), 0u);
    EXPECT_EQ(UnicodeText::characterCount("abc"), 3u);
    // A letter followed by a combining accent is one character.
    EXPECT_EQ(UnicodeText::characterCount("e\u0301"), 1u);
    EXPECT_EQ(UnicodeText::characterCount("\r\n"), 1u);
    // An emoji with a modifier, followed by a pair of regional indicators, gives 2.
    EXPECT_EQ(UnicodeText::characterCount("\U0001F44D\U0001F3FD\U0001F1F1\U0001F1F9"), 2u);
    EXPECT_EQ(UnicodeText::characterCount("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1u);
}

TEST(UnicodeText, PrefixKeepsWholeCharacters) {
    EXPECT_EQ(UnicodeText::prefix("abcdef", 3), "abc");
    EXPECT_EQ(UnicodeText::prefix("abc", 3), "abc");
    EXPECT_EQ(UnicodeText::prefix("abc", 10), "abc");
    EXPECT_EQ(UnicodeText::prefix("abc", 0), "");
    // CR LF is one character, so a prefix of 2 keeps all three bytes "a\r\n".
    EXPECT_EQ(UnicodeText::prefix("a\r\nb", 2), "a\r\n");
    // Each of these characters takes two bytes, so 2 characters are 4 bytes.
    EXPECT_EQ(UnicodeText::prefix("\u017E\u017E\u017E", 2), "\u017E\u017E");
    EXPECT_EQ(UnicodeText::prefix("x\U0001F44D\U0001F3FDy", 2), "x\U0001F44D\U0001F3FD");
}

TEST(UnicodeText, PrefixNeverSplitsAnIllFormedSequence) {
    // Two truncated three-byte sequences, then a four-byte one.
    const std::string text = "\xE2\x82\xE2\x82\xF0\x9F\x91\x8D";
    EXPECT_EQ(UnicodeText::characterCount(text), 3u);
    // Each truncated sequence counts as one character and is kept whole, never cut to a single
    // byte.
    EXPECT_EQ(UnicodeText::prefix(text, 1), "\xE2\x82");
    EXPECT_EQ(UnicodeText::prefix(text, 2), "\xE2\x82\xE2\x82");
}

TEST(UnicodeText, TrimsUnicodeSpacesAndLineBreaksOnly) {
    EXPECT_EQ(UnicodeText::trimmed(" \t\r\n\v\f x y \u00A0\u2028\u2029\u3000\u0085"), "x y");
    EXPECT_EQ(UnicodeText::trimmed("\u200Bx\u200B"),
              "\u200Bx\u200B");  // zero width space is no blank
    EXPECT_EQ(UnicodeText::trimmed("   "), "");
    EXPECT_EQ(UnicodeText::trimmed(""), "");
    // A byte that is not valid UTF-8 is kept, not trimmed away.
    EXPECT_EQ(UnicodeText::trimmed(" \xFF "), "\xFF");
}

}  // namespace
}  // namespace quorel
