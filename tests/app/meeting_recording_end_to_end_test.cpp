// The product's main path as a user meets it: the stand-in meeting application on the tests'
// sound server, seen by the meeting probe as Zoom capturing and playing.

#include <gtest/gtest.h>

#include <string>

#include "app/quorel_run.h"
#include "support/fake_meeting_app.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeMeetingApp;
using testing::QuorelRun;
using testing::TestFolder;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The call the recording tests hold: what the probe shows of it.
TEST(MeetingRecordingEndToEnd, TheStandInCallIsSeenAsZoomCapturingAndPlaying) {
    QUOREL_REQUIRE_SOUND_SERVER();
    TestFolder folder;
    FakeMeetingApp call;
    const std::string capturing =
        std::to_string(call.capturePid()) + "\t[in]\tzoom\t\u2192 Zoom (zoom)\n";
    const std::string playing =
        std::to_string(call.playbackPid()) + "\t[out]\tzoom\t\u2192 Zoom (zoom)\n";
    std::string out, err;
    int runs = 0;
    const bool seen = eventually(
        [&] {
            QuorelRun probe(folder, {"--probe-meetings"}, "probe" + std::to_string(++runs),
                            {"XDG_DATA_HOME=" + (folder / "data").string()});
            const auto status = probe.exitCode();
            out = probe.out();
            err = probe.err();
            return status == 0 && contains(out, capturing) && contains(out, playing);
        },
        15s);
    ASSERT_TRUE(seen) << "out:\n" << out << "err:\n" << err;
    EXPECT_TRUE(out.ends_with("Detected meeting (start): Zoom (nativeApp, zoom)\n")) << out;

    call.stop();
    EXPECT_TRUE(eventually(
        [&] {
            QuorelRun probe(folder, {"--probe-meetings"}, "probe" + std::to_string(++runs),
                            {"XDG_DATA_HOME=" + (folder / "data").string()});
            probe.exitCode();
            out = probe.out();
            return !contains(out, "zoom");
        },
        15s))
        << out;
}

}  // namespace
}  // namespace quorel
