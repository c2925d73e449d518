/*
 * Checks ArchivePayload, which turns a RecordingManifest and its folder into the compact JSON
 * metadata document sent to the archive, and hashes that text. Each test builds the completed
 * manifest below, changes one field and reads back either the exact bytes or the parsed body. The
 * tests pin sorted keys, escaped slashes, trimming and cutting of text by user-perceived
 * characters, and replacement of ill-formed UTF-8. They also pin caps on events and final
 * segments, the clamping and refusal rules for numbers, and when a manifest counts as archivable.
 */
#include "core/upload/archive_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/upload/unicode_text.h"
#include "core/util/iso_date.h"

namespace quorel {
namespace {

using Json = nlohmann::json;

// Used as the folder wherever a test passes none, so it becomes localPath in most expected
// documents.
const std::filesystem::path kFolder = "/home/ada/Quorel/Recordings/2026-12-11 Weekly sync";

// The parsed value is dereferenced without a check, so every literal passed here must be a valid
// timestamp.
Timestamp at(const char* text) {
    return *IsoDate::parseSeconds(text);
}

// The digest is 64 copies of one letter chosen by sequence modulo 6, so sequence 0 gives all 'a'.
// In the document, startFrame is sequence × 1,440,000, frames is 1,440,000 and byteSize is 245,000
// + sequence; the two 30,000-based fields never appear in it.
Segment segment(int sequence) {
    return Segment{sequence,
                   "microphone/" + std::to_string(sequence) + ".m4a",
                   sequence * 1'440'000LL,
                   1'440'000,
                   sequence * 30'000LL,
                   30'000,
                   245'000 + sequence,
                   std::string(64, static_cast<char>('a' + sequence % 6))};
}

// A completed recording: microphone with a device and one segment, system without either.
RecordingManifest completedManifest() {
    // In the output this becomes codec aac, container m4a, one channel, a sample rate of 48000, a
    // bitrate of 96000 and sourceDevice "USB Mic". The device's second string is left out of the
    // document.
    Track mic(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 44100,
              DeviceRef{"USB Mic", "usb-0d8c-0014-secret-uid"}, {segment(0)});
    // This becomes codec pcm_s16le, container caf, two channels and a sample rate of 44100. It has
    // no bitrate, no device and no segments.
    Track sys(Track::Kind::system, "system", AudioFormat::pcm16(44100, 2), 44100, std::nullopt);
    RecordingManifest m("01a262a7-1a3b-7abc-8def-0123456789ab", "Weekly sync",
                        at("2026-12-11T20:11:55Z"), MonotonicStart(1, true, 12), {mic, sys}, "p/1",
                        "Ąžuolas");
    m.endedAt = at("2026-12-11T21:00:00Z");
    m.durationMs = 2'951'000;
    m.captureStatus = CaptureStatus::completed;
    // This single started event is at offset 0; later tests index events after it.
    m.events.push_back({0, RecordingEvent::Kind::started, {{"meeting_app", "Zoom"}}});
    return m;
}

// On failure the error is reported through the test and an empty string is returned, so a caller
// that parses it fails loudly instead of comparing garbage.
std::string metadataOf(const RecordingManifest& m, const std::filesystem::path& folder = kFolder) {
    auto result = ArchivePayload::metadata(m, folder);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? result.value() : std::string();
}

Json bodyOf(const RecordingManifest& m, const std::filesystem::path& folder = kFolder) {
    return Json::parse(metadataOf(m, folder));
}

std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// The expected text shows keys sorted at every level, no whitespace, every "/" written as "\/",
// and non-ASCII text left as raw UTF-8. The title is trimmed, but its inner slash is kept.
TEST(ArchivePayload, DocumentIsCompactSortedWithEscapedSlashes) {
    RecordingManifest m = completedManifest();
    m.title = " \tWeekly sync/ops\n";
    const std::string expected =
        R"({"captureStatus":"completed","durationMs":2951000,"endedAt":"2026-12-11T21:00:00Z",)"
        R"("events":[{"details":{"meeting_app":"Zoom"},"offsetMs":0,"type":"started"}],)"
        R"("final":{"tracks":[{"kind":"microphone","segments":[{"byteSize":245000,"frames":1440000,)"
        R"("sequence":0,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
        R"("startFrame":0}]},{"kind":"system","segments":[]}]},)"
        R"("localPath":"\/home\/ada\/Quorel\/Recordings\/2026-12-11 Weekly sync",)"
        R"("projectId":"p\/1","projectName":"Ąžuolas","startedAt":"2026-12-11T20:11:55Z",)"
        R"("title":"Weekly sync\/ops",)"
        R"("tracks":[{"bitrate":96000,"channels":1,"codec":"aac","container":"m4a","kind":"microphone",)"
        R"("sampleRate":48000,"sourceDevice":"USB Mic"},)"
        R"({"channels":2,"codec":"pcm_s16le","container":"caf","kind":"system","sampleRate":44100}]})";
    EXPECT_EQ(metadataOf(m), expected);
}

// A copy must give the same bytes, so nothing in the document may depend on object identity or on
// state outside the manifest and the folder.
TEST(ArchivePayload, SameManifestAndFolderGiveTheSameBytesAndHash) {
    const RecordingManifest m = completedManifest();
    const std::string first = metadataOf(m);
    const RecordingManifest copy = m;
    EXPECT_EQ(metadataOf(copy), first);
    EXPECT_EQ(ArchivePayload::hash(metadataOf(copy)), ArchivePayload::hash(first));
    // Pinned so that a change of the encoding between builds is noticed: every stored
    // metadataSentHash would stop matching and all metadata would be sent again.
    EXPECT_EQ(ArchivePayload::hash(first),
              "92f37815e5aad207fe4984272713dd3123ac935a68049f88be4562b7527f7cc9");
}

TEST(ArchivePayload, ChangingOnlyTheTitleChangesTheHash) {
    RecordingManifest m = completedManifest();
    const std::string before = ArchivePayload::hash(metadataOf(m));
    m.title = "Weekly sync (renamed)";
    EXPECT_NE(ArchivePayload::hash(metadataOf(m)), before);
}

// Parsing undoes the "\/" escaping, so localPath reads back exactly as the path was given, space
// included.
TEST(ArchivePayload, FolderIsPartOfTheDocument) {
    const RecordingManifest m = completedManifest();
    EXPECT_NE(metadataOf(m, "/a"), metadataOf(m, "/b"));
    EXPECT_EQ(bodyOf(m, "/a/b c")["localPath"], "/a/b c");
}

// These are the SHA-256 digests of the empty string and of "abc" in lowercase hex, so hash works
// on the raw bytes with no framing or prefix.
TEST(ArchivePayload, HashIsLowerCaseSha256Hex) {
    EXPECT_EQ(ArchivePayload::hash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ArchivePayload::hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ArchivePayload, TitleIsTrimmedOfSpacesAndLineBreaks) {
    RecordingManifest m = completedManifest();
    // Leading and trailing ideographic spaces, no-break spaces, CR, LF, tabs, line separators and
    // U+0085 are all trimmed. Runs of spaces inside the title are kept.
    m.title = "\u3000\u00A0 \r\n\tPlanning\u2028 \u0085";
    EXPECT_EQ(bodyOf(m)["title"], "Planning");
    m.title = "  Two  words  ";
    EXPECT_EQ(bodyOf(m)["title"], "Two  words");
}

TEST(ArchivePayload, BlankTitleIsSentAsRecording) {
    RecordingManifest m = completedManifest();
    // A title that is empty after trimming, including one made only of Unicode separators, is sent
    // as "Recording".
    for (const char* blank : {"", "   ", "\n\r\t", "\u2029\u3000"}) {
        m.title = blank;
        EXPECT_EQ(bodyOf(m)["title"], "Recording") << "title \"" << blank << "\"";
    }
}

TEST(ArchivePayload, LongTitleIsCutToTwoHundredCharacters) {
    RecordingManifest m = completedManifest();
    // Cutting keeps the first 200 characters. A title of exactly 200 characters is sent unchanged.
    m.title = std::string(250, 'x');
    EXPECT_EQ(bodyOf(m)["title"], std::string(200, 'x'));
    m.title = std::string(200, 'y');
    EXPECT_EQ(bodyOf(m)["title"], std::string(200, 'y'));
}

// Each case is one user-perceived character of one to seven code points. The family case is four
// people joined by three zero-width joiners.
struct ClusterCase {
    const char* name;
    std::string cluster;  // one user-perceived character
};

class ArchivePayloadClusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ArchivePayloadClusters, TitleIsCutAfterWholeCharacters) {
    const std::string& cluster = GetParam().cluster;
    // Guards the premise: if the counter saw more than one character here, the expected lengths
    // below would be meaningless.
    ASSERT_EQ(UnicodeText::characterCount(cluster), 1u);
    RecordingManifest m = completedManifest();
    m.title = repeated(cluster, 250);
    EXPECT_EQ(bodyOf(m)["title"].get<std::string>(), repeated(cluster, 200));
    // A character that ends exactly at the limit is kept whole, the next is dropped whole.
    m.title = std::string(199, 'a') + cluster + cluster;
    EXPECT_EQ(bodyOf(m)["title"].get<std::string>(), std::string(199, 'a') + cluster);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, ArchivePayloadClusters,
    ::testing::Values(
        ClusterCase{"Accented", "e\u0301"}, ClusterCase{"StackedMarks", "a\u0308\u0301\u0323"},
        ClusterCase{"TwoByte", "\u017E"},
        ClusterCase{"ThumbsUpWithSkinTone", "\U0001F44D\U0001F3FD"},
        ClusterCase{"FamilyJoined", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
        ClusterCase{"Flag", "\U0001F1F1\U0001F1F9"},
        ClusterCase{"HangulJamo", "\u1100\u1161\u11A8"}, ClusterCase{"Keycap", "1\uFE0F\u20E3"}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

TEST(ArchivePayload, ProjectNameDeviceAndPathAreCutButNotTrimmed) {
    RecordingManifest m = completedManifest();
    // The name is 251 characters, one space, 249 clusters and one space, so it is cut to 200: the
    // leading space and 199 clusters, with no trimming.
    m.projectName = " " + repeated("\U0001F44D\U0001F3FD", 249) + " ";
    m.tracks[0].sourceDevice->name = repeated("e\u0301", 300);
    // The path limit is 1024 characters, so "/" plus 1100 clusters keeps the slash and 1023
    // clusters.
    const std::string longPath = "/" + repeated("d\u0301", 1100);
    const Json body = bodyOf(m, longPath);
    EXPECT_EQ(body["projectName"], " " + repeated("\U0001F44D\U0001F3FD", 199));
    EXPECT_EQ(body["tracks"][0]["sourceDevice"], repeated("e\u0301", 200));
    EXPECT_EQ(body["localPath"], "/" + repeated("d\u0301", 1023));
    m.projectName = " Q4 ";
    EXPECT_EQ(bodyOf(m)["projectName"], " Q4 ");
}

TEST(ArchivePayload, ProjectIdIsSentUnchanged) {
    RecordingManifest m = completedManifest();
    // The project id is neither trimmed nor cut, even at 304 characters with padding.
    m.projectId = "  " + std::string(300, 'p') + "  ";
    EXPECT_EQ(bodyOf(m)["projectId"], *m.projectId);
}

TEST(ArchivePayload, DeviceUidIsNotSent) {
    const std::string text = metadataOf(completedManifest());
    // Beyond the specific value, no key or text containing "uid" appears anywhere in the document.
    EXPECT_EQ(text.find("usb-0d8c-0014-secret-uid"), std::string::npos);
    EXPECT_EQ(text.find("uid"), std::string::npos);
}

TEST(ArchivePayload, AbsentValuesLeaveTheirKeysOut) {
    RecordingManifest m = completedManifest();
    // Each optional value, once reset, is left out as a key instead of being written as null.
    m.projectId.reset();
    m.projectName.reset();
    m.endedAt.reset();
    m.durationMs.reset();
    const Json body = bodyOf(m);
    for (const char* key : {"projectId", "projectName", "endedAt", "durationMs"}) {
        EXPECT_FALSE(body.contains(key)) << key;
    }
    // The system track never had a bitrate or a device, so its object lacks both keys.
    EXPECT_FALSE(body["tracks"][1].contains("bitrate"));
    EXPECT_FALSE(body["tracks"][1].contains("sourceDevice"));
    EXPECT_EQ(metadataOf(m).find("null"), std::string::npos);
}

TEST(ArchivePayload, NegativeDurationAndOffsetsAreSentAsZero) {
    RecordingManifest m = completedManifest();
    // A negative duration or event offset is sent as 0, while positive values pass through. Event
    // 1 is the gap at -1500 and event 2 the stop at 2500.
    m.durationMs = -40;
    m.events.push_back({-1'500, RecordingEvent::Kind::gap, {}});
    m.events.push_back({2'500, RecordingEvent::Kind::stopped, {}});
    const Json body = bodyOf(m);
    EXPECT_EQ(body["durationMs"], 0);
    EXPECT_EQ(body["events"][1]["offsetMs"], 0);
    EXPECT_EQ(body["events"][2]["offsetMs"], 2'500);
}

TEST(ArchivePayload, EventsCarryStoredNamesAndDetails) {
    RecordingManifest m = completedManifest();
    // Event kinds are written as snake_case type names. Details become a JSON object of string
    // pairs, with an empty object when there are none.
    m.events = {{5, RecordingEvent::Kind::deviceChanged, {{"from", "A/B"}, {"to", "C"}}},
                {6, RecordingEvent::Kind::permissionMissing, {}},
                {7, RecordingEvent::Kind::captureError, {{"code", "-1"}}},
                {8, RecordingEvent::Kind::projectAssigned, {}}};
    const Json body = bodyOf(m);
    ASSERT_EQ(body["events"].size(), 4u);
    EXPECT_EQ(body["events"][0]["type"], "device_changed");
    EXPECT_EQ(body["events"][0]["details"], (Json{{"from", "A/B"}, {"to", "C"}}));
    EXPECT_EQ(body["events"][1]["type"], "permission_missing");
    EXPECT_EQ(body["events"][1]["details"], Json::object());
    EXPECT_EQ(body["events"][2]["type"], "capture_error");
    EXPECT_EQ(body["events"][3]["type"], "project_assigned");
}

TEST(ArchivePayload, ManyEventsKeepTheFirstAndTheLatest) {
    RecordingManifest m = completedManifest();
    m.events.clear();
    // 12,000 events exceed the cap of 10,000. The first event is kept, followed by the latest
    // 9,999: offsets 0, then 2001 (12,000 − 9,999) through 11,999.
    for (int i = 0; i < 12'000; ++i) m.events.push_back({i, RecordingEvent::Kind::gap, {}});
    const Json events = bodyOf(m)["events"];
    ASSERT_EQ(events.size(), ArchivePayload::maxEvents);
    EXPECT_EQ(events[0]["offsetMs"], 0);
    EXPECT_EQ(events[1]["offsetMs"], 12'000 - 9'999);
    EXPECT_EQ(events[9'999]["offsetMs"], 11'999);
    // Checks that the kept tail is contiguous and in order, with no gaps or reordering after the
    // first event.
    for (std::size_t i = 2; i < events.size(); ++i) {
        ASSERT_EQ(events[i]["offsetMs"].get<int>(), events[i - 1]["offsetMs"].get<int>() + 1) << i;
    }
}

TEST(ArchivePayload, EventCapStartsOneAboveTheLimit) {
    RecordingManifest m = completedManifest();
    m.events.clear();
    // Exactly 10,000 events are sent unchanged. Adding a 10,001st drops only the event at offset
    // 1, so index 1 becomes 2 and the new stop ends the list.
    for (int i = 0; i < 10'000; ++i) m.events.push_back({i, RecordingEvent::Kind::gap, {}});
    EXPECT_EQ(bodyOf(m)["events"].size(), 10'000u);
    EXPECT_EQ(bodyOf(m)["events"][1]["offsetMs"], 1);
    m.events.push_back({10'000, RecordingEvent::Kind::stopped, {}});
    const Json events = bodyOf(m)["events"];
    ASSERT_EQ(events.size(), 10'000u);
    EXPECT_EQ(events[0]["offsetMs"], 0);
    EXPECT_EQ(events[1]["offsetMs"], 2);
    EXPECT_EQ(events[9'999]["offsetMs"], 10'000);
}

TEST(ArchivePayload, OpenRecordingSendsNoFinal) {
    RecordingManifest m = completedManifest();
    // While recording, no final block is written at all, not even an empty one.
    m.captureStatus = CaptureStatus::recording;
    const Json body = bodyOf(m);
    EXPECT_FALSE(body.contains("final"));
    EXPECT_EQ(body["captureStatus"], "recording");
    EXPECT_EQ(metadataOf(m).find("\"final\""), std::string::npos);
}

TEST(ArchivePayload, EveryEndedStatusSendsFinal) {
    RecordingManifest m = completedManifest();
    // Completed, interrupted and partial each write a final block listing both tracks, and
    // captureStatus is the status's own text.
    for (auto status :
         {CaptureStatus::completed, CaptureStatus::interrupted, CaptureStatus::partial}) {
        m.captureStatus = status;
        const Json body = bodyOf(m);
        EXPECT_EQ(body["captureStatus"], std::string(toString(status)));
        ASSERT_TRUE(body.contains("final")) << toString(status);
        EXPECT_EQ(body["final"]["tracks"].size(), 2u);
    }
}

TEST(ArchivePayload, FinalListsEverySegmentOfEveryTrackInOrder) {
    RecordingManifest m = completedManifest();
    m.tracks[0].segments.clear();
    for (int i = 0; i < 3; ++i) m.tracks[0].segments.push_back(segment(i));
    // The system track started with no segments, so it ends up with exactly the two added here.
    for (int i = 0; i < 2; ++i) m.tracks[1].segments.push_back(segment(i));
    const Json tracks = bodyOf(m)["final"]["tracks"];
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["kind"], "microphone");
    EXPECT_EQ(tracks[1]["kind"], "system");
    ASSERT_EQ(tracks[0]["segments"].size(), 3u);
    ASSERT_EQ(tracks[1]["segments"].size(), 2u);
    const Segment& s = m.tracks[0].segments[2];
    // Each final segment carries exactly these five fields taken from the manifest.
    EXPECT_EQ(tracks[0]["segments"][2], (Json{{"sequence", s.sequence},
                                              {"startFrame", s.startFrame},
                                              {"frames", s.frames},
                                              {"byteSize", s.byteSize},
                                              {"sha256", s.sha256}}));
}

TEST(ArchivePayload, FinalKeepsTheFirstTwentyThousandSegmentsPerTrack) {
    RecordingManifest m = completedManifest();
    m.tracks[0].segments.clear();
    // Unlike events, which keep the latest entries, segments keep the first 20,000 of each track,
    // so sequence 19,999 is the last one sent. A track at exactly 20,000 is untouched.
    for (int i = 0; i < 20'001; ++i) m.tracks[0].segments.push_back(segment(i));
    for (int i = 0; i < 20'000; ++i) m.tracks[1].segments.push_back(segment(i));
    const Json tracks = bodyOf(m)["final"]["tracks"];
    ASSERT_EQ(tracks[0]["segments"].size(), ArchivePayload::maxFinalSegments);
    EXPECT_EQ(tracks[0]["segments"][19'999]["sequence"], 19'999);
    EXPECT_EQ(tracks[1]["segments"].size(), 20'000u);
}

TEST(ArchivePayload, SampleRateIsTruncatedTowardZero) {
    RecordingManifest m = completedManifest();
    // A fractional sample rate is truncated toward zero, so 44,100.99 becomes 44,100 and −7.9
    // becomes −7. A negative rate is not refused.
    m.tracks[0].format.sampleRate = 44'100.99;
    m.tracks[1].format.sampleRate = -7.9;
    const Json body = bodyOf(m);
    EXPECT_EQ(body["tracks"][0]["sampleRate"], 44'100);
    EXPECT_EQ(body["tracks"][1]["sampleRate"], -7);
    // The largest double below 2^63 still fits.
    m.tracks[0].format.sampleRate = std::nextafter(9223372036854775808.0, 0.0);
    // That double is 2^63 − 1024, which still fits in a signed 64-bit integer.
    EXPECT_EQ(bodyOf(m)["tracks"][0]["sampleRate"].get<std::int64_t>(), 9223372036854774784LL);
}

TEST(ArchivePayload, SampleRateThatCannotBeAnIntegerIsRefused) {
    for (double rate :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 9223372036854775808.0, 1e300, -1e19}) {
        RecordingManifest m = completedManifest();
        m.tracks[1].format.sampleRate = rate;
        const auto result = ArchivePayload::metadata(m, kFolder);
        ASSERT_FALSE(result.ok()) << rate;
        EXPECT_NE(result.error().find("system track's sample rate"), std::string::npos)
            << result.error();
        EXPECT_NE(result.error().find("cannot be sent"), std::string::npos) << result.error();
    }
}

TEST(ArchivePayload, IllFormedTextBecomesReplacementCharacters) {
    RecordingManifest m = completedManifest();
    // Each lone or invalid byte in the title becomes one U+FFFD. The event details and the folder
    // hold truncated or invalid sequences too.
    m.title = "bad \xC3 byte \xFF";
    m.events[0].details = {{"k\xE2\x82", "v\xF0\x9F"}};
    const std::string text = metadataOf(m, "/tmp/\xFE");
    const Json body = Json::parse(text);  // throws on invalid UTF-8
    EXPECT_EQ(body["title"], "bad \uFFFD byte \uFFFD");
    EXPECT_EQ(body["localPath"], "/tmp/\uFFFD");
    // Replacement gives the same text on every call, so ill-formed input still yields a stable
    // hash.
    EXPECT_EQ(metadataOf(m, "/tmp/\xFE"), text);
}

TEST(ArchivePayload, LongIllFormedTitleIsCutWithoutFailing) {
    RecordingManifest m = completedManifest();
    // Truncated three-byte sequences come before complete emoji. Replacement happens before
    // cutting, so the result has between 1 and 200 characters instead of failing.
    m.title = repeated("\xE2\x82", 150) + repeated("\xF0\x9F\x91\x8D", 100);
    const Json body = bodyOf(m);
    const std::string title = body["title"];
    EXPECT_LE(UnicodeText::characterCount(title), 200u);
    EXPECT_GT(UnicodeText::characterCount(title), 0u);
}

TEST(ArchivePayload, ArchivableNeedsSchemaTwoAndNoMixedTrack) {
    RecordingManifest m = completedManifest();
    EXPECT_TRUE(ArchivePayload::isArchivable(m));
    // Schema version 1 is refused while 2 and 3 are accepted. Any mixed track makes the manifest
    // not archivable, and a manifest with no tracks passes.
    m.schemaVersion = 3;
    EXPECT_TRUE(ArchivePayload::isArchivable(m));
    m.schemaVersion = 1;
    EXPECT_FALSE(ArchivePayload::isArchivable(m));
    m.schemaVersion = 2;
    m.tracks.push_back(Track(Track::Kind::mixed, "mixed", AudioFormat::aac(2, 48000, 128000), 48000,
                             std::nullopt));
    EXPECT_FALSE(ArchivePayload::isArchivable(m));
    m.tracks.clear();
    EXPECT_TRUE(ArchivePayload::isArchivable(m));
}

}  // namespace
}  // namespace quorel
