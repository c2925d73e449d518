/*
 * Tests the voice input in two parts: the fixed-capacity block queue alone, then live captures on
 * the test sound server. The live tests check that a microphone's tone arrives as 16 kHz mono
 * blocks with rising host-time stamps, that a far end read from the default output's monitor
 * arrives on the same clock, that a missing device or an output is refused as not found, and that
 * an unplugged microphone, a new default input or a stopped server each end the session with a
 * configuration change. Collected gathers what the handlers deliver under one mutex and wakes
 * waiters through one condition variable.
 */
#include "pipewire/pipewire_voice_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipewire/voice_block_queue.h"
#include "platform/host_clock.h"
#include "support/forced_quantum.h"
#include "support/private_sound_server.h"
#include "support/signal_measures.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::TonePlayer;
using testing::VirtualMicrophone;

// What an open voice input delivered, collected from its thread.
class Collected {
  public:
    // Each delivered block adds its size, its host time and its samples, all under the mutex, so
    // the three lists stay aligned block for block.
    VoiceInput::Handlers handlers() {
        VoiceInput::Handlers handlers;
        handlers.samples = [this](std::span<const float> samples, std::uint64_t nanos) {
            std::lock_guard guard(mutex_);
            blockSizes_.push_back(samples.size());
            stamps_.push_back(nanos);
            samples_.insert(samples_.end(), samples.begin(), samples.end());
            changed_.notify_all();
        };
        handlers.configurationChanged = [this] {
            std::lock_guard guard(mutex_);
            ++changes_;
            changed_.notify_all();
        };
        return handlers;
    }

    // The same, and what the default output plays (the far end).
    VoiceInput::Handlers handlersWithFarEnd() {
        // The same samples and change handlers plus a far-end handler, so a test can compare both
        // streams' data and stamps.
        VoiceInput::Handlers withFarEnd = handlers();
        withFarEnd.farEnd = [this](std::span<const float> samples, std::uint64_t nanos) {
            std::lock_guard guard(mutex_);
            farEndStamps_.push_back(nanos);
            farEnd_.insert(farEnd_.end(), samples.begin(), samples.end());
            changed_.notify_all();
        };
        return withFarEnd;
    }
    bool waitForFarEnd(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate also returns at once when enough has already arrived and
        // ignores spurious wakeups; false means the limit passed first.
        return changed_.wait_for(lock, limit, [&] { return farEnd_.size() >= count; });
    }
    std::vector<float> farEnd() const {
        std::lock_guard guard(mutex_);
        return farEnd_;
    }
    std::vector<std::uint64_t> farEndStamps() const {
        std::lock_guard guard(mutex_);
        return farEndStamps_;
    }

    bool waitForSamples(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return samples_.size() >= count; });
    }
    // True once any configuration change has arrived since these handlers were made.
    bool waitForChange(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return changes_ > 0; });
    }

    // Copies are returned so callers work on them without holding the lock while delivery goes on.
    std::vector<float> samples() const {
        std::lock_guard guard(mutex_);
        return samples_;
    }
    std::vector<std::size_t> blockSizes() const {
        std::lock_guard guard(mutex_);
        return blockSizes_;
    }
    std::vector<std::uint64_t> stamps() const {
        std::lock_guard guard(mutex_);
        return stamps_;
    }

  private:
    // Mutable so the const getters can take the lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::vector<std::size_t> blockSizes_;
    std::vector<std::uint64_t> stamps_;
    std::vector<float> farEnd_;
    std::vector<std::uint64_t> farEndStamps_;
    int changes_ = 0;
};

// The input as these tests use it. A stream starts within milliseconds on an idle machine, but
// while the suite's other live tests load and unload devices the session manager has taken more
// than the input's usual 5 s to link a stream to a microphone made a moment before, which is not
// what these tests are about.
PipeWireVoiceInput::Options liveTestOptions() {
    PipeWireVoiceInput::Options options;
    // Raised to 20 s so a slow link of a new stream under load does not fail these tests.
    options.timeout = 20s;
    return options;
}

// Whether the session stops running within 10 s.
bool stopsRunning(const VoiceInput::Session& session) {
    // Polled every 20 ms; returns as soon as the session stops, or after 10 s with whatever
    // running() says then.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (session.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return !session.running();
}

TEST(VoiceBlockQueue, HandsOnBlocksInOrderAndMarksWhatFollowsALoss) {
    // Room for three blocks.
    VoiceBlockQueue queue(3);
    // Each sample holds its own index, so a block's first value shows where in the input it
    // begins.
    std::vector<float> samples(VoiceBlockQueue::blockFrames + 100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);

    // A push longer than a block fills two; the second's time is where its samples begin.
    queue.push(samples.data(), static_cast<std::uint32_t>(samples.size()), 1'000'000'000);
    // Ten frames with an unknown time, stamped 0, take the third and last free block.
    queue.push(samples.data(), 10, 0);
    // All three blocks are full, so this push is dropped and counted.
    queue.push(samples.data(), 10, 3'000'000'000);  // no free block: lost
    EXPECT_EQ(queue.lostBlocks(), 1u);

    const VoiceBlockQueue::Block* first = queue.front();
    ASSERT_NE(first, nullptr);
    // The long push filled a whole block first, with the push's time.
    EXPECT_EQ(first->frames, VoiceBlockQueue::blockFrames);
    EXPECT_EQ(first->hostNanos, 1'000'000'000u);
    EXPECT_EQ(first->samples[5], 5.0F);
    queue.pop();
    const VoiceBlockQueue::Block* second = queue.front();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->frames, 100u);
    // The second block's time is the push's time plus the 2048 frames before it, 62,500 ns each at
    // 16 kHz: 1,000,000,000 + 128,000,000 ns; this holds only while blockFrames is 2048.
    EXPECT_EQ(second->hostNanos, 1'000'000'000u + 2048u * 62'500u);
    EXPECT_EQ(second->samples[0], static_cast<float>(VoiceBlockQueue::blockFrames));
    // The loss came after this block was queued, so it is not marked.
    EXPECT_FALSE(second->afterLoss);
    queue.pop();

    // Two blocks were freed, so this push finds room behind the 10-frame block still queued.
    queue.push(samples.data(), 20, 4'000'000'000);
    const VoiceBlockQueue::Block* third = queue.front();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->hostNanos, 0u) << "the producer did not know its time";
    queue.pop();
    const VoiceBlockQueue::Block* fourth = queue.front();
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->frames, 20u);
    // The first block queued after the dropped push is marked, so a reader knows samples are
    // missing before it.
    EXPECT_TRUE(fourth->afterLoss);
    queue.pop();
    EXPECT_EQ(queue.front(), nullptr);
    queue.pop();  // nothing to free: no effect
    EXPECT_EQ(queue.front(), nullptr);
}

TEST(PipeWireVoiceInput, DeliversTheMicrophoneAt16kHzWithRisingTimes) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const testing::ForcedQuantum cycles(8192);  // the level check needs a capture without gaps
    ASSERT_TRUE(cycles.ok());
    auto mic = VirtualMicrophone::create(testing::uniqueDeviceName("voice_tone"), "Voice test mic");
    ASSERT_TRUE(mic.ok()) << mic.error();
    // A 440 Hz tone for 30 s at half scale on one channel, played into the microphone's feed.
    TonePlayer tone(mic->feedSink(), {440.0, 30.0, 0.5, 1});

    PipeWireVoiceInput input(liveTestOptions());
    Collected collected;
    const std::uint64_t beforeOpen = HostClock::nowNanos();
    auto session = input.open(mic->name(), collected.handlers());
    ASSERT_TRUE(session.ok()) << session.error().message();
    EXPECT_TRUE((*session)->running());
    // Four seconds of samples at 16 kHz.
    ASSERT_TRUE(collected.waitForSamples(4 * 16000, 15s)) << "no audio within 15 s";
    const std::uint64_t afterData = HostClock::nowNanos();
    // Destroying the session stops it; the count taken now must still hold 300 ms later.
    session->reset();  // stops; nothing is delivered afterwards
    const std::size_t delivered = collected.samples().size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(collected.samples().size(), delivered);

    const auto stamps = collected.stamps();
    const auto sizes = collected.blockSizes();
    // Stamps rise strictly from block to block.
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]) << i;
    // The first block may have been captured up to a second before open() returned.
    EXPECT_GT(stamps.front(), beforeOpen - 1'000'000'000);
    EXPECT_LT(stamps.back(), afterData);
    for (const std::size_t size : sizes) EXPECT_LE(size, 4096u) << "blocks of at most 256 ms";
    // The samples arrive at 16 kHz of host time: the time between the first and the last block
    // matches the samples delivered before the last.
    const double seconds = static_cast<double>(stamps.back() - stamps.front()) / 1e9;
    // The last stamp marks where the last block begins, so only the samples before it span the
    // time between the stamps: for example, 64,000 samples over 4 s give 16,000 per second; the
    // tolerance is 5 %.
    const double rate = static_cast<double>(delivered - sizes.back()) / seconds;
    EXPECT_NEAR(rate, 16000.0, 800.0);

    // The last two seconds: the tone at its level (0.5 of full scale).
    const auto samples = collected.samples();
    const std::size_t end = samples.size();
    // The last two seconds: 32,000 samples at 16 kHz.
    const std::size_t begin = end - 2 * 16000;
    EXPECT_NEAR(testing::toneAmplitude(samples, begin, end, 440.0, 16000.0), 0.5, 0.1);
    // Nothing at 1 kHz, so the level measured is the tone and not broadband noise.
    EXPECT_LT(testing::toneAmplitude(samples, begin, end, 1000.0, 16000.0), 0.02);
}

// Asked for the far end, the input also hears the default output's monitor, on the same clock:
// the speakers' tone there, the microphone's own tone in the samples.
TEST(PipeWireVoiceInput, HearsTheDefaultOutputBesideTheMicrophone) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const testing::ForcedQuantum cycles(8192);
    ASSERT_TRUE(cycles.ok());
    auto mic = VirtualMicrophone::create(testing::uniqueDeviceName("voice_far"), "Voice far mic");
    ASSERT_TRUE(mic.ok()) << mic.error();
    TonePlayer voice(mic->feedSink(), {440.0, 30.0, 0.5, 1});
    // The speakers play 1 kHz in stereo, apart from the microphone's 440 Hz.
    TonePlayer speakers(testing::kSpeakersSink, {1000.0, 30.0, 0.5, 2});

    PipeWireVoiceInput input(liveTestOptions());
    Collected collected;
    auto session = input.open(mic->name(), collected.handlersWithFarEnd());
    ASSERT_TRUE(session.ok()) << session.error().message();
    ASSERT_TRUE(collected.waitForSamples(4 * 16000, 15s)) << "no microphone within 15 s";
    // Both streams must deliver four seconds before the session is ended.
    ASSERT_TRUE(collected.waitForFarEnd(4 * 16000, 15s)) << "no far end within 15 s";
    session->reset();

    const auto farEnd = collected.farEnd();
    const auto samples = collected.samples();
    const std::size_t farEndBegin = farEnd.size() - 2 * 16000;
    const std::size_t begin = samples.size() - 2 * 16000;
    // The stereo tone mixed down to mono: at least its level on one channel.
    EXPECT_GT(testing::toneAmplitude(farEnd, farEndBegin, farEnd.size(), 1000.0, 16000.0), 0.4);
    // The microphone's tone does not leak into the far end.
    EXPECT_LT(testing::toneAmplitude(farEnd, farEndBegin, farEnd.size(), 440.0, 16000.0), 0.02);
    EXPECT_NEAR(testing::toneAmplitude(samples, begin, samples.size(), 440.0, 16000.0), 0.5, 0.1);
    EXPECT_LT(testing::toneAmplitude(samples, begin, samples.size(), 1000.0, 16000.0), 0.02);
    // One clock: the two streams' times run side by side.
    const auto farEndStamps = collected.farEndStamps();
    const auto stamps = collected.stamps();
    for (std::size_t i = 1; i < farEndStamps.size(); ++i)
        EXPECT_GT(farEndStamps[i], farEndStamps[i - 1]) << i;
    const auto apart = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
    // The two streams' last stamps lie within a second of each other, as they would on one clock.
    EXPECT_LT(apart(farEndStamps.back(), stamps.back()), 1'000'000'000u);
}

TEST(PipeWireVoiceInput, NamesAMissingMicrophoneNotConnected) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireVoiceInput input(liveTestOptions());
    Collected collected;
    // A name that no node has is refused at open as not found, with the message the user sees.
    auto session = input.open(std::string("quorel_no_such_microphone"), collected.handlers());
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().kind, VoiceInputFailure::Kind::deviceNotFound);
    EXPECT_EQ(session.error().message(), "The selected microphone is not connected.");

    // An output is no microphone either.
    auto output = input.open(std::string(testing::kSpeakersSink), collected.handlers());
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().kind, VoiceInputFailure::Kind::deviceNotFound);
}

TEST(PipeWireVoiceInput, FollowsTheDefaultInputWhenNoneIsNamed) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireVoiceInput input(liveTestOptions());
    Collected collected;
    // With no name the input opens the default input; one second of samples within 10 s proves it
    // runs.
    auto session = input.open(std::nullopt, collected.handlers());
    ASSERT_TRUE(session.ok()) << session.error().message();
    EXPECT_TRUE(collected.waitForSamples(16000, 10s));
}

TEST(PipeWireVoiceInput, ReportsTheMicrophoneGoing) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto mic = VirtualMicrophone::create(testing::uniqueDeviceName("voice_unplug"), "Voice unplug");
    ASSERT_TRUE(mic.ok()) << mic.error();
    PipeWireVoiceInput input(liveTestOptions());
    Collected collected;
    auto session = input.open(mic->name(), collected.handlers());
    ASSERT_TRUE(session.ok()) << session.error().message();
    // 1600 samples, 100 ms at 16 kHz, prove the capture runs before the microphone is taken away.
    ASSERT_TRUE(collected.waitForSamples(1600, 10s));
    ASSERT_EQ(mic->unplug(), std::nullopt);
    EXPECT_TRUE(collected.waitForChange(10s));
    // Unplugging is reported and also ends the session.
    EXPECT_TRUE(stopsRunning(**session));
}

TEST(PipeWireVoiceInput, ReportsANewDefaultInputAndAServerThatGoes) {
    QUOREL_REQUIRE_SOUND_SERVER();
    // A private server, so changing the default input here does not reach parallel tests on the
    // shared one.
    testing::PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    PipeWireVoiceInput input(liveTestOptions());
    {
        Collected collected;
        auto session = input.open(std::nullopt, collected.handlers());
        ASSERT_TRUE(session.ok()) << session.error().message();
        ASSERT_TRUE(collected.waitForSamples(1600, 10s));
        auto mic = VirtualMicrophone::create("voice_default", "Voice default");
        ASSERT_TRUE(mic.ok()) << mic.error();
        // The default input the session follows changes under it: reported, and the session stops.
        ASSERT_EQ(testing::pactl({"set-default-source", mic->name()}).exitCode, 0);
        EXPECT_TRUE(collected.waitForChange(30s)) << "no change reported";
        EXPECT_TRUE(stopsRunning(**session));
    }
    Collected collected;
    // A named microphone this time, so only losing the server can end the session.
    auto session = input.open(std::string(testing::kMicSource), collected.handlers());
    ASSERT_TRUE(session.ok()) << session.error().message();
    ASSERT_TRUE(collected.waitForSamples(1600, 10s));
    // Stopping the server is reported as a change and stops the session.
    server.stop();
    EXPECT_TRUE(collected.waitForChange(30s)) << "no change reported";
    EXPECT_TRUE(stopsRunning(**session));
}

}  // namespace
}  // namespace quorel
