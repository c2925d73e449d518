// A recording through the live PipeWire capture against the tests' private sound server: a tone
// spoken into a microphone of the test's own and another played on the speakers end up on their
// own tracks, in segments of the same lengths on both tracks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "capture/capture_engine.h"
#include "core/storage/manifest_store.h"
#include "session/recording_session.h"
#include "support/decoded_audio.h"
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
bool pumpUntil(PumpedOwnerThread& owner, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        owner.pumpFor(20ms);
    }
    return true;
}

TEST(RecordingSessionOnPipeWire, RecordsBothTracksInSegmentsOfEqualLength) {
    QUOREL_REQUIRE_SOUND_SERVER();
    testing::TestFolder logs;
    ::setenv("XDG_DATA_HOME", logs.path().c_str(), 1);
    auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("session_mic"), "Session test microphone");
    ASSERT_TRUE(mic.ok()) << mic.error();
    testing::TonePlayer micTone(mic->feedSink(), {kMicTone, 30.0, 0.5, 1});
    testing::TonePlayer systemTone(testing::kSpeakersSink, {kSystemTone, 30.0, 0.5, 2});

    PumpedOwnerThread owner;
    testing::TestFolder root;
    RecordingSessionEnvironment environment;
    environment.makeCapture = CaptureEngine::factory(owner);
    environment.settings.segmentSeconds = 1.0;
    auto created = RecordingSession::create({0, mic->name(), "Session test microphone", 1}, root.path(), std::nullopt,
                                            RecordingSession::Source::manual, std::nullopt, owner, environment);
    ASSERT_TRUE(created.ok()) << created.error().description();
    auto session = created.value();
    std::optional<RecordingManifest> finished;
    std::vector<Reason> autoStops;
    session->onFinished = [&](const RecordingManifest& manifest) { finished = manifest; };
    session->onAutoStop = [&](Reason reason) { autoStops.push_back(reason); };

    ASSERT_TRUE(pumpUntil(owner, [&] { return session->manifest().tracks[0].segments.size() >= 3; }, 20s))
        << "no three one-second segments within 20 s";
    session->stop(Reason::user);
    ASSERT_TRUE(pumpUntil(owner, [&] { return finished.has_value(); }, 20s)) << "never finished";

    EXPECT_TRUE(autoStops.empty());
    // A loaded machine makes the sound server skip cycles; the capture fills them with silence and
    // the recording then honestly says it is interrupted. Without such events it is completed.
    std::string events;
    bool audioLost = false;
    for (const auto& event : finished->events) {
        events += std::string(RecordingEvent::toString(event.type)) + " @" + std::to_string(event.offsetMs);
        for (const auto& [key, value] : event.details) events += " " + key + "=" + value;
        events += "\n";
        audioLost = audioLost || event.type == RecordingEvent::Kind::gap ||
                    event.type == RecordingEvent::Kind::overflow || event.type == RecordingEvent::Kind::captureError;
    }
    RecordProperty("events", events);
    EXPECT_EQ(finished->captureStatus, audioLost ? CaptureStatus::interrupted : CaptureStatus::completed) << events;
    if (audioLost) std::printf("audio lost while recording (machine under load?):\n%s", events.c_str());
    EXPECT_TRUE(finished->monotonicStart.firstFrameConfirmed);
    const auto& micTrack = finished->tracks.at(0);
    const auto& systemTrack = finished->tracks.at(1);
    EXPECT_EQ(systemTrack.format.channels, 2);
    ASSERT_GE(micTrack.segments.size(), 4u);
    ASSERT_EQ(micTrack.segments.size(), systemTrack.segments.size());
    const std::int64_t block = 1024;  // the largest quantum the sandbox server uses
    for (size_t i = 0; i < micTrack.segments.size(); ++i) {
        EXPECT_LE(std::llabs(micTrack.segments[i].frames - systemTrack.segments[i].frames), block) << "segment " << i;
    }
    EXPECT_LE(std::llabs(*micTrack.frames - *systemTrack.frames), block);

    // The second segment: both tones are playing by then, each on its own track.
    const auto micAudio = testing::DecodedAudio::read(session->folder() / micTrack.segments[1].file);
    const auto systemAudio = testing::DecodedAudio::read(session->folder() / systemTrack.segments[1].file);
    ASSERT_EQ(micAudio.error, "");
    ASSERT_EQ(systemAudio.error, "");
    const size_t end = static_cast<size_t>(micAudio.decodedFrames());
    EXPECT_GT(testing::toneAmplitude(micAudio.planes[0], 0, end, kMicTone, 48000), 0.1);
    EXPECT_LT(testing::toneAmplitude(micAudio.planes[0], 0, end, kSystemTone, 48000), 0.02);
    for (const auto& channel : systemAudio.planes) {
        EXPECT_GT(testing::toneAmplitude(channel, 0, channel.size(), kSystemTone, 48000), 0.1);
        EXPECT_LT(testing::toneAmplitude(channel, 0, channel.size(), kMicTone, 48000), 0.02);
    }
    session.reset();
}

}  // namespace
}  // namespace quorel
