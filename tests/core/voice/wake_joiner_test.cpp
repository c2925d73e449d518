/*
 * Checks the joiner that pairs a lone wake word with the utterance that follows it. Each utterance
 * is given with its end time in nanoseconds. A wake word on its own yields no command but arms the
 * joiner until a deadline. The next utterance, if it comes by then, is parsed as a command. Each
 * table case drives a fresh joiner through its steps and checks both the returned command and
 * `armedUntil` after every step. A second test pins the window to four seconds of nanosecond time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/voice/wake_joiner.h"

namespace quorel {

// Readable failure messages (found by argument-dependent lookup, so outside the unnamed namespace).
void PrintTo(const VoiceCommand& command, std::ostream* os) {
    *os << command.name();
    // Prints only the command's name when it carries no project match; otherwise it adds the match
    // kind, with the project id or the spoken text.
    if (const auto& match = command.projectMatch()) {
        switch (match->kind()) {
            case ProjectMatch::Kind::matched:
                *os << "(matched " << match->project()->id << ")";
                break;
            case ProjectMatch::Kind::unclear:
                *os << "(unclear \"" << match->spoken() << "\")";
                break;
            case ProjectMatch::Kind::none:
                *os << "(none)";
                break;
        }
    }
}

namespace {

// Nanoseconds per second, the unit `handle` and `armedUntil` use.
constexpr std::uint64_t kSecond = 1'000'000'000;
// Truncates seconds to whole nanoseconds, e.g. at(13.5) = 13'500'000'000. The test values are
// exact in binary, so nothing is lost.
std::uint64_t at(double seconds) {
    return static_cast<std::uint64_t>(seconds * 1e9);
}

// The catalog's one project lets "projektas Alfa" resolve to `ProjectMatch::matched(alfa)`.
const Project alfa{"p1", "Alfa", {}, std::nullopt};
const ProjectCatalog catalog({alfa});
// The command expected from the start utterance when no project is named.
const VoiceCommand startWithoutProject = VoiceCommand::start(ProjectMatch::none());

// One utterance handed to the joiner, with the command expected from it and the time until
// which the joiner is armed afterwards.
struct Step {
    // May hold the wake word and a command together, or split the wake word, as in "Quo rel.".
    std::string text;
    // The utterance's end time. A lone wake word arms until this plus four seconds, e.g. 10.0 to
    // 14.0.
    double endSeconds;
    std::optional<VoiceCommand> command;
    // Absent means the joiner must be disarmed after this step.
    std::optional<double> armedUntilSeconds;
};

TEST(VoiceWakeJoiner, JoinsALoneWakeWordWithTheNextUtterance) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"command within the window",
         {{"Quorel.", 10.0, std::nullopt, 14.0}, {"pradek", 13.5, startWithoutProject, {}}}},
        {"command at the window's end",
         {{"Quorel", 10.0, std::nullopt, 14.0}, {"Pradėk!", 14.0, startWithoutProject, {}}}},
        {"command after the window",
         {{"Quorel", 10.0, std::nullopt, 14.0}, {"pradek", 14.5, std::nullopt, {}}}},
        {"the project command with its name",
         {{"Quorel", 10.0, std::nullopt, 14.0},
          {"projektas Alfa", 12.0, VoiceCommand::assign(ProjectMatch::matched(alfa)), {}}}},
        {"a wake word split in two arms too",
         {{"Quo rel.", 10.0, std::nullopt, 14.0}, {"sustabdyk", 11.0, VoiceCommand::stop(), {}}}},
        {"a complete command in between disarms",
         {{"Quorel", 10.0, std::nullopt, 14.0},
          {"Quorel, sustabdyk", 11.0, VoiceCommand::stop(), {}},
          {"pradek", 12.0, std::nullopt, {}}}},
        {"other words in between disarm",
         {{"Quorel", 10.0, std::nullopt, 14.0},
          {"labas rytas visiems", 11.0, std::nullopt, {}},
          {"pradek", 12.0, std::nullopt, {}}}},
        {"a second lone wake word arms anew",
         {{"Quorel", 10.0, std::nullopt, 14.0},
          {"Quorel", 13.0, std::nullopt, 17.0},
          {"pradek", 16.0, startWithoutProject, {}}}},
        {"a command without any wake word",
         {{"pradek", 10.0, std::nullopt, {}}, {"sustabdyk", 11.0, std::nullopt, {}}}},
        {"a complete command needs no joining", {{"Quorel pradek", 10.0, startWithoutProject, {}}}},
    };
    // A fresh joiner per case keeps an arming from one case out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WakeJoiner joiner;
        EXPECT_EQ(joiner.armedUntil(), std::nullopt);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.text);
            // `nullopt` is expected both for an utterance that only arms and for one that is not a
            // command, or comes too late.
            EXPECT_EQ(joiner.handle(step.text, at(step.endSeconds), catalog), step.command);
            std::optional<std::uint64_t> armed;
            // The expected deadline goes through the same `at()` so both sides truncate alike.
            if (step.armedUntilSeconds) armed = at(*step.armedUntilSeconds);
            EXPECT_EQ(joiner.armedUntil(), armed);
        }
    }
}

TEST(VoiceWakeJoiner, WindowIsFourSecondsOfHostTime) {
    WakeJoiner joiner;
    // The extra 456 ns shows the window is added in nanoseconds, not in rounded seconds.
    const std::uint64_t t = 123 * kSecond + 456;
    joiner.handle("Quorel", t, catalog);
    EXPECT_EQ(joiner.armedUntil(), t + 4 * kSecond);
    // One nanosecond too late.
    EXPECT_EQ(joiner.handle("pradek", t + WakeJoiner::window + 1, catalog), std::nullopt);
}

}  // namespace
}  // namespace quorel
