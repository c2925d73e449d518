/*
 * Keeps the help text in step with the mode dispatcher. The options of the alternatives of
 * LaunchMode::Choice, in declaration order, must match CommandLineHelp::modes() one for one. Every
 * synopsis must begin with its option, and none of the application's own options may select a
 * mode. The tests also check the refusal messages and the line layout of CommandLineHelp::text().
 */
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

// The synopsis starts with the option itself as the user types it, or with a short form and then
// the option ("-h, --help").
void expectSynopsisStartsWithItsOption(const CommandLineHelp::Mode& mode) {
    // A leading short form such as "-h, " is four characters and is removed first. After that the
    // option must be followed by nothing or by a space, as in "--snapshot DIR".
    std::string_view synopsis = mode.synopsis;
    if (synopsis.size() > 4 && synopsis[0] == '-' && synopsis[1] != '-' &&
        synopsis.substr(2, 2) == ", ") {
        synopsis.remove_prefix(4);
    }
    EXPECT_EQ(synopsis.substr(0, mode.option.size()), mode.option) << mode.option;
    EXPECT_TRUE(synopsis.size() == mode.option.size() || synopsis[mode.option.size()] == ' ')
        << mode.synopsis;
    EXPECT_FALSE(mode.description.empty()) << mode.option;
}

TEST(CommandLineHelp, ListsEveryModeOfTheDispatcherInItsOrder) {
    std::vector<std::string_view> listed;
    for (const auto& mode : CommandLineHelp::modes()) {
        listed.push_back(mode.option);
        expectSynopsisStartsWithItsOption(mode);
    }
    EXPECT_EQ(listed, dispatcherOptions());
    // Each application option, given the value "1", must leave the choice as Application{1.0}.
    for (const auto& option : CommandLineHelp::applicationOptions()) {
        expectSynopsisStartsWithItsOption(option);
        // The application's options select no mode.
        EXPECT_EQ(
            LaunchMode::select(CommandLine({"quorel", std::string(option.option), "1"})).choice,
            LaunchMode::Choice(LaunchMode::Application{1.0}));
    }
}

TEST(CommandLineHelp, NamesWhatIsWrongWithARefusedArgument) {
    // Unknown dashed tokens and bare words get different texts. An option missing its value quotes
    // its synopsis.
    const std::pair<std::string, std::string> cases[] = {
        {"--bogus", "quorel: unknown option '--bogus' (see quorel --help)"},
        {"-x", "quorel: unknown option '-x' (see quorel --help)"},
        {"--snapshot",
         "quorel: option '--snapshot' needs its argument: --snapshot DIR (see quorel --help)"},
        {"soon", "quorel: unexpected argument 'soon' (see quorel --help)"},
        {"", "quorel: unexpected argument '' (see quorel --help)"},
    };
    for (const auto& [argument, text] : cases) {
        EXPECT_EQ(CommandLineHelp::unknownOptionText(argument), text);
    }
}

TEST(CommandLineHelp, PrintsOneLinePerModeAndOptionAfterTheUsage) {
    const std::string text = CommandLineHelp::text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines;
    // The text ends in '\n', so each line, the last included, is cut at a newline.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto modes = CommandLineHelp::modes();
    const auto options = CommandLineHelp::applicationOptions();
    ASSERT_EQ(lines.size(), 3 + modes.size() + options.size()) << text;
    EXPECT_EQ(lines[0], "usage: quorel [MODE [ARGUMENTS]]");
    EXPECT_EQ(lines[2 + modes.size()], "Options of the application, without a mode:");
    // Each line must start with two spaces, the synopsis and two more spaces, and end with the
    // description. Any padding between them is not checked.
    const auto expectLine = [](const std::string& line, const CommandLineHelp::Mode& mode) {
        const std::string lead = "  " + std::string(mode.synopsis) + "  ";
        EXPECT_EQ(line.substr(0, lead.size()), lead) << line;
        const std::string description(mode.description);
        ASSERT_GE(line.size(), description.size());
        EXPECT_EQ(line.substr(line.size() - description.size()), description) << line;
    };
    for (std::size_t i = 0; i < modes.size(); ++i) expectLine(lines[2 + i], modes[i]);
    for (std::size_t i = 0; i < options.size(); ++i) {
        expectLine(lines[3 + modes.size() + i], options[i]);
    }
}

}  // namespace
}  // namespace quorel
