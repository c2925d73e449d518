// The parts of the recording pages that stand on their own: byte ranges of segment audio, the
// page token and its cookie, form fields, and text made safe for HTML.

#include <gtest/gtest.h>

#include <set>

#include "archive_server/byte_range.h"
#include "archive_server/html_text.h"
#include "archive_server/page_access.h"

namespace quorel::archive_server {
namespace {

using Kind = ByteRange::Kind;

TEST(ByteRangeTest, OneRangeIsServedAndAnythingUnclearIsTheWholeFile) {
    struct Case {
        std::string header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, last;
        std::string contentRange;
    };
    const std::vector<Case> cases = {
        {"bytes=0-", 1000, Kind::part, 0, 999, "bytes 0-999/1000"},
        {"bytes=100-199", 1000, Kind::part, 100, 199, "bytes 100-199/1000"},
        {"bytes=990-5000", 1000, Kind::part, 990, 999, "bytes 990-999/1000"},  // the end is clamped
        {"bytes=999-999", 1000, Kind::part, 999, 999, "bytes 999-999/1000"},
        {"bytes=-10", 1000, Kind::part, 990, 999, "bytes 990-999/1000"},  // the last 10 bytes
        {"bytes=-5000", 1000, Kind::part, 0, 999, "bytes 0-999/1000"},
        {" Bytes=5-6 ", 1000, Kind::part, 5, 6, "bytes 5-6/1000"},
        {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=5000-6000", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=0-", 0, Kind::unsatisfiable, 0, 0, "bytes */0"},
        {"bytes=-1", 0, Kind::unsatisfiable, 0, 0, "bytes */0"},
        // Several ranges, other units and malformed ranges are ignored: the whole file.
        {"bytes=0-1,5-6", 1000, Kind::whole, 0, 0, ""},
        {"items=0-1", 1000, Kind::whole, 0, 0, ""},
        {"bytes = 0-1", 1000, Kind::whole, 0, 0, ""},
        {"bytes=5-4", 1000, Kind::whole, 0, 0, ""},
        {"bytes=a-b", 1000, Kind::whole, 0, 0, ""},
        {"bytes=-", 1000, Kind::whole, 0, 0, ""},
        {"bytes=+1-2", 1000, Kind::whole, 0, 0, ""},
        {"bytes=1", 1000, Kind::whole, 0, 0, ""},
        {"bytes=0-1000000000000000000000", 1000, Kind::whole, 0, 0, ""},
        {"", 1000, Kind::whole, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const ByteRange range = ByteRange::select(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        // A whole-file answer has no bounds or Content-Range to check. Unsatisfiable answers check
        // only the Content-Range, because their bounds carry no meaning.
        if (c.kind == Kind::whole) continue;
        if (c.kind == Kind::part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
        EXPECT_EQ(range.contentRange(c.size), c.contentRange) << c.header;
    }
}

// Fifty fresh tokens must all pass isToken and all differ. The rejected inputs show that
// upper-case letters, 63 characters, the letter 'g' and the empty string are all refused.
TEST(PageAccessTest, TokensAreRandomAndComparedWhole) {
    std::set<std::string> tokens;
    for (int i = 0; i < 50; ++i) {
        const std::string token = PageAccess::newToken();
        EXPECT_TRUE(PageAccess::isToken(token)) << token;
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 50u);

    const std::string token = *tokens.begin();
    EXPECT_TRUE(PageAccess::sameToken(token, token));
    std::string changed = token;
    // Swapping the last character between '0' and '1' always changes it, whatever it was.
    changed.back() = changed.back() == '0' ? '1' : '0';
    for (const std::string& other : {changed, token.substr(0, 63), token + "0", std::string()}) {
        EXPECT_FALSE(PageAccess::sameToken(other, token)) << other;
    }
    // Two empty strings never match, so a missing cookie cannot equal a missing token.
    EXPECT_FALSE(PageAccess::sameToken("", ""));
    for (const std::string& bad :
         {std::string(64, 'A'), std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
        EXPECT_FALSE(PageAccess::isToken(bad)) << bad;
    }
}

// The cookie path is narrowed to /archive/<id>, and Secure is appended only when the third
// argument is true.
TEST(PageAccessTest, TheCookieIsHttpOnlyAndLimitedToTheRecordingsPage) {
    EXPECT_EQ(PageAccess::cookie("0190-ab", "t0k", false),
              "quorel_page=t0k; Path=/archive/0190-ab; HttpOnly; SameSite=Lax");
    EXPECT_EQ(PageAccess::cookie("0190-ab", "t0k", true),
              "quorel_page=t0k; Path=/archive/0190-ab; HttpOnly; SameSite=Lax; Secure");

    // Every value whose name is exactly quorel_page is returned in header order. Blanks around the
    // name and value are trimmed and surrounding double quotes removed. Names that only contain
    // quorel_page, and a bare name without '=', yield nothing.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"quorel_page=abc", {"abc"}},
        {"a=1; quorel_page=abc; b=2", {"abc"}},
        {"quorel_page=abc;quorel_page=\"def\"", {"abc", "def"}},
        {" quorel_page = abc ", {"abc"}},
        {"xquorel_page=abc; quorel_pagex=def; quorel_page", {}},
        {"", {}},
    };
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(PageAccess::cookieTokens(header), expected) << header;
}

// The first field whose percent-decoded name matches wins, and '+' decodes to a space. A bare name
// gives an empty value, and malformed escapes are kept as written. A name that only appears as
// part of another name gives nullopt.
TEST(PageAccessTest, FormFieldsAreDecoded) {
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"key=abc", "key", "abc"},
        {"a=1&key=s%2Fk+y%3D%26&b=2", "key", "s/k y=&"},
        {"k%65y=encoded-name", "key", "encoded-name"},
        {"key=", "key", ""},
        {"key", "key", ""},
        {"key=first&key=second", "key", "first"},
        {"keys=abc&akey=def", "key", std::nullopt},
        {"key=%zz%4", "key", "%zz%4"},
        {"", "key", std::nullopt},
    };
    for (const auto& [body, name, expected] : cases)
        EXPECT_EQ(PageAccess::formField(body, name), expected) << body;
}

// The five markup characters become references, and other UTF-8 passes through. An existing
// reference is escaped again, and each bidirectional control becomes U+FFFD. Neighbouring code
// points such as U+2028, U+2010, U+2065 and U+206A stay unchanged.
TEST(HtmlTextTest, MarkupCharactersBecomeReferences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Weekly sync", "Weekly sync"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
        {"&amp;", "&amp;amp;"},
        {"Pärnu – 🎙", "Pärnu – 🎙"},
        {"", ""},
        // Bidirectional overrides, embeddings, isolates and marks are shown as U+FFFD.
        {"invoice\u202Efdp.exe", "invoice\uFFFDfdp.exe"},
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
         "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\u2028 \u2010 \u2065 \u206A", "\u2028 \u2010 \u2065 \u206A"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(HtmlText::escaped(text), expected) << text;
}

// The output must hold no '<', '>' or '&', so it can neither close the script element nor open a
// comment, yet it still parses back to the same value. The stray 0xFF byte comes back as U+FFFD.
TEST(HtmlTextTest, ScriptJsonCannotCloseItsElement) {
    const nlohmann::json value = {{"title", "</script><script>alert(1)</script> <!-- & -->"}};
    const std::string text = HtmlText::scriptJson(value);
    for (const char* forbidden : {"<", ">", "&"})
        EXPECT_EQ(text.find(forbidden), std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(text), value);
    // Ill-formed UTF-8 in stored text does not stop the page.
    EXPECT_EQ(nlohmann::json::parse(HtmlText::scriptJson({{"t", "a\xFF"}}))["t"], "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorel::archive_server
