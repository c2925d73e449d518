#pragma once

#include <string_view>

namespace quorel {

// Identifier texts as processes and the sound server report them.
struct IdentityText {
    // Without leading and trailing blanks, tabs and line breaks.
    static std::string_view trim(std::string_view text) {
        constexpr std::string_view kSpace = " \t\r\n\v\f";
        const auto first = text.find_first_not_of(kSpace);
        if (first == std::string_view::npos) return {};
        const auto last = text.find_last_not_of(kSpace);
        return text.substr(first, last - first + 1);
    }
};

}  // namespace quorel
