// The recent-recordings list on recordings laid out by hand: order and limit, what is left out,
// the fields taken from the manifest, and where each upload summary comes from.

#include "core/local_storage/recent_recordings_store.h"

#include <gtest/gtest.h>

#include "core/local_storage/local_storage_fixture.h"
#include "core/upload/upload_planner.h"

namespace quorel {
namespace {

using testing::confirmedState;
using testing::kServer;
using testing::saveState;
using testing::TestFolder;
using testing::writeRecording;

// Recording ids that sort by their last digits.
std::string idNumber(int n) {
    // Zero-pads n to twelve digits after a fixed prefix, so text order matches numeric order: 9
    // and 10 end in ...000000000009 and ...000000000010, and 9 sorts first.
    char text[64];
    std::snprintf(text, sizeof text, "0190a1b2-0000-7000-8000-%012d", n);
    return text;
}

std::vector<std::string> idsOf(const std::vector<RecentRecording>& list) {
    std::vector<std::string> ids;
    for (const auto& entry : list) ids.push_back(entry.id);
    return ids;
}

class RecentRecordingsStoreTest : public ::testing::Test {
  protected:
    TestFolder folder;
    // SetUp creates this subfolder of the test's own temporary folder, so tests load from an
    // existing root even before anything is written.
    std::filesystem::path root = folder / "recordings";

    void SetUp() override { std::filesystem::create_directories(root); }

    // Defaults to six entries, no server and no live summaries; the store itself takes the server
    // before the limit.
    std::vector<RecentRecording> load(int limit = 6,
                                      const std::optional<std::string>& server = std::nullopt,
                                      const std::map<std::string, UploadSummary>& live = {}) {
        return RecentRecordingsStore::load(root, server, limit, live);
    }
};

TEST_F(RecentRecordingsStoreTest, NewestFinishedRecordingsFirstUpToTheLimit) {
    // writeRecording stamps every recording with the same startedAt, so the newest-first order
    // checked below cannot come from that field; ids and writing order both rise with n.
    for (int n = 1; n <= 10; ++n) writeRecording(root, idNumber(n), 1);
    // Newer than all of them, but still being captured: left out, and not counted.
    writeRecording(root, idNumber(11), 1, CaptureStatus::recording);

    // Limit 1 yields idNumber(10), not 11, so the recording still being captured is dropped before
    // the limit applies; limit 0 yields nothing, and 20 stops at the ten that exist.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, {}},
        {1, {idNumber(10)}},
        {6, {idNumber(10), idNumber(9), idNumber(8), idNumber(7), idNumber(6), idNumber(5)}},
        {20,
         {idNumber(10), idNumber(9), idNumber(8), idNumber(7), idNumber(6), idNumber(5),
          idNumber(4), idNumber(3), idNumber(2), idNumber(1)}},
    };
    for (const auto& [limit, expected] : cases) {
        EXPECT_EQ(idsOf(load(limit)), expected) << "limit " << limit;
    }
}

// Only the completed, interrupted and partial recordings are listed, newest first as 3, 2, 1.
// Number 4 is still recording, 5 has a broken manifest, 6 has a name starting with a dot, 7 is a
// plain file and 8 is a folder with no manifest.
TEST_F(RecentRecordingsStoreTest, OnlyReadableFinishedRecordingsAreListed) {
    writeRecording(root, idNumber(1), 1, CaptureStatus::completed);
    writeRecording(root, idNumber(2), 1, CaptureStatus::interrupted);
    writeRecording(root, idNumber(3), 1, CaptureStatus::partial);
    writeRecording(root, idNumber(4), 1, CaptureStatus::recording);
    writeRecording(root, idNumber(5), 1);
    // The segments written for 5 stay on disk, so the unparsable manifest alone keeps it off the
    // list.
    testing::writeFile(root / idNumber(5) / "manifest.json", "{ not json");
    writeRecording(root, "." + idNumber(6), 1);
    testing::writeFile(root / idNumber(7), "a file, not a folder");
    std::filesystem::create_directories(root / idNumber(8));

    EXPECT_EQ(idsOf(load()), (std::vector<std::string>{idNumber(3), idNumber(2), idNumber(1)}));
    // A root that does not exist gives an empty list, not a failure, even when a server is named.
    EXPECT_TRUE(RecentRecordingsStore::load(folder / "missing", kServer, 6, {}).empty());
}

TEST_F(RecentRecordingsStoreTest, FieldsComeFromTheManifest) {
    // Three segments on each of two tracks is where the segmentCount of 6 below comes from.
    auto manifest = writeRecording(root, idNumber(1), 3);
    manifest.projectName = "Budget";
    manifest.durationMs = 2500;
    // meetingApp must come from the event at 10, the first started one; the deviceChanged at 0 and
    // the later started event also carry the key and are ignored.
    manifest.events = {
        {0, RecordingEvent::Kind::deviceChanged, {{"meeting_app", "not from this event"}}},
        {10, RecordingEvent::Kind::started, {{"source", "meeting"}, {"meeting_app", "Zoom"}}},
        {20, RecordingEvent::Kind::started, {{"meeting_app", "Teams"}}},
    };
    // Rewriting only the manifest leaves the segment files from writeRecording in place, so
    // localAudioPresent is expected to be true.
    ASSERT_EQ(ManifestStore::write(manifest, root / manifest.id), std::nullopt);

    const auto list = load();
    ASSERT_EQ(list.size(), 1u);
    RecentRecording expected;
    expected.id = manifest.id;
    expected.title = manifest.title;
    expected.startedAt = manifest.startedAt;
    expected.durationMs = 2500;
    expected.captureStatus = CaptureStatus::completed;
    expected.projectName = "Budget";
    expected.meetingApp = "Zoom";
    expected.folder = root / manifest.id;
    expected.segmentCount = 6;
    expected.localAudioPresent = true;
    EXPECT_EQ(list[0], expected);
    // No server is passed, so there is no upload summary and the recording does not count as
    // uploaded.
    EXPECT_FALSE(list[0].isUploaded());
}

TEST_F(RecentRecordingsStoreTest, MeetingAppIsOnlyReadFromTheFirstStartedEvent) {
    const std::vector<std::pair<std::vector<RecordingEvent>, std::optional<std::string>>> cases = {
        {{}, std::nullopt},
        {{{0, RecordingEvent::Kind::started, {{"meeting_app", "Slack"}}}}, "Slack"},
        {{{0, RecordingEvent::Kind::started, {{"source", "manual"}}},
          {5, RecordingEvent::Kind::started, {{"meeting_app", "Slack"}}}},
         std::nullopt},
        {{{0, RecordingEvent::Kind::stopped, {{"meeting_app", "Slack"}}}}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestFolder caseFolder;
        auto manifest = writeRecording(caseFolder.path(), idNumber(1), 1);
        manifest.events = cases[i].first;
        ASSERT_EQ(ManifestStore::write(manifest, caseFolder / manifest.id), std::nullopt);
        const auto list = RecentRecordingsStore::load(caseFolder.path(), std::nullopt, 6, {});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].meetingApp, cases[i].second) << "case " << i;
    }
}

TEST_F(RecentRecordingsStoreTest, TheSummaryIsTheWorkersOrComputedFromTheReceipt) {
    const auto manifest = writeRecording(root, idNumber(1), 2);
    const auto recording = root / manifest.id;
    // Of the four segments in the receipt, microphone/0 and /1 stay sent, system/0 becomes a
    // failure after two attempts with "Timed out", and system/1 has no entry; that is the 2 of 4
    // with one failure and that message in fromReceipt.
    UploadState partly = confirmedState(manifest, recording, std::nullopt);
    partly.segments.erase("system/1");
    partly.segments["system/0"] = {UploadState::Status::failed, 2, "Timed out", std::nullopt,
                                   std::nullopt};
    saveState(partly, recording);
    const UploadSummary live{1, 4, 0, 0, std::nullopt, false};
    const UploadSummary fromReceipt{2, 4, 0, 1, "Timed out", false};

    struct Case {
        const char* name;
        std::optional<std::string> server;
        std::map<std::string, UploadSummary> live;
        std::optional<UploadSummary> expected;
    };
    // A live summary applies only under this recording's id, and then it wins even with no server.
    // Otherwise the receipt is read only for the named server: a different server gives zeros over
    // the manifest's four segments, and an absent or empty server gives no summary.
    const std::vector<Case> cases = {
        {"the worker's own", kServer, {{manifest.id, live}}, live},
        {"the worker's own without a server", std::nullopt, {{manifest.id, live}}, live},
        {"another recording's live summary", kServer, {{idNumber(9), live}}, fromReceipt},
        {"from the receipt", kServer, {}, fromReceipt},
        {"no receipt for this server", "https://other/", {}, UploadSummary{0, 4, 0, 0, {}, false}},
        {"no server", std::nullopt, {}, std::nullopt},
        {"an empty server", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto list = load(6, c.server, c.live);
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].uploadSummary, c.expected) << c.name;
    }

    // A recording that is never archived gets no computed summary.
    auto old = manifest;
    // Setting schema version 1 alone suppresses the computed summary, even though the receipt and
    // server still match.
    old.schemaVersion = 1;
    ASSERT_EQ(ManifestStore::write(old, recording), std::nullopt);
    EXPECT_EQ(load(6, kServer)[0].uploadSummary, std::nullopt);
}

TEST_F(RecentRecordingsStoreTest, APrunedRecordingKeepsItsSegmentsAndSummary) {
    const auto manifest = writeRecording(root, idNumber(1), 2);
    const auto recording = root / manifest.id;
    saveState(confirmedState(manifest, recording, std::nullopt), recording);
    // Removing the microphone folder and one system file leaves only system/000001.m4a, the name
    // writeRecording builds as track.file + "/00000" + sequence + ".m4a".
    std::filesystem::remove_all(recording / "microphone");
    std::filesystem::remove(recording / "system/000000.m4a");

    auto list = load(6, kServer);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].localAudioPresent) << "one file is left";
    std::filesystem::remove(recording / "system/000001.m4a");

    list = load(6, kServer);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].localAudioPresent);
    // segmentCount and the summary still come from the manifest and the receipt, so deleting files
    // changes neither: 4 of 4 sent, with the last field set.
    EXPECT_EQ(list[0].segmentCount, 4);
    EXPECT_EQ(list[0].uploadSummary, (UploadSummary{4, 4, 0, 0, std::nullopt, true}));
    EXPECT_TRUE(list[0].isUploaded());
}

}  // namespace
}  // namespace quorel
