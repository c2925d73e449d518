// The diagnostics' decisions and texts that need no sound server: which microphone and output
// they use, and the lines they print.
#include <gtest/gtest.h>

#include <sstream>

#include "diagnostics/mic_list.h"
#include "diagnostics/probe.h"
#include "diagnostics/self_test_setup.h"
#include "pipewire/probe_count.h"

namespace quorel {
namespace {

// The two inputs differ in channel count (1 and 2), which the printed mic list shows.
const InputDevice desk{40, "desk_mic", "Desk Mic", 1};
const InputDevice headset{41, "headset_mic", "Headset", 2};
// The output every probe that succeeds is expected to use. The "speakers.monitor" default in one
// case names no input at all.
const DeviceRef speakers{"Speakers", "speakers"};

// One `--mic` choice and device set, with what the self test and the probe each decide from them.
struct MicCase {
    std::string name;
    // The UID passed with `--mic`. Absent means the default input, else the first input.
    std::optional<std::string> micUid;
    // The inputs, the default input's UID and the output device, in that order.
    DiagnosticDevices devices;
    std::optional<std::string> selfTestMic;  // absent: the self test refuses
    // Checked only when `selfTestMic` is absent.
    std::string selfTestError;
    // Absent also when there is no output, because the probe needs one and the self test does not.
    std::optional<std::string> probeMic;  // absent: the probe refuses
};

TEST(DeviceChoiceTest, SelfTestAndProbePickTheirMicrophone) {
    const MicCase cases[] = {
        {"named UID",
         "headset_mic",
         {{desk, headset}, "desk_mic", speakers},
         "headset_mic",
         "",
         "headset_mic"},
        {"default input",
         std::nullopt,
         {{desk, headset}, "headset_mic", speakers},
         "headset_mic",
         "",
         "headset_mic"},
        {"no default: first",
         std::nullopt,
         {{desk, headset}, std::nullopt, speakers},
         "desk_mic",
         "",
         "desk_mic"},
        {"default is not an input (a monitor): first",
         std::nullopt,
         {{desk, headset}, "speakers.monitor", speakers},
         "desk_mic",
         "",
         "desk_mic"},
        // The self test insists on the UID it was given; the probe falls back.
        {"unknown UID",
         "X",
         {{desk, headset}, "headset_mic", speakers},
         std::nullopt,
         "selftest: no input device with UID X (see quorel --list-mics)",
         "headset_mic"},
        {"UIDs compare exactly",
         "Desk_Mic",
         {{desk}, std::nullopt, speakers},
         std::nullopt,
         "selftest: no input device with UID Desk_Mic (see quorel --list-mics)",
         "desk_mic"},
        {"no inputs",
         std::nullopt,
         {{}, std::nullopt, speakers},
         std::nullopt,
         "selftest: no input device",
         std::nullopt},
        {"no output: only the probe needs one",
         std::nullopt,
         {{desk}, "desk_mic", std::nullopt},
         "desk_mic",
         "",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `chooseMic` returns a value-or-error. Only the self test refuses an unknown UID. "UIDs
        // compare exactly" shows a case difference already counts as unknown.
        const auto selfTest = SelfTestSetup::chooseMic(c.micUid, c.devices);
        if (c.selfTestMic) {
            // An `ASSERT` failure here leaves the whole test, so later cases are not run.
            ASSERT_TRUE(selfTest.ok()) << selfTest.error();
            EXPECT_EQ(selfTest->uid, *c.selfTestMic);
        } else {
            ASSERT_FALSE(selfTest.ok());
            EXPECT_EQ(selfTest.error(), c.selfTestError);
        }
        // The probe returns an optional choice. For an unknown UID it falls back to the default
        // input, or to the first input.
        const auto probe = Probe::choose(c.micUid, c.devices);
        ASSERT_EQ(probe.has_value(), c.probeMic.has_value());
        if (probe) {
            EXPECT_EQ(probe->mic.uid, *c.probeMic);
            EXPECT_EQ(probe->output, speakers);
        }
    }
}

// With a mic but no output, `run` must refuse before it builds any capture.
TEST(DeviceChoiceTest, ProbeWithoutDevicesRefusesWithExitCode2) {
    std::ostringstream out;
    const CaptureSourceFactory noCapture =
        [](const InputDevice&) -> std::unique_ptr<CaptureSource> {
        // `ADD_FAILURE` marks the test failed yet lets `run` continue, so the exit code and text
        // are still checked.
        ADD_FAILURE() << "no capture is built without devices";
        return nullptr;
    };
    EXPECT_EQ(Probe::run(std::nullopt, DiagnosticDevices{{desk}, "desk_mic", std::nullopt},
                         noCapture, out),
              2);
    EXPECT_EQ(out.str(), "probe: no mic or no output device\n");
}

TEST(DeviceChoiceTest, PrintedLines) {
    std::ostringstream mics;
    // Listing returns 0 even when there are no inputs, and then prints nothing.
    EXPECT_EQ(MicList::print({desk, headset}, mics), 0);
    // One line per input, in list order: UID, channel count with "ch", and name, separated by
    // tabs.
    EXPECT_EQ(mics.str(), "desk_mic\t1 ch\tDesk Mic\nheadset_mic\t2 ch\tHeadset\n");
    std::ostringstream none;
    EXPECT_EQ(MicList::print({}, none), 0);
    EXPECT_EQ(none.str(), "");

    // The duration always shows one decimal place, so 8 becomes "8.0s".
    EXPECT_EQ(SelfTestSetup::recordingLine(8, "Desk Mic", "/r/0190"),
              "recording 8.0s with Desk Mic \u2192 /r/0190");
    EXPECT_EQ(SelfTestSetup::recordingLine(2.5, "Desk Mic", "/r/0190"),
              "recording 2.5s with Desk Mic \u2192 /r/0190");

    // A label is padded to 34 columns and followed by one space, so values line up.
    EXPECT_EQ(Probe::line("1 mic stream alone", "silent"),
              "1 mic stream alone                 silent");
    // A label longer than 34 columns is not cut; only the single space separates it from the
    // value.
    EXPECT_EQ(Probe::line(std::string(40, 'x'), "m"), std::string(40, 'x') + " m");
    // Every built-in label must fit the 34-column field, or its row would break the alignment.
    for (const auto& label : Probe::labels()) EXPECT_LE(label.size(), 34u) << label;

    // A peak of 0.5 rounds to -6 dBFS and 1.0 gives 0. A zero peak prints "silent" in place of a
    // level.
    EXPECT_EQ((ProbeCount{93, 95232, 0.5f}.text()), "callbacks 93, frames 95232, peak -6 dBFS");
    EXPECT_EQ((ProbeCount{93, 95232, 1.0f}.text()), "callbacks 93, frames 95232, peak 0 dBFS");
    EXPECT_EQ((ProbeCount{0, 0, 0.0f}.text()), "callbacks 0, frames 0, peak silent");
}

}  // namespace
}  // namespace quorel
