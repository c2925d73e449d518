/*
 * Checks UploadStateCodec, which turns a map from server address to UploadState into the text of
 * the uploads file and back, along with UploadState's segment-key and status-text helpers. The
 * encoder's output is compared with exact text: keys in alphabetical order, two-space indent, " :
 * " separators, every '/' escaped, and absent optionals left out rather than written as null. The
 * decoder accepts the version-2 wrapper or an older bare single-state object, reads null optionals
 * as absent and ignores unknown keys. It rejects the whole file on any wrong type, unknown status
 * or malformed date. Round-trip tables check that decoding an encoding gives back the input and
 * that encoding again gives the same text.
 */
#include "core/upload/upload_state_codec.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/upload/upload_test_support.h"

namespace quorel {
namespace {

using namespace std::chrono;
using namespace quorel::testing;
using Status = UploadState::Status;

// Every optional field is set here, so the exact-layout test sees every key the encoder can write.
// The second constructor argument becomes completedAt, as the fresh-state test confirms.
UploadState fullState() {
    UploadState state(kServer, at("2026-12-11T21:00:00Z"));
    state.metadataSentHash = "abc";
    // The item arguments are status, attempts, last error, next attempt time and server-directed
    // time, matching the keys in the expected text below.
    state.metadataFailure = item(Status::failed, 2, "Can't reach the server",
                                 at("2026-12-11T20:11:55Z"), at("2026-12-11T20:12:00Z"));
    state.segments["microphone/0"] = item(Status::sent, 1);
    state.segments["system/0"] =
        item(Status::conflict, 3, "The server holds different content for this segment");
    state.pageURL = "https://archive.example/archive/r?token=ab";
    return state;
}

// The sequence is written in plain decimal with no padding, so 123456 stays as is after the kind
// name and slash.
TEST(UploadStateKey, IsKindNameSlashSequence) {
    EXPECT_EQ(UploadState::key(Track::Kind::microphone, 0), "microphone/0");
    EXPECT_EQ(UploadState::key(Track::Kind::system, 12), "system/12");
    EXPECT_EQ(UploadState::key(Track::Kind::mixed, 3), "mixed/3");
    EXPECT_EQ(UploadState::key(Track::Kind::microphone, 123456), "microphone/123456");
}

// Parsing is exact and case-sensitive: "Sent" with a capital, unknown words and the empty string
// all give nullopt rather than a default status.
TEST(UploadStateStatus, TextsBothWays) {
    const std::pair<Status, const char*> table[] = {{Status::sent, "sent"},
                                                    {Status::failed, "failed"},
                                                    {Status::conflict, "conflict"},
                                                    {Status::corrupt, "corrupt"}};
    for (const auto& [status, text] : table) {
        EXPECT_EQ(UploadState::toString(status), text);
        EXPECT_EQ(UploadState::statusFromString(text), status) << text;
    }
    EXPECT_EQ(UploadState::statusFromString("Sent"), std::nullopt);
    EXPECT_EQ(UploadState::statusFromString("pending"), std::nullopt);
    EXPECT_EQ(UploadState::statusFromString(""), std::nullopt);
}

// The one-argument constructor leaves completedAt unset; only the two-argument form fills it in.
TEST(UploadState, FreshStateHasOnlyItsServer) {
    const UploadState fresh(kServer);
    EXPECT_EQ(fresh.server, kServer);
    EXPECT_FALSE(fresh.metadataSentHash);
    EXPECT_FALSE(fresh.metadataFailure);
    EXPECT_TRUE(fresh.segments.empty());
    EXPECT_FALSE(fresh.completedAt);
    EXPECT_EQ(UploadState(kServer, at("2026-12-11T21:00:00Z")).completedAt,
              at("2026-12-11T21:00:00Z"));
    EXPECT_STREQ(UploadState::fileName, "uploads.json");
}

// Both the map key and the "server" field hold the address. "version" is written after "servers"
// because keys are ordered alphabetically.
TEST(UploadStateCodec, WritesTheVersion2LayoutExactly) {
    const auto text = UploadStateCodec::encode({{kServer, fullState()}});
    ASSERT_TRUE(text.ok()) << text.error().message;
    const std::string expected = R"({
  "servers" : {
    "https:\/\/archive.example\/api" : {
      "completed_at" : "2026-12-11T21:00:00Z",
      "metadata_failure" : {
        "attempts" : 2,
        "last_error" : "Can't reach the server",
        "next_attempt_at" : "2026-12-11T20:11:55Z",
        "server_directed_until" : "2026-12-11T20:12:00Z",
        "status" : "failed"
      },
      "metadata_sent_hash" : "abc",
      "page_url" : "https:\/\/archive.example\/archive\/r?token=ab",
      "segments" : {
        "microphone\/0" : {
          "attempts" : 1,
          "status" : "sent"
        },
        "system\/0" : {
          "attempts" : 3,
          "last_error" : "The server holds different content for this segment",
          "status" : "conflict"
        }
      },
      "server" : "https:\/\/archive.example\/api"
    }
  },
  "version" : 2
})";
    EXPECT_EQ(*text, expected);
}

// A fresh state writes exactly two keys, server and an empty segments object; the search for
// "null" shows no absent optional is written as null.
TEST(UploadStateCodec, FreshStateLeavesOptionalsOutButKeepsSegments) {
    const auto text = UploadStateCodec::encode({{kServer, UploadState(kServer)}});
    ASSERT_TRUE(text.ok());
    const auto json = nlohmann::json::parse(*text);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json["version"], 2);
    const auto& state = json["servers"][kServer];
    EXPECT_EQ(state.size(), 2u) << state.dump();
    EXPECT_EQ(state["server"], kServer);
    EXPECT_TRUE(state["segments"].is_object());
    EXPECT_TRUE(state["segments"].empty());
    EXPECT_EQ(text->find("null"), std::string::npos);
}

// With no optional values, an item writes only attempts and status, so the written object compares
// equal to a two-key literal.
TEST(UploadStateCodec, ItemWithoutOptionalsHasOnlyStatusAndAttempts) {
    UploadState state(kServer);
    state.segments["system/4"] = item(Status::corrupt, 7);
    const auto json = nlohmann::json::parse(*UploadStateCodec::encode({{kServer, state}}));
    const auto& written = json["servers"][kServer]["segments"]["system/4"];
    EXPECT_EQ(written, (nlohmann::json{{"attempts", 7}, {"status", "corrupt"}}));
}

// Even with nothing to store, the output is a complete version-2 file with an empty servers
// object, not an empty document.
TEST(UploadStateCodec, EmptyMapIsStillAVersion2File) {
    const auto text = UploadStateCodec::encode({});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(nlohmann::json::parse(*text),
              (nlohmann::json{{"servers", nlohmann::json::object()}, {"version", 2}}));
}

// Server addresses are not normalised: upper case, port, path and a query with colons all survive
// as the map key and decode back to an equal map.
TEST(UploadStateCodec, ServerKeysAreWrittenExactlyAsConfigured) {
    const std::string odd = "HTTPS://Archive.Example:8443/Base_Path/?x=a:b";
    const std::string plain = "http://localhost:8080";
    UploadStatesByServer states{{odd, UploadState(odd)}, {plain, UploadState(plain)}};
    states[plain].segments["microphone/0"] = item(Status::sent, 1);
    const auto text = UploadStateCodec::encode(states);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(R"("HTTPS:\/\/Archive.Example:8443\/Base_Path\/?x=a:b" : {)"),
              std::string::npos)
        << *text;
    const auto decoded = UploadStateCodec::decode(*text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, states);
}

TEST(UploadStateCodec, ColonsQuotesAndSlashesInsideTextsSurvive) {
    UploadState state(kServer);
    const std::string tricky = R"(He said "stop": now \/ a/b \\ {"x" : 1})";
    state.segments["microphone/1"] = item(Status::failed, 1, tricky);
    state.metadataSentHash = "sha:with:colons";
    const auto text = UploadStateCodec::encode({{kServer, state}});
    ASSERT_TRUE(text.ok());
    // Inside strings every '/' is escaped and no blank is put before a colon.
    EXPECT_NE(text->find(R"("sha:with:colons")"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"(He said \"stop\": now \\\/ a\/b \\\\ {\"x\" : 1})"), std::string::npos)
        << *text;
    const auto decoded = UploadStateCodec::decode(*text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->at(kServer), state);
}

// A 0xFF byte makes the address invalid UTF-8, and encoding fails rather than writing a file whose
// key could not be read back as the same text.
TEST(UploadStateCodec, InvalidUtf8InAServerAddressIsAnEncodingError) {
    const std::string bad = std::string("https://archive.example/") + '\xff';
    EXPECT_FALSE(UploadStateCodec::encode({{bad, UploadState(bad)}}).ok());
    // A state filed under a valid key but naming an invalid server fails the same way.
    EXPECT_FALSE(UploadStateCodec::encode({{kServer, UploadState(bad)}}).ok());
}

// In an error message the same bad byte is swapped for the Unicode replacement character U+FFFD
// (EF BF BD). Encoding therefore succeeds, and the decoded text differs from the original.
TEST(UploadStateCodec, InvalidUtf8InAnErrorTextIsReplacedNotFatal) {
    UploadState state(kServer);
    state.segments["system/0"] = item(Status::failed, 1, std::string("bad \xff byte"));
    const auto text = UploadStateCodec::encode({{kServer, state}});
    ASSERT_TRUE(text.ok());
    const auto decoded = UploadStateCodec::decode(*text);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->at(kServer).segments.at("system/0").lastError, "bad \xEF\xBF\xBD byte");
}

// name becomes the suffix of each generated test name, through the naming lambda of the
// instantiation.
struct RoundTripCase {
    const char* name;
    UploadStatesByServer states;
};

class UploadStateRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Equality after decoding shows nothing is lost. The second encode shows decoding adds nothing
// that would change the text on the next save.
TEST_P(UploadStateRoundTrip, DecodesToWhatWasEncoded) {
    const auto text = UploadStateCodec::encode(GetParam().states);
    ASSERT_TRUE(text.ok()) << text.error().message;
    const auto decoded = UploadStateCodec::decode(*text);
    ASSERT_TRUE(decoded.ok()) << decoded.error() << "\n" << *text;
    EXPECT_EQ(*decoded, GetParam().states);
    // Encoding again gives the same text.
    EXPECT_EQ(*UploadStateCodec::encode(*decoded), *text);
}

// The second server has no completion time and a conflict rather than a failed metadata item. It
// is filed under its own server field, so key and field agree.
UploadStatesByServer twoServers() {
    UploadState second("http://10.0.0.2:9000");
    second.metadataFailure = item(Status::conflict, 1, "The server refused the metadata");
    second.segments["mixed/0"] = item(Status::corrupt, 2, "The segment file changed on this Mac");
    return {{kServer, fullState()}, {second.server, second}};
}

// Covers all four statuses, plus failed items carrying only a next-attempt time or only a
// server-directed time (with no last error), so each optional round-trips on its own.
UploadStatesByServer everyStatus() {
    UploadState state(kServer);
    state.metadataSentHash = std::string(64, 'f');
    state.segments["microphone/0"] = item(Status::sent, 1);
    state.segments["microphone/1"] =
        item(Status::failed, 4, "Can't reach the server", at("2026-12-11T20:00:40Z"));
    state.segments["system/0"] = item(Status::conflict, 1, "conflict");
    state.segments["system/1"] =
        item(Status::corrupt, 1, "The segment file is missing on this Mac");
    state.segments["system/2"] =
        item(Status::failed, 2, std::nullopt, std::nullopt, at("2026-12-11T21:00:00Z"));
    return {{kServer, state}};
}

// Test names take each case's name, so they must stay letters, digits and underscores, which is
// why the case is written "two_servers".
INSTANTIATE_TEST_SUITE_P(Table, UploadStateRoundTrip,
                         ::testing::Values(RoundTripCase{"empty", {}},
                                           RoundTripCase{"fresh",
                                                         {{kServer, UploadState(kServer)}}},
                                           RoundTripCase{"full", {{kServer, fullState()}}},
                                           RoundTripCase{"two_servers", twoServers()},
                                           RoundTripCase{"every_status", everyStatus()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Times are cut, not rounded, to whole seconds: 20:11:55 plus 999999 µs is written as 20:11:55,
// and 20:11:56 plus 1 ms as 20:11:56. No fractional part is written. Sub-second values therefore
// come back changed, which is why the round-trip cases use whole seconds.
TEST(UploadStateCodec, TimesAreWrittenAndReadAsWholeSeconds) {
    UploadState state(kServer);
    state.completedAt = at("2026-12-11T20:11:55Z");
    state.metadataFailure = item(Status::failed, 1, "x", at("2026-12-11T20:11:55Z") + 999'999us,
                                 at("2026-12-11T20:11:56Z") + 1ms);
    const auto text = UploadStateCodec::encode({{kServer, state}});
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(R"("completed_at" : "2026-12-11T20:11:55Z")"), std::string::npos);
    EXPECT_NE(text->find(R"("next_attempt_at" : "2026-12-11T20:11:55Z")"), std::string::npos);
    EXPECT_NE(text->find(R"("server_directed_until" : "2026-12-11T20:11:56Z")"), std::string::npos);
    EXPECT_EQ(text->find("20:11:55."), std::string::npos);

    const auto decoded = UploadStateCodec::decode(*text);
    ASSERT_TRUE(decoded.ok());
    const UploadState& back = decoded->at(kServer);
    EXPECT_EQ(back.completedAt, at("2026-12-11T20:11:55Z"));
    EXPECT_EQ(back.metadataFailure->nextAttemptAt, at("2026-12-11T20:11:55Z"));
    EXPECT_EQ(back.metadataFailure->serverDirectedUntil, at("2026-12-11T20:11:56Z"));
}

// Unescaped slashes, explicit nulls for every optional field and the unknown "added_later" array
// all decode to the same state as a fresh one with a single failed item.
TEST(UploadStateCodec, ReadsUnescapedSlashesNullOptionalsAndUnknownKeys) {
    const auto decoded = UploadStateCodec::decode(R"({
      "version": 2,
      "servers": {
        "https://archive.example/api": {
          "server": "https://archive.example/api",
          "metadata_sent_hash": null,
          "metadata_failure": null,
          "completed_at": null,
          "added_later": [1, 2],
          "segments": {
            "microphone/0": {"status": "failed", "attempts": 2, "last_error": null,
                             "next_attempt_at": null, "server_directed_until": null}
          }
        }
      }
    })");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    UploadState expected(kServer);
    expected.segments["microphone/0"] = item(Status::failed, 2);
    EXPECT_EQ(*decoded, (UploadStatesByServer{{kServer, expected}}));
}

// The version must be present and numeric (the broken-text table rejects it missing or as text),
// but its value, even 3, 2.0 or -7, does not change how the file is read.
TEST(UploadStateCodec, VersionValueIsIgnored) {
    for (const char* version : {"1", "2", "3", "2.0", "-7"}) {
        const std::string text = std::string(R"({"version": )") + version +
                                 R"(, "servers": {"a": {"server": "a", "segments": {}}}})";
        const auto decoded = UploadStateCodec::decode(text);
        ASSERT_TRUE(decoded.ok()) << version << ": " << decoded.error();
        EXPECT_EQ(*decoded, (UploadStatesByServer{{"a", UploadState("a")}})) << version;
    }
}

// The map key, not the entry's server field, files the decoded state; the field is kept as written
// even when it names a different server.
TEST(UploadStateCodec, MapKeyIsTheServerEvenWhenTheEntryNamesAnother) {
    const auto decoded = UploadStateCodec::decode(
        R"({"version": 2, "servers": {"https://a.example": {"server": "https://b.example", "segments": {}}}})");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(decoded->begin()->first, "https://a.example");
    EXPECT_EQ(decoded->begin()->second.server, "https://b.example");
}

// encodeState writes a bare state with no version or servers keys. decode recognises that older
// layout and returns a one-entry map keyed by the state's own server field, trailing slash
// included.
TEST(UploadStateCodec, OldSingleStateFileReadsAsOneEntryMap) {
    const std::string old = UploadStateCodec::encodeState(fullState());
    ASSERT_EQ(old.find("version"), std::string::npos);
    ASSERT_EQ(old.find("servers"), std::string::npos);
    const auto decoded = UploadStateCodec::decode(old);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, (UploadStatesByServer{{kServer, fullState()}}));

    const auto handWritten = UploadStateCodec::decode(
        R"({"server": "http://old.example/", "metadata_sent_hash": "h1",
            "segments": {"system/3": {"status": "sent", "attempts": 2}}})");
    ASSERT_TRUE(handWritten.ok()) << handWritten.error();
    ASSERT_EQ(handWritten->count("http://old.example/"), 1u);
    const UploadState& state = handWritten->at("http://old.example/");
    EXPECT_EQ(state.metadataSentHash, "h1");
    EXPECT_EQ(state.segments.at("system/3"), item(Status::sent, 2));
}

// encodeState leaves optionals out just as the map encoder does, and decodeState reads its output
// back to an equal state.
TEST(UploadStateCodec, SingleStateEncodingLeavesOptionalsOut) {
    EXPECT_EQ(nlohmann::json::parse(UploadStateCodec::encodeState(UploadState(kServer))),
              (nlohmann::json{{"segments", nlohmann::json::object()}, {"server", kServer}}));
    const auto back = UploadStateCodec::decodeState(UploadStateCodec::encodeState(fullState()));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, fullState());
}

struct BrokenCase {
    const char* name;
    const char* text;
};

class UploadStateBrokenText : public ::testing::TestWithParam<BrokenCase> {};

// Every case must fail as a whole; no case may yield a partial map.
TEST_P(UploadStateBrokenText, FailsToDecode) {
    const auto decoded = UploadStateCodec::decode(GetParam().text);
    EXPECT_FALSE(decoded.ok()) << GetParam().text;
}

// Adjacent string literals join, so V2 places a state text as entry "s" of a version-2 file.
#define V2(state) R"({"version": 2, "servers": {"s": )" state "}}"
// Builds on V2 to place an item text as segment microphone/0 of a state for server "s".
#define ITEM_IN(item) V2(R"({"server": "s", "segments": {"microphone/0": )" item "}})")

// Required fields (server, segments, status, attempts) fail when missing or null, while optional
// fields fail only when present with the wrong type. Attempts must be a whole number within range.
// Dates must be whole-second UTC ending in Z. A top-level value that is neither layout, such as an
// empty object, fails. A single bad entry fails the whole file, and the older single-state layout
// is checked by the same rules.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadStateBrokenText,
    ::testing::Values(
        BrokenCase{"empty", ""}, BrokenCase{"not_json", "{\"servers\": "},
        BrokenCase{"truncated", V2(R"({"server": "s", "segments": {)")},
        BrokenCase{"top_level_array", "[]"}, BrokenCase{"top_level_string", "\"uploads\""},
        BrokenCase{"top_level_null", "null"}, BrokenCase{"empty_object", "{}"},
        BrokenCase{"servers_without_version", R"({"servers": {}})"},
        BrokenCase{"version_as_text", R"({"version": "2", "servers": {}})"},
        BrokenCase{"servers_as_list", R"({"version": 2, "servers": []})"},
        BrokenCase{"servers_null", R"({"version": 2, "servers": null})"},
        BrokenCase{"state_not_object", V2("3")},
        BrokenCase{"state_without_server", V2(R"({"segments": {}})")},
        BrokenCase{"state_without_segments", V2(R"({"server": "s"})")},
        BrokenCase{"segments_null", V2(R"({"server": "s", "segments": null})")},
        BrokenCase{"server_as_number", V2(R"({"server": 5, "segments": {}})")},
        BrokenCase{"hash_as_number",
                   V2(R"({"server": "s", "segments": {}, "metadata_sent_hash": 1})")},
        BrokenCase{"failure_as_text",
                   V2(R"({"server": "s", "segments": {}, "metadata_failure": "failed"})")},
        BrokenCase{"unknown_status", ITEM_IN(R"({"status": "pending", "attempts": 1})")},
        BrokenCase{"status_in_capitals", ITEM_IN(R"({"status": "Sent", "attempts": 1})")},
        BrokenCase{"status_missing", ITEM_IN(R"({"attempts": 1})")},
        BrokenCase{"attempts_missing", ITEM_IN(R"({"status": "sent"})")},
        BrokenCase{"attempts_as_text", ITEM_IN(R"({"status": "sent", "attempts": "1"})")},
        BrokenCase{"attempts_fractional", ITEM_IN(R"({"status": "sent", "attempts": 1.5})")},
        BrokenCase{"attempts_too_large", ITEM_IN(R"({"status": "sent", "attempts": 99999999999})")},
        BrokenCase{"last_error_as_number",
                   ITEM_IN(R"({"status": "failed", "attempts": 1, "last_error": 404})")},
        BrokenCase{
            "date_with_fraction",
            ITEM_IN(
                R"({"status": "failed", "attempts": 1, "next_attempt_at": "2026-12-11T20:11:55.250Z"})")},
        BrokenCase{
            "date_without_zone",
            ITEM_IN(
                R"({"status": "failed", "attempts": 1, "next_attempt_at": "2026-12-11T20:11:55"})")},
        BrokenCase{
            "date_with_offset",
            ITEM_IN(
                R"({"status": "failed", "attempts": 1, "server_directed_until": "2026-12-11T20:11:55+01:00"})")},
        BrokenCase{
            "date_as_number",
            ITEM_IN(R"({"status": "failed", "attempts": 1, "next_attempt_at": 1796000000})")},
        BrokenCase{"page_url_as_number", V2(R"({"server": "s", "segments": {}, "page_url": 1})")},
        BrokenCase{"completed_at_not_a_date",
                   V2(R"({"server": "s", "segments": {}, "completed_at": "yesterday"})")},
        BrokenCase{"one_bad_entry_among_good_ones",
                   R"({"version": 2, "servers": {"a": {"server": "a", "segments": {}},
                       "b": {"server": "b", "segments": {"x": {"status": "lost", "attempts": 1}}}}})"},
        BrokenCase{
            "old_file_unknown_status",
            R"({"server": "s", "segments": {"system/0": {"status": "done", "attempts": 1}}})"},
        BrokenCase{"old_file_without_segments", R"({"server": "s"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorel
