// The product's main path as a user meets it: the resident program, started without a display,
// sees a meeting application (a stand-in on the tests' sound server that says it is Zoom) capture
// and play, records the call on its own, saves it when the call ends and archives it on the
// reference archive server over HTTPS; and it ends cleanly on SIGTERM, also in the middle of a
// recording.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "app/quorel_run.h"
#include "core/recording/recording_manifest.h"
#include "core/storage/manifest_store.h"
#include "scoped_env.h"
#include "support/archive_server_process.h"
#include "support/decoded_audio.h"
#include "support/fake_meeting_app.h"
#include "support/forced_quantum.h"
#include "support/output_lines.h"
#include "support/private_x_server.h"
#include "support/signal_measures.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ArchiveServerProcess;
using testing::contains;
using testing::eventually;
using testing::FakeMeetingApp;
using testing::lineStartingWith;
using testing::QuorelRun;
using testing::readFile;
using testing::ScopedEnv;
using testing::TestFolder;
using testing::TonePlayer;
using testing::wordAfter;

namespace fs = std::filesystem;

// What the program is waited for. Detection takes the 5 s start debounce after a 2 s poll saw
// the call; the end of the call the poll, the 3 s grace period and the final save.
constexpr auto kRecordingStarts = 20s;
constexpr auto kRecordingSaved = 15s;
constexpr auto kRecordingUploaded = 30s;
constexpr auto kRecordedCall = 4s;  // well over the second of audio each track is checked for
constexpr auto kExit = 10s;
constexpr double kStopGraceSeconds = 3;

// The tones: the user speaking into the test microphone, and the call heard on the speakers.
constexpr double kVoiceHz = 1000;
constexpr double kCallHz = 660;

const RecordingEvent* stopEvent(const RecordingManifest& manifest) {
    for (const auto& event : manifest.events)
        if (event.type == RecordingEvent::Kind::stopped) return &event;
    return nullptr;
}

// The .m4a files of a recording folder (relative paths), finished or not.
std::set<std::string> audioFilesIn(const fs::path& recording) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(recording)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.ends_with(".m4a") || name.ends_with(".m4a.part")))
            files.insert(fs::relative(entry.path(), recording).string());
    }
    return files;
}

class MeetingRecordingEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        QUOREL_REQUIRE_SOUND_SERVER();
        fs::create_directories(home_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        server_ = std::make_unique<ArchiveServerProcess>(
            folder_, ArchiveServerProcess::Options{
                         .key = "end-to-end-key", .extraArguments = {}, .tls = true});
        ASSERT_FALSE(server_->url().empty());
        ASSERT_EQ(server_->url().rfind("https://", 0), 0u) << server_->url();
        const nlohmann::json settings = {{"serverURL", server_->url()},
                                         {"meetingDetectionMode", "automatic"},
                                         {"stopGraceSeconds", kStopGraceSeconds},
                                         {"setupCompleted", true}};
        testing::writeFile(config_ / "Quorel" / "settings.json", settings.dump(2));
    }

    // The resident program as a headless session starts it (no display; the tests' sound server
    // from the environment).
    std::unique_ptr<QuorelRun> startQuorel(
        const std::string& firstLine = "Quorel is running without a display",
        const std::vector<std::string>& arguments = {}, const std::string& name = "quorel") {
        auto run = std::make_unique<QuorelRun>(
            folder_, arguments, name,
            std::vector<std::string>{
                "HOME=" + home_.string(), "XDG_CONFIG_HOME=" + config_.string(),
                "XDG_DATA_HOME=" + data_.string(), "XDG_STATE_HOME=" + (folder_ / "state").string(),
                "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                "XDG_RUNTIME_DIR=" + runtime_.string(), "QUOREL_API_KEY=" + server_->key(),
                "QUOREL_CA_FILE=" + server_->certificate().string()});
        const bool announced = eventually(
            [&] { return !run->out().empty() && run->out().find('\n') != std::string::npos; },
            testing::kStartTimeout);
        EXPECT_TRUE(announced) << report(*run);
        const std::string first = run->out().substr(0, run->out().find('\n'));
        EXPECT_EQ(first.rfind(firstLine, 0), 0u) << report(*run);
        EXPECT_TRUE(contains(first, recordings().string())) << first;
        EXPECT_TRUE(contains(first, server_->url())) << first;
        EXPECT_TRUE(contains(first, "automatic")) << first;
        return run;
    }

    // Waits for the line "<prefix><id>" and returns the id, or "" when it did not come in time.
    std::string awaitLine(QuorelRun& run, const std::string& prefix,
                          std::chrono::milliseconds limit) {
        std::optional<std::string> line;
        eventually(
            [&] {
                line = lineStartingWith(run.out(), prefix);
                return line.has_value();
            },
            limit);
        return line ? wordAfter(*line, prefix) : std::string();
    }

    fs::path recordings() const { return data_ / "Quorel" / "Recordings"; }

    // Everything that explains a failure: the program's output and log, the server's log.
    std::string report(QuorelRun& run) const {
        return "stdout:\n" + run.out() + "stderr:\n" + run.err() + "log:\n" +
               readFile(data_ / "Quorel" / "Logs" / "quorel.log") + "server log:\n" +
               server_->log();
    }

    TestFolder folder_;
    fs::path home_ = folder_ / "home";
    fs::path config_ = folder_ / "config";
    fs::path data_ = folder_ / "data";
    fs::path runtime_ = folder_ / "runtime";
    // A headless session: whatever the test runner has, the program sees no display.
    ScopedEnv noDisplay_{"DISPLAY", nullptr};
    ScopedEnv noWayland_{"WAYLAND_DISPLAY", nullptr};
    std::unique_ptr<ArchiveServerProcess> server_;
};

// The call stand-in is seen as Zoom capturing and playing, and no longer once it ends.
TEST_F(MeetingRecordingEndToEnd, TheStandInCallIsSeenAsZoomCapturingAndPlaying) {
    FakeMeetingApp call;
    const std::string capturing =
        std::to_string(call.capturePid()) + "\t[in]\tzoom\t\u2192 Zoom (zoom)\n";
    const std::string playing =
        std::to_string(call.playbackPid()) + "\t[out]\tzoom\t\u2192 Zoom (zoom)\n";
    std::string out, err;
    int runs = 0;
    const auto probe = [&] {
        QuorelRun run(folder_, {"--probe-meetings"}, "probe" + std::to_string(++runs),
                      {"XDG_DATA_HOME=" + data_.string()});
        const auto status = run.exitCode();
        out = run.out();
        err = run.err();
        return status;
    };
    const bool seen = eventually(
        [&] { return probe() == 0 && contains(out, capturing) && contains(out, playing); }, 15s);
    ASSERT_TRUE(seen) << "out:\n" << out << "err:\n" << err;
    EXPECT_TRUE(out.ends_with("Detected meeting (start): Zoom (nativeApp, zoom)\n")) << out;

    call.stop();
    EXPECT_TRUE(eventually([&] { return probe() == 0 && !contains(out, "zoom"); }, 15s)) << out;
}

// A call is recorded on its own, saved when it ends and archived byte for byte; SIGTERM then ends
// the program cleanly.
TEST_F(MeetingRecordingEndToEnd, RecordsTheCallSavesItWhenItEndsAndArchivesIt) {
    testing::ForcedQuantum quantum(8192);  // a clean recording on a loaded machine
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;

    TonePlayer voice(testing::kMicFeedSink, {.frequencyHz = kVoiceHz, .seconds = 90});
    auto call = std::make_unique<FakeMeetingApp>(FakeMeetingApp::Options{.toneHz = kCallHz});
    const std::string started = awaitLine(*quorel, "Recording started: ", kRecordingStarts);
    ASSERT_FALSE(started.empty()) << report(*quorel);
    std::this_thread::sleep_for(kRecordedCall);
    call.reset();  // the call ends

    const std::string saved =
        awaitLine(*quorel, "Recording saved: ", kRecordingSaved + std::chrono::seconds(3));
    ASSERT_EQ(saved, started) << report(*quorel);
    voice.stop();
    const std::string uploaded = awaitLine(*quorel, "Recording uploaded: ", kRecordingUploaded);
    ASSERT_EQ(uploaded, started) << report(*quorel);

    const fs::path recording = recordings() / started;
    const auto manifest = ManifestStore::read(recording);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->id, started);
    // Ended with the call: completed, unless the machine stalled the sound server for a cycle,
    // which the recording then shows (a gap or overflow, or a cycle that came without one
    // stream's block) and rightly calls interrupted. Any other capture error is a fault.
    bool stalled = false;
    for (const auto& event : manifest->events) {
        const bool lostCycle =
            event.type == RecordingEvent::Kind::gap ||
            event.type == RecordingEvent::Kind::overflow ||
            (event.type == RecordingEvent::Kind::captureError &&
             event.details.count("reason") != 0 && event.details.at("reason") == "buffer_layout");
        stalled = stalled || lostCycle;
        EXPECT_TRUE(lostCycle || event.type != RecordingEvent::Kind::captureError)
            << readFile(recording / "manifest.json");
    }
    EXPECT_EQ(toString(manifest->captureStatus), stalled ? "interrupted" : "completed")
        << readFile(recording / "manifest.json");
    const RecordingEvent* stopped = stopEvent(*manifest);
    ASSERT_NE(stopped, nullptr) << readFile(recording / "manifest.json");
    EXPECT_EQ(stopped->details.at("reason"), "meeting_ended");

    // Each track has audio, heard where it was played; the server holds every file unchanged.
    ASSERT_EQ(manifest->tracks.size(), 2u);
    const struct {
        Track::Kind kind;
        double toneHz;
    } expected[] = {{Track::Kind::microphone, kVoiceHz}, {Track::Kind::system, kCallHz}};
    std::set<std::string> listed;
    for (std::size_t t = 0; t < 2; ++t) {
        const Track& track = manifest->tracks[t];
        SCOPED_TRACE(std::string(Track::toString(track.kind)));
        EXPECT_EQ(track.kind, expected[t].kind);
        ASSERT_GE(track.segments.size(), 1u);
        for (const Segment& segment : track.segments) listed.insert(segment.file);
        const auto audio = testing::DecodedAudio::read(recording / track.segments.front().file);
        ASSERT_EQ(audio.error, "");
        ASSERT_GT(audio.decodedFrames(), audio.sampleRate) << "less than a second of audio";
        EXPECT_GT(testing::toneAmplitude(audio.planes[0], 0, audio.planes[0].size(),
                                         expected[t].toneHz, audio.sampleRate),
                  0.05);
    }
    EXPECT_EQ(audioFilesIn(recording), listed) << "every audio file is a listed segment";
    for (const std::string& file : listed) {
        const fs::path archived = server_->storage() / started / file;
        ASSERT_TRUE(fs::exists(archived)) << file;
        EXPECT_TRUE(readFile(archived) == readFile(recording / file)) << file << " differs";
    }

    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(kExit), 0) << report(*quorel);
}

// SIGTERM in the middle of a call: the recording is finished on disk before the program ends.
TEST_F(MeetingRecordingEndToEnd, SigtermDuringARecordingFinishesItAndExits) {
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;

    TonePlayer voice(testing::kMicFeedSink, {.frequencyHz = kVoiceHz, .seconds = 90});
    FakeMeetingApp call(FakeMeetingApp::Options{.toneHz = kCallHz});
    const std::string started = awaitLine(*quorel, "Recording started: ", kRecordingStarts);
    ASSERT_FALSE(started.empty()) << report(*quorel);
    std::this_thread::sleep_for(4s);

    quorel->signal(SIGTERM);
    ASSERT_EQ(quorel->exitCode(kExit), 0) << report(*quorel);

    const fs::path recording = recordings() / started;
    const auto manifest = ManifestStore::read(recording);
    ASSERT_TRUE(manifest.ok()) << manifest.error() << "\n" << report(*quorel);
    // Ended by the program, not by the user or the call: a final status that says so.
    EXPECT_EQ(toString(manifest->captureStatus), "interrupted")
        << readFile(recording / "manifest.json");
    EXPECT_TRUE(manifest->endedAt.has_value());
    const RecordingEvent* stopped = stopEvent(*manifest);
    ASSERT_NE(stopped, nullptr) << readFile(recording / "manifest.json");
    EXPECT_EQ(stopped->details.at("reason"), "app_terminating");
    std::set<std::string> listed;
    for (const Track& track : manifest->tracks) {
        EXPECT_GE(track.segments.size(), 1u) << Track::toString(track.kind);
        for (const Segment& segment : track.segments) {
            listed.insert(segment.file);
            ASSERT_TRUE(fs::exists(recording / segment.file)) << segment.file;
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(recording / segment.file)),
                      segment.byteSize)
                << segment.file;
        }
    }
    EXPECT_EQ(audioFilesIn(recording), listed) << "no unfinished segment is left behind";
}

// SIGKILL in the middle of a recording: the next start repairs it, salvages the segment each track
// was writing up to its last second, and archives it like any other.
TEST_F(MeetingRecordingEndToEnd, AKilledRecordingIsSalvagedAndArchivedAtTheNextStart) {
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel("Quorel is running without a display", {"--autostart", "600"});
    if (HasFailure()) return;
    TonePlayer voice(testing::kMicFeedSink, {.frequencyHz = kVoiceHz, .seconds = 90});
    const std::string started = awaitLine(*quorel, "Recording started: ", kRecordingStarts);
    ASSERT_FALSE(started.empty()) << report(*quorel);
    std::this_thread::sleep_for(5s);
    quorel->signal(SIGKILL);
    ASSERT_EQ(quorel->exitCode(kExit), std::nullopt) << "killed, not exited";

    auto restarted = startQuorel("Quorel is running without a display", {}, "restarted");
    if (HasFailure()) return;
    const std::string uploaded = awaitLine(*restarted, "Recording uploaded: ", kRecordingUploaded);
    ASSERT_EQ(uploaded, started) << report(*restarted);

    const fs::path recording = recordings() / started;
    const auto manifest = ManifestStore::read(recording);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(toString(manifest->captureStatus), "partial");
    std::set<std::string> salvaged;
    for (const auto& event : manifest->events) {
        if (event.type == RecordingEvent::Kind::salvaged) salvaged.insert(event.details.at("file"));
    }
    EXPECT_EQ(salvaged, (std::set<std::string>{"microphone/000000.m4a", "system/000000.m4a"}))
        << readFile(recording / "manifest.json");
    std::set<std::string> listed;
    for (const Track& track : manifest->tracks) {
        SCOPED_TRACE(std::string(Track::toString(track.kind)));
        ASSERT_EQ(track.segments.size(), 1u);
        const Segment& segment = track.segments[0];
        listed.insert(segment.file);
        // Five seconds were recorded; at most the last fragment of about a second is lost, and
        // the first frame came a little after the start line.
        EXPECT_GE(segment.durationMs, 3000);
        const auto audio = testing::DecodedAudio::read(recording / segment.file);
        ASSERT_EQ(audio.error, "");
        EXPECT_EQ(audio.containerFrames, segment.frames);
        const std::string bytes = readFile(recording / segment.file);
        EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), segment.byteSize);
        EXPECT_TRUE(readFile(server_->storage() / started / segment.file) == bytes)
            << "the archive server holds " << segment.file << " unchanged";
    }
    const auto voiceAudio =
        testing::DecodedAudio::read(recording / manifest->tracks[0].segments[0].file);
    EXPECT_GT(testing::toneAmplitude(voiceAudio.planes[0], 0, voiceAudio.planes[0].size(), kVoiceHz,
                                     voiceAudio.sampleRate),
              0.05);
    EXPECT_EQ(audioFilesIn(recording), listed) << "the unfinished files are gone";

    restarted->signal(SIGTERM);
    EXPECT_EQ(restarted->exitCode(kExit), 0) << report(*restarted);
}

// On a desktop, Alt+1 starts a recording anywhere and stops it again; the recording is archived
// like a meeting's.
TEST_F(MeetingRecordingEndToEnd, TheGlobalShortcutStartsAndStopsARecording) {
    testing::PrivateXServer display;
    QUOREL_REQUIRE_X_SERVER(display);
    ScopedEnv onTheDesktop("DISPLAY", display.display().c_str());
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel("Quorel is running in a window (this desktop shows no tray icons)");
    if (HasFailure()) return;
    const auto press = [] {
        const auto typed = testing::runCommand({"xdotool", "key", "alt+1"});
        ASSERT_EQ(typed.exitCode, 0) << typed.err;
    };
    // The first line comes once the controller is up, with the key grabbed.

    TonePlayer voice(testing::kMicFeedSink, {.frequencyHz = kVoiceHz, .seconds = 60});
    std::string started;
    ASSERT_TRUE(eventually(
        [&] {
            press();
            started = awaitLine(*quorel, "Recording started: ", 2s);
            return !started.empty();
        },
        10s))
        << report(*quorel);
    EXPECT_TRUE(contains(*lineStartingWith(quorel->out(), "Recording started: "), "(shortcut)"))
        << quorel->out();
    std::this_thread::sleep_for(4s);
    press();
    EXPECT_EQ(awaitLine(*quorel, "Recording saved: ", kRecordingSaved), started) << report(*quorel);
    EXPECT_EQ(awaitLine(*quorel, "Recording uploaded: ", kRecordingUploaded), started)
        << report(*quorel);
    const auto manifest = ManifestStore::read(recordings() / started);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    const RecordingEvent* stopped = stopEvent(*manifest);
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->details.at("reason"), "user");

    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(kExit), 0) << report(*quorel);
}

}  // namespace
}  // namespace quorel
