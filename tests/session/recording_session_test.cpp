/*
 * Exercises RecordingSession end to end with a scripted capture, a pumped owner thread and an
 * injectable environment made of settings, a free-space probe and a file opener. The fixture
 * builds each session through create(), which installs a capture factory that remembers the
 * ScriptedCapture it hands over. start() routes every session callback into vectors and optionals
 * that the tests inspect afterwards. Tests advance the session by pumping the owner thread until a
 * predicate holds. Most tests then compare the live manifest with manifest.json as read back from
 * disk.
 */
#include "session/recording_session.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/storage/manifest_store.h"
#include "media/faulty_disk.h"
#include "platform/host_clock.h"
#include "scoped_env.h"
#include "scoped_umask.h"
#include "session/fast_session_settings.h"
#include "session/scripted_capture.h"
#include "support/log_in_temporary_folder.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedCapture;
using testing::TestFolder;
using Reason = RecordingSession::StopReason;
using Source = RecordingSession::Source;
using Kind = RecordingEvent::Kind;

// The session logs through the shared application log: keep it out of the user's data folder.
const auto* const logEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::LogInTemporaryFolder);

// Keeps the events of one kind in their manifest order, and returns an empty vector when none
// match.
std::vector<RecordingEvent> eventsOf(const RecordingManifest& manifest, Kind kind) {
    std::vector<RecordingEvent> found;
    for (const auto& event : manifest.events) {
        if (event.type == kind) found.push_back(event);
    }
    return found;
}

// Returns the first captureError event whose details hold a reason equal to the text. Events
// without a reason key are skipped before at() is called, so at() never throws here.
std::optional<RecordingEvent> captureError(const RecordingManifest& manifest,
                                           const std::string& reason) {
    for (const auto& event : eventsOf(manifest, Kind::captureError)) {
        if (event.details.count("reason") && event.details.at("reason") == reason) return event;
    }
    return std::nullopt;
}

// Counts segments over all tracks, so one mic segment and one system segment make 2. The
// segment-notice check relies on this total.
size_t segmentCount(const RecordingManifest& manifest) {
    size_t count = 0;
    for (const auto& track : manifest.tracks) count += track.segments.size();
    return count;
}

// The test body, the environment lambdas and the session callbacks all capture this and share the
// fields below. freeBytes and freeSpaceReads are atomic, so a test can change the reported space
// and read the probe count while the session polls it.
class RecordingSessionTest : public ::testing::Test {
  protected:
    // The probe counts each call and reports the current freeBytes. This lets a test lower the
    // value mid-recording and then wait for further reads.
    RecordingSessionTest() {
        environment.settings = testing::fastSessionSettings();
        environment.freeSpace = [this](const fs::path&) -> std::optional<std::int64_t> {
            ++freeSpaceReads;
            return freeBytes.load();
        };
    }

    // makeCapture is set anew on every create. The factory counts attempts and keeps a raw pointer
    // to the newest ScriptedCapture, while ownership passes to the session. The capture follows
    // the plan as it stands at that moment and is tied to owner.
    Expected<std::shared_ptr<RecordingSession>, CaptureSetupError> create(
        const std::optional<Project>& project = std::nullopt, Source source = Source::manual,
        const std::optional<std::string>& meetingApp = std::nullopt) {
        environment.makeCapture = [this](const InputDevice&) {
            ++capturesMade;
            auto made = std::make_unique<ScriptedCapture>(plan, owner);
            capture = made.get();
            return made;
        };
        return RecordingSession::create(plan.mic, root.path(), project, source, meetingApp, owner,
                                        environment);
    }

    // Creates the session and takes every callback into the fields below.
    void start(const std::optional<Project>& project = std::nullopt, Source source = Source::manual,
               const std::optional<std::string>& meetingApp = std::nullopt) {
        auto created = create(project, source, meetingApp);
        // A fatal assertion inside a void helper returns only from the helper. The calling test
        // carries on, and session stays null if create failed.
        ASSERT_TRUE(created.ok()) << created.error().description();
        session = created.value();
        session->onWarning = [this](const std::string& text) { warnings.push_back(text); };
        session->onAutoStop = [this](Reason reason) { autoStops.push_back(reason); };
        session->onFinished = [this](const RecordingManifest& manifest) { finished = manifest; };
        // Reads manifest.json at the moment of the notice and records 0 when it cannot be read.
        // This shows whether the announced segments were already saved.
        session->onSegmentsFinished = [this] {
            auto saved = ManifestStore::read(session->folder());
            segmentsSavedAtNotice.push_back(saved ? segmentCount(saved.value()) : 0);
        };
        session->onSystemAudioSilenceChanged = [this](bool silent) {
            silenceChanges.push_back(silent);
        };
    }

    // Runs the owner's work until `done` holds (checked every 10 ms), at most `limit`.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        // The deadline is checked only after done(), so a condition that holds once the pending
        // work has run still succeeds at the limit. The 20 s default bounds a hung session.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            owner.pumpPending();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            owner.pumpFor(10ms);
        }
    }
    // Makes manifest saves fail: a folder stands where manifest.json belongs.
    void blockManifestSaves() {
        const fs::path path = session->folder() / "manifest.json";
        std::error_code error;
        // Retries while the last call reports an error, which covers the session rewriting the
        // file between the remove and the create. The directory with a child makes any later save
        // to that path fail.
        do {
            fs::remove(path, error);
            fs::create_directories(path / "blocker", error);
        } while (error);
    }
    void waitForMicSegments(size_t count) {
        // Watches track 0, the microphone track. The streamed text turns a timeout into a readable
        // failure.
        ASSERT_TRUE(pumpUntil([&] {
            return session->manifest().tracks[0].segments.size() >= count;
        })) << "no "
            << count << " finished segments";
    }
    void waitFinished() {
        ASSERT_TRUE(pumpUntil([&] { return finished.has_value(); })) << "never finished";
    }

    // Declared first, so it is destroyed last, after the session and the capture that were given
    // it.
    PumpedOwnerThread owner;
    TestFolder root;
    ScriptedCapture::Plan plan;
    RecordingSessionEnvironment environment;
    // 100 GB is far above the 2 GB warning level and the 500 MB stop level, so no test is
    // disturbed by disk space unless it lowers this.
    std::atomic<std::int64_t> freeBytes{100'000'000'000};
    std::atomic<int> freeSpaceReads{0};
    int capturesMade = 0;
    ScriptedCapture* capture = nullptr;  // owned by the session

    std::vector<std::string> warnings;
    std::vector<Reason> autoStops;
    std::optional<RecordingManifest> finished;
    std::vector<size_t> segmentsSavedAtNotice;
    std::vector<bool> silenceChanges;
    std::shared_ptr<RecordingSession> session;
};

// Counts only the direct entries, one per recording folder, without recursing.
size_t entriesIn(const fs::path& folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The start threshold is inclusive: 500,000,000 free bytes starts, one byte fewer is refused, and
// an unknown amount (nullopt) lets the recording start.
TEST_F(RecordingSessionTest, StartNeedsFreeSpaceOfAtLeastTheStopThreshold) {
    struct Case {
        std::optional<std::int64_t> free;
        bool starts;
    };
    const Case cases[] = {{500'000'000, true}, {499'999'999, false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free ? std::to_string(*c.free) : "unknown");
        // Replaces the counting probe, so freeSpaceReads plays no part here. c is captured by
        // reference and lives for the whole iteration.
        environment.freeSpace = [&](const fs::path&) { return c.free; };
        capturesMade = 0;
        const size_t recordingsBefore = entriesIn(root.path());
        auto created = create();
        // A refused start must build no capture and create no recording folder.
        if (!c.starts) {
            ASSERT_FALSE(created.ok());
            EXPECT_EQ(created.error().description(), "Not enough disk space to start recording");
            EXPECT_EQ(capturesMade, 0);
            EXPECT_EQ(entriesIn(root.path()), recordingsBefore);
            continue;
        }
        ASSERT_TRUE(created.ok()) << created.error().description();
        auto running = created.value();
        // The manifest is already written by the time create returns.
        EXPECT_TRUE(fs::exists(running->folder() / "manifest.json"));
        running->stop(Reason::user);
        running.reset();  // finishes the recording before returning
    }
}

// Covers both set-up failures: a capture whose start fails, and an environment with no capture
// factory. In each case the root folder must stay empty.
TEST_F(RecordingSessionTest, SetUpFailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::optional<std::string> startError;
        bool captureAvailable;
        std::string text;
    };
    const Case cases[] = {
        {"capture does not start", "Could not start capture", true, "Could not start capture"},
        {"no capture", std::nullopt, false, "No audio capture is available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan.startError = c.startError;
        // The second case bypasses the fixture's create, so makeCapture is left unset.
        Expected<std::shared_ptr<RecordingSession>, CaptureSetupError> created =
            c.captureAvailable
                ? create()
                : RecordingSession::create(plan.mic, root.path(), std::nullopt, Source::manual,
                                           std::nullopt, owner, RecordingSessionEnvironment{});
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().description(), c.text);
        EXPECT_TRUE(fs::is_empty(root.path()));
    }
}

TEST_F(RecordingSessionTest, TheManifestIsOnDiskBeforeAnyAudioAndDescribesTheRecording) {
    testing::ScopedEnv zone("TZ", "QRL-5:45");  // 5 h 45 min east of UTC
    // tzset makes the C library pick up the new TZ before the session formats its title.
    tzset();
    // With no audio the recording stays in its initial state, so the started event is the only
    // event.
    plan.deliversAudio = false;
    const testing::ScopedUmask umask(0);  // the recording is the user's alone even so
    start(Project{"p-1", "Alpha", {}, std::nullopt}, Source::meeting, "Zoom");
    const auto saved = ManifestStore::read(session->folder());
    ASSERT_TRUE(saved.ok()) << saved.error();
    const RecordingManifest& m = saved.value();

    EXPECT_EQ(session->folder(), root.path() / session->id());
    // The 0700 and 0600 modes hold even under umask 0, so the session must set them itself.
    EXPECT_EQ(testing::permissionBits(session->folder()), 0700u);
    EXPECT_EQ(testing::permissionBits(session->folder() / "manifest.json"), 0600u);
    // The id must have the version-7 UUID layout: a 7 opens the third group, and 8, 9, a or b
    // opens the fourth.
    EXPECT_TRUE(std::regex_match(
        m.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(m.id, session->id());
    EXPECT_EQ(m.captureStatus, CaptureStatus::recording);
    // The expected title is startedAt plus the zone offset, read as UTC. For example, a start at
    // 10:00 UTC gives a title time of 15:45.
    const std::time_t shifted = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(m.startedAt + 5h +
                                                                          45min));
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char expectedTitle[64];
    std::strftime(expectedTitle, sizeof expectedTitle, "Zoom %Y-%m-%d %H:%M", &parts);
    EXPECT_EQ(m.title, expectedTitle);
    EXPECT_EQ(m.projectId, "p-1");
    EXPECT_EQ(m.projectName, "Alpha");
    // No frame has arrived yet, so the anchor stays unconfirmed.
    EXPECT_FALSE(m.monotonicStart.firstFrameConfirmed);
    EXPECT_EQ(m.monotonicStart.clock, "clock_monotonic");

    ASSERT_EQ(m.tracks.size(), 2u);
    // The microphone track is mono AAC and carries its device. The system track is stereo AAC with
    // no device. Both tracks use 48 kHz and 96000.
    EXPECT_EQ(m.tracks[0],
              Track(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 48000,
                    DeviceRef{"Test Microphone", "test_mic"}));
    EXPECT_EQ(m.tracks[1], Track(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000),
                                 48000, std::nullopt));

    ASSERT_EQ(m.events.size(), 1u);
    EXPECT_EQ(m.events[0].type, Kind::started);
    EXPECT_EQ(m.events[0].offsetMs, 0);
    const std::map<std::string, std::string> started{{"microphone", "Test Microphone"},
                                                     {"device_sample_rate", "48000"},
                                                     {"mic_device_channels", "1"},
                                                     {"output_device", "Test Speakers"},
                                                     {"source", "meeting"},
                                                     {"project_id", "p-1"},
                                                     {"meeting_app", "Zoom"}};
    EXPECT_EQ(m.events[0].details, started);

    bool writerNamed = false;
    // Scans this process's Linux thread list for a thread whose comm name matches. This shows that
    // the session names its writer thread.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        writerNamed = writerNamed || testing::readFile(task.path() / "comm") == "Quorel writer\n";
    }
    EXPECT_TRUE(writerNamed) << "no thread named \"Quorel writer\"";
    session->stop(Reason::user);
    waitFinished();
}

TEST_F(RecordingSessionTest, UserStopCompletesTheRecordingAtTheFirstStopRequest) {
    start();
    waitForMicSegments(2);
    // Assigning a project updates the live manifest at once, and assigning none clears it. Each
    // assignment is logged, the cleared one with an empty project_id.
    session->assignProject(Project{"p-2", "Beta", {}, std::nullopt}, Source::voice);
    EXPECT_EQ(session->manifest().projectName, "Beta");
    session->assignProject(std::nullopt, Source::manual);

    // These timestamps bracket the stop call, so the offset of the stopped event can be bounded
    // from both sides.
    const std::uint64_t before = HostClock::nowNanos();
    session->stop(Reason::user);
    const std::uint64_t after = HostClock::nowNanos();
    owner.pumpFor(100ms);
    // A later stop with another reason must be ignored: the reason stays user and no auto-stop
    // fires.
    session->stop(Reason::diskLow);
    waitFinished();

    const RecordingManifest& m = *finished;
    EXPECT_EQ(session->stopReason(), Reason::user);
    EXPECT_TRUE(autoStops.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(m.captureStatus, CaptureStatus::completed);
    ASSERT_TRUE(m.endedAt);
    EXPECT_FALSE(m.projectId);
    EXPECT_FALSE(m.projectName);
    const auto assigned = eventsOf(m, Kind::projectAssigned);
    ASSERT_EQ(assigned.size(), 2u);
    EXPECT_EQ(assigned[0].details,
              (std::map<std::string, std::string>{{"project_id", "p-2"}, {"source", "voice"}}));
    EXPECT_EQ(assigned[1].details,
              (std::map<std::string, std::string>{{"project_id", ""}, {"source", "manual"}}));

    // Offsets count from the first captured frame.
    const MonotonicStart& anchor = m.monotonicStart;
    EXPECT_TRUE(anchor.firstFrameConfirmed);
    ASSERT_TRUE(anchor.startLatencyMs);
    EXPECT_GE(*anchor.startLatencyMs, 0);
    const auto stopped = eventsOf(m, Kind::stopped);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].details.at("reason"), "user");
    EXPECT_GT(std::stoll(stopped[0].details.at("callbacks")), 100);
    EXPECT_EQ(stopped[0].details.at("empty_callbacks"), "0");
    // Offsets are whole ms after the first-frame host time, with integer division. For example, a
    // stop 2,345,678,901 ns after the anchor allows at least 2345 ms.
    EXPECT_GE(stopped[0].offsetMs,
              static_cast<std::int64_t>((before - anchor.hostTimeNanos) / 1'000'000));
    EXPECT_LE(stopped[0].offsetMs,
              static_cast<std::int64_t>((after - anchor.hostTimeNanos) / 1'000'000));

    // Both tracks: the same tiling of segments, every file in place, frames and duration settled.
    ASSERT_EQ(m.tracks.size(), 2u);
    // Two segments finished before the stop, plus the one the stop closes, give at least three.
    ASSERT_GE(m.tracks[0].segments.size(), 3u);
    ASSERT_EQ(m.tracks[0].segments.size(), m.tracks[1].segments.size());
    for (const auto& track : m.tracks) {
        std::int64_t next = 0;
        // Segments must tile the track with no gap or overlap: each starts where the previous one
        // ended, and each file on disk is exactly byteSize long.
        for (const auto& segment : track.segments) {
            EXPECT_EQ(segment.startFrame, next);
            next += segment.frames;
            EXPECT_EQ(fs::file_size(session->folder() / segment.file),
                      static_cast<std::uintmax_t>(segment.byteSize));
        }
        EXPECT_EQ(track.frames, next);
    }
    for (size_t i = 0; i < m.tracks[0].segments.size(); ++i) {
        EXPECT_EQ(m.tracks[0].segments[i].frames, m.tracks[1].segments[i].frames);
    }
    // 48000 Hz is 48 frames per ms. For example, 96,024 frames give llround(2000.5) = 2001 ms.
    EXPECT_EQ(m.durationMs, std::llround(*m.tracks[0].frames / 48.0));
    EXPECT_GT(*m.durationMs, 2000);

    // The saved manifest is the final one (its dates in whole seconds).
    auto saved = ManifestStore::read(session->folder());
    ASSERT_TRUE(saved.ok());
    // Saved dates keep whole seconds only, so they are compared floored. The exact values are then
    // copied in so the whole manifest can be compared.
    EXPECT_EQ(saved.value().startedAt, std::chrono::floor<std::chrono::seconds>(m.startedAt));
    EXPECT_EQ(saved.value().endedAt, std::chrono::floor<std::chrono::seconds>(*m.endedAt));
    saved.value().startedAt = m.startedAt;
    saved.value().endedAt = m.endedAt;
    EXPECT_EQ(saved.value(), m);
    EXPECT_FALSE(session->folderRemoved());
    EXPECT_TRUE(capture->stopped());
}

TEST_F(RecordingSessionTest, ADisconnectedMicrophoneStopsTheRecordingAndKeepsItsSegments) {
    start();
    waitForMicSegments(1);
    // A capture report becomes an auto-stop with the matching reason, one deviceChanged event and
    // an interrupted status. The finished segments are kept.
    capture->report("microphone_disconnected");
    waitFinished();

    EXPECT_EQ(autoStops, std::vector<Reason>{Reason::microphoneDisconnected});
    const RecordingManifest& m = *finished;
    EXPECT_EQ(m.captureStatus, CaptureStatus::interrupted);
    const auto changes = eventsOf(m, Kind::deviceChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].details,
              (std::map<std::string, std::string>{{"change", "microphone_disconnected"}}));
    EXPECT_EQ(eventsOf(m, Kind::stopped).at(0).details.at("reason"), "microphone_disconnected");
    EXPECT_FALSE(m.tracks[0].segments.empty());
    EXPECT_TRUE(fs::exists(session->folder() / "manifest.json"));
    EXPECT_FALSE(session->folderRemoved());
}

TEST_F(RecordingSessionTest, AMicrophoneThatDeliversNothingEndsTheRecordingAndRemovesIt) {
    plan.deliversAudio = false;
    start();
    waitFinished();

    EXPECT_EQ(
        warnings,
        std::vector<std::string>{
            "Test Microphone delivered no audio. Check that it is connected and in use (headsets: "
            "switched on and worn), or choose another microphone."});
    EXPECT_EQ(autoStops, std::vector<Reason>{Reason::noAudio});
    const auto error = captureError(*finished, "no_audio_from_device");
    ASSERT_TRUE(error);
    // The error records how long the session waited, and that no callbacks, empty or not, arrived.
    EXPECT_EQ(error->details.at("waited_ms"), "600");
    EXPECT_EQ(error->details.at("callbacks"), "0");
    EXPECT_EQ(error->details.at("empty_callbacks"), "0");
    EXPECT_EQ(finished->captureStatus, CaptureStatus::interrupted);
    EXPECT_EQ(eventsOf(*finished, Kind::stopped).at(0).details.at("reason"), "no_audio");
    // Nothing was captured, so the folder is deleted. Stops that produced segments keep their
    // folder.
    EXPECT_TRUE(session->folderRemoved());
    EXPECT_FALSE(fs::exists(session->folder()));
}

TEST_F(RecordingSessionTest, BurstsOfRealtimeEventsBecomeOneManifestEventEach) {
    start();
    // 9600 frames at 48 kHz are 200 ms, which is why the overflow offset below must exceed 200.
    ASSERT_TRUE(pumpUntil([&] { return capture->framesWritten() > 9600; }));
    // An overflow on both tracks at once is logged as one event with track "both": 960 frames, 20
    // ms at 48 frames per ms.
    capture->injectOverflows({QUOREL_TRACK_FIRST, QUOREL_TRACK_SECOND});
    // Three gaps of 480 frames merge into one event of 1440 frames, which is 30 ms.
    capture->injectGaps(3, 480);
    capture->injectLayoutError();
    // Settled events are written while recording, not only at the end.
    ASSERT_TRUE(pumpUntil([&] {
        const auto m = session->manifest();
        return !eventsOf(m, Kind::gap).empty() && !eventsOf(m, Kind::overflow).empty() &&
               captureError(m, "buffer_layout");
    }));
    session->stop(Reason::user);
    waitFinished();

    const auto overflows = eventsOf(*finished, Kind::overflow);
    ASSERT_EQ(overflows.size(), 1u);
    EXPECT_EQ(overflows[0].details,
              (std::map<std::string, std::string>{
                  {"track", "both"}, {"frames", "960"}, {"duration_ms", "20"}}));
    const auto gaps = eventsOf(*finished, Kind::gap);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].details,
              (std::map<std::string, std::string>{
                  {"filled_with", "silence"}, {"frames", "1440"}, {"duration_ms", "30"}}));
    EXPECT_GE(gaps[0].offsetMs, overflows[0].offsetMs);
    EXPECT_GT(overflows[0].offsetMs, 200);
    EXPECT_EQ(finished->captureStatus, CaptureStatus::interrupted)
        << "a user stop does not hide lost audio";
}

TEST_F(RecordingSessionTest, LowDiskSpaceWarnsOnceThenStops) {
    freeBytes = 3'000'000'000;
    start();
    // Two reads show that the probe runs repeatedly and that 3 GB triggers nothing.
    ASSERT_TRUE(pumpUntil([&] { return freeSpaceReads >= 2; }));
    // One byte under 2,000,000,000 is the first value that warns.
    freeBytes = 1'999'999'999;
    ASSERT_TRUE(pumpUntil([&] { return !warnings.empty(); }));
    freeBytes = 500'000'000;
    const int readsAtWarning = freeSpaceReads;
    // Three more reads at exactly 500,000,000 bring no stop and no second warning, which shows the
    // stop threshold is inclusive and the warning is given once.
    ASSERT_TRUE(pumpUntil([&] { return freeSpaceReads >= readsAtWarning + 3; }));
    EXPECT_FALSE(session->stopReason()) << "500,000,000 bytes are still enough";
    freeBytes = 499'999'999;
    waitFinished();

    EXPECT_EQ(warnings,
              std::vector<std::string>{"Less than 2 GB free. Recording stops at 500 MB."});
    EXPECT_EQ(autoStops, std::vector<Reason>{Reason::diskLow});
    const auto error = captureError(*finished, "disk_low");
    ASSERT_TRUE(error);
    // free_bytes records the value that triggered the stop.
    EXPECT_EQ(error->details.at("free_bytes"), "499999999");
    EXPECT_EQ(eventsOf(*finished, Kind::stopped).at(0).details.at("reason"), "disk_low");
}

TEST_F(RecordingSessionTest, AFailedSegmentWriteStopsTheRecordingAndKeepsFinishedSegments) {
    testing::FaultyDisk disk;
    disk.freeBytes = 70'000;  // room for about two one-second segments per track
    // Segment files are opened through the faulty disk, whose failing write must surface as "No
    // space left on device" in the error details.
    environment.openFile = disk.opener();
    start();
    waitFinished();

    EXPECT_EQ(autoStops, std::vector<Reason>{Reason::captureError});
    const auto error = captureError(*finished, "write_failed");
    ASSERT_TRUE(error);
    EXPECT_NE(error->details.at("error").find("No space left on device"), std::string::npos)
        << error->details.at("error");
    EXPECT_EQ(eventsOf(*finished, Kind::stopped).at(0).details.at("reason"), "capture_error");
    EXPECT_EQ(finished->captureStatus, CaptureStatus::interrupted);
    ASSERT_FALSE(finished->tracks[0].segments.empty());
    for (const auto& track : finished->tracks) {
        for (const auto& segment : track.segments)
            EXPECT_TRUE(fs::exists(session->folder() / segment.file));
    }
    EXPECT_FALSE(session->folderRemoved());
}

TEST_F(RecordingSessionTest, SegmentsAreAnnouncedOnlyOnceASavedManifestListsThem) {
    start();
    // While the manifest cannot be saved, finished segments are not announced.
    const fs::path manifestPath = session->folder() / "manifest.json";
    blockManifestSaves();
    waitForMicSegments(1);
    // Three save intervals give the session several chances to save and announce. None of them may
    // announce while saves fail.
    owner.pumpFor(3 * environment.settings.manifestSaveInterval);
    EXPECT_TRUE(segmentsSavedAtNotice.empty());

    // Removing the blocker lets the next save succeed. Each notice must then find at least one mic
    // segment and one system segment in the saved manifest.
    fs::remove_all(manifestPath);
    ASSERT_TRUE(pumpUntil([&] { return !segmentsSavedAtNotice.empty(); }));
    for (const size_t saved : segmentsSavedAtNotice)
        EXPECT_GE(saved, 2u) << "mic and system segment listed";

    // The final save fails too: the user is told, and the recording still finishes.
    blockManifestSaves();
    session->stop(Reason::user);
    waitFinished();
    EXPECT_EQ(
        warnings,
        std::vector<std::string>{
            "Could not save the recording details (manifest.json). The audio files are kept."});
    EXPECT_EQ(finished->captureStatus, CaptureStatus::completed);
    // The blocker is still there, so the warning came from a real failed save.
    EXPECT_TRUE(fs::is_directory(manifestPath));
}

// Dropping the last reference still writes an interrupted manifest with reason app_terminating and
// keeps the segments. It calls neither onFinished nor onAutoStop.
TEST_F(RecordingSessionTest, DroppingARunningSessionFinishesItWithoutCallingBack) {
    start();
    waitForMicSegments(1);
    const fs::path folder = session->folder();
    session.reset();
    // Runs any work already queued, to show that no callback was merely deferred.
    owner.pumpPending();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(autoStops.empty());

    const auto saved = ManifestStore::read(folder);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value().captureStatus, CaptureStatus::interrupted);
    EXPECT_EQ(eventsOf(saved.value(), Kind::stopped).at(0).details.at("reason"), "app_terminating");
    EXPECT_FALSE(saved.value().tracks[0].segments.empty());
}

TEST_F(RecordingSessionTest, SilentSystemAudioDuringAPlayingMeetingWarnsUntilTheOutputChanges) {
    // Silent system audio and a 0.3 s threshold make the silence warning come quickly.
    plan.systemAmplitude = 0;
    environment.settings.silenceThresholdSeconds = 0.3;
    start();
    // Silence is only reported while meeting output is marked active.
    session->setMeetingOutputActive(true);
    // Levels are read every 100 ms, as the controller's meter timer does.
    float loudestMic = 0;
    auto lastReading = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(pumpUntil([&] {
        if (std::chrono::steady_clock::now() - lastReading >= 100ms) {
            lastReading = std::chrono::steady_clock::now();
            // Levels are taken at most every 100 ms. The loudest microphone reading is kept and
            // should come out near 0.3.
            loudestMic = std::max(loudestMic, session->takeLevels().microphone);
        }
        return !silenceChanges.empty();
    }));
    EXPECT_EQ(silenceChanges, std::vector<bool>{true});
    EXPECT_NEAR(loudestMic, 0.3f, 0.01f);

    // A new default output clears the silence state (false) and logs a deviceChanged event naming
    // the new device.
    capture->reportOutputChanged("Other Speakers");
    ASSERT_TRUE(pumpUntil([&] { return silenceChanges.size() == 2; }));
    EXPECT_EQ(silenceChanges, (std::vector<bool>{true, false}));
    const auto changes = eventsOf(session->manifest(), Kind::deviceChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].details, (std::map<std::string, std::string>{
                                      {"change", "default_output"}, {"device", "Other Speakers"}}));
    session->stop(Reason::user);
    waitFinished();
}

// Pins the raw strings stored in manifests and the mapping from capture reports to stop reasons.
// output_keep_alive_failed maps to outputChanged, and an unknown report such as something_new
// falls back to captureDeviceLost.
TEST(RecordingSessionNames, RawValuesAndCaptureReports) {
    const std::pair<Reason, const char*> reasons[] = {
        {Reason::user, "user"},
        {Reason::meetingEnded, "meeting_ended"},
        {Reason::systemSleep, "system_sleep"},
        {Reason::appTerminating, "app_terminating"},
        {Reason::diskLow, "disk_low"},
        {Reason::microphoneDisconnected, "microphone_disconnected"},
        {Reason::captureDeviceLost, "capture_device_lost"},
        {Reason::outputChanged, "output_changed"},
        {Reason::sampleRateChanged, "sample_rate_changed"},
        {Reason::captureError, "capture_error"},
        {Reason::noAudio, "no_audio"},
    };
    for (const auto& [reason, text] : reasons) EXPECT_EQ(RecordingSession::toString(reason), text);
    const std::pair<Source, const char*> sources[] = {{Source::manual, "manual"},
                                                      {Source::voice, "voice"},
                                                      {Source::shortcut, "shortcut"},
                                                      {Source::meeting, "meeting"}};
    for (const auto& [source, text] : sources) EXPECT_EQ(RecordingSession::toString(source), text);

    const std::pair<const char*, Reason> reports[] = {
        {"microphone_disconnected", Reason::microphoneDisconnected},
        {"sample_rate_changed", Reason::sampleRateChanged},
        {"output_keep_alive_failed", Reason::outputChanged},
        {"capture_device_lost", Reason::captureDeviceLost},
        {"something_new", Reason::captureDeviceLost},
    };
    for (const auto& [report, reason] : reports)
        EXPECT_EQ(RecordingSession::stopReasonForReport(report), reason) << report;
}

}  // namespace
}  // namespace quorel
