/*
 * Starts two sound-server client processes in a test folder, sharing one PULSE_PROP environment
 * entry so the server tags both streams with the same application binary. parec starts recording
 * the microphone first; then a mono tone file is written and paplay plays it. stop() and the
 * destructor end both processes.
 */
#include "support/fake_meeting_app.h"

#include <signal.h>

#include <chrono>
#include <vector>

namespace quorel::testing {

namespace {

// Slow enough to keep the tone file small for a long call.
constexpr int kToneRate = 8000;

}  // namespace

FakeMeetingApp::FakeMeetingApp(Options options) {
    const std::vector<std::string> environment = {"PULSE_PROP=application.process.binary=" +
                                                  options.binary};
    capture_ = std::make_unique<ProcessRun>(
        "/usr/bin/parec", folder_,
        std::vector<std::string>{"-d", options.microphone, "--rate=8000", "--channels=1",
                                 "/dev/null"},
        "call-capture", environment);
    const auto tone = folder_ / "call-tone.wav";
    // At 8000 Hz mono, the default 120-second call comes to 960,000 frames in the file.
    writeToneWav(tone, {.frequencyHz = options.toneHz,
                        .seconds = options.seconds,
                        .amplitude = 0.3,
                        .channels = 1,
                        .sampleRate = kToneRate});
    playback_ = std::make_unique<ProcessRun>("/usr/bin/paplay", folder_,
                                             std::vector<std::string>{tone.string()},
                                             "call-playback", environment);
}

FakeMeetingApp::~FakeMeetingApp() {
    stop();
}

pid_t FakeMeetingApp::capturePid() const {
    return capture_->pid();
}

pid_t FakeMeetingApp::playbackPid() const {
    return playback_->pid();
}

void FakeMeetingApp::stop() {
    for (ProcessRun* process : {capture_.get(), playback_.get()}) {
        // Skipping processes that have already ended lets the destructor call stop() again after a
        // test has called it.
        if (!process->running()) continue;
        process->signal(SIGTERM);
        process->exitCode(std::chrono::seconds(5));  // killed when it does not end by then
    }
}

}  // namespace quorel::testing
