#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorel::archive_server {

// Text made safe for the server's HTML pages. Everything that comes from a request or from stored
// metadata goes through here before it is written into a page.
class HtmlText {
  public:
    // `&`, `<`, `>`, `"` and `'` as character references: safe as element content and inside a
    // quoted attribute value. Bytes that are not valid UTF-8 are left to the browser, which shows
    // them as U+FFFD; they cannot end an element or an attribute. Bidirectional formatting
    // characters (such as U+202E, which shows the text after it backwards) become U+FFFD too, so
    // a title can't make the page show other words than it has.
    static std::string escaped(std::string_view text);

    // JSON for a <script type="application/json"> block: `<`, `>` and `&` written as \u escapes,
    // so no string in the data can close the script element or open a comment.
    static std::string scriptJson(const nlohmann::json& value);
};

}  // namespace quorel::archive_server
