/*
 * Checks that CommandParser turns transcribed utterances into start, stop and assign commands, or
 * into no command, against a catalog of two projects, and that its wake-word helpers find where
 * the wake word ends and whether an utterance is nothing but it. Each test walks a table of cases
 * and prints the failing input with its result. The PrintTo overload lets gtest show a command as
 * its name followed by its project match.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/projects/project_match_printer.h"
#include "core/voice/command_parser.h"
#include "core/voice/voice_command.h"

namespace quorel {

// gtest finds PrintTo by argument-dependent lookup, so it must sit in namespace quorel beside
// VoiceCommand and not in the anonymous namespace; without it a failing EXPECT_EQ on commands
// prints raw bytes.
void PrintTo(const VoiceCommand& command, std::ostream* out) {
    *out << command.name();
    if (command.projectMatch()) {
        *out << " ";
        // Uses the ProjectMatch printer from project_match_printer.h, so a stop, which has no
        // match, prints as its name alone.
        PrintTo(*command.projectMatch(), out);
    }
}

namespace {

const Project kAlfa{"alfa", "Alfa", {}, std::nullopt};
// The alias is what the case "Quorel project Rytinis projektas" matches.
const Project kRytas{"rytas", "Rytas", {"Rytinis projektas"}, std::nullopt};

// The helpers return optionals so that they compare directly with what parse returns; a start with
// no argument carries no project, as after a bare "pradėk".
std::optional<VoiceCommand> start(ProjectMatch match = ProjectMatch::none()) {
    return VoiceCommand::start(std::move(match));
}
std::optional<VoiceCommand> assign(ProjectMatch match) {
    return VoiceCommand::assign(std::move(match));
}
std::optional<VoiceCommand> stop() {
    return VoiceCommand::stop();
}

TEST(VoiceCommandParserTest, UtterancesBecomeCommands) {
    const ProjectCatalog catalog({kAlfa, kRytas});
    struct Case {
        std::string text;
        std::optional<VoiceCommand> expected;
    };
    // A nullopt expects no command: no wake word ("pradek"), a wake word alone, a misheard one
    // ("Kvorel"), a near miss of a command ("stup", while "stab" and "stob" pass), or a command
    // followed by words that leave too much behind.
    const std::vector<Case> cases{
        {"Quorel, pradėk.", start()},
        {"Quorel sustabdyk", stop()},
        {"quorel, stop recording please", stop()},
        {"Quorel stop and then we talk about the budget", std::nullopt},
        {"Quorel, stop it now", stop()},
        // The name heard in two pieces, or inflected.
        {"Quo rel pradek", start()},
        {"Quorelį, pradėk", start()},
        {"Qorel pradek", start()},
        {"Kvorel pradek", std::nullopt},
        {"Hello quorel projektas alfa", assign(ProjectMatch::matched(kAlfa))},
        {"Quorel project Rytinis projektas", assign(ProjectMatch::matched(kRytas))},
        {"Quorel, projektas.", assign(ProjectMatch::none())},
        {"Quorel projektas zzz", assign(ProjectMatch::unclear("zzz", {}))},
        {"Quorel pradėk projektą alfa", start(ProjectMatch::matched(kAlfa))},
        {"Quorel pradėk įrašą projektui Rytas", start(ProjectMatch::matched(kRytas))},
        {"Quorel pradek irasa", start()},
        {"Quorel pradėk įrašymą", start()},
        {"Quorel start recording", start()},
        {"Quorel, sus tabdyk", stop()},
        {"Quorel stopaz", stop()},
        {"Quorel stab", stop()},
        {"Quorel stob", stop()},
        {"Quorel stup", std::nullopt},
        {"pradek", std::nullopt},
        {"Quorel", std::nullopt},
        {"", std::nullopt},
        // A start followed by talk that names no project.
        {"Quorel pradėk, apie tai ką kalbėsim rytoj", std::nullopt},
        {"Quorel pradek zzz qqq", start(ProjectMatch::unclear("zzz qqq", {}))},
        // A wake word without a command, then another with one.
        {"Quorel ką tu, quorel stop", stop()},
        // The first phrase decides at its wake word: "stop" leaves too much behind, and
        // "stopas" (from "stop as" written together) is not tried after it.
        {"Quorel stop as we said", std::nullopt},
        // A later wake word still counts.
        {"Quorel stop a b c quorel pradek", start()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandParser::parse(c.text, catalog), c.expected) << c.text;
    }
}

// wakeEnd gives the index just past a wake word that starts exactly at position, or nullopt; it
// does not search forward, so {"hello", "quorel"} at 0 fails. A name split in two, {"quo", "rel",
// "stop"}, ends at 2, and inflected or respelled forms such as "quoreliui" and "kuorel" count.
TEST(VoiceCommandParserTest, WakeWordCoversOneOrTwoTokens) {
    struct Case {
        std::vector<std::string> tokens;
        std::size_t position;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {{"quorel", "pradek"}, 0, 1},
        {{"hello", "quorel"}, 1, 2},
        {{"hello", "quorel"}, 0, std::nullopt},
        {{"quoreliui"}, 0, 1},
        {{"kuorel"}, 0, 1},
        {{"quo", "rel", "stop"}, 0, 2},
        {{"kvo", "rel"}, 0, std::nullopt},
        {{"quo"}, 0, std::nullopt},
        {{}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandParser::wakeEnd(c.tokens, c.position), c.expected)
            << ::testing::PrintToString(c.tokens) << " at " << c.position;
    }
}

// True only when the whole text, with its punctuation ignored, is a single wake word in one or two
// tokens; a command after it, a second wake word or no words at all make it false.
TEST(VoiceCommandParserTest, WakeOnlyUtterances) {
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases{
        {"Quorel.", true},        {"Quo rel!", true}, {"Quorelį", true}, {"Quorel pradek", false},
        {"Quorel quorel", false}, {"", false},        {" ... ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandParser::isWakeOnly(c.text), c.expected) << c.text;
    }
}

TEST(VoiceCommandParserTest, CommandNames) {
    EXPECT_EQ(VoiceCommand::start(ProjectMatch::none()).name(), "start");
    EXPECT_EQ(VoiceCommand::assign(ProjectMatch::none()).name(), "assign");
    EXPECT_EQ(VoiceCommand::stop().name(), "stop");
    // A stop never carries a project match, unlike start and assign, which carry one even when it
    // is none.
    EXPECT_EQ(VoiceCommand::stop().projectMatch(), std::nullopt);
}

}  // namespace
}  // namespace quorel
