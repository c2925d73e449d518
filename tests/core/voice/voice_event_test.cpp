/*
 * Tests how a VoiceEvent is built, how it encodes to and decodes from one JSON line, and how
 * VoiceEventLog stores such lines in a file. An event comes from make, gets its optional fields
 * filled, and encode writes it with sorted snake_case keys. decode rejects any line without a
 * string id, a whole-second date and a known kind. The log writes each encoded event plus a line
 * feed after the existing content. readAll decodes the file line by line and skips lines that
 * fail. A missing file reads as empty, and append reports failure by returning an error naming the
 * step.
 */
#include "core/voice/voice_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/util/iso_date.h"
#include "core/voice/voice_event_log.h"
#include "test_folder.h"

namespace quorel {
namespace {

using Kind = VoiceEvent::Kind;

// Dereferences the parse result unchecked, so it is only for date literals known to parse.
Timestamp date(const char* text) {
    return *IsoDate::parseSeconds(text);
}

// A command event with every optional field set.
VoiceEvent fullEvent() {
    // Every optional field is set so that encoding and round trips exercise each key.
    VoiceEvent event = VoiceEvent::make(Kind::command, date("2026-03-05T09:14:07Z"));
    event.command = "start";
    event.match = "matched";
    event.projectId = "p-arka";
    event.action = "start";
    event.reason = "busy";
    event.recordingId = "rec-1";
    event.latencyMs = 812;
    event.scenario = "quiet";
    event.listenerState = "listening";
    event.marksEventId = "other";
    return event;
}

TEST(VoiceEvent, TakesItsIdFromItsTimeAsAVersion7Uuid) {
    // The extra 345 ms makes the millisecond part of the id differ from the whole-second part.
    const Timestamp at = date("2026-03-05T09:14:07Z") + std::chrono::milliseconds(345);
    const VoiceEvent event = VoiceEvent::make(Kind::listenerState, at);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    char prefix[16];
    // "%012llx" pads the Unix milliseconds to 12 hex digits, the 48-bit time field of a version 7
    // UUID; 16 bytes hold those 12 plus the terminator.
    std::snprintf(prefix, sizeof prefix, "%012llx", static_cast<unsigned long long>(millis));
    const std::string hex(prefix);
    ASSERT_EQ(event.id.size(), 36u);
    // The text form puts the first 8 time digits, a dash, then the next 4, so 13 characters in
    // all.
    EXPECT_EQ(event.id.substr(0, 13), hex.substr(0, 8) + "-" + hex.substr(8, 4)) << event.id;
    // Index 14 is the first digit of the third group, which holds the UUID version.
    EXPECT_EQ(event.id[14], '7') << event.id;
    EXPECT_EQ(event.at, at);
    EXPECT_EQ(event.kind, Kind::listenerState);
    // make sets no optional field.
    EXPECT_FALSE(event.command || event.latencyMs || event.scenario || event.marksEventId);
    // Two events of the same millisecond still get different ids.
    EXPECT_NE(VoiceEvent::make(Kind::command, at).id, event.id);
}

TEST(VoiceEvent, EncodesOneCompactLineWithSortedSnakeCaseKeys) {
    VoiceEvent event = fullEvent();
    // A fixed id makes the expected text exact.
    event.id = "0195650d-1a18-7000-8000-000000000001";
    // Keys are alphabetical, latency is an unquoted number, and there is no whitespace.
    EXPECT_EQ(event.encode(),
              R"({"action":"start","at":"2026-03-05T09:14:07Z","command":"start",)"
              R"("id":"0195650d-1a18-7000-8000-000000000001","kind":"command",)"
              R"("latency_ms":812,"listener_state":"listening","marks_event_id":"other",)"
              R"("match":"matched","project_id":"p-arka","reason":"busy",)"
              R"("recording_id":"rec-1","scenario":"quiet"})");

    // Absent fields are left out; the date drops its fraction.
    VoiceEvent bare = VoiceEvent::make(
        Kind::wrongAction, date("2026-03-05T09:14:07Z") + std::chrono::milliseconds(999));
    // 09:14:07.999 still encodes as 07, so the fraction is cut off, not rounded.
    bare.id = "x";
    EXPECT_EQ(bare.encode(), R"({"at":"2026-03-05T09:14:07Z","id":"x","kind":"wrong_action"})");
    // Kinds are written in snake_case.
    bare.kind = Kind::listenerState;
    EXPECT_EQ(bare.encode(), R"({"at":"2026-03-05T09:14:07Z","id":"x","kind":"listener_state"})");
}

// Both events are at whole seconds, since encoding drops fractions and a fractional time would not
// compare equal after decoding.
TEST(VoiceEvent, DecodesWhatItEncodes) {
    for (const VoiceEvent& event :
         {fullEvent(), VoiceEvent::make(Kind::missed, date("2026-12-31T23:59:59Z"))}) {
        const auto decoded = VoiceEvent::decode(event.encode());
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, event);
    }
}

TEST(VoiceEvent, DecodingRefusesLinesWithoutTheRequiredFields) {
    // Each line breaks one rule in turn: not JSON, not an object, no id, no date, no kind, unknown
    // kind, fractional seconds, a date without a time, a numeric id, a text latency, a numeric
    // scenario.
    const std::vector<std::string> bad = {
        "{not json",
        "[1,2]",
        R"({"at":"2026-03-05T09:14:07Z","kind":"command"})",
        R"({"id":"a","kind":"command"})",
        R"({"id":"a","at":"2026-03-05T09:14:07Z"})",
        R"({"id":"a","at":"2026-03-05T09:14:07Z","kind":"unknown"})",
        R"({"id":"a","at":"2026-03-05T09:14:07.250Z","kind":"command"})",
        R"({"id":"a","at":"2026-03-05","kind":"command"})",
        R"({"id":7,"at":"2026-03-05T09:14:07Z","kind":"command"})",
        R"({"id":"a","at":"2026-03-05T09:14:07Z","kind":"command","latency_ms":"fast"})",
        R"({"id":"a","at":"2026-03-05T09:14:07Z","kind":"command","scenario":3})",
    };
    for (const auto& line : bad) EXPECT_FALSE(VoiceEvent::decode(line)) << line;

    // Unknown members are ignored and null reads as absent, as in lines written by hand.
    const auto decoded = VoiceEvent::decode(
        R"({"id":"a","at":"2026-03-05T09:14:07Z","kind":"missed","action":"stop",)"
        R"("note":"said twice","scenario":null})");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->kind, Kind::missed);
    EXPECT_EQ(decoded->action, "stop");
    // A null member reads the same as a missing one.
    EXPECT_FALSE(decoded->scenario);
}

// defaultURL appends Quorel/Voice/voice-events.jsonl to the data home and creates the folders.
TEST(VoiceEventLog, DefaultFileLivesInTheVoiceFolderOfTheDataHome) {
    testing::TestFolder home;
    const auto url = VoiceEventLog::defaultURL(home.path() / "data");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, home.path() / "data" / "Quorel" / "Voice" / "voice-events.jsonl");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data" / "Quorel" / "Voice"));

    // Without a data home there is no default file.
    EXPECT_FALSE(VoiceEventLog::defaultURL(std::nullopt));
    testing::writeFile(home / "file", "x");
    // A plain file where the folder should be makes defaultURL fail.
    EXPECT_FALSE(VoiceEventLog::defaultURL(home / "file"));
}

TEST(VoiceEventLog, AppendsOneLinePerEventCreatingTheFolders) {
    testing::TestFolder home;
    // Neither a nor b exists yet, so append must create both.
    const VoiceEventLog log(home / "a/b/voice-events.jsonl");
    const VoiceEvent first = fullEvent();
    const VoiceEvent second = VoiceEvent::make(Kind::listenerState, date("2026-03-05T09:15:00Z"));
    // append returns an error only on failure, so an empty result means success.
    ASSERT_FALSE(log.append(first));
    ASSERT_FALSE(log.append(second));
    // Every line ends in a line feed, the last included.
    EXPECT_EQ(testing::readFile(log.url()), first.encode() + "\n" + second.encode() + "\n");

    const auto events = log.readAll();
    ASSERT_TRUE(events) << events.error().description();
    EXPECT_EQ(*events, (std::vector<VoiceEvent>{first, second}));
}

TEST(VoiceEventLog, AppendsAfterLinesAddedByHand) {
    testing::TestFolder home;
    const VoiceEventLog log(home / "voice-events.jsonl");
    const std::string byHand =
        R"({"action":"start","at":"2026-03-05T09:14:07Z","id":"m1","kind":"missed"})"
        "\n";
    testing::writeFile(log.url(), byHand);
    const VoiceEvent event = fullEvent();
    ASSERT_FALSE(log.append(event));
    // Existing lines stay untouched and the new one follows them.
    EXPECT_EQ(testing::readFile(log.url()), byHand + event.encode() + "\n");
}

TEST(VoiceEventLog, ReadingSkipsLinesThatDoNotDecode) {
    testing::TestFolder home;
    const VoiceEventLog log(home / "voice-events.jsonl");
    const VoiceEvent kept = fullEvent();
    // The file holds an empty line, broken JSON, an unknown kind, another empty line, a valid
    // event and a last line with no line feed.
    testing::writeFile(
        log.url(), "\n{broken\n" +
                       std::string(R"({"at":"2026-03-05T09:14:07Z","id":"u","kind":"unknown"})") +
                       "\n\n" + kept.encode() + "\n" +
                       R"({"at":"2026-03-05T09:14:07Z","id":"last","kind":"missed"})");
    const auto events = log.readAll();
    ASSERT_TRUE(events) << events.error().description();
    // Only the valid event and the unterminated last line survive.
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0], kept);
    // The last line needs no line feed.
    EXPECT_EQ((*events)[1].id, "last");
}

TEST(VoiceEventLog, AMissingFileIsEmptyAndAnUnreadableOneAnError) {
    testing::TestFolder home;
    // A file that does not exist reads as an empty list, not an error.
    const auto missing = VoiceEventLog(home / "none.jsonl").readAll();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    std::filesystem::create_directories(home / "folder.jsonl");
    // A directory at the path cannot be read and yields an error.
    EXPECT_FALSE(VoiceEventLog(home / "folder.jsonl").readAll());
    // Appending fails with the step that failed; the caller decides to ignore it.
    const auto failure = VoiceEventLog(home / "folder.jsonl").append(fullEvent());
    ASSERT_TRUE(failure);
    // Opening is the step that fails when the path is a directory.
    EXPECT_EQ(failure->step, "open");
}

}  // namespace
}  // namespace quorel
