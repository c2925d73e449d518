// Recordings through the live PipeWire capture against the tests' private sound server: a tone
// spoken into a microphone of the test's own and another played on the speakers end up on their
// own tracks, in segments of the same lengths on both tracks; a microphone unplugged mid-recording
// ends the recording and keeps what was recorded; a capture that never gets a cycle ends as a
// recording without audio and leaves nothing behind.

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/recording/manifest_codec.h"
#include "core/storage/manifest_store.h"
#include "pipewire/capture_engine.h"
#include "scoped_env.h"
#include "session/recording_session.h"
#include "support/decoded_audio.h"
#include "support/private_sound_server.h"
#include "support/signal_measures.h"
#include "support/sound_server.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Reason = RecordingSession::StopReason;

constexpr double kMicTone = 440.0;
constexpr double kSystemTone = 1000.0;

// Runs the owner's work until `done` holds (checked every 20 ms), at most `limit`.
bool pumpUntil(PumpedOwnerThread& owner, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        owner.pumpFor(20ms);
    }
    return true;
}

// A recording through the real capture engine from the named microphone, in one-second segments,
// with what its callbacks deliver collected. `error` is empty when it started.
struct LiveRecording {
    PumpedOwnerThread owner;
    testing::TestFolder root;
    std::shared_ptr<RecordingSession> session;
    std::string error;
    std::optional<RecordingManifest> finished;
    std::vector<Reason> autoStops;
    std::vector<std::string> warnings;

    LiveRecording(const std::string& micName, const std::string& micDescription,
                  const std::function<void(RecordingSessionSettings&)>& adjust = {}) {
        RecordingSessionEnvironment environment;
        environment.makeCapture = CaptureEngine::factory(owner);
        environment.settings.segmentSeconds = 1.0;
        if (adjust) adjust(environment.settings);
        auto created = RecordingSession::create({0, micName, micDescription, 1}, root.path(),
                                                std::nullopt, RecordingSession::Source::manual,
                                                std::nullopt, owner, environment);
        if (!created.ok()) {
            error = created.error().description();
            return;
        }
        session = created.value();
        session->onFinished = [this](const RecordingManifest& manifest) { finished = manifest; };
        session->onAutoStop = [this](Reason reason) { autoStops.push_back(reason); };
        session->onWarning = [this](const std::string& text) { warnings.push_back(text); };
    }
};

TEST(RecordingSessionOnPipeWire, RecordsBothTracksInSegmentsOfEqualLength) {
    QUOREL_REQUIRE_SOUND_SERVER();
    testing::TestFolder logs;
    ::setenv("XDG_DATA_HOME", logs.path().c_str(), 1);
    auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("session_mic"),
                                                  "Session test microphone");
    ASSERT_TRUE(mic.ok()) << mic.error();
    testing::TonePlayer micTone(mic->feedSink(), {kMicTone, 30.0, 0.5, 1});
    testing::TonePlayer systemTone(testing::kSpeakersSink, {kSystemTone, 30.0, 0.5, 2});

    LiveRecording recording(mic->name(), "Session test microphone");
    ASSERT_EQ(recording.error, "");
    PumpedOwnerThread& owner = recording.owner;
    auto& session = recording.session;
    auto& finished = recording.finished;
    auto& autoStops = recording.autoStops;

    ASSERT_TRUE(pumpUntil(
        owner, [&] { return session->manifest().tracks[0].segments.size() >= 3; }, 20s))
        << "no three one-second segments within 20 s";
    session->stop(Reason::user);
    ASSERT_TRUE(pumpUntil(
        owner, [&] { return finished.has_value(); }, 20s))
        << "never finished";

    EXPECT_TRUE(autoStops.empty());
    // A loaded machine makes the sound server skip cycles; the capture fills them with silence and
    // the recording then honestly says it is interrupted. Without such events it is completed.
    std::string events;
    bool audioLost = false;
    for (const auto& event : finished->events) {
        events += std::string(RecordingEvent::toString(event.type)) + " @" +
                  std::to_string(event.offsetMs);
        for (const auto& [key, value] : event.details) events += " " + key + "=" + value;
        events += "\n";
        audioLost = audioLost || event.type == RecordingEvent::Kind::gap ||
                    event.type == RecordingEvent::Kind::overflow ||
                    event.type == RecordingEvent::Kind::captureError;
    }
    RecordProperty("events", events);
    EXPECT_EQ(finished->captureStatus,
              audioLost ? CaptureStatus::interrupted : CaptureStatus::completed)
        << events;
    if (audioLost)
        std::printf("audio lost while recording (machine under load?):\n%s", events.c_str());
    EXPECT_TRUE(finished->monotonicStart.firstFrameConfirmed);
    const auto& micTrack = finished->tracks.at(0);
    const auto& systemTrack = finished->tracks.at(1);
    EXPECT_EQ(systemTrack.format.channels, 2);
    ASSERT_GE(micTrack.segments.size(), 4u);
    ASSERT_EQ(micTrack.segments.size(), systemTrack.segments.size());
    const std::int64_t block = 1024;  // the largest quantum the sandbox server uses
    for (size_t i = 0; i < micTrack.segments.size(); ++i) {
        EXPECT_LE(std::llabs(micTrack.segments[i].frames - systemTrack.segments[i].frames), block)
            << "segment " << i;
    }
    EXPECT_LE(std::llabs(*micTrack.frames - *systemTrack.frames), block);

    // The second segment: both tones are playing by then, each on its own track.
    const auto micAudio =
        testing::DecodedAudio::read(session->folder() / micTrack.segments[1].file);
    const auto systemAudio =
        testing::DecodedAudio::read(session->folder() / systemTrack.segments[1].file);
    ASSERT_EQ(micAudio.error, "");
    ASSERT_EQ(systemAudio.error, "");
    // Measured in 100 ms windows and taken at the median: a cycle the server skipped, or a
    // player that stalled and resumed out of phase, spoils a few windows, not the tone's level.
    const auto level = [](const std::vector<float>& samples, double hz) {
        constexpr std::size_t kWindow = 4800;
        std::vector<double> levels;
        for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow)
            levels.push_back(testing::toneAmplitude(samples, at, at + kWindow, hz, 48000));
        if (levels.empty()) return 0.0;
        std::nth_element(levels.begin(),
                         levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2),
                         levels.end());
        return levels[levels.size() / 2];
    };
    EXPECT_GT(level(micAudio.planes[0], kMicTone), 0.1);
    EXPECT_LT(level(micAudio.planes[0], kSystemTone), 0.02);
    for (const auto& channel : systemAudio.planes) {
        EXPECT_GT(level(channel, kSystemTone), 0.1);
        EXPECT_LT(level(channel, kMicTone), 0.02);
    }
    session.reset();
}

// The events of a recording, one a line, for failure messages.
std::string describe(const std::vector<RecordingEvent>& events) {
    std::string text;
    for (const auto& event : events) {
        text += std::string(RecordingEvent::toString(event.type)) + " @" +
                std::to_string(event.offsetMs);
        for (const auto& [key, value] : event.details) text += " " + key + "=" + value;
        text += "\n";
    }
    return text;
}

bool hasEvent(const std::vector<RecordingEvent>& events, RecordingEvent::Kind kind,
              const std::string& key, const std::string& value) {
    return std::any_of(events.begin(), events.end(), [&](const RecordingEvent& event) {
        const auto found = event.details.find(key);
        return event.type == kind && found != event.details.end() && found->second == value;
    });
}

TEST(RecordingSessionOnPipeWire, UnpluggedMicrophoneEndsTheRecordingAndKeepsItsSegments) {
    QUOREL_REQUIRE_SOUND_SERVER();
    testing::TestFolder logs;
    ::setenv("XDG_DATA_HOME", logs.path().c_str(), 1);
    auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("session_unplug"),
                                                  "Session unplug microphone");
    ASSERT_TRUE(mic.ok()) << mic.error();
    testing::TonePlayer micTone(mic->feedSink(), {kMicTone, 30.0, 0.5, 1});

    LiveRecording recording(mic->name(), "Session unplug microphone");
    ASSERT_EQ(recording.error, "");
    PumpedOwnerThread& owner = recording.owner;
    auto& session = recording.session;
    auto& finished = recording.finished;
    auto& autoStops = recording.autoStops;

    ASSERT_TRUE(pumpUntil(
        owner, [&] { return !session->manifest().tracks[0].segments.empty(); }, 20s))
        << "no finished one-second segment within 20 s";
    const auto unplugError = mic->unplug();
    ASSERT_FALSE(unplugError) << *unplugError;
    ASSERT_TRUE(pumpUntil(
        owner, [&] { return finished.has_value(); }, 20s))
        << "the recording did not end by itself";

    const std::string events = describe(finished->events);
    EXPECT_EQ(autoStops, std::vector<Reason>{Reason::microphoneDisconnected});
    EXPECT_EQ(session->stopReason(), Reason::microphoneDisconnected);
    EXPECT_TRUE(hasEvent(finished->events, RecordingEvent::Kind::deviceChanged, "change",
                         "microphone_disconnected"))
        << events;
    EXPECT_TRUE(hasEvent(finished->events, RecordingEvent::Kind::stopped, "reason",
                         "microphone_disconnected"))
        << events;
    EXPECT_EQ(finished->captureStatus, CaptureStatus::interrupted) << events;

    // What was recorded before the microphone went is kept, on disk and in the saved manifest.
    EXPECT_FALSE(session->folderRemoved());
    ASSERT_TRUE(std::filesystem::is_directory(session->folder()));
    ASSERT_GE(finished->tracks.at(0).segments.size(), 1u);
    for (const auto& track : finished->tracks) {
        for (const auto& segment : track.segments) {
            EXPECT_TRUE(std::filesystem::is_regular_file(session->folder() / segment.file))
                << segment.file;
        }
    }
    const auto saved = ManifestStore::read(session->folder());
    ASSERT_TRUE(saved.ok()) << saved.error();
    // Compared as saved: the file keeps times to the millisecond, the live manifest to the
    // microsecond.
    EXPECT_EQ(ManifestCodec::encode(saved.value()), ManifestCodec::encode(*finished));
    const auto firstSegment =
        testing::DecodedAudio::read(session->folder() / finished->tracks[0].segments[0].file);
    ASSERT_EQ(firstSegment.error, "");
    EXPECT_GT(firstSegment.decodedFrames(), 0);
    session.reset();
}

using testing::PrivateSoundServer;

// A microphone that is the graph's driver and never starts a cycle: a PipeWire source stream of
// the test's own with the driver role (and a driver priority above every other node), which
// never triggers processing. Whatever is linked to it, and the nodes grouped with those, are
// scheduled by it and so never get a buffer.
class StalledMicrophone {
  public:
    explicit StalledMicrophone(std::string name) : name_(std::move(name)) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("stalled-mic", nullptr);
        if (loop_ == nullptr) return;
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, name_.c_str(),
                              PW_KEY_NODE_DESCRIPTION, "Stalled microphone", PW_KEY_MEDIA_TYPE,
                              "Audio", "audio.channels", "1", "audio.position", "MONO",
                              PW_KEY_PRIORITY_DRIVER, "1000000", nullptr);
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), name_.c_str(), props,
                                       &kEvents, this);
        if (stream_ == nullptr) return;
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = 48000;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        uint8_t podBuffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof(podBuffer));
        const spa_pod* params[1] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        connectResult_ = pw_stream_connect(
            stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        pw_thread_loop_start(loop_);
    }
    ~StalledMicrophone() {
        if (loop_ != nullptr) pw_thread_loop_stop(loop_);
        if (stream_ != nullptr) pw_stream_destroy(stream_);
        if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
    }
    StalledMicrophone(const StalledMicrophone&) = delete;
    StalledMicrophone& operator=(const StalledMicrophone&) = delete;

    bool connected() const { return stream_ != nullptr && connectResult_ >= 0; }
    const std::string& name() const { return name_; }
    // Buffers ever asked for: none while the microphone stalls the graph.
    int processCalls() const { return processCalls_.load(); }

  private:
    static void onProcess(void* data) {
        static_cast<StalledMicrophone*>(data)->processCalls_.fetch_add(1);
    }
    static constexpr pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = &StalledMicrophone::onProcess;
        return events;
    }();

    std::string name_;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    int connectResult_ = -1;
    std::atomic<int> processCalls_{0};
};

TEST(RecordingSessionOnPipeWire, CaptureThatNeverGetsAudioEndsWithoutLeavingARecording) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    testing::TestFolder logs;
    ::setenv("XDG_DATA_HOME", logs.path().c_str(), 1);
    StalledMicrophone mic(testing::uniqueDeviceName("session_stalled"));
    ASSERT_TRUE(mic.connected());
    const auto listed = [&] {
        const auto sources = testing::sourceNames();
        return std::find(sources.begin(), sources.end(), mic.name()) != sources.end();
    };
    const auto listedBy = std::chrono::steady_clock::now() + 10s;
    while (!listed() && std::chrono::steady_clock::now() < listedBy)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(listed()) << "the stalled microphone never appeared";

    LiveRecording recording(
        mic.name(), "Stalled microphone",
        [](RecordingSessionSettings& settings) { settings.noAudioTimeout = 2s; });
    ASSERT_EQ(recording.error, "");
    PumpedOwnerThread& owner = recording.owner;
    auto& session = recording.session;
    auto& finished = recording.finished;
    auto& autoStops = recording.autoStops;
    auto& warnings = recording.warnings;
    const std::filesystem::path folder = session->folder();

    ASSERT_TRUE(pumpUntil(
        owner, [&] { return finished.has_value(); }, 20s))
        << "the recording did not end by itself";
    const std::string events = describe(finished->events);
    EXPECT_EQ(mic.processCalls(), 0) << "the graph ran a cycle";
    EXPECT_FALSE(finished->monotonicStart.firstFrameConfirmed);
    EXPECT_EQ(autoStops, std::vector<Reason>{Reason::noAudio});
    EXPECT_TRUE(hasEvent(finished->events, RecordingEvent::Kind::captureError, "reason",
                         "no_audio_from_device"))
        << events;
    EXPECT_TRUE(hasEvent(finished->events, RecordingEvent::Kind::stopped, "reason", "no_audio"))
        << events;
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Stalled microphone delivered no audio. Check that it is connected "
                            "and in use (headsets: switched on and worn), or choose another "
                            "microphone."});
    for (const auto& track : finished->tracks) EXPECT_TRUE(track.segments.empty());
    EXPECT_TRUE(session->folderRemoved());
    EXPECT_FALSE(std::filesystem::exists(folder));
    session.reset();
}

}  // namespace
}  // namespace quorel
