#include "capture/mic_selection.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(MicSelection, PrefersTheSettingThenTheActiveThenTheDefaultThenTheFirst) {
    using Uid = std::optional<std::string>;
    struct Case {
        const char* name;
        Uid preferred, active, fallback;
        std::vector<std::string> available;
        Uid expected;
    };
    const std::vector<std::string> three = {"usb", "builtin", "headset"};
    // Even with all three UIDs naming "usb", an empty list gives nullopt; with "a", "b" and "c"
    // all absent, the first entry "usb" is chosen.
    const std::vector<Case> cases = {
        {"nothing available", "usb", "usb", "usb", {}, std::nullopt},
        {"preferred available", "headset", "builtin", "usb", three, "headset"},
        {"preferred gone, active available", "gone", "builtin", "usb", three, "builtin"},
        {"no preference, active gone, default available", std::nullopt, "gone", "headset", three,
         "headset"},
        {"nothing matches", "a", "b", "c", three, "usb"},
        {"nothing given", std::nullopt, std::nullopt, std::nullopt, three, "usb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MicSelection::resolve(c.preferred, c.active, c.fallback, c.available), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace quorel
