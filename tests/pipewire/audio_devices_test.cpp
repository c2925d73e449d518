// Microphones and default devices as the test sound server offers them.

#include "pipewire/audio_devices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pipewire/pipewire_graph.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

// Returns a pointer into devices, valid only while that vector lives, or nullptr when no device
// has the uid.
const InputDevice* findByUid(const std::vector<InputDevice>& devices, const std::string& uid) {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const InputDevice& d) { return d.uid == uid; });
    return found == devices.end() ? nullptr : &*found;
}

TEST(AudioDevicesOnServer, ListsTheVirtualMicrophoneButNoMonitorOrSink) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireGraph graph;
    // On the test server, the virtual microphone must be listed with its description, one channel
    // and the id of its graph node. The system-audio source, sinks and the feed's monitor must not
    // appear as inputs.
    const auto list = AudioDevices(graph).read();
    ASSERT_TRUE(list.ok()) << list.error();
    const InputDevice* mic = findByUid(list->inputs, testing::kMicSource);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->name, testing::kMicDescription);
    EXPECT_EQ(mic->inputChannels, 1);
    const auto snapshot = graph.snapshot();
    ASSERT_TRUE(snapshot.ok());
    ASSERT_NE(snapshot->findNodeByName(testing::kMicSource), nullptr);
    EXPECT_EQ(mic->id, snapshot->findNodeByName(testing::kMicSource)->id);
    for (const char* notMicrophone : {testing::kSystemAudioSource, testing::kSpeakersSink,
                                      testing::kMicFeedSink, "ci_micfeed.monitor"})
        EXPECT_EQ(findByUid(list->inputs, notMicrophone), nullptr) << notMicrophone;
    // The server's defaults are expected to be the virtual microphone and the speakers.
    EXPECT_EQ(list->defaultInputUid, testing::kMicSource);
    ASSERT_TRUE(list->defaultOutput.has_value());
    EXPECT_EQ(list->defaultOutput->uid, testing::kSpeakersSink);
    EXPECT_EQ(list->defaultOutput->name, testing::kSpeakersDescription);
}

TEST(AudioDevicesOnServer, AddedMicrophonesAppearInOrderAndDisappearWhenUnplugged) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireGraph graph;
    AudioDevices devices(graph);
    const std::string first = testing::uniqueDeviceName("devices_first");
    const std::string second = testing::uniqueDeviceName("devices_second");
    // The first microphone is made with two channels; the second uses the helper's default count.
    auto firstMic = testing::VirtualMicrophone::create(first, "Desk Microphone", 2);
    ASSERT_TRUE(firstMic.ok()) << firstMic.error();
    auto secondMic = testing::VirtualMicrophone::create(second, "Second Microphone");
    ASSERT_TRUE(secondMic.ok()) << secondMic.error();

    const auto with = devices.inputDevices();
    ASSERT_TRUE(with.ok()) << with.error();
    const InputDevice* desk = findByUid(*with, first);
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->name, "Desk Microphone");
    EXPECT_EQ(desk->inputChannels, 2);
    ASSERT_NE(findByUid(*with, second), nullptr);
    // Both pointers point into the same vector, so a lower address means an earlier place in the
    // list.
    EXPECT_LT(desk, findByUid(*with, second)) << "listed in the order the server announced them";

    // unplug returns no error on success; the next read must omit that microphone and keep the
    // other.
    ASSERT_EQ(firstMic->unplug(), std::nullopt);
    const auto without = devices.inputDevices();
    ASSERT_TRUE(without.ok()) << without.error();
    EXPECT_EQ(findByUid(*without, first), nullptr);
    EXPECT_NE(findByUid(*without, second), nullptr);
}

TEST(AudioDevicesOnServer, OwnNodesAreNeverListed) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const std::string own = testing::uniqueDeviceName("quorel_selftest");
    auto mic = testing::VirtualMicrophone::create(own, "Quorel Test Source");
    ASSERT_TRUE(mic.ok()) << mic.error();
    PipeWireGraph graph;
    const auto snapshot = graph.snapshot();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    ASSERT_NE(snapshot->findNodeByName(own), nullptr) << "the source exists";
    // The node exists in the snapshot, yet inputDevicesIn leaves it out of the list.
    EXPECT_EQ(findByUid(AudioDevices::inputDevicesIn(*snapshot), own), nullptr);
}

}  // namespace
}  // namespace quorel
