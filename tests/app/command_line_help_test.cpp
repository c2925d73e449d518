#include "app/command_line_help.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/launch_mode.h"

namespace quorel {
namespace {

// The option of every mode the dispatcher can choose, in its order, read from the alternatives of
// LaunchMode::Choice (the application has none; two alternatives may share an option).
std::vector<std::string_view> dispatcherOptions() {
    std::vector<std::string_view> options;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                const LaunchMode mode{LaunchMode::Choice(
                    std::in_place_index<I>, std::variant_alternative_t<I, LaunchMode::Choice>{})};
                const std::string_view option = mode.option();
                if (!option.empty() && (options.empty() || options.back() != option)) {
                    options.push_back(option);
                }
            }(),
            ...);
    }
    (std::make_index_sequence<std::variant_size_v<LaunchMode::Choice>>{});
    return options;
}

TEST(CommandLineHelp, ListsEveryModeOfTheDispatcherInItsOrder) {
    std::vector<std::string_view> listed;
    for (const auto& mode : CommandLineHelp::modes()) {
        listed.push_back(mode.option);
        // The synopsis starts with the option itself, as the user types it.
        EXPECT_EQ(mode.synopsis.substr(0, mode.option.size()), mode.option) << mode.option;
        EXPECT_TRUE(mode.synopsis.size() == mode.option.size() ||
                    mode.synopsis[mode.option.size()] == ' ')
            << mode.synopsis;
        EXPECT_FALSE(mode.description.empty()) << mode.option;
    }
    EXPECT_EQ(listed, dispatcherOptions());
}

TEST(CommandLineHelp, PrintsOneLinePerModeAfterTheUsage) {
    const std::string text = CommandLineHelp::text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto modes = CommandLineHelp::modes();
    ASSERT_EQ(lines.size(), 2 + modes.size()) << text;
    EXPECT_EQ(lines[0], "usage: quorel [MODE [ARGUMENTS]]");
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const std::string& line = lines[2 + i];
        const std::string lead = "  " + std::string(modes[i].synopsis) + "  ";
        EXPECT_EQ(line.substr(0, lead.size()), lead) << line;
        const std::string description(modes[i].description);
        ASSERT_GE(line.size(), description.size());
        EXPECT_EQ(line.substr(line.size() - description.size()), description) << line;
    }
}

}  // namespace
}  // namespace quorel
