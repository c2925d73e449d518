/*
 * Checks that MicrophoneChoice follows input device changes only while nothing records, keeping
 * the stored choice intact. A fixed device source stands in for the system, and a host records the
 * settled and chosen callbacks as text. The test calls refreshDevices itself after each change to
 * the device list.
 */
#include "controller/microphone_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pumped_main_loop.h"

namespace quorel {
namespace {

const InputDevice kMic{7, "test_mic", "Test Microphone", 1};
const InputDevice kHeadset{8, "headset_mic", "Headset", 1};

// Returns its public fields as they are, so a test changes the devices by assigning to them.
// Change notifications are ignored.
class FixedMicrophones final : public InputDeviceSource {
  public:
    Expected<std::vector<InputDevice>, std::string> inputDevices() override { return devices; }
    Expected<std::optional<std::string>, std::string> defaultInputUid() override {
        return defaultUid;
    }
    void setChangeHandler(ChangeHandler) override {}

    std::vector<InputDevice> devices{kMic, kHeadset};
    std::optional<std::string> defaultUid = kMic.uid;
};

class MicrophoneChoiceTest : public ::testing::Test {
  protected:
    // choice_ is declared after source_ and loop_, so both exist when it is built.
    MicrophoneChoiceTest() : choice_(loop_, &source_, nullptr, host()) {}

    MicrophoneChoice::Host host() {
        MicrophoneChoice::Host host;
        host.recording = [this] { return recording_; };
        // Applies each change straight to settings_, so the test can read the stored choice there.
        host.persist = [this](const std::function<void(AppSettings&)>& change) {
            change(settings_);
        };
        host.changed = [](StateProperty) {};
        host.devicesRead = [] {};
        host.settled = [this](bool changed) {
            calls_.push_back(changed ? "settled changed" : "settled same");
        };
        host.chosen = [this] { calls_.push_back("chosen"); };
        return host;
    }

    bool recording_ = false;
    AppSettings settings_ = AppSettings::defaults();
    std::vector<std::string> calls_;
    FixedMicrophones source_;
    testing::PumpedMainLoop loop_;
    MicrophoneChoice choice_;
};

TEST_F(MicrophoneChoiceTest, TheSelectionFollowsTheDevicesOnlyWhileNothingRecords) {
    // The first refresh picks the default input, kMic. Choosing the headset then stores it and
    // reports chosen once.
    choice_.refreshDevices(false);
    EXPECT_EQ(choice_.selectedMicUID(), kMic.uid);
    choice_.setSelectedMic(kHeadset.uid);
    EXPECT_EQ(settings_.selectedMicUID, kHeadset.uid);
    EXPECT_EQ(choice_.selected(), kHeadset);
    EXPECT_EQ(calls_, std::vector<std::string>{"chosen"});

    // Unplugged while a recording runs: the recording keeps its microphone until it ends.
    source_.devices = {kMic};
    recording_ = true;
    calls_.clear();
    // While recording, the chosen UID stays even though the headset is gone; selected() finds no
    // such device, and nothing settles.
    choice_.refreshDevices(true);
    EXPECT_EQ(choice_.selectedMicUID(), kHeadset.uid);
    EXPECT_EQ(choice_.selected(), std::nullopt);
    EXPECT_TRUE(calls_.empty());

    // Nothing records: the default takes over, and the stored choice stays.
    recording_ = false;
    // Once idle, the default kMic is used, but settings_ still hold the headset.
    choice_.refreshDevices(true);
    EXPECT_EQ(choice_.selectedMicUID(), kMic.uid);
    EXPECT_EQ(settings_.selectedMicUID, kHeadset.uid);
    // Plugged back in: the choice comes back; a refresh that changes nothing says so.
    source_.devices = {kMic, kHeadset};
    choice_.refreshDevices(true);
    EXPECT_EQ(choice_.selectedMicUID(), kHeadset.uid);
    // This refresh finds no change and reports settled same. The false refresh after it adds no
    // entry, which gives the three-line list.
    choice_.refreshDevices(true);
    // Only refreshes that may restart the listener report their outcome.
    choice_.refreshDevices(false);
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"settled changed", "settled changed", "settled same"}));
}

}  // namespace
}  // namespace quorel
