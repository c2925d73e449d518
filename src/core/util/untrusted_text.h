#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorel {

// Text that came from another party (a server's error text, say) made safe to print, log or
// store: it can no longer move the cursor, colour or clear a terminal, start a new log line, turn
// the reading direction around, or fill a screen.
class UntrustedText {
  public:
    // Characters kept before the text is cut.
    static constexpr std::size_t kMaxCharacters = 300;

    // `text` with every line break and tab turned into a space, every other control character
    // (C0, DEL, C1, which includes the start of every escape sequence) and every bidirectional
    // override turned into U+FFFD, and every byte that is not part of well-formed UTF-8 turned
    // into U+FFFD. A text longer than `maxCharacters` code points keeps its first
    // `maxCharacters - 1` followed by "…", so the result is never longer than `maxCharacters`.
    static std::string cleaned(std::string_view text, std::size_t maxCharacters = kMaxCharacters);
};

}  // namespace quorel
