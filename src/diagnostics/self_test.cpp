/*
 * Runs one real recording through RecordingSession and prints SelfTestReport's verdict. It chooses
 * the microphone, then the root folder, then binds the capture factory to a PumpedOwnerThread
 * before creating the session. Waiting is done by pumping that owner until onFinished has stored
 * the manifest. If the recording time runs out, the session is stopped and pumped again for up to
 * finishTimeout. The manifest and the session folder are then analysed.
 */
#include "diagnostics/self_test.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/util/owner_thread.h"
#include "diagnostics/self_test_report.h"
#include "diagnostics/self_test_setup.h"
#include "session/recording_session.h"

namespace quorel {

int SelfTest::run(double seconds, const std::optional<std::string>& micUid,
                  const DiagnosticDevices& devices, const RootFolder& root,
                  const CaptureForOwner& captureFor, RecordingSessionEnvironment environment,
                  std::ostream& out, std::ostream& err) {
    const auto mic = SelfTestSetup::chooseMic(micUid, devices);
    if (!mic) {
        err << mic.error() << std::endl;
        return 2;
    }

    const auto folderRoot = root();
    if (!folderRoot) {
        err << "selftest: could not start: " << folderRoot.error() << std::endl;
        return 2;
    }

    PumpedOwnerThread owner;
    // Set before create, so the session's capture is built for this owner.
    environment.makeCapture = captureFor(owner);
    auto created = RecordingSession::create(mic.value(), folderRoot.value(), std::nullopt,
                                            RecordingSession::Source::manual, std::nullopt, owner,
                                            std::move(environment));
    if (!created) {
        err << "selftest: could not start: " << created.error().description() << std::endl;
        return 2;
    }
    std::shared_ptr<RecordingSession> session = std::move(created.value());
    const std::filesystem::path folder = session->folder();
    std::optional<RecordingManifest> finished;
    // `finished` lives on this stack frame; the session is released below before the function
    // returns.
    session->onFinished = [&finished](const RecordingManifest& manifest) { finished = manifest; };
    err << SelfTestSetup::recordingLine(seconds, session->micName(), folder) << std::endl;

    // The session may end by itself earlier (no audio, a device gone): its manifest then says why.
    // (Bounded so that any finite number of seconds gives a valid waiting time.)
    const auto recordFor =
        std::chrono::milliseconds(std::llround(std::clamp(seconds, 0.0, 1e9) * 1000.0));
    // False means the time ran out before the session finished by itself.
    if (!owner.pumpUntil([&] { return finished.has_value(); }, recordFor)) {
        session->stop(RecordingSession::StopReason::user);
        owner.pumpUntil([&] { return finished.has_value(); }, finishTimeout);
    }
    // Drops this reference, then runs whatever work is still pending on the owner.
    session.reset();
    owner.pumpPending();
    // With no manifest there is nothing to judge, so the exit code is 1 rather than 2.
    if (!finished) {
        err << "selftest: the recording did not finish within " << finishTimeout.count() << " s"
            << std::endl;
        return 1;
    }

    const SelfTestReport report =
        SelfTestReport::build(*finished, folder, SelfTestReport::fileAnalyzer());
    out << report.text() << std::endl;
    return report.ok ? 0 : 1;
}

}  // namespace quorel
