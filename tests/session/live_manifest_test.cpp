/*
 * Exercises LiveManifest against a real folder. update() changes the in-memory manifest,
 * saveInBackground() writes it through ManifestStore on a save thread, and the callback given at
 * construction announces only what a save has put on disk. Saves are made to fail by putting a
 * folder where manifest.json belongs. At each announcement, the fixture records how many segments
 * the saved file lists.
 */
#include "session/live_manifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/storage/manifest_store.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestFolder;

RecordingManifest openRecording() {
    // Whole seconds, so the start time survives a save at millisecond precision and the saved
    // manifest can equal snapshot().
    const Timestamp startedAt = std::chrono::floor<std::chrono::seconds>(nowTimestamp());
    std::vector<Track> tracks{
        Track(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 48000,
              std::nullopt),
        Track(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000), 48000,
              std::nullopt),
    };
    // The monotonic start of 5 s in nanoseconds is the origin for event offsets in the offset
    // test.
    return RecordingManifest("0190f0c2-7a5e-7cc1-8f00-0123456789ab", "Recording", startedAt,
                             MonotonicStart(5'000'000'000, false, std::nullopt), std::move(tracks));
}

Segment segment(int sequence) {
    return {sequence,
            "microphone/00000" + std::to_string(sequence) + ".m4a",
            48000 * sequence,
            48000,
            1000 * sequence,
            1000,
            100,
            std::string(64, 'a')};
}

class LiveManifestTest : public ::testing::Test {
  protected:
    LiveManifestTest()
        : live(openRecording(), folder.path(), "0190f0c2", [this] {
              // What an announcement's receiver finds on disk.
              auto saved = ManifestStore::read(folder.path());
              // -1 marks an announcement made while no readable manifest was on disk.
              savedSegmentsAtAnnouncement.push_back(
                  saved.ok() ? static_cast<int>(saved.value().tracks[0].segments.size()) : -1);
              ++announcements;
          }) {}

    // Makes saves fail: a folder stands where manifest.json belongs.
    void blockSaves() { fs::create_directories(folder / "manifest.json" / "blocker"); }
    void unblockSaves() { fs::remove_all(folder / "manifest.json"); }

    std::optional<RecordingManifest> saved() {
        auto read = ManifestStore::read(folder.path());
        return read.ok() ? std::optional(read.value()) : std::nullopt;
    }
    // Waits until `done` holds, at most 10 s.
    static bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    TestFolder folder;
    std::vector<int> savedSegmentsAtAnnouncement;  // written on the save thread
    std::atomic<int> announcements{0};
    LiveManifest live;  // last: its save thread ends before the fields above
};

TEST_F(LiveManifestTest, SegmentsAreAnnouncedOnlyAfterASaveListsThem) {
    blockSaves();
    live.update([](RecordingManifest& m) { m.tracks[0].segments.push_back(segment(0)); });
    // true asks for an announcement; the failing save keeps it pending, so the later save with
    // false still announces.
    live.saveInBackground(true);
    std::this_thread::sleep_for(200ms);
    live.saveInBackground(false);  // fails again: the changes and the announcement stay
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(announcements, 0);
    EXPECT_FALSE(saved());

    unblockSaves();
    live.update([](RecordingManifest& m) { m.tracks[0].segments.push_back(segment(1)); });
    live.saveInBackground(false);
    ASSERT_TRUE(waitFor([&] { return announcements == 1; }));
    // The file lists both segments when the receiver reads it, so the announcement followed the
    // save that carried them.
    EXPECT_EQ(savedSegmentsAtAnnouncement, std::vector<int>{2});
    EXPECT_EQ(saved(), live.snapshot());

    // Nothing changed, nothing to announce: no save starts.
    live.saveInBackground(false);
    // Gives a save that wrongly started time to announce.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(announcements, 1);
}

TEST_F(LiveManifestTest, EventOffsetsCountFromTheMonotonicStart) {
    // (5'250'999'999 - 5'000'000'000) ns is 250.999999 ms, taken down to 250.
    live.addEvent(RecordingEvent::Kind::gap, {{"frames", "480"}}, 5'250'999'999);
    live.addEvent(RecordingEvent::Kind::stopped, {}, 4'000'000'000);
    const auto events = live.snapshot().events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].offsetMs, 250);
    EXPECT_EQ(events[0].type, RecordingEvent::Kind::gap);
    EXPECT_EQ(events[0].details, (LiveManifest::Details{{"frames", "480"}}));
    EXPECT_EQ(events[1].offsetMs, 0) << "a time before the start counts as the start";
}

TEST_F(LiveManifestTest, TheFinalSaveTriesAgainAndKeepsTheChangesWhenEveryTryFails) {
    blockSaves();
    live.update([](RecordingManifest& m) { m.captureStatus = CaptureStatus::completed; });
    const auto started = std::chrono::steady_clock::now();
    // Three tries with waits of 50 ms and then 100 ms between them; all fail, so the call returns
    // false, yet the completed status stays pending for the next call.
    EXPECT_FALSE(live.saveFinal(3, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms) << "waits 50 ms, then 100 ms";

    unblockSaves();
    EXPECT_TRUE(live.saveFinal(3, 50ms));
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->captureStatus, CaptureStatus::completed);
}

TEST_F(LiveManifestTest, AbandonedChangesAndAnnouncementsAreDropped) {
    blockSaves();
    live.update([](RecordingManifest& m) { m.tracks[0].segments.push_back(segment(0)); });
    live.saveInBackground(true);
    live.abandonSaves();
    unblockSaves();
    // abandonSaves dropped the pending segment, so the single try has nothing to write and
    // succeeds. The background save afterwards starts nothing, leaving no file and no
    // announcement.
    EXPECT_TRUE(live.saveFinal(1, 0ms)) << "nothing left to save";
    live.saveInBackground(false);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(saved());
    EXPECT_EQ(announcements, 0);
}

}  // namespace
}  // namespace quorel
