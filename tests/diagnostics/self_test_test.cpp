// The self test up to the point where it would record: its refusals and their exit codes, with
// the capture's set-up failing where the platform would.
#include "diagnostics/self_test.h"

#include <gtest/gtest.h>

#include <sstream>

#include "capture/capture_setup_error.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// The only input device in these cases.
const InputDevice desk{40, "desk_mic", "Desk Mic", 1};

// Each refusal returns 2 and writes one line to the error stream and nothing to the output. It
// builds a capture only once the microphone and root folder are settled.
TEST(SelfTestTest, RefusesToStartWithExitCode2AndLeavesNothingBehind) {
    TestFolder folder;
    const fs::path root = folder / "Recordings";
    const std::string noOutput = "No audio output device: system audio cannot be captured";
    int capturesBuilt = 0;
    // Throws the platform's set-up error in place of a real capture and counts each attempt.
    const SelfTest::CaptureForOwner failingCapture = [&](OwnerThread&) -> CaptureSourceFactory {
        return [&](const InputDevice&) -> std::unique_ptr<CaptureSource> {
            ++capturesBuilt;
            throw CaptureSetupError(noOutput);
        };
    };
    // Creates the root, so the final check can see whether a recording folder was left inside it.
    const SelfTest::RootFolder goodRoot = [&]() -> Expected<fs::path, std::string> {
        fs::create_directories(root);
        return root;
    };
    // Fails with the message the self test must pass on after "could not start:".
    const SelfTest::RootFolder badRoot = []() -> Expected<fs::path, std::string> {
        return std::string("Could not create the recordings folder: Permission denied");
    };
    const struct {
        std::string name;
        std::optional<std::string> micUid;
        DiagnosticDevices devices;
        SelfTest::RootFolder root;
        std::string err;
        // How many captures the case may build; only the one that gets past the mic and folder
        // checks builds one.
        int captures;
    } cases[] = {
        {"unknown microphone",
         "X",
         {{desk}, "desk_mic", std::nullopt},
         goodRoot,
         "selftest: no input device with UID X (see quorel --list-mics)\n",
         0},
        {"no microphone", std::nullopt, {}, goodRoot, "selftest: no input device\n", 0},
        {"no recordings folder",
         std::nullopt,
         {{desk}, std::nullopt, std::nullopt},
         badRoot,
         "selftest: could not start: Could not create the recordings folder: Permission denied\n",
         0},
        {"capture cannot be set up",
         "desk_mic",
         {{desk}, std::nullopt, std::nullopt},
         goodRoot,
         "selftest: could not start: " + noOutput + "\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `capturesBuilt` is captured by reference in `failingCapture`, so it is reset before each
        // case.
        capturesBuilt = 0;
        std::ostringstream out, err;
        // Asks for a two-second self test.
        EXPECT_EQ(SelfTest::run(2, c.micUid, c.devices, c.root, failingCapture,
                                RecordingSessionEnvironment{}, out, err),
                  2);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(capturesBuilt, c.captures);
        // No recording folder is left behind.
        EXPECT_TRUE(!fs::exists(root) || fs::is_empty(root));
    }
}

}  // namespace
}  // namespace quorel
