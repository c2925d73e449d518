/*
 * Exercises ManifestStore's write and read of a recording folder's manifest.json. Round trips
 * compare the file's bytes with ManifestCodec::encode and the decoded value with the original.
 * Other tests check that a rewrite replaces the file and tightens its mode to 0600, and that a
 * missing folder, a missing file or a folder in the file's place is reported as an error. A table
 * of damaged texts, most made by editing a valid encoding, must each read back as an error with a
 * nonempty message.
 */
#include "core/storage/manifest_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/recording/manifest_codec.h"
#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::TestFolder;

Timestamp at(std::int64_t unixSeconds) {
    // Wraps whole seconds since the Unix epoch, so at(0) is the epoch itself.
    return Timestamp{std::chrono::seconds(unixSeconds)};
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A finished recording with every optional field present.
RecordingManifest fullManifest() {
    // The second segment's third value, 1440000, equals the first segment's fourth value. The two
    // fourth values, 1440000 and 960, sum to the 1440960 assigned below.
    Track microphone(
        Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 44100,
        DeviceRef{"USB Headset", "alsa_input.usb-headset.mono"},
        {Segment{0, "microphone/000000.m4a", 0, 1440000, 0, 30000, 245123, std::string(64, 'a')},
         Segment{1, "microphone/000001.m4a", 1440000, 960, 30000, 20, 4011, std::string(64, 'b')}});
    microphone.frames = 1440960;
    Track system(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000), 48000,
                 std::nullopt);
    system.frames = 0;
    // The title holds quotes and a slash, so the encoding must escape them correctly for the round
    // trip to compare equal.
    RecordingManifest m("0190a3c2-7b1e-7000-8000-000000000001", "Weekly sync, \"Q3\" / plan",
                        at(1767225600), MonotonicStart(123456789012ULL, true, 42),
                        {microphone, system}, "project-7", "Roadmap");
    m.endedAt = at(1767225631);
    m.durationMs = 30020;
    m.captureStatus = CaptureStatus::interrupted;
    // Event detail values are all strings, even numeric ones such as "44100". The
    // DetailValueAsNumber case below shows a JSON number there is rejected.
    m.events = {
        {0,
         RecordingEvent::Kind::started,
         {{"microphone", "USB Headset"}, {"device_sample_rate", "44100"}, {"source", "manual"}}},
        {17000,
         RecordingEvent::Kind::gap,
         {{"frames", "480"}, {"duration_ms", "10"}, {"filled_with", "silence"}}},
        {30020, RecordingEvent::Kind::stopped, {{"reason", "user"}}}};
    return m;
}

// A new, open recording as the session creates it.
RecordingManifest newManifest() {
    // Only constructor arguments are given, so every field fullManifest assigns afterwards keeps
    // its default, covering the sparse case.
    return RecordingManifest(
        "0190a3c2-7b1e-7000-8000-000000000002", "Untitled", at(0),
        MonotonicStart(1, false, std::nullopt),
        {Track(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 48000,
               DeviceRef{"Mic", "mic"}),
         Track(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000), 48000,
               std::nullopt)});
}

// --- write and read ---

struct RoundTripCase {
    const char* name;
    RecordingManifest (*make)();
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestStoreRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ManifestStoreRoundTrip, ReadGivesBackWhatWasWritten) {
    TestFolder folder;
    const RecordingManifest manifest = GetParam().make();

    const auto error = ManifestStore::write(manifest, folder.path());
    // The error streams and compares as a string, so its text is the whole message.
    ASSERT_FALSE(error.has_value()) << *error;

    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
    // Comparing with ManifestCodec::encode shows the store writes exactly the codec's text, with
    // nothing added.
    EXPECT_EQ(testing::readFile(folder / "manifest.json"), ManifestCodec::encode(manifest));
    const auto read = ManifestStore::read(folder.path());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, manifest);
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestStoreRoundTrip,
                         ::testing::Values(RoundTripCase{"EveryFieldSet", fullManifest},
                                           RoundTripCase{"NewRecording", newManifest}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ManifestStore, WriteReplacesThePreviousManifest) {
    TestFolder folder;
    // An open umask proves the 0600 mode comes from the store, not from the process mask.
    const testing::ScopedUmask umask(0);
    RecordingManifest manifest = fullManifest();
    ASSERT_FALSE(ManifestStore::write(manifest, folder.path()).has_value());
    EXPECT_EQ(testing::permissionBits(folder / "manifest.json"), 0600u);
    ASSERT_EQ(::chmod((folder / "manifest.json").c_str(), 0644),
              0);  // written before files were private
    manifest.title = "Renamed";
    // The title change and the dropped segment make the second manifest differ, so the read proves
    // the rewrite took effect.
    manifest.tracks[0].segments.pop_back();
    ASSERT_FALSE(ManifestStore::write(manifest, folder.path()).has_value());

    const auto read = ManifestStore::read(folder.path());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, manifest);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
    // The chmod to 0644 above must be undone by the rewrite.
    EXPECT_EQ(testing::permissionBits(folder / "manifest.json"), 0600u)
        << "not tightened on rewrite";
}

TEST(ManifestStore, WriteIntoAMissingFolderReportsTheFailedStep) {
    TestFolder folder;
    const auto error = ManifestStore::write(fullManifest(), folder / "gone");
    ASSERT_TRUE(error.has_value());
    // The message is AtomicFile's description passed through, naming the open step that failed.
    EXPECT_EQ(*error, "open failed: No such file or directory");
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST(ManifestStore, ReadOfAMissingManifestIsAnError) {
    TestFolder folder;
    // Covers both a missing file in an existing folder and a recording folder that does not exist.
    EXPECT_FALSE(ManifestStore::read(folder.path()).ok());
    EXPECT_FALSE(ManifestStore::read(folder / "no-such-recording").ok());
}

TEST(ManifestStore, ReadOfAFolderNamedManifestJsonIsAnError) {
    TestFolder folder;
    fs::create_directory(folder / "manifest.json");
    const auto read = ManifestStore::read(folder.path());
    EXPECT_FALSE(read.ok());
}

// Broken manifests: each is a valid manifest with one thing wrong (or not a manifest at all).
struct BrokenCase {
    const char* name;
    // Receives the valid encoding and returns the text written as manifest.json.
    std::function<std::string(const std::string& valid)> damage;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

// Parses, applies the edit and dumps with an indent of 2, so every other field stays valid and
// only the edit breaks the manifest.
std::string edited(const std::string& valid, const std::function<void(Json&)>& edit) {
    Json j = Json::parse(valid);
    edit(j);
    return j.dump(2);
}

std::function<std::string(const std::string&)> editing(std::function<void(Json&)> edit) {
    // The edit is captured by value, so the returned function stays usable after the argument goes
    // away.
    return [edit](const std::string& valid) { return edited(valid, edit); };
}

std::function<std::string(const std::string&)> replacedBy(std::string text) {
    return [text](const std::string&) { return text; };
}

class ManifestStoreBrokenRead : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ManifestStoreBrokenRead, IsAnErrorValue) {
    TestFolder folder;
    const std::string valid = ManifestCodec::encode(fullManifest());
    // Confirms the starting text decodes, so each failure below comes from its damage alone.
    ASSERT_TRUE(ManifestCodec::decode(valid).ok());
    testing::writeFile(folder / "manifest.json", GetParam().damage(valid));

    const auto read = ManifestStore::read(folder.path());

    EXPECT_FALSE(read.ok());
    // error() is only called once the read has failed, since a successful result has no error to
    // return.
    if (!read.ok()) {
        EXPECT_FALSE(read.error().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestStoreBrokenRead,
    ::testing::Values(
        BrokenCase{"EmptyFile", replacedBy("")},
        BrokenCase{"NotJson", replacedBy("this is not a manifest")},
        BrokenCase{"TruncatedJson",
                   [](const std::string& valid) { return valid.substr(0, valid.size() / 2); }},
        BrokenCase{"TrailingGarbage", [](const std::string& valid) { return valid + "}"; }},
        BrokenCase{"TopLevelList", replacedBy("[]")},
        BrokenCase{"TopLevelNull", replacedBy("null")}, BrokenCase{"EmptyObject", replacedBy("{}")},
        BrokenCase{"MissingId", editing([](Json& j) { j.erase("id"); })},
        BrokenCase{"MissingEvents", editing([](Json& j) { j.erase("events"); })},
        BrokenCase{"SchemaVersionAsText", editing([](Json& j) { j["schema_version"] = "2"; })},
        BrokenCase{"SchemaVersionFraction", editing([](Json& j) { j["schema_version"] = 2.5; })},
        BrokenCase{"TitleAsNumber", editing([](Json& j) { j["title"] = 7; })},
        BrokenCase{"UnknownCaptureStatus",
                   editing([](Json& j) { j["capture_status"] = "paused"; })},
        BrokenCase{"CaptureStatusWrongCase",
                   editing([](Json& j) { j["capture_status"] = "Recording"; })},
        BrokenCase{"UnknownTrackKind", editing([](Json& j) { j["tracks"][0]["kind"] = "stereo"; })},
        BrokenCase{"UnknownEventType",
                   editing([](Json& j) { j["events"][0]["type"] = "deviceChanged"; })},
        BrokenCase{"DateWithSpace",
                   editing([](Json& j) { j["started_at"] = "2026-01-01 00:00:00"; })},
        BrokenCase{"DateWithoutZone",
                   editing([](Json& j) { j["started_at"] = "2026-01-01T00:00:00"; })},
        BrokenCase{"DateNotADate", editing([](Json& j) { j["ended_at"] = "yesterday"; })},
        BrokenCase{"DateAsNumber", editing([](Json& j) { j["ended_at"] = 1767225631; })},
        BrokenCase{"TracksNotAList", editing([](Json& j) { j["tracks"] = Json::object(); })},
        BrokenCase{"SegmentsNotAList",
                   editing([](Json& j) { j["tracks"][0]["segments"] = "none"; })},
        BrokenCase{"SegmentWithoutHash",
                   editing([](Json& j) { j["tracks"][0]["segments"][0].erase("sha256"); })},
        BrokenCase{"SegmentFramesAsText",
                   editing([](Json& j) { j["tracks"][0]["segments"][1]["frames"] = "960"; })},
        BrokenCase{"DetailValueAsNumber",
                   editing([](Json& j) { j["events"][1]["details"]["frames"] = 480; })},
        BrokenCase{"NegativeHostTime",
                   editing([](Json& j) { j["monotonic_start"]["host_time_nanos"] = -1; })},
        BrokenCase{"DeviceWithoutUid",
                   editing([](Json& j) { j["tracks"][0]["source_device"].erase("uid"); })},
        BrokenCase{"NullForARequiredKey", editing([](Json& j) { j["title"] = nullptr; })}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorel
