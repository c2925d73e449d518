#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// UTF-8 text measured the way a reader sees it. Ill-formed bytes are kept as they are; each
// maximal ill-formed sequence counts as one character and is never split.
class UnicodeText {
  public:
    // The text without leading and trailing white space and line breaks (Unicode separators,
    // U+0009-U+000D and U+0085).
    static std::string_view trimmed(std::string_view text);
    // The first `maxCharacters` user-perceived characters (extended grapheme clusters) of the
    // text, or the whole text when it is not longer. The cut falls only on a cluster boundary.
    static std::string prefix(std::string_view text, std::size_t maxCharacters);
    // The number of user-perceived characters.
    static std::size_t characterCount(std::string_view text);
    // The user-perceived characters, in order (views into `text`).
    static std::vector<std::string_view> characters(std::string_view text);
};

}  // namespace quorel
