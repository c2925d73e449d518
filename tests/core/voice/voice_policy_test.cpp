/*
 * Checks VoicePolicy::decide against a table of voice commands and recorder phases, and the log
 * texts of actions and ignore reasons. Each row pairs a VoiceCommand with the action it should
 * produce in each of four phases. A nested loop runs every pair and tags any failure with the row
 * and phase. The remaining tests fix the describe strings of VoiceAction and the exact text round
 * trip of IgnoreReason.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/voice/ignore_reason.h"
#include "core/voice/voice_action.h"
#include "core/voice/voice_policy.h"

namespace quorel {

// Readable failure messages (found by argument-dependent lookup, so outside the unnamed namespace).
void PrintTo(const VoiceAction& action, std::ostream* os) {
    *os << action.describe();
}

namespace {

using Phase = RecorderPhase;
using Action = VoiceAction;
using Reason = IgnoreReason;

// alfas carries one extra name, "alfa s", close to Alfa, which makes the pair usable as unclear
// candidates.
const Project alfa{"p1", "Alfa", {}, std::nullopt};
const Project alfas{"p2", "Alfas", {"alfa s"}, std::nullopt};

// A start is acted on only while idle; starting or recording gives alreadyRecording, stopping
// gives busy. Assign and stop act only while recording; idle gives notRecording, and starting or
// stopping gives busy.
TEST(VoicePolicy, DecisionTable) {
    // One row per command, one expected action per phase: idle, starting, recording, stopping.
    struct Row {
        std::string name;
        VoiceCommand command;
        std::vector<Action> expected;
    };
    const auto ignore = [](Reason r) { return Action::ignore(r); };
    // Start with no project starts without one, while assign with no project still asks for a
    // choice, with an empty candidate list. Candidates keep the order they came in.
    const std::vector<Row> rows = {
        {"start(matched)",
         VoiceCommand::start(ProjectMatch::matched(alfa)),
         {Action::startRecording(alfa), ignore(Reason::alreadyRecording),
          ignore(Reason::alreadyRecording), ignore(Reason::busy)}},
        {"start(unclear)",
         VoiceCommand::start(ProjectMatch::unclear("alfa", {alfa, alfas})),
         {Action::startUnassignedAndChoose({alfa, alfas}), ignore(Reason::alreadyRecording),
          ignore(Reason::alreadyRecording), ignore(Reason::busy)}},
        {"start(unclear without candidates)",
         VoiceCommand::start(ProjectMatch::unclear("zzz", {})),
         {Action::startUnassignedAndChoose({}), ignore(Reason::alreadyRecording),
          ignore(Reason::alreadyRecording), ignore(Reason::busy)}},
        {"start(none)",
         VoiceCommand::start(ProjectMatch::none()),
         {Action::startRecording(std::nullopt), ignore(Reason::alreadyRecording),
          ignore(Reason::alreadyRecording), ignore(Reason::busy)}},
        {"assign(matched)",
         VoiceCommand::assign(ProjectMatch::matched(alfas)),
         {ignore(Reason::notRecording), ignore(Reason::busy), Action::assign(alfas),
          ignore(Reason::busy)}},
        {"assign(unclear)",
         VoiceCommand::assign(ProjectMatch::unclear("alfa", {alfas, alfa})),
         {ignore(Reason::notRecording), ignore(Reason::busy), Action::choose({alfas, alfa}),
          ignore(Reason::busy)}},
        {"assign(unclear without candidates)",
         VoiceCommand::assign(ProjectMatch::unclear("zzz", {})),
         {ignore(Reason::notRecording), ignore(Reason::busy), Action::choose({}),
          ignore(Reason::busy)}},
        {"assign(none)",
         VoiceCommand::assign(ProjectMatch::none()),
         {ignore(Reason::notRecording), ignore(Reason::busy), Action::choose({}),
          ignore(Reason::busy)}},
        {"stop",
         VoiceCommand::stop(),
         {ignore(Reason::notRecording), ignore(Reason::busy), Action::stopRecording(),
          ignore(Reason::busy)}},
    };
    // This order must match the order of each row's expected actions.
    const std::vector<Phase> phases = {Phase::idle, Phase::starting, Phase::recording,
                                       Phase::stopping};
    for (const auto& row : rows) {
        // The index pairs each phase with its expected action, so every row needs exactly four
        // entries.
        for (std::size_t i = 0; i < phases.size(); ++i) {
            // The trace names the row and phase, for example "stop while idle", in any failure
            // message.
            SCOPED_TRACE(row.name + " while " + std::string(toString(phases[i])));
            EXPECT_EQ(VoicePolicy::decide(row.command, phases[i]), row.expected[i]);
        }
    }
}

TEST(VoicePolicy, ActionsDescribeThemselvesForTheLog) {
    // A project is written as "name [id]" and an absent one as "-". Candidates go in brackets,
    // separated by a comma and a space. Reasons appear as their raw text.
    const std::vector<std::pair<Action, std::string>> cases = {
        {Action::startRecording(alfa), "startRecording(project: Alfa [p1])"},
        {Action::startRecording(std::nullopt), "startRecording(project: -)"},
        {Action::startUnassignedAndChoose({alfa, alfas}),
         "startUnassignedAndChoose(candidates: [Alfa [p1], Alfas [p2]])"},
        {Action::assign(alfas), "assign(project: Alfas [p2])"},
        {Action::choose({}), "choose(candidates: [])"},
        {Action::ignore(Reason::alreadyRecording), "ignore(reason: already_recording)"},
        {Action::stopRecording(), "stopRecording"},
    };
    for (const auto& [action, text] : cases) EXPECT_EQ(action.describe(), text);
}

TEST(VoicePolicy, IgnoreReasonsAreStoredByRawText) {
    const std::vector<std::pair<Reason, std::string>> cases = {
        {Reason::alreadyRecording, "already_recording"},
        {Reason::notRecording, "not_recording"},
        {Reason::busy, "busy"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(toString(reason), text);
        EXPECT_EQ(ignoreReasonFromString(text), reason);
    }
    // Parsing is exact: other case, camelCase, spaces and empty text are all rejected.
    for (const std::string unknown : {"", "Busy", "alreadyRecording", "already recording"}) {
        EXPECT_EQ(ignoreReasonFromString(unknown), std::nullopt) << unknown;
    }
}

}  // namespace
}  // namespace quorel
