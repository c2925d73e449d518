/*
 * Tests command-line parsing. CommandLine finds arguments by exact, case-sensitive match, and the
 * per-mode argument types read their values from it. LaunchMode::select picks one mode in a fixed
 * order of priority. Without a mode, it falls back to the application, help, version or a report
 * of the first unknown argument. Each check passes a whole argument vector and compares the chosen
 * option or the full parsed choice.
 */
#include "app/launch_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

using Args = std::vector<std::string>;

// A program name is put in front so the arguments stand where main would place them; the vector is
// taken by value, so callers keep theirs unchanged.
LaunchMode select(Args arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/quorel");
    return LaunchMode::select(CommandLine(std::move(arguments)));
}

TEST(CommandLine, LooksUpOptionsByExactArgument) {
    // The program name counts as an argument, matching is exact and case-sensitive, and a repeated
    // option resolves to its first occurrence.
    const CommandLine line({"quorel", "--mic", "a", "--mic", "b", "--flag", "--MIC", "c"});
    EXPECT_TRUE(line.has("quorel"));
    EXPECT_TRUE(line.has("--flag"));
    EXPECT_FALSE(line.has("--fla"));
    EXPECT_FALSE(line.has("--Flag"));
    EXPECT_EQ(line.valueAfter("--mic"), "a");       // first occurrence
    EXPECT_EQ(line.valueAfter("--flag"), "--MIC");  // whatever follows
    EXPECT_EQ(line.valueAfter("c"), std::nullopt);  // last element
    EXPECT_EQ(line.valueAfter("--none"), std::nullopt);
    // argumentsAfter returns everything after the option. It gives an empty list when the option
    // is last and nullopt when it is absent, so "present with nothing" differs from "absent".
    EXPECT_EQ(line.argumentsAfter("--flag"), (Args{"--MIC", "c"}));
    EXPECT_EQ(line.argumentsAfter("c"), Args{});
    EXPECT_EQ(line.argumentsAfter("--none"), std::nullopt);
}

TEST(CommandLine, FromMainKeepsTheProgramName) {
    // This argv has no program name; fromMain keeps every element, so the first entry is still an
    // argument.
    const char* argv[] = {"--list-mics", "x"};
    const CommandLine line = CommandLine::fromMain(2, argv);
    EXPECT_EQ(line.arguments(), (Args{"--list-mics", "x"}));
}

TEST(CommandLine, DecimalNumberNeedsTheWholeTextAsAFiniteNumber) {
    // The whole text must read as a finite number. Sign, exponent, leading dot and hex (0x10 gives
    // 16) are accepted. Surrounding spaces, trailing letters, a decimal comma, inf, nan and an
    // overflow such as 1e999 give nullopt.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"3", 3.0},
        {"2.5", 2.5},
        {"-1", -1.0},
        {"+4", 4.0},
        {"1e1", 10.0},
        {".5", 0.5},
        {"0x10", 16.0},
        {"", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"3s", std::nullopt},
        {"2,5", std::nullopt},
        {"abc", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The text is quoted so the empty and space cases show in a failure.
        EXPECT_EQ(CommandLine::decimalNumber(text), expected) << '"' << text << '"';
    }
}

TEST(ModeArguments, VoiceTestTakesEverythingAfterItsOption) {
    // Without the option there is nothing. With it, only the arguments after it are taken, so "-x"
    // before it is left out.
    EXPECT_EQ(VoiceTestArguments::from(CommandLine({"q"})), std::nullopt);
    EXPECT_EQ(VoiceTestArguments::from(CommandLine({"q", "--voice-test"})),
              VoiceTestArguments{Args{}});
    EXPECT_EQ(VoiceTestArguments::from(
                  CommandLine({"q", "-x", "--voice-test", "--model", "small", "a.wav"})),
              (VoiceTestArguments{{"--model", "small", "a.wav"}}));
}

TEST(ModeArguments, TrialReportPathIsOptional) {
    EXPECT_EQ(TrialReportArgument::from(CommandLine({"q"})), std::nullopt);
    EXPECT_EQ(TrialReportArgument::from(CommandLine({"q", "--trial-report"})),
              TrialReportArgument{std::nullopt});
    // The argument after the option is the report path even when it looks like another option.
    EXPECT_EQ(TrialReportArgument::from(CommandLine({"q", "--trial-report", "some.jsonl"})),
              TrialReportArgument{"some.jsonl"});
    EXPECT_EQ(TrialReportArgument::from(CommandLine({"q", "--trial-report", "--selftest"})),
              TrialReportArgument{"--selftest"});
}

TEST(ModeArguments, SelfTestSecondsAndMicrophone) {
    struct Case {
        Args arguments;
        std::optional<SelfTestArguments> expected;
    };
    // Seconds default to 10 when the next argument is missing or not a number. --mic takes its
    // value from its first occurrence anywhere, and a --mic written last gives no microphone.
    const std::vector<Case> cases = {
        {{"q"}, std::nullopt},
        {{"q", "--selftest"}, SelfTestArguments{10.0, std::nullopt}},
        {{"q", "--selftest", "abc"}, SelfTestArguments{10.0, std::nullopt}},
        {{"q", "--selftest", "2.5"}, SelfTestArguments{2.5, std::nullopt}},
        {{"q", "--selftest", "3", "--mic", "X"}, SelfTestArguments{3.0, "X"}},
        // The seconds are only ever the argument right after the option.
        {{"q", "--mic", "X", "--selftest", "--mic", "8"}, SelfTestArguments{10.0, "X"}},
        {{"q", "--selftest", "3", "--mic"}, SelfTestArguments{3.0, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelfTestArguments::from(CommandLine(c.arguments)), c.expected)
            << ::testing::PrintToString(c.arguments);
    }
}

// For each mode i, every later mode is written before it, so i comes last yet must win. For
// example, i = 11 gives "--version --help" and selects --help.
TEST(LaunchMode, EarliestModeInTheOrderWins) {
    // Every mode as it would be given, in the order the modes are tested.
    const std::vector<std::pair<std::string_view, Args>> order = {
        {"--list-mics", {"--list-mics"}},
        {"--probe-meetings", {"--probe-meetings"}},
        {"--probe", {"--probe"}},
        {"--snapshot", {"--snapshot", "out"}},
        {"--voice-test", {"--voice-test"}},
        {"--set-api-key", {"--set-api-key"}},
        {"--check-api-key", {"--check-api-key"}},
        {"--download-model", {"--download-model", "turbo"}},
        {"--trial-report", {"--trial-report"}},
        {"--archive-synth", {"--archive-synth"}},
        {"--selftest", {"--selftest"}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
    };
    // Mode i together with every later mode, the later ones written first.
    for (std::size_t i = 0; i < order.size(); ++i) {
        Args arguments;
        // Counts j down from the last index to i; testing j-- > i stops at i without the unsigned
        // index wrapping below zero.
        for (std::size_t j = order.size(); j-- > i;) {
            arguments.insert(arguments.end(), order[j].second.begin(), order[j].second.end());
        }
        // option() names the flag of the mode chosen.
        EXPECT_EQ(select(arguments).option(), order[i].first)
            << ::testing::PrintToString(arguments);
    }
}

TEST(LaunchMode, SelectsOnlyOnWholeArguments) {
    struct Case {
        Args arguments;
        std::string_view option;  // empty: the application
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--autostart", "30"}, ""},
        // No mode: an unknown option, which names none.
        {{"--list-mics=1", "--PROBE", "-probe", "--self-test"}, ""},
        {{"--probe", "--list-mics"}, "--list-mics"},
        // "--snapshot" as the last argument selects nothing; the next test decides.
        {{"--help", "--snapshot"}, "--help"},
        {{"--set-api-key", "--snapshot"}, "--set-api-key"},
        // The snapshot folder is whatever follows, even another option.
        {{"--snapshot", "--voice-test"}, "--snapshot"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select(c.arguments).option(), c.option) << ::testing::PrintToString(c.arguments);
    }
}

TEST(LaunchMode, ProgramNameTakesPartInTheComparison) {
    // Without a program name the option is the first element and still selects its mode, so select
    // compares every element, the first included.
    EXPECT_EQ(LaunchMode::select(CommandLine({"--list-mics"})).choice,
              LaunchMode::Choice(LaunchMode::ListMics{}));
    EXPECT_EQ(LaunchMode::select(CommandLine({"--snapshot", "out"})).choice,
              LaunchMode::Choice(LaunchMode::Snapshot{"out"}));
}

// Builds the expected ArchiveSynth with only the root set and every other field left at its
// default.
LaunchMode::ArchiveSynth synthWithRoot(const std::string& root) {
    ArchiveSynthArguments args;
    args.root = root;
    return {args};
}

TEST(LaunchMode, ModesCarryTheirParsedArguments) {
    using Choice = LaunchMode::Choice;
    struct Case {
        Args arguments;
        Choice expected;
    };
    // A repeated option keeps its first value. --download-model needs a known model name right
    // after it, so a wrong case, an empty name or an unknown name gives the usage choice. Help and
    // version win over an unknown argument. Without a mode, the first argument the application
    // does not take is reported, including a lone --mic or --snapshot.
    const std::vector<Case> cases = {
        {{"--probe"}, LaunchMode::Probe{std::nullopt}},
        {{"--probe", "--mic"}, LaunchMode::Probe{std::nullopt}},
        {{"--probe", "--mic", "usb-1"}, LaunchMode::Probe{"usb-1"}},
        {{"--mic", "a", "--probe", "--mic", "b"}, LaunchMode::Probe{"a"}},
        {{"--snapshot", "out", "--snapshot", "other"}, LaunchMode::Snapshot{"out"}},
        {{"--voice-test", "a.wav", "--prompt"}, VoiceTestArguments{{"a.wav", "--prompt"}}},
        {{"--download-model", "turbo"}, LaunchMode::DownloadModel{"turbo"}},
        {{"--download-model", "small", "--download-model", "x"},
         LaunchMode::DownloadModel{"small"}},
        {{"--download-model"}, LaunchMode::DownloadModelUsage{}},
        {{"--download-model", "Turbo"}, LaunchMode::DownloadModelUsage{}},
        {{"--download-model", ""}, LaunchMode::DownloadModelUsage{}},
        {{"--download-model", "x", "turbo"}, LaunchMode::DownloadModelUsage{}},
        {{"--trial-report"}, TrialReportArgument{std::nullopt}},
        {{"--trial-report", "log.jsonl"}, TrialReportArgument{"log.jsonl"}},
        {{"--archive-synth", "--root", "r"}, synthWithRoot("r")},
        {{"--archive-synth"},
         LaunchMode::ArchiveSynth{
             ArchiveSynthArguments::Usage{"archive-synth: --root DIR is required"}}},
        {{"--selftest", "abc", "--mic", "m"}, SelfTestArguments{10.0, "m"}},
        // Not a mode: the application, with the time to record for when it reads as a number.
        {{"--autostart", "5"}, LaunchMode::Application{5.0}},
        {{"--autostart"}, LaunchMode::Application{std::nullopt}},
        {{"--autostart", "2.5", "--autostart"}, LaunchMode::Application{2.5}},
        {{"-h"}, LaunchMode::Help{}},
        {{"--bogus", "-h", "--version"}, LaunchMode::Help{}},
        {{"--bogus", "--version"}, LaunchMode::Version{}},
        // Without a mode, anything else the application would silently ignore is refused.
        {{"--bogus"}, LaunchMode::UnknownOption{"--bogus"}},
        {{"--autostart", "5", "--bogus", "-x"}, LaunchMode::UnknownOption{"--bogus"}},
        {{"--autostart", "soon"}, LaunchMode::UnknownOption{"soon"}},
        {{"5", "--autostart"}, LaunchMode::UnknownOption{"5"}},
        {{"-H"}, LaunchMode::UnknownOption{"-H"}},
        {{"--list-mics=1", "--PROBE"}, LaunchMode::UnknownOption{"--list-mics=1"}},
        {{"--snapshot"}, LaunchMode::UnknownOption{"--snapshot"}},
        {{"--mic", "usb-1"}, LaunchMode::UnknownOption{"--mic"}},
        {{""}, LaunchMode::UnknownOption{""}},
    };
    for (const auto& c : cases) {
        // The whole variant is compared, so both the mode and its parsed values must match.
        EXPECT_EQ(select(c.arguments).choice, c.expected) << ::testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace quorel
