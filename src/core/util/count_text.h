#pragma once

#include <string>
#include <string_view>

namespace quorel {

// A count with its noun as the interface says it: "1 recording", "0 recordings", "3 recordings".
struct CountText {
    // `noun` is the singular and takes an "s" for every count but 1.
    static std::string of(long long count, std::string_view noun);
};

}  // namespace quorel
