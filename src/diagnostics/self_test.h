#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "core/util/expected.h"
#include "core/util/owner_thread.h"
#include "diagnostics/diagnostic_devices.h"
#include "session/recording_session_environment.h"

namespace quorel {

// The capture self test: a real recording of a few seconds through the normal recording session,
// judged by SelfTestReport. Microphone permission needs no request on this platform, so it
// records at once.
class SelfTest {
  public:
    // How long the recording may take to finish after the stop before the test gives up.
    static constexpr std::chrono::seconds finishTimeout{60};

    // Chooses the microphone (SelfTestSetup::chooseMic), records `seconds` (a manual recording
    // with no project under `root`, stopped with reason user, or earlier when the session stops
    // itself), and prints the report to `out`; the set-up texts go to `err`. Returns the exit
    // code: 0 when the report has no failures, 1 with failures, 2 when the test could not start
    // ("selftest: could not start: <reason>" and the microphone texts).
    // `captureFor` builds the capture factory for the owner thread the test runs its session on;
    // it replaces environment.makeCapture.
    using CaptureForOwner = std::function<CaptureSourceFactory(OwnerThread&)>;
    // `root` gives the recordings folder once the microphone is chosen (its error text ends the
    // test as a start failure).
    using RootFolder = std::function<Expected<std::filesystem::path, std::string>()>;
    static int run(double seconds, const std::optional<std::string>& micUid,
                   const DiagnosticDevices& devices, const RootFolder& root,
                   const CaptureForOwner& captureFor, RecordingSessionEnvironment environment,
                   std::ostream& out, std::ostream& err);
};

}  // namespace quorel
