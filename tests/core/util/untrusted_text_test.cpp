// Cleaning text from other parties: hostile inputs that would forge log lines, drive a terminal
// or break UTF-8 come out as plain, well-formed, bounded text.

#include "core/util/untrusted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorel {
namespace {

// The name is printed when a case fails, so the message identifies which input went wrong.
struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// Spelled out once so the expected strings can be built by concatenation.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(UntrustedTextTest, ReplacesWhatATerminalOrLogWouldObey) {
    // Line breaks, tab, vertical tab, form feed and the separator characters each become one
    // space, so a trailing CR LF gives two spaces. Other controls and rejected characters become
    // R. In the last four malformed cases, each bad byte gets its own R. The explicit length 8
    // keeps the embedded NUL, which the C-string constructor would stop at.
    const Case cases[] = {
        {"plain text stays", "quota exceeded", "quota exceeded"},
        {"well-formed UTF-8 stays",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x9C\x93 \xF0\x9F\x8E\x99",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x9C\x93 \xF0\x9F\x8E\x99"},
        {"a forged progress line stays on one line",
         "bad\nupload X: 6/6 sent \xE2\x80\xA6 DONE\r\n",
         "bad upload X: 6/6 sent \xE2\x80\xA6 DONE  "},
        {"tab, vertical tab and form feed", "a\tb\vc\fd", "a b c d"},
        {"ANSI colour loses its ESC", "\x1B[31mred\x1B[0m", R + "[31mred" + R + "[0m"},
        {"BEL, NUL, backspace and DEL",
         std::string("a\x07"
                     "b\0c\x08"
                     "d\x7F",
                     8),
         "a" + R + "b" + R + "c" + R + "d" + R},
        {"C1 CSI and NEL",
         "x\xC2\x9B"
         "2J\xC2\x85y",
         "x" + R + "2J y"},
        {"Unicode line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a b c"},
        {"a right-to-left override", "file\xE2\x80\xAEtxt.exe", "file" + R + "txt.exe"},
        {"a bidirectional isolate", "\xE2\x81\xA6x\xE2\x81\xA9", R + "x" + R},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"a truncated sequence at the end", "ok\xE2\x9C", "ok" + R + R},
        {"an overlong slash", "\xC0\xAF", R + R},
        {"an encoded surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"the empty text", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UntrustedText::cleaned(c.input), c.expected) << c.name;
    }
}

TEST(UntrustedTextTest, CutsLongTextToTheLimitWithAnEllipsis) {
    const std::string ellipsis = "\xE2\x80\xA6";
    // The default limit is 300 characters. At 301 the text is cut to 299 characters plus the
    // ellipsis, so the result is again 300 characters.
    EXPECT_EQ(UntrustedText::cleaned(std::string(300, 'a')), std::string(300, 'a'))
        << "a text of exactly the limit is whole";
    EXPECT_EQ(UntrustedText::cleaned(std::string(301, 'a')), std::string(299, 'a') + ellipsis);
    // Replacement happens before cutting: the line breaks become spaces and are then cut like any
    // other text.
    EXPECT_EQ(UntrustedText::cleaned(std::string(1'000'000, '\n')),
              std::string(299, ' ') + ellipsis)
        << "a megabyte of line breaks";
    // The limit counts characters, not bytes: a cut never splits a multi-byte character.
    std::string umlauts;
    for (int i = 0; i < 10; ++i) umlauts += "\xC3\xBC";
    std::string cut;
    for (int i = 0; i < 4; ++i) cut += "\xC3\xBC";
    // Ten two-byte characters with a limit of 5 keep 4 whole characters plus the ellipsis, which
    // is 5 characters and 11 bytes.
    EXPECT_EQ(UntrustedText::cleaned(umlauts, 5), cut + ellipsis);
    // A limit of 0 gives empty text, with no ellipsis.
    EXPECT_EQ(UntrustedText::cleaned("abc", 0), "");
}

}  // namespace
}  // namespace quorel
