// The tests' private sound server as other tests rely on it: its devices and defaults, a tone
// played into the microphone feed is heard on the virtual microphone, and a test's own devices come
// and go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/sound_server.h"

namespace quorel::testing {
namespace {

using namespace std::chrono_literals;

// Records `seconds` of mono 16-bit audio from a source with parec.
std::vector<int16_t> record(const std::string& source, double seconds) {
    const CommandOutput recorded =
        runCommand({"timeout", std::to_string(seconds), "parec", "-d", source, "--latency-msec=20",
                    "--raw", "--format=s16le", "--rate=48000", "--channels=1"},
                   std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 5000));
    std::vector<int16_t> samples(recorded.out.size() / 2);
    std::memcpy(samples.data(), recorded.out.data(), samples.size() * 2);
    return samples;
}

struct Heard {
    double peak = 0;         // of full scale
    double frequencyHz = 0;  // from the rising zero crossings of the loud part
};

Heard analyse(const std::vector<int16_t>& samples) {
    Heard heard;
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double level = std::abs(samples[i]) / 32768.0;
        heard.peak = std::max(heard.peak, level);
        if (level > 0.1) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return heard;
    // The median period between rising zero crossings: a hole in the audio (a cycle the server
    // skipped on a loaded machine) makes one long period, not a lower frequency.
    std::vector<size_t> periods;
    size_t previous = 0;
    for (size_t i = first + 1; i <= last; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (previous != 0) periods.push_back(i - previous);
            previous = i;
        }
    }
    if (periods.empty()) return heard;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    heard.frequencyHz = 48000.0 / static_cast<double>(periods[periods.size() / 2]);
    return heard;
}

TEST(SoundHarness, OffersTheVirtualDevicesWithTheirDefaults) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const auto sources = sourceNames();
    const auto sinks = sinkNames();
    for (const char* name : {kMicSource, kSystemAudioSource})
        EXPECT_NE(std::find(sources.begin(), sources.end(), name), sources.end()) << name;
    for (const char* name : {kSpeakersSink, kMicFeedSink})
        EXPECT_NE(std::find(sinks.begin(), sinks.end(), name), sinks.end()) << name;
    const std::string info = pactl({"info"}).out;
    EXPECT_NE(info.find("Default Sink: ci_speakers\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Default Source: ci_mic\n"), std::string::npos) << info;
}

// Each tone goes into the feed of a microphone of the test's own (the shared ones could carry
// another test's tone) and must come out of that microphone, not out of the other one.
TEST(SoundHarness, ToneIntoAFeedIsHeardOnItsMicrophoneOnly) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto spoken = VirtualMicrophone::create(uniqueDeviceName("harness_mic"), "Harness Mic");
    auto quiet = VirtualMicrophone::create(uniqueDeviceName("harness_quiet"), "Harness Quiet");
    ASSERT_TRUE(spoken.ok()) << spoken.error();
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    TonePlayer tone(spoken->feedSink(), {.frequencyHz = 1000, .seconds = 4});
    std::vector<int16_t> heardOnSpoken, heardOnQuiet;
    std::thread other([&] { heardOnQuiet = record(quiet->name(), 1.5); });
    heardOnSpoken = record(spoken->name(), 1.5);
    other.join();
    const Heard onSpoken = analyse(heardOnSpoken), onQuiet = analyse(heardOnQuiet);
    EXPECT_GT(onSpoken.peak, 0.2);
    EXPECT_NEAR(onSpoken.frequencyHz, 1000, 30);
    EXPECT_LT(onQuiet.peak, 0.01);
}

TEST(SoundHarness, TestDevicesAppearAndAreRemoved) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const std::string micName = uniqueDeviceName("harness_plug");
    const std::string speakerName = uniqueDeviceName("harness_out");
    {
        auto mic = VirtualMicrophone::create(micName, "Harness Plug");
        auto speakers = VirtualSpeakers::create(speakerName, "Harness Out");
        ASSERT_TRUE(mic.ok()) << mic.error();
        ASSERT_TRUE(speakers.ok()) << speakers.error();
        auto sources = sourceNames();
        EXPECT_NE(std::find(sources.begin(), sources.end(), micName), sources.end());
        EXPECT_NE(std::find(sources.begin(), sources.end(), speakerName + ".monitor"),
                  sources.end());
        const std::string listing = pactl({"list", "sources"}).out;
        EXPECT_NE(listing.find("Description: Harness Plug\n"), std::string::npos)
            << "description with a space";
        EXPECT_EQ(mic->unplug(), std::nullopt);
        sources = sourceNames();
        EXPECT_EQ(std::find(sources.begin(), sources.end(), micName), sources.end());
        const auto sinks = sinkNames();
        EXPECT_NE(std::find(sinks.begin(), sinks.end(), mic->feedSink()), sinks.end());
    }
    const auto sinks = sinkNames();
    for (const std::string& name : {micName + "_feed", speakerName})
        EXPECT_EQ(std::find(sinks.begin(), sinks.end(), name), sinks.end()) << name;
}

TEST(SoundHarness, ModuleErrorsAreReported) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const auto loaded = loadModule("module-that-does-not-exist", {});
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error().find("module-that-does-not-exist"), std::string::npos);
    EXPECT_TRUE(unloadModule(999999).has_value());
}

}  // namespace
}  // namespace quorel::testing
