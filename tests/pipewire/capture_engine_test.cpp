// The PipeWire capture engine against the tests' private sound server: tones on the right tracks,
// aligned rings, host time, a microphone unplugged mid-capture, set-up errors, and reports that
// never reach a destroyed engine's owner.

#include "pipewire/capture_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "capture/capture_setup_error.h"
#include "platform/host_clock.h"
#include "scoped_env.h"
#include "support/forced_quantum.h"
#include "support/private_sound_server.h"
#include "support/signal_measures.h"
#include "support/sound_server.h"
#include "test_folder.h"

#include "capture/ring_contents.h"

namespace quorel {
namespace {

using testing::drain;

using namespace std::chrono_literals;
using testing::TonePlayer;
using testing::VirtualMicrophone;

// The two tones are far apart in frequency, so toneAmplitude can tell which one a track holds. The
// first test expects each tone above 0.2 on its own track and below 0.02 on the other track.
constexpr double kMicTone = 440.0;
constexpr double kSystemTone = 1000.0;

// Builds a device from a uid alone, with id 0 and the uid doubling as its description. The channel
// count here is 1, yet the unplug test expects micDeviceChannels() to be 2 for a two-channel
// microphone built this way.
InputDevice deviceNamed(const std::string& uid) {
    return {0, uid, uid, 1};
}

// Every `channels`-th sample starting at `channel`.
std::vector<float> channelOf(const std::vector<float>& interleaved, size_t channels,
                             size_t channel) {
    std::vector<float> out;
    // For channels 2 and channel 1, takes indices 1, 3, 5 and so on: the right channel of
    // interleaved stereo frames.
    for (size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

// Polls without running any owner work, so it suits conditions that do not depend on posted
// reports. The condition is checked before the deadline each round, so one that already holds
// returns at once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs the owner's posted work until `done` holds (checked at least every 20 ms) or `limit` passes.
bool pumpUntil(PumpedOwnerThread& owner, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
    // Works like eventually, but it waits inside pumpFor, so reports posted to the owner run on
    // this thread meanwhile. Conditions on Reports need this, because nothing else runs that work.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        owner.pumpFor(20ms);
    }
    return true;
}

// Waits (running the owner's work) until the rings hold at least `frames` frames.
bool captureFrames(PumpedOwnerThread& owner, const CaptureSource& capture, uint32_t frames) {
    // At 48 kHz, the 4800 frames used by most tests are 0.1 s and 96000 frames are 2 s; the wait
    // gives up after 10 s.
    return pumpUntil(
        owner, [&] { return quorel_ring_available(capture.buffers().micRing()) >= frames; }, 10s);
}

// An owner thread that only keeps what is posted, so a test decides when (and whether) it runs.
class HeldOwnerThread final : public OwnerThread {
  public:
    // Nothing posted runs until runAll, so a test can destroy the engine while its reports are
    // still queued.
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    size_t posted() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Swaps the queue out under the lock and runs it after the lock is released. Work posted while
    // this runs lands in the fresh queue and waits for the next runAll, instead of blocking on the
    // mutex.
    void runAll() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(queue_);
        }
        for (auto& item : work) item();
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Collects the engine's reports: fatal reasons together with the thread each arrived on, and the
// names from output changes. The vectors have no lock, which works only while the callbacks run on
// the test thread through pumpUntil or pumpPending.
struct Reports {
    std::vector<std::string> fatal;
    std::vector<std::string> outputs;
    std::vector<std::thread::id> threads;

    void attachTo(CaptureSource& capture) {
        capture.setReports(
            [this](const std::string& reason) {
                fatal.push_back(reason);
                threads.push_back(std::this_thread::get_id());
            },
            [this](const std::string& name) { outputs.push_back(name); });
    }
};

TEST(CaptureEngine, TonesLandOnTheirTracksOnOneTimeline) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const testing::ForcedQuantum cycles(
        8192);  // the level checks need a capture without skipped cycles
    ASSERT_TRUE(cycles.ok());
    auto mic = VirtualMicrophone::create(testing::uniqueDeviceName("capture_tones"),
                                         "Capture test microphone");
    ASSERT_TRUE(mic.ok()) << mic.error();
    // The mic tone goes into the virtual microphone's feed sink and the system tone into the
    // speakers sink, so each should appear on only one track.
    TonePlayer micTone(mic->feedSink(), {kMicTone, 30.0, 0.5, 1});
    TonePlayer systemTone(testing::kSpeakersSink, {kSystemTone, 30.0, 0.5, 2});

    PumpedOwnerThread owner;
    CaptureEngine engine(owner, deviceNamed(mic->name()));
    Reports reports;
    reports.attachTo(engine);
    EXPECT_EQ(engine.sampleRate(), 48000.0);
    EXPECT_EQ(engine.micDeviceChannels(), 1u);
    EXPECT_EQ(engine.systemChannels(), 2u);
    EXPECT_EQ(engine.outputName(), testing::kSpeakersDescription);
    // rfind(prefix, 0) == 0 is a prefix test, because it only accepts a match starting at position
    // 0.
    EXPECT_EQ(engine.micStreamNodeName().rfind("quorel", 0), 0u);
    EXPECT_EQ(engine.systemStreamNodeName().rfind("quorel", 0), 0u);

    const uint64_t beforeStart = HostClock::nowNanos();
    engine.start();
    engine.start();  // already running: nothing happens
    // 48000 * 2 frames is two seconds of capture at the 48 kHz rate checked above.
    ASSERT_TRUE(captureFrames(owner, engine, 48000 * 2)) << "no audio within 10 s";
    const uint64_t afterData = HostClock::nowNanos();
    engine.stop();
    // A second stop is expected to do nothing, like the second start.
    engine.stop();

    // The first cycle's start time, on CLOCK_MONOTONIC. A driver that runs late stamps a cycle with
    // the time it was due, which can lie a little before the streams joined.
    const uint64_t firstFrame = quorel_engine_first_frame_nanos(engine.buffers().engineStats());
    // Allows the first frame to be stamped up to one second before start(), as the comment above
    // explains. The stamp must still come before the first data was seen.
    EXPECT_GT(firstFrame, beforeStart - 1'000'000'000);
    EXPECT_LT(firstFrame, afterData);

    const auto micTrack = drain(engine.buffers().micRing());
    const auto system = drain(engine.buffers().systemRing());
    // The microphone track is mono and the system ring is interleaved stereo. Equal frame counts
    // therefore make the system vector exactly twice as long.
    ASSERT_EQ(system.size(), micTrack.size() * 2) << "both rings advance by the same frames";

    // The last second: both tones have long started by then.
    const size_t end = micTrack.size();
    // begin and end are frame indices into micTrack and into the de-interleaved left and right
    // channels, each micTrack.size() long. After the 96000 frames waited for, begin is at least
    // 48000.
    const size_t begin = end - 48000;
    const auto left = channelOf(system, 2, 0);
    const auto right = channelOf(system, 2, 1);
    EXPECT_GT(testing::toneAmplitude(micTrack, begin, end, kMicTone, 48000), 0.2);
    EXPECT_LT(testing::toneAmplitude(micTrack, begin, end, kSystemTone, 48000), 0.02);
    for (const auto* channel : {&left, &right}) {
        EXPECT_GT(testing::toneAmplitude(*channel, begin, end, kSystemTone, 48000), 0.2);
        EXPECT_LT(testing::toneAmplitude(*channel, begin, end, kMicTone, 48000), 0.02);
    }

    // Only pairedCycles is asserted; the other counts are recorded as test properties and printed.
    const CaptureEngine::Pairing pairing = engine.pairing();
    EXPECT_GT(pairing.pairedCycles, 0u);
    RecordProperty("paired_cycles", std::to_string(pairing.pairedCycles));
    RecordProperty("lone_blocks", std::to_string(pairing.loneBlocks));
    RecordProperty("dropped_before_start", std::to_string(pairing.droppedBeforeStart));
    std::printf(
        "pairing: %llu paired, %llu lone, %llu before the first pair; first data %.1f ms after "
        "start()\n",
        static_cast<unsigned long long>(pairing.pairedCycles),
        static_cast<unsigned long long>(pairing.loneBlocks),
        static_cast<unsigned long long>(pairing.droppedBeforeStart),
        (static_cast<double>(firstFrame) - static_cast<double>(beforeStart)) / 1e6);
    // Runs any reports still queued on the owner before checking that none was fatal.
    owner.pumpPending();
    // gtest evaluates the streamed message only when the check fails, so front() is read only when
    // fatal is non-empty.
    EXPECT_TRUE(reports.fatal.empty()) << reports.fatal.front();
    EXPECT_THROW(engine.start(), CaptureSetupError) << "a stopped capture is not started again";
}

TEST(CaptureEngine, UnpluggedMicrophoneIsReportedOnTheOwnersThread) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto mic = VirtualMicrophone::create(testing::uniqueDeviceName("capture_unplug"),
                                         "Capture unplug microphone", 2);
    ASSERT_TRUE(mic.ok()) << mic.error();

    PumpedOwnerThread owner;
    // Gets the engine through the factory as a plain CaptureSource, the interface that every later
    // check uses.
    const CaptureSourceFactory factory = CaptureEngine::factory(owner);
    const std::unique_ptr<CaptureSource> capture = factory(deviceNamed(mic->name()));
    CaptureSource& engine = *capture;
    EXPECT_EQ(engine.micDeviceChannels(), 2u);
    Reports reports;
    reports.attachTo(engine);
    engine.start();
    ASSERT_TRUE(captureFrames(owner, engine, 4800));

    // unplug() returns an optional error message; an empty result means the microphone was
    // removed.
    const auto unplugError = mic->unplug();
    ASSERT_FALSE(unplugError) << *unplugError;
    ASSERT_TRUE(pumpUntil(
        owner, [&] { return !reports.fatal.empty(); }, 10s))
        << "no report";
    EXPECT_EQ(reports.fatal, std::vector<std::string>{"microphone_disconnected"});
    // The report arrives on the test's own thread, because pumpUntil runs the owner's posted work
    // here.
    EXPECT_EQ(reports.threads.front(), std::this_thread::get_id());

    // The system track keeps running on its own until the owner stops the capture; each reason
    // is reported once.
    const uint32_t before = quorel_ring_available(engine.buffers().systemRing());
    EXPECT_TRUE(pumpUntil(
        owner, [&] { return quorel_ring_available(engine.buffers().systemRing()) > before + 9600; },
        10s));
    // The mic ring keeps advancing in step with the system ring after the microphone is gone, so
    // the two rings stay aligned.
    EXPECT_EQ(quorel_ring_available(engine.buffers().systemRing()),
              quorel_ring_available(engine.buffers().micRing()) * 2);
    // back() is evaluated only when the size check fails, and fatal already holds at least one
    // entry by then.
    EXPECT_EQ(reports.fatal.size(), 1u) << reports.fatal.back();
    engine.stop();
}

TEST(CaptureEngine, ReportsPostedBeforeDestructionNeverRun) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto mic = VirtualMicrophone::create(testing::uniqueDeviceName("capture_gone"),
                                         "Capture gone microphone");
    ASSERT_TRUE(mic.ok()) << mic.error();

    // Holds every report without running it, so the engine below can be destroyed while its
    // reports are queued.
    HeldOwnerThread owner;
    bool called = false;
    {
        CaptureEngine engine(owner, deviceNamed(mic->name()));
        // Both callbacks set called, so running either one after destruction would show up.
        engine.setReports([&](const std::string&) { called = true; },
                          [&](const std::string&) { called = true; });
        engine.start();
        ASSERT_FALSE(mic->unplug());
        // Only waits for something to be posted; nothing runs it while the engine is alive, hence
        // eventually rather than pumpUntil.
        ASSERT_TRUE(eventually([&] { return owner.posted() > 0; }, 10s)) << "nothing was reported";
    }
    // Runs the work queued by the destroyed engine. The check below needs every item to do nothing
    // once its engine is gone.
    owner.runAll();
    EXPECT_FALSE(called);
}

TEST(CaptureEngine, SetUpFailuresAreSentences) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PumpedOwnerThread owner;
    try {
        // The constructor is expected to throw, so FAIL() is reached only if set-up succeeds.
        CaptureEngine engine(owner, deviceNamed("no_such_microphone"));
        FAIL() << "set up without a microphone";
    } catch (const CaptureSetupError& error) {
        EXPECT_EQ(error.description(), "Microphone not found: no_such_microphone");
    }
    try {
        // A sink is not a microphone.
        CaptureEngine engine(owner, deviceNamed(testing::kSpeakersSink));
        FAIL() << "set up on a sink";
    } catch (const CaptureSetupError& error) {
        EXPECT_EQ(error.description(),
                  std::string("Microphone not found: ") + testing::kSpeakersSink);
    }

    // Points PipeWire clients at a remote that does not exist, for the rest of this test. Only the
    // start of the message is checked.
    const testing::ScopedEnv noServer("PIPEWIRE_REMOTE", "quorel-no-such-server");
    try {
        CaptureEngine engine(owner, deviceNamed(testing::kMicSource));
        FAIL() << "set up without a sound server";
    } catch (const CaptureSetupError& error) {
        EXPECT_EQ(
            error.description().rfind("Could not connect to the sound server (PipeWire): ", 0), 0u)
            << error.description();
    }
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

using testing::PrivateSoundServer;

TEST(CaptureEngine, SystemTrackFollowsTheDefaultOutputAndAServerThatGoesIsFatal) {
    QUOREL_REQUIRE_SOUND_SERVER();
    // A private server lets the test switch the default sink, remove outputs and stop the server.
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();

    PumpedOwnerThread owner;
    CaptureEngine engine(owner, deviceNamed(testing::kMicSource));
    Reports reports;
    reports.attachTo(engine);
    engine.start();
    ASSERT_TRUE(captureFrames(owner, engine, 4800));

    {
        auto speakers = testing::VirtualSpeakers::create("capture_switch", "Switched speakers");
        ASSERT_TRUE(speakers.ok()) << speakers.error();
        // The tone plays on the new speakers before they become the default. Once the system track
        // follows the switch, it should hold 660 Hz.
        TonePlayer tone(speakers->name(), {660.0, 30.0, 0.5, 2});
        // Exit code 0 means pactl accepted the new default sink.
        ASSERT_EQ(testing::pactl({"set-default-sink", speakers->name()}).exitCode, 0);
        ASSERT_TRUE(pumpUntil(
            owner, [&] { return !reports.outputs.empty(); }, 30s))
            << "no output change";
        // The switch must produce exactly one output change, named by the new sink's description.
        EXPECT_EQ(reports.outputs, std::vector<std::string>{"Switched speakers"});
        EXPECT_EQ(engine.outputName(), "Switched speakers");

        // Once the tone plays there, it is what the system track holds.
        drain(engine.buffers().micRing());
        drain(engine.buffers().systemRing());
        double amplitude = 0;
        const bool heard = pumpUntil(
            owner,
            [&] {
                // Waits for 24000 mic frames, half a second, then drains both rings together and
                // measures 660 Hz on the left channel over the last 24000 samples. A try that
                // falls short drops its audio, so each try looks at fresh capture.
                if (quorel_ring_available(engine.buffers().micRing()) < 24000) return false;
                drain(engine.buffers().micRing());
                const auto left = channelOf(drain(engine.buffers().systemRing()), 2, 0);
                amplitude =
                    testing::toneAmplitude(left, left.size() - 24000, left.size(), 660.0, 48000);
                return amplitude > 0.2;
            },
            10s);
        EXPECT_TRUE(heard) << "660 Hz amplitude on the system track: " << amplitude;
    }  // the switched-to output goes; the server falls back to the first one

    // Losing the switched-to output is a second output change, back to the shared speakers'
    // description, and it is not fatal.
    ASSERT_TRUE(pumpUntil(
        owner, [&] { return reports.outputs.size() >= 2; }, 10s));
    EXPECT_EQ(reports.outputs.back(), testing::kSpeakersDescription);
    EXPECT_TRUE(reports.fatal.empty()) << reports.fatal.front();

    // Stopping the server takes away both streams, so both reasons are expected, in either order.
    server.stop();
    ASSERT_TRUE(pumpUntil(
        owner, [&] { return reports.fatal.size() >= 2; }, 10s));
    EXPECT_NE(std::find(reports.fatal.begin(), reports.fatal.end(), "capture_device_lost"),
              reports.fatal.end());
    EXPECT_NE(std::find(reports.fatal.begin(), reports.fatal.end(), "microphone_disconnected"),
              reports.fatal.end());
    engine.stop();
}

TEST(CaptureEngine, WithoutAnyOutputSystemAudioCannotBeCaptured) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    auto mic = VirtualMicrophone::create("capture_no_output", "Capture microphone");
    ASSERT_TRUE(mic.ok()) << mic.error();
    PumpedOwnerThread owner;
    CaptureEngine running(owner, deviceNamed(mic->name()));
    Reports reports;
    reports.attachTo(running);
    running.start();
    ASSERT_TRUE(captureFrames(owner, running, 4800));

    // Unload every sink: the stand-in that pipewire-pulse keeps when there is none (listed first),
    // the speakers and the microphones' feeds.
    const auto modules = testing::pactl({"list", "short", "modules"});
    // Each line of the short module list starts with the module's index, which stoul reads,
    // stopping at the tab.
    std::istringstream lines(modules.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\tmodule-always-sink") != std::string::npos ||
            line.find("\tmodule-null-sink") != std::string::npos) {
            // unloadModule returns a falsy value on success.
            ASSERT_FALSE(testing::unloadModule(static_cast<uint32_t>(std::stoul(line))));
        }
    }
    // Waits until the server lists no sink at all.
    ASSERT_TRUE(eventually([] { return testing::sinkNames().empty(); }, 10s));

    // The running capture hears of it (the microphone, fed by a sink, may go as well).
    const auto reported = [&](const char* reason) {
        return std::find(reports.fatal.begin(), reports.fatal.end(), reason) != reports.fatal.end();
    };
    // The running capture must report losing its output keep-alive; other reasons may arrive as
    // well.
    EXPECT_TRUE(pumpUntil(
        owner, [&] { return reported("output_keep_alive_failed"); }, 10s));
    running.stop();

    try {
        // A new engine set up after every sink is gone is refused with this sentence.
        CaptureEngine engine(owner, deviceNamed(testing::kMicSource));
        FAIL() << "set up without an output";
    } catch (const CaptureSetupError& error) {
        EXPECT_EQ(error.description(), "No audio output device: system audio cannot be captured");
    }
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

TEST(CaptureEngine, ServerThatDoesNotAnswerIsATimeOutNotAHang) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    // The private server's PipeWire process, paused below so that it stops answering.
    const pid_t pipewire = server.pipewirePid();
    ASSERT_GT(pipewire, 0);
    PumpedOwnerThread owner;

    CaptureEngine engine(owner, deviceNamed(testing::kMicSource));
    // SIGSTOP freezes the process after the engine was set up. Only start() and the second set-up
    // meet the silent server, and each waits out its 5 s.
    ASSERT_EQ(kill(pipewire, SIGSTOP), 0);
    std::string startError;
    try {
        engine.start();
    } catch (const CaptureSetupError& error) {
        startError = error.description();
    }
    std::string setUpError;
    try {
        CaptureEngine another(owner, deviceNamed(testing::kMicSource));
    } catch (const CaptureSetupError& error) {
        setUpError = error.description();
    }
    // Resumes the server before the checks, so stop() and the private server's shutdown talk to a
    // running process.
    kill(pipewire, SIGCONT);

    EXPECT_EQ(
        startError.rfind(
            "The sound server did not start the capture within 5 seconds (microphone stream ", 0),
        0u)
        << startError;
    EXPECT_EQ(setUpError, "The sound server (PipeWire) did not answer within 5 seconds");
    engine.stop();
}

}  // namespace
}  // namespace quorel
