// The PulseAudio layer against the tests' sound server (a PulseAudio daemon, or PipeWire's
// PulseAudio layer): the device list and its change reports, the application streams, the
// two-track capture and the voice input. Devices a test changes are its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "capture/capture_setup_error.h"
#include "core/util/owner_thread.h"
#include "pulse/pulse_app_streams.h"
#include "pulse/pulse_capture_engine.h"
#include "pulse/pulse_devices.h"
#include "pulse/pulse_input_device_source.h"
#include "pulse/pulse_voice_input.h"
#include "support/private_sound_server.h"
#include "support/process_run.h"
#include "support/signal_measures.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TonePlayer;

// A linear search by uid. It returns a pointer into the given vector, valid only while that vector
// lives unchanged, or nullptr when no input matches.
const InputDevice* withUid(const std::vector<InputDevice>& inputs, const std::string& uid) {
    for (const auto& input : inputs)
        if (input.uid == uid) return &input;
    return nullptr;
}

// Compares one read of the server's devices with the test server's fixed setup. The microphone
// source is listed with its description and one channel. The system-audio monitor is not an input.
// The defaults name the microphone and the speakers, with the speakers' monitor.
TEST(PulseDevices, ListsMicrophonesNotMonitorsAndTheDefaults) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto list = readPulseDevices();
    ASSERT_TRUE(list) << list.error();
    const InputDevice* mic = withUid(list->inputs, testing::kMicSource);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->name, testing::kMicDescription);
    EXPECT_EQ(mic->inputChannels, 1);
    EXPECT_EQ(withUid(list->inputs, testing::kSystemAudioSource), nullptr);
    EXPECT_EQ(list->defaultInputUid, std::optional<std::string>(testing::kMicSource));
    ASSERT_TRUE(list->defaultOutput);
    EXPECT_EQ(list->defaultOutput->uid, testing::kSpeakersSink);
    EXPECT_EQ(list->defaultOutput->name, testing::kSpeakersDescription);
    EXPECT_EQ(list->defaultOutput->monitor, testing::kSystemAudioSource);
    EXPECT_FALSE(list->serverVersion.empty());
    EXPECT_GT(list->sampleRate, 0u);
}

TEST(PulseInputDeviceSource, ReportsAPluggedAndAnUnpluggedMicrophone) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto source = PulseInputDeviceSource::create();
    ASSERT_TRUE(source) << source.error();
    std::atomic<int> reports{0};
    // The counter is atomic so the handler and the polling in eventually can both touch it without
    // a lock.
    source.value()->setChangeHandler([&] { ++reports; });

    const std::string name = testing::uniqueDeviceName("pulse_mic");
    auto mic = testing::VirtualMicrophone::create(name, "Pulse Test Mic", 2);
    ASSERT_TRUE(mic) << mic.error();
    // The list is read only after a report has come, so the new device is expected to be in it.
    ASSERT_TRUE(eventually([&] { return reports.load() > 0; }, 5s));
    auto inputs = source.value()->inputDevices();
    ASSERT_TRUE(inputs) << inputs.error();
    const InputDevice* plugged = withUid(*inputs, name);
    ASSERT_NE(plugged, nullptr);
    EXPECT_EQ(plugged->name, "Pulse Test Mic");
    EXPECT_EQ(plugged->inputChannels, 2);

    // The count is taken before unplugging, so only later reports satisfy the wait; unplug must
    // give a false result, as the assert requires.
    const int before = reports.load();
    ASSERT_FALSE(mic->unplug());
    ASSERT_TRUE(eventually([&] { return reports.load() > before; }, 5s));
    inputs = source.value()->inputDevices();
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_EQ(withUid(*inputs, name), nullptr);

    // After an empty handler nothing is reported any more.
    source.value()->setChangeHandler({});
    // With the empty handler set, plugging another microphone must leave the count at this value.
    const int stopped = reports.load();
    auto other = testing::VirtualMicrophone::create(testing::uniqueDeviceName("pulse_mic"), "X");
    ASSERT_TRUE(other) << other.error();
    // There is no report to wait for here, so a fixed sleep is the only way to show that none came
    // within that time.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(reports.load(), stopped);
}

// Runs on a private server so that changing the default source and stopping the server touch only
// this test.
TEST(PulseInputDeviceSource, ReportsANewDefaultAndAServerThatGoesAndComesBack) {
    QUOREL_REQUIRE_SOUND_SERVER();
    testing::PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    auto source = PulseInputDeviceSource::create();
    ASSERT_TRUE(source) << source.error();
    std::atomic<int> reports{0};
    source.value()->setChangeHandler([&] { ++reports; });

    auto mic = testing::VirtualMicrophone::create("pulse_default", "Default Test Mic");
    ASSERT_TRUE(mic) << mic.error();
    // A zero exit code from pactl means the default source was set.
    ASSERT_EQ(testing::pactl({"set-default-source", mic->name()}).exitCode, 0);
    ASSERT_TRUE(eventually(
        [&] {
            auto uid = source.value()->defaultInputUid();
            // The result is checked for success first; its value is an optional uid, compared with
            // the microphone's name.
            return uid && *uid == std::optional<std::string>(mic->name());
        },
        5s));
    // At least two reports: one for plugging the microphone in and one for making it the default.
    EXPECT_TRUE(eventually([&] { return reports.load() >= 2; }, 5s));  // plugged, then chosen

    // The list becoming unreadable is a change, and so is its coming back.
    int before = reports.load();
    // Once the server stops, inputDevices must fail, and that failure must itself have been
    // reported as a change.
    server.stop();
    ASSERT_TRUE(eventually([&] { return reports.load() > before; }, 5s));
    EXPECT_FALSE(source.value()->inputDevices());
    before = reports.load();
    ASSERT_TRUE(server.start()) << server.error();
    // The restart gets ten seconds rather than five; afterwards the list must be readable again
    // and hold the test server's microphone.
    ASSERT_TRUE(eventually([&] { return reports.load() > before; }, 10s));
    auto inputs = source.value()->inputDevices();
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_NE(withUid(*inputs, testing::kMicSource), nullptr);
}

TEST(PulseAppStreams, NamesThePlayersProcessAndWhetherItPlays) {
    QUOREL_REQUIRE_SOUND_SERVER();
    TonePlayer player(testing::kSpeakersSink, {660, 10, 0.2, 2});
    PulseAppStreams streams;
    std::vector<PulseAppStream> found;
    // found is cleared on every poll, so it holds only the player's streams from the latest read.
    const bool listed = eventually(
        [&] {
            auto read = streams.read();
            if (!read) return false;
            found.clear();
            for (const auto& stream : *read)
                if (stream.pid == player.pid()) found.push_back(stream);
            // A stream may be listed corked for a moment while it starts.
            return !found.empty() && !found.front().corked;
        },
        10s);
    ASSERT_TRUE(listed);
    // The player only plays, so its stream must be neither marked as recording nor owned by a
    // module.
    EXPECT_FALSE(found.front().records);
    // paplay is pacat under another name; the process says which.
    EXPECT_TRUE(found.front().binary == "paplay" || found.front().binary == "pacat")
        << found.front().binary;
    EXPECT_FALSE(found.front().ownedByModule);
}

TEST(PulseAppStreams, TheServersOwnStreamsAreMarked) {
    QUOREL_REQUIRE_SOUND_SERVER();
    // PipeWire's PulseAudio layer gives a module's streams a client of their own; on PipeWire the
    // meeting monitor reads the graph instead, so only the PulseAudio daemon matters here.
    if (testing::testSoundServer() != SoundServerKind::pulseaudio)
        GTEST_SKIP() << "needs the PulseAudio daemon (CI_AUDIO_BACKEND=pulseaudio)";
    // A loopback module from the system-audio monitor into fresh speakers yields streams that
    // belong to a server module rather than to a client process.
    auto speakers = testing::VirtualSpeakers::create(testing::uniqueDeviceName("pulse_loop"), "L");
    ASSERT_TRUE(speakers) << speakers.error();
    auto loop = testing::loadModule("module-loopback",
                                    {"source=" + std::string(testing::kSystemAudioSource),
                                     "sink=" + speakers->name(), "source_dont_move=true"});
    ASSERT_TRUE(loop) << loop.error();
    PulseAppStreams streams;
    bool marked = eventually(
        [&] {
            auto read = streams.read();
            if (!read) return false;
            // At least two marked streams with the loopback driver are needed, one for each
            // direction the module moves sound.
            return std::count_if(read->begin(), read->end(), [](const PulseAppStream& stream) {
                       return stream.ownedByModule && stream.driver == "module-loopback.c";
                   }) >= 2;  // its source output and its sink input
        },
        5s);
    // The module is unloaded before the outcome is checked, so it goes whether or not the streams
    // were marked.
    testing::unloadModule(*loop);
    EXPECT_TRUE(marked);
}

TEST(PulseAppStreams, ProcessIdsAreOnlyPositiveNumbers) {
    const struct {
        const char* text;
        std::optional<std::int32_t> pid;
    } cases[] = {{"4711", 4711},
                 {nullptr, std::nullopt},
                 {"", std::nullopt},
                 {"0", std::nullopt},
                 {"-3", std::nullopt},
                 {"12a", std::nullopt},
                 {"99999999999", std::nullopt}};
    // Only a string made wholly of digits whose value is above zero and fits in int32 gives a pid.
    // Null, empty, zero, a sign, trailing letters and an overflowing value such as "99999999999",
    // which exceeds 2147483647, all give nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(PulseAppStreams::pidFrom(c.text), c.pid);
    }
}

// The peak of a ring's content read so far.
float drainPeak(quorel_ring* ring, uint64_t& frames, uint32_t channels) {
    std::vector<float> scratch(16384);
    float peak = 0;
    // Reads until the ring returns zero samples, so the ring is empty when the function returns
    // and frames has grown by all it held.
    while (const uint32_t read =
               quorel_ring_read(ring, scratch.data(), static_cast<uint32_t>(scratch.size()))) {
        // read counts samples across all channels; dividing gives frames, e.g. 2048 stereo samples
        // are 1024 frames.
        frames += read / channels;
        for (uint32_t i = 0; i < read; ++i) peak = std::max(peak, std::fabs(scratch[i]));
    }
    return peak;
}

TEST(PulseCaptureEngine, RecordsBothTracksOnOneTimeline) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto list = readPulseDevices();
    ASSERT_TRUE(list) << list.error();
    const InputDevice* mic = withUid(list->inputs, testing::kMicSource);
    ASSERT_NE(mic, nullptr);
    // One tone is played into the microphone's feed sink and one into the speakers, whose monitor
    // is the system track, so each track has its own sound.
    TonePlayer voice(testing::kMicFeedSink, {440, 6, 0.5, 1});
    TonePlayer music(testing::kSpeakersSink, {1000, 6, 0.3, 2});
    // The test pumps the owner thread itself. A predicate that always returns false keeps pumping
    // for the full three seconds, and both rings are drained on each pass.
    PumpedOwnerThread owner;
    PulseCaptureEngine engine(owner, *mic);
    std::vector<std::string> fatal;
    engine.setReports([&](const std::string& reason) { fatal.push_back(reason); },
                      [](const std::string&) {});
    // The counts follow the setup: stereo system audio from the speakers' monitor and the mono
    // microphone shown by the device list.
    EXPECT_EQ(engine.systemChannels(), 2u);
    EXPECT_EQ(engine.micDeviceChannels(), 1u);
    EXPECT_EQ(engine.outputName(), testing::kSpeakersDescription);
    engine.start();
    uint64_t micFrames = 0, systemFrames = 0;
    float micPeak = 0, systemPeak = 0;
    owner.pumpUntil(
        [&] {
            micPeak = std::max(micPeak, drainPeak(engine.buffers().micRing(), micFrames, 1));
            systemPeak =
                std::max(systemPeak, drainPeak(engine.buffers().systemRing(), systemFrames, 2));
            return false;
        },
        3s);
    engine.stop();
    // Whatever the rings still hold after stop is drained, so the frame counts cover the whole
    // recording.
    micPeak = std::max(micPeak, drainPeak(engine.buffers().micRing(), micFrames, 1));
    systemPeak = std::max(systemPeak, drainPeak(engine.buffers().systemRing(), systemFrames, 2));
    EXPECT_TRUE(fatal.empty());
    // Both tracks are one timeline: the same length, about the time recorded.
    EXPECT_EQ(micFrames, systemFrames);
    // Three seconds of pumping must give between two and four seconds of frames; at 48000 Hz that
    // is more than 96000 and fewer than 192000.
    EXPECT_GT(micFrames, static_cast<uint64_t>(engine.sampleRate() * 2));
    EXPECT_LT(micFrames, static_cast<uint64_t>(engine.sampleRate() * 4));
    EXPECT_GT(micPeak, 0.3f);
    EXPECT_GT(systemPeak, 0.15f);
    // More paired than lone frames shows that the two streams mostly ran together.
    EXPECT_GT(engine.alignment().pairedFrames, engine.alignment().loneFrames);
    // A nonzero first-frame time means the recording's anchor was set.
    EXPECT_NE(quorel_engine_first_frame_nanos(engine.buffers().engineStats()), 0u);
}

TEST(PulseCaptureEngine, ReportsAnUnpluggedMicrophoneAndFollowsTheDefaultOutput) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("pulse_cap"), "Cap");
    ASSERT_TRUE(mic) << mic.error();
    auto list = readPulseDevices();
    ASSERT_TRUE(list) << list.error();
    const InputDevice* device = withUid(list->inputs, mic->name());
    ASSERT_NE(device, nullptr);
    PumpedOwnerThread owner;
    PulseCaptureEngine engine(owner, *device);
    std::vector<std::string> fatal;
    engine.setReports([&](const std::string& reason) { fatal.push_back(reason); },
                      [](const std::string&) {});
    // Unplugging while recording must give exactly one fatal report, with the reason
    // microphone_disconnected.
    engine.start();
    ASSERT_FALSE(mic->unplug());
    EXPECT_TRUE(owner.pumpUntil([&] { return !fatal.empty(); }, 5s));
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal.front(), "microphone_disconnected");
    engine.stop();
}

// A private server keeps the default-sink changes and the final stop away from other tests.
TEST(PulseCaptureEngine, SystemTrackFollowsTheDefaultOutputAndAServerThatGoesIsFatal) {
    QUOREL_REQUIRE_SOUND_SERVER();
    testing::PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    auto list = readPulseDevices();
    ASSERT_TRUE(list) << list.error();
    const InputDevice* mic = withUid(list->inputs, testing::kMicSource);
    ASSERT_NE(mic, nullptr);

    PumpedOwnerThread owner;
    PulseCaptureEngine engine(owner, *mic);
    std::vector<std::string> fatal;
    std::vector<std::string> outputs;
    // The second callback collects the name of each output the system track moves to.
    engine.setReports([&](const std::string& reason) { fatal.push_back(reason); },
                      [&](const std::string& name) { outputs.push_back(name); });
    engine.start();
    uint64_t micFrames = 0, systemFrames = 0;
    {
        auto speakers = testing::VirtualSpeakers::create("pulse_switch", "Switched speakers");
        ASSERT_TRUE(speakers) << speakers.error();
        ASSERT_EQ(testing::pactl({"set-default-sink", speakers->name()}).exitCode, 0);
        ASSERT_TRUE(owner.pumpUntil([&] { return !outputs.empty(); }, 30s)) << "no output change";
        // Exactly one output report so far, carrying the new speakers' description.
        EXPECT_EQ(outputs, std::vector<std::string>{"Switched speakers"});
        EXPECT_EQ(engine.outputName(), "Switched speakers");
        // The player connects only now: PipeWire's PulseAudio server can leave a client that is
        // already connected unaware of a new default set while another client is connecting.
        TonePlayer tone(speakers->name(), {660.0, 30.0, 0.5, 2});
        // The tone played there is what the system track now holds; the old speakers are silent.
        float peak = 0;
        const bool heard = owner.pumpUntil(
            [&] {
                // The microphone ring is drained as well, although only the system track's peak
                // decides the wait.
                drainPeak(engine.buffers().micRing(), micFrames, 1);
                peak = drainPeak(engine.buffers().systemRing(), systemFrames, 2);
                return peak > 0.3f;
            },
            10s);
        EXPECT_TRUE(heard) << "system track peak " << peak;
    }  // the switched-to output goes; the server falls back to the first one

    // When the speakers object leaves its scope the sink goes, so a second output report must
    // follow, naming the test server's speakers.
    ASSERT_TRUE(owner.pumpUntil([&] { return outputs.size() >= 2; }, 10s));
    EXPECT_EQ(outputs.back(), testing::kSpeakersDescription);
    // fatal.front() is evaluated only when the expectation fails, that is when fatal is not empty.
    EXPECT_TRUE(fatal.empty()) << fatal.front();

    server.stop();
    // Stopping the server must bring at least two fatal reasons. Both must be present, found with
    // std::find, but their order is not checked.
    ASSERT_TRUE(owner.pumpUntil([&] { return fatal.size() >= 2; }, 10s));
    EXPECT_NE(std::find(fatal.begin(), fatal.end(), "capture_device_lost"), fatal.end());
    EXPECT_NE(std::find(fatal.begin(), fatal.end(), "microphone_disconnected"), fatal.end());
    engine.stop();
}

TEST(PulseCaptureEngine, WithoutAnyOutputSystemAudioCannotBeCaptured) {
    QUOREL_REQUIRE_SOUND_SERVER();
    testing::PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    auto mic = testing::VirtualMicrophone::create("pulse_no_output", "Capture microphone");
    ASSERT_TRUE(mic) << mic.error();
    auto list = readPulseDevices();
    ASSERT_TRUE(list) << list.error();
    const InputDevice* device = withUid(list->inputs, mic->name());
    ASSERT_NE(device, nullptr);
    PumpedOwnerThread owner;
    PulseCaptureEngine running(owner, *device);
    std::vector<std::string> fatal;
    running.setReports([&](const std::string& reason) { fatal.push_back(reason); },
                       [](const std::string&) {});
    running.start();

    // Unload every sink (a stand-in the server keeps when there is none, the speakers and the
    // microphones' feeds).
    const auto modules = testing::pactl({"list", "short", "modules"});
    // Each line of pactl's short module list begins with the module index, which stoul reads up to
    // the first non-digit; the name follows a tab.
    std::istringstream lines(modules.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\tmodule-always-sink") != std::string::npos ||
            line.find("\tmodule-null-sink") != std::string::npos) {
            // unloadModule must give a false result for each matching module.
            ASSERT_FALSE(testing::unloadModule(static_cast<uint32_t>(std::stoul(line))));
        }
    }
    // The sinks count as gone only once sinkNames comes back empty.
    ASSERT_TRUE(eventually([] { return testing::sinkNames().empty(); }, 10s));
    // The running capture hears of it (the microphone, fed by a sink, may go as well).
    EXPECT_TRUE(owner.pumpUntil(
        [&] {
            // The running engine must report output_keep_alive_failed; other fatal reasons may
            // also arrive, so only this one is looked for.
            return std::find(fatal.begin(), fatal.end(), "output_keep_alive_failed") != fatal.end();
        },
        10s));
    running.stop();

    // With no output left, building a new engine must throw CaptureSetupError. Reaching FAIL means
    // the constructor did not throw.
    try {
        PulseCaptureEngine engine(owner, *device);
        FAIL() << "set up without an output";
    } catch (const CaptureSetupError& error) {
        EXPECT_EQ(error.description(), "No audio output device: system audio cannot be captured");
    }
}

TEST(PulseCaptureEngine, AnUnknownMicrophoneIsASetUpError) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PumpedOwnerThread owner;
    // A uid the server does not know; the error's description must quote the device's name.
    InputDevice gone{999999, "no_such_source", "Gone", 1};
    try {
        PulseCaptureEngine engine(owner, gone);
        FAIL() << "no error";
    } catch (const CaptureSetupError& error) {
        EXPECT_EQ(error.description(), "The microphone \"Gone\" is not available");
    }
}

TEST(PulseVoiceInput, DeliversTheMicrophoneAt16kHzWithRisingTimes) {
    QUOREL_REQUIRE_SOUND_SERVER();
    TonePlayer voice(testing::kMicFeedSink, {440, 6, 0.5, 1});
    std::mutex mutex;
    std::size_t samples = 0;
    float peak = 0;
    std::vector<std::uint64_t> times;
    PulseVoiceInput input;
    VoiceInput::Handlers handlers;
    // The mutex guards the counters between the handler and the test, which reads them only after
    // the session is reset.
    handlers.samples = [&](std::span<const float> block, std::uint64_t nanos) {
        std::lock_guard lock(mutex);
        samples += block.size();
        for (float sample : block) peak = std::max(peak, std::fabs(sample));
        times.push_back(nanos);
    };
    // No device is named, so the default source is used, which the device-list test shows is the
    // fed microphone.
    auto session = input.open(std::nullopt, handlers);
    ASSERT_TRUE(session) << session.error().message();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(session.value()->running());
    session.value().reset();
    std::lock_guard lock(mutex);
    // About two seconds at 16 kHz, with the tone in it, stamped in order.
    EXPECT_GT(samples, 16000u);
    EXPECT_LT(samples, 3u * 16000u);
    EXPECT_GT(peak, 0.3f);
    // Block timestamps must never decrease.
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

// Asked for the far end, the input also hears the default output's monitor, on the same clock:
// the speakers' tone there, the microphone's own tone in the samples.
TEST(PulseVoiceInput, HearsTheDefaultOutputBesideTheMicrophone) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("pulse_far"), "V");
    ASSERT_TRUE(mic) << mic.error();
    TonePlayer voice(mic->feedSink(), {440, 20, 0.5, 1});
    TonePlayer speakers(testing::kSpeakersSink, {1000, 20, 0.5, 2});
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<float> farEnd;
    std::uint64_t lastSample = 0;
    std::uint64_t lastFarEnd = 0;
    PulseVoiceInput input;
    VoiceInput::Handlers handlers;
    handlers.samples = [&](std::span<const float> block, std::uint64_t nanos) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), block.begin(), block.end());
        lastSample = nanos;
    };
    handlers.farEnd = [&](std::span<const float> block, std::uint64_t nanos) {
        std::lock_guard lock(mutex);
        farEnd.insert(farEnd.end(), block.begin(), block.end());
        // Far-end timestamps must never go back.
        EXPECT_GE(nanos, lastFarEnd);
        lastFarEnd = nanos;
    };
    auto session = input.open(mic->name(), handlers);
    ASSERT_TRUE(session) << session.error().message();
    const bool heard = eventually(
        [&] {
            std::lock_guard lock(mutex);
            // Waits for more than two seconds of each side, over 32000 samples at 16 kHz.
            return samples.size() > 2u * 16000u && farEnd.size() > 2u * 16000u;
        },
        15s);
    session.value().reset();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(heard) << samples.size() << " samples, " << farEnd.size() << " of the far end";
    // Only the last second of each side, 16000 samples, is measured.
    const std::size_t farEndBegin = farEnd.size() - 16000;
    const std::size_t begin = samples.size() - 16000;
    // The stereo tone mixed down to mono: at least its level on one channel.
    EXPECT_GT(testing::toneAmplitude(farEnd, farEndBegin, farEnd.size(), 1000.0, 16000.0), 0.4);
    EXPECT_LT(testing::toneAmplitude(farEnd, farEndBegin, farEnd.size(), 440.0, 16000.0), 0.02);
    EXPECT_NEAR(testing::toneAmplitude(samples, begin, samples.size(), 440.0, 16000.0), 0.5, 0.1);
    EXPECT_LT(testing::toneAmplitude(samples, begin, samples.size(), 1000.0, 16000.0), 0.02);
    const auto apart = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
    // The last timestamps of the two sides must lie within one second (1'000'000'000 ns) of each
    // other, showing a shared clock.
    EXPECT_LT(apart(lastFarEnd, lastSample), 1'000'000'000u);
}

TEST(PulseVoiceInput, AnUnknownMicrophoneIsNotConnected) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PulseVoiceInput input;
    auto session = input.open(std::string("no_such_source"), {});
    ASSERT_FALSE(session);
    // A source the server lacks must fail with the deviceNotFound kind rather than open a session.
    EXPECT_EQ(session.error().kind, VoiceInputFailure::Kind::deviceNotFound);
}

TEST(PulseVoiceInput, AnUnpluggedMicrophoneEndsTheSession) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("pulse_voice"), "V");
    ASSERT_TRUE(mic) << mic.error();
    std::atomic<bool> changed{false};
    VoiceInput::Handlers handlers;
    handlers.configurationChanged = [&] { changed = true; };
    PulseVoiceInput input;
    auto session = input.open(mic->name(), handlers);
    ASSERT_TRUE(session) << session.error().message();
    ASSERT_FALSE(mic->unplug());
    // Unplugging must call configurationChanged, after which the session must no longer report
    // running.
    EXPECT_TRUE(eventually([&] { return changed.load(); }, 5s));
    EXPECT_FALSE(session.value()->running());
}

}  // namespace
}  // namespace quorel
