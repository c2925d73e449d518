// Meeting detection against the tests' private sound server: a recorder of the virtual
// microphone that says it is Zoom and a player of the speakers, seen by --probe-meetings and by
// the monitor.
#include <gtest/gtest.h>

#include <thread>

#include "core/meeting_detection/meeting_catalog.h"
#include "meeting_monitor/meeting_monitor.h"
#include "support/process_run.h"
#include "support/sound_server.h"

namespace quorel {

// Lets GoogleTest print a MeetingAction in failure messages through describe(); it is defined in
// namespace quorel so argument-dependent lookup finds it.
void PrintTo(const MeetingAction& action, std::ostream* out) {
    *out << action.describe();
}

namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ProcessRun;
using testing::TestFolder;
using testing::TonePlayer;

// A recorder of the virtual microphone that tells the sound server it is Zoom's binary (its
// executable is parec, which the catalogue does not know).
std::unique_ptr<ProcessRun> startZoomPretender(const TestFolder& folder) {
    // parec records the test microphone at 8000 Hz mono. PULSE_PROP sets
    // application.process.binary to zoom, so the sound server reports zoom although the executable
    // is parec.
    return std::make_unique<ProcessRun>(
        "/usr/bin/parec", folder,
        std::vector<std::string>{"-d", testing::kMicSource, "--rate=8000", "--channels=1"},
        "zoom-pretender", std::vector<std::string>{"PULSE_PROP=application.process.binary=zoom"});
}

std::unique_ptr<TonePlayer> startPlayer() {
    TonePlayer::Tone tone;
    // 120 seconds is longer than any wait in these tests (at most 20 s), so the tone cannot end
    // while a test still expects the player.
    tone.seconds = 120;
    return std::make_unique<TonePlayer>(testing::kSpeakersSink, tone);
}

struct ProbeRun {
    // -1 marks a run with no exit code, matching the value_or fallback in probe().
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the real binary with --probe-meetings. The immediately invoked lambda copies the caller's
// environment and appends XDG_DATA_HOME inside the test folder.
ProbeRun probe(const TestFolder& folder, const std::vector<std::string>& environment = {}) {
    ProcessRun run(QUOREL_BINARY, folder, {"--probe-meetings"}, "probe", [&] {
        auto env = environment;
        env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        return env;
    }());
    const auto status = run.exitCode();
    return {status.value_or(-1), run.out(), run.err()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(MeetingSoundServer, ProbeShowsTheCallAndIgnoresThePlayer) {
    QUOREL_REQUIRE_SOUND_SERVER();
    TestFolder folder;
    auto zoom = startZoomPretender(folder);
    auto player = startPlayer();
    // The recorder only captures, so it is expected as "[in]". The player shows its executable
    // pacat and "(ignored)".
    const std::string zoomLine = std::to_string(zoom->pid()) + "\t[in]\tzoom\t→ Zoom (zoom)\n";
    const std::string playerLine = std::to_string(player->pid()) + "\t[out]\tpacat\t(ignored)\n";

    ProbeRun run;
    // The server takes time to list new streams, so the probe is rerun for up to 15 s. run keeps
    // the last attempt for the failure message.
    const bool seen = eventually(
        [&] {
            run = probe(folder);
            return run.status == 0 && contains(run.out, zoomLine) && contains(run.out, playerLine);
        },
        15s);
    EXPECT_TRUE(seen) << "status " << run.status << "\nout:\n" << run.out << "err:\n" << run.err;
    // ends_with checks that the detection summary is the report's final line.
    EXPECT_TRUE(run.out.ends_with("Detected meeting (start): Zoom (nativeApp, zoom)\n")) << run.out;
    EXPECT_EQ(run.err, "");

    // Releasing both handles and waiting until neither line appears checks that ended streams
    // leave the report.
    zoom.reset();
    player.reset();
    const bool gone = eventually(
        [&] {
            run = probe(folder);
            return run.status == 0 && !contains(run.out, zoomLine) &&
                   !contains(run.out, playerLine);
        },
        15s);
    EXPECT_TRUE(gone) << run.out;
}

TEST(MeetingSoundServer, ProbeWithoutASoundServerFails) {
    TestFolder folder;
    // Neither PipeWire nor a PulseAudio server listens there.
    const auto run = probe(folder, {"PIPEWIRE_RUNTIME_DIR=" + (folder / "nowhere").string(),
                                    "PIPEWIRE_REMOTE=pipewire-0",
                                    "PULSE_SERVER=unix:" + (folder / "nowhere").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 returns 0 only when err starts with the text, so this is a prefix
    // check.
    EXPECT_EQ(run.err.rfind("probe-meetings: No sound server: Quorel records through PipeWire or "
                            "PulseAudio, and neither is running",
                            0),
              0u)
        << run.err;
}

TEST(MeetingSoundServer, MonitorStartsAndStopsARecordingForTheCall) {
    QUOREL_REQUIRE_SOUND_SERVER();
    TestFolder folder;
    // Callbacks are observed only while pumpUntil pumps this owner, so every wait below goes
    // through it.
    PumpedOwnerThread owner;
    AppLogger logger(folder / "quorel.log", AppLogger::kDefaultMaxBytes);

    MeetingMonitor::Options options;
    options.timing = {10ms, 100ms};
    MeetingTracker::Config quick;
    // Shortened debounce and grace periods let the start and stop happen well inside the 20 s
    // waits.
    quick.startDebounceSeconds = 0.5;
    quick.earlyJoinDebounceSeconds = 0.8;
    quick.candidateFlickerGraceSeconds = 0.3;
    quick.switchAbsentSeconds = 0.6;
    options.trackerDurations = quick;
    options.logger = &logger;
    MeetingMonitor monitor(owner, AudioProcessReader::system(testing::testSoundServer()),
                           MeetingDetectionMode::automatic, true, 0.5,
                           MeetingCatalog::allFamilies(), options);

    RecorderPhase phase = RecorderPhase::idle;
    std::vector<MeetingAction> actions;
    std::vector<AudioProcessSnapshot> processes;
    // Stands in for the recorder: autoStart moves the phase to recording and autoStop back to
    // idle, so the monitor sees the state its own actions would cause.
    monitor.phaseProvider = [&] { return phase; };
    monitor.onAction = [&](const MeetingAction& action) {
        actions.push_back(action);
        if (action.kind == MeetingAction::Kind::autoStart) phase = RecorderPhase::recording;
        if (action.kind == MeetingAction::Kind::autoStop) phase = RecorderPhase::idle;
    };
    // Keeps only the latest process list; listed() searches it.
    monitor.onLiveUpdate = [&](const std::vector<AudioProcessSnapshot>& seen, const FamilyStates&) {
        processes = seen;
    };
    monitor.start();

    auto zoom = startZoomPretender(folder);
    auto player = startPlayer();
    const auto listed = [&](pid_t pid) {
        return std::any_of(processes.begin(), processes.end(),
                           [&](const AudioProcessSnapshot& p) { return p.pid == pid; });
    };
    // The first action must arrive within 20 s. The next check requires it to be exactly one
    // autoStart for Zoom, with nothing caused by the player.
    ASSERT_TRUE(owner.pumpUntil([&] { return !actions.empty(); }, 20s)) << "no action";
    const DetectedMeeting zoomMeeting{"zoom", "Zoom", "zoom", DetectedMeeting::Kind::nativeApp};
    EXPECT_EQ(actions, std::vector<MeetingAction>{MeetingAction::autoStart(zoomMeeting)});
    ASSERT_TRUE(owner.pumpUntil([&] { return listed(player->pid()); }, 10s));
    // Checks the player's snapshot: it plays without recording and is named by its executable.
    for (const auto& process : processes) {
        if (process.pid == player->pid()) {
            EXPECT_EQ(process.appID, "pacat");  // paplay is pacat under another name
            EXPECT_FALSE(process.isRunningInput);
            EXPECT_TRUE(process.isRunningOutput);
        }
        if (process.pid == zoom->pid()) {
            EXPECT_EQ(process.appID, "zoom");
        }
    }

    // Ending both processes must produce an autoStop for the same meeting; the list must then hold
    // exactly start then stop.
    zoom.reset();
    player.reset();
    ASSERT_TRUE(owner.pumpUntil([&] { return actions.size() >= 2; }, 20s)) << "no stop";
    EXPECT_EQ(actions, (std::vector<MeetingAction>{MeetingAction::autoStart(zoomMeeting),
                                                   MeetingAction::autoStop(zoomMeeting)}));
    // The log is flushed before reading so both action lines are on disk.
    logger.flush();
    const std::string log = testing::readFile(folder / "quorel.log");
    EXPECT_TRUE(contains(log, "[meetings] MeetingAction: autoStart(meeting: Zoom [zoom"));
    EXPECT_TRUE(contains(log, "[meetings] MeetingAction: autoStop(meeting: Zoom [zoom"));
}

}  // namespace
}  // namespace quorel
