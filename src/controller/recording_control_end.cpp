// What follows a recording's end (the switch to another meeting, the retry of a failed meeting
// recording, the voice command's outcome, the notices), the finalisers for sleep and quit, and
// waking.

#include <utility>

#include "controller/recording_control.h"

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kSleepTimeout{3500};
constexpr std::chrono::milliseconds kWakeDelay{2000};

}  // namespace

void RecordingControl::finished(const RecordingManifest& manifest,
                                const std::filesystem::path& folder, bool folderRemoved) {
    if (!folderRemoved) post([](RecordingControl& control) { control.host_.audioSaved(); });
    timer_.reset();
    const auto endingSession = session_;  // kept until the end of this step
    session_.reset();
    const double finalElapsed = elapsed_;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    currentProject_.reset();
    clearPendingChoice();
    const auto stopReason = std::exchange(lastAutoStopReason_, std::nullopt);
    const bool userStopped = std::exchange(userStoppedDuringSession_, false);
    const MeetingRecording::Ending ending = host_.ended(startRequest_.source);
    if (!folderRemoved) lastRecording_ = LastRecording{folder, manifest};
    // Told while the phase still holds sleep off: the recording is on disk, nothing is released.
    host_.finished(folder, manifest, folderRemoved);
    phase_ = Phase::idle;
    for (StateProperty p :
         {StateProperty::elapsed, StateProperty::levels, StateProperty::systemAudioSilent,
          StateProperty::currentProject, StateProperty::activeMeeting, StateProperty::lastRecording,
          StateProperty::phase}) {
        host_.changed(p);
    }
    auto finalizers = std::exchange(pendingFinalizers_, {});
    for (auto& finalizer : finalizers) finalizer();
    if (!shutDown_) host_.saved();
    afterEnd(manifest, ending, stopReason, userStopped, finalElapsed);
}

void RecordingControl::afterEnd(const RecordingManifest& manifest,
                                const MeetingRecording::Ending& ending,
                                std::optional<StopReason> stopReason, bool userStopped,
                                double seconds) {
    const auto& stoppedApp = ending.stoppedApp;
    // The next meeting took this one's place.
    if (ending.next && !userStopped && !shutDown_) {
        if (announceStop_) {
            announceStop_ = false;
            notices_.handedOver(manifest, stoppedApp);
        }
        host_.handOver(*ending.next);
        return;
    }
    // A meeting recording that failed: retried once, or reported to the meeting tracker.
    MeetingRecording::Ended ended;
    ended.ending = ending;
    ended.requestMeeting = startRequest_.meeting;
    ended.requestNumber = requestNumber_;
    ended.autoStopReason = stopReason;
    ended.userStopped = userStopped;
    ended.seconds = seconds;
    ended.captureCompleted = manifest.captureStatus == CaptureStatus::completed;
    ended.startUnannounced = announceStart_;
    ended.quitting = shutDown_;
    if (host_.settle(ended)) return;
    // A voice start that never got audio.
    if (host_.voiceStartWaits()) {
        host_.voiceOutcome(manifest.id, std::string("ended_before_audio"));
        announceStart_ = true;
    }
    // The recording never got audio.
    if (announceStart_) {
        announceStart_ = false;
        notices_.couldNotStart(warnings_.empty() ? "The microphone delivered no audio."
                                                 : warnings_.back());
    }
    // The saved notice.
    if (host_.voiceStopWaits()) {
        host_.voiceOutcome(manifest.id, std::nullopt);
        notices_.saved(manifest, stoppedApp);
    } else if (announceStop_) {
        notices_.saved(manifest, stoppedApp);
    }
    announceStop_ = false;
}

// --- sleep and quit ---

void RecordingControl::finalize(StopReason reason, std::chrono::milliseconds timeout,
                                std::function<void()> complete) {
    if (phase_ == Phase::idle && !session_) {
        complete();
        return;
    }
    if (phase_ == Phase::starting) {
        startFailed("Recording interrupted.", std::string(RecordingSession::toString(reason)));
        complete();
        return;
    }
    // Whichever comes first, the recording finishing or the timeout, completes once.
    struct Once {
        std::function<void()> complete;
        std::unique_ptr<MainLoop::Scheduled> timeout;
    };
    auto once = std::make_shared<Once>();
    once->complete = std::move(complete);
    auto wrapper = [once] {
        if (!once->complete) return;
        auto complete = std::exchange(once->complete, nullptr);
        once->timeout.reset();
        complete();
    };
    pendingFinalizers_.push_back(wrapper);
    once->timeout = loop_.after(timeout, wrapper);
    if (phase_ == Phase::recording) stop(reason);
}

void RecordingControl::sleep(SleepWatcher::SleepCompletion complete) {
    log().info("power", "System going to sleep");
    wakeWork_.reset();
    host_.sleeping();
    finalize(StopReason::systemSleep, kSleepTimeout, std::move(complete));
}

void RecordingControl::wake() {
    log().info("power", "System woke from sleep");
    wakeWork_ = after(kWakeDelay, [](RecordingControl& control) {
        if (control.shutDown_) return;
        control.host_.woke();
    });
}

void RecordingControl::cancelPendingWork() {
    wakeWork_.reset();
}

void RecordingControl::shutdown() {
    shutDown_ = true;
    cancelPendingWork();
}

}  // namespace quorel
