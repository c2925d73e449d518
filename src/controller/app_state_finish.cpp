// What happens after a recording ends (the retry of a failed start, the switch to another
// meeting, the notices), and the finalisers for sleep and quit.

#include <algorithm>
#include <utility>

#include "controller/app_state.h"
#include "controller/clock_text.h"

namespace quorel {
namespace {

// Winds up the controller after a recording ends and drives the quit path. finished() clears the
// session state, tells observers, runs the finalisers that finalizeActiveRecording() queued, and
// then hands over to the next meeting, lets the meeting tracker retry, or posts notices.
// prepareForTermination() queues such a finaliser, bounded by kQuitTimeout, and that finaliser
// runs cleanupForTermination() before the caller's proceed.
constexpr std::chrono::milliseconds kQuitTimeout{5000};

}  // namespace

// Order matters here: the finalisers in step 6 can run cleanupForTermination(), which sets
// cleanedUp_, so the refreshes in step 7 and the handover in step 8 are skipped when the app is
// quitting.
void AppState::finished(const RecordingManifest& manifest, const std::filesystem::path& folder,
                        bool folderRemoved) {
    // 1.
    if (!folderRemoved) post([](AppState& state) { state.archive_->kickUploads(); });
    // 2.
    stopTimer();
    const auto endingSession = session_;  // kept until the end of this step
    session_.reset();
    const double finalElapsed = elapsed_;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    currentProject_.reset();
    clearPendingChoice();
    // 3.
    const auto stopReason = std::exchange(lastAutoStopReason_, std::nullopt);
    // The stop reason and the user-stop flag are taken and reset together, so the next recording
    // starts without this one's values.
    const bool userStopped = std::exchange(userStoppedDuringSession_, false);
    const MeetingRecording::Ending ending = meetings_->recordingEnded(startRequest_.source);
    const auto& stoppedApp = ending.stoppedApp;
    // 4.
    if (!folderRemoved) lastRecording_ = LastRecording{folder, manifest};
    // Told while the phase still holds sleep off: the recording is on disk, nothing is released.
    if (events_.recordingFinished) events_.recordingFinished(folder, manifest, folderRemoved);
    // 5.
    phase_ = Phase::idle;
    for (Property p : {Property::elapsed, Property::levels, Property::systemAudioSilent,
                       Property::currentProject, Property::activeMeeting, Property::lastRecording,
                       Property::phase}) {
        changed(p);
    }
    // This runs after phase_ is idle because the guard holds sleep off only while a recording
    // runs, so this is where sleep is let through again.
    updateActivityGuard();
    // 6.
    auto finalizers = std::exchange(pendingFinalizers_, {});
    // The list is swapped out before the loop, so a finaliser that queues another cannot change
    // the vector being walked, and each queued finaliser runs once from here.
    for (auto& finalizer : finalizers) finalizer();
    // 7.
    if (!cleanedUp_) {
        refreshDevices(true);
        refreshRecentRecordings();
        refreshStorageStats();
    }
    // 8. Switch to the next meeting.
    if (ending.next && !userStopped && !cleanedUp_) {
        // On the handover path the saved notice is posted only if announceStop_ was set, and it
        // does not check whether the capture completed.
        if (announceStop_) {
            announceStop_ = false;
            if (services_.notifier) {
                services_.notifier->post(
                    stoppedApp ? *stoppedApp + " ended \u2014 recording saved" : "Recording saved",
                    savedNoticeBody(manifest), Notifier::Tone::saved);
            }
        }
        // Returning here skips the retry, the voice outcomes and every notice below.
        meetings_->handOver(*ending.next);
        return;
    }
    // 9.-10. A meeting recording that failed: retried once, or reported to the meeting tracker.
    MeetingRecording::Ended ended;
    ended.ending = ending;
    ended.requestMeeting = startRequest_.meeting;
    ended.requestNumber = activeSessionToken_;
    ended.autoStopReason = stopReason;
    ended.userStopped = userStopped;
    ended.seconds = finalElapsed;
    ended.captureCompleted = manifest.captureStatus == CaptureStatus::completed;
    ended.startUnannounced = announceStart_;
    ended.quitting = cleanedUp_;
    // When settle() returns true the failed start is being retried, so no notice is posted and
    // announceStart_ and announceStop_ keep their values.
    const bool retrying = meetings_->settle(ended);
    if (retrying) return;
    // 11. A voice start that never got audio.
    if (voice_->pendingStarts()) {
        // Setting announceStart_ makes step 12 post the could-not-start alert for the voice
        // request as well.
        voice_->setPendingRecording(manifest.id);
        voice_->complete(std::string("ended_before_audio"));
        announceStart_ = true;
    }
    // 12. The recording never got audio.
    if (announceStart_) {
        announceStart_ = false;
        if (services_.notifier) {
            services_.notifier->post(
                "Could not start recording",
                warnings_.empty() ? "The microphone delivered no audio." : warnings_.back(),
                Notifier::Tone::alert);
        }
    }
    // 13. The saved notice.
    if (voice_->pendingStops()) {
        // A pending voice stop is completed with no reason and always gets the saved notice,
        // whether or not announceStop_ was set.
        voice_->setPendingRecording(manifest.id);
        voice_->complete(std::nullopt);
        postSavedNotice(manifest, stoppedApp);
    } else if (announceStop_) {
        postSavedNotice(manifest, stoppedApp);
    }
    announceStop_ = false;
}

// With no durationMs the clock shows zero. A durationMs of 754200 gives 754.2 seconds, and a
// project named Alfa is put in front of the clock text with a middle dot.
std::string AppState::savedNoticeBody(const RecordingManifest& manifest) {
    const double seconds =
        manifest.durationMs ? static_cast<double>(*manifest.durationMs) / 1000 : 0;
    std::string body = ClockText::clock(seconds);
    if (manifest.projectName) body = *manifest.projectName + " \u00b7 " + body;
    return body;
}

void AppState::postSavedNotice(const RecordingManifest& manifest,
                               const std::optional<std::string>& app) {
    if (!services_.notifier) return;
    // The title is the app name, when there is one, followed by a saved or saved-with-issues
    // ending, chosen by whether the capture completed.
    const bool completed = manifest.captureStatus == CaptureStatus::completed;
    std::string title;
    if (app) {
        title = *app +
                (completed ? " ended \u2014 recording saved" : " ended \u2014 saved with issues");
    } else {
        title = completed ? "Recording saved" : "Recording saved with issues";
    }
    services_.notifier->post(title, savedNoticeBody(manifest), Notifier::Tone::saved);
}

void AppState::finalizeActiveRecording(StopReason reason, std::chrono::milliseconds timeout,
                                       std::function<void()> complete) {
    // When the state is idle with no session there is nothing to wait for. A start still in
    // progress is failed outright instead of being waited on.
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
    // The queued finaliser and the timer share this state. Whichever runs first takes complete and
    // drops the timeout, so the later one finds complete empty and returns.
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
    // Only a running recording is told to stop. In other phases the wait relies on finished()
    // running the queued wrapper, or on the timeout firing.
    if (phase_ == Phase::recording) stop(reason);
}

bool AppState::prepareForTermination(std::function<void()> proceed) {
    wakeWork_.reset();
    deviceChangeWork_.reset();
    // This path returns false, and proceed runs later after cleanup, or on its own if the
    // controller is gone. The true path never calls proceed.
    if (phase_ != Phase::idle || session_) {
        finalizeActiveRecording(StopReason::appTerminating, kQuitTimeout,
                                [weak = std::weak_ptr<AppState*>(self_), proceed] {
                                    if (auto self = weak.lock()) (*self)->cleanupForTermination();
                                    proceed();
                                });
        return false;
    }
    cleanupForTermination();
    return true;
}

void AppState::cleanupForTermination() {
    // cleanedUp_ makes repeat calls do nothing. Preview copies stop right after the audio check is
    // cancelled.
    if (cleanedUp_) return;
    cleanedUp_ = true;
    cancelAudioSelfTest();
    if (preview_) return;
    wakeWork_.reset();
    deviceChangeWork_.reset();
    startupWork_.clear();
    removeDeviceListeners();
    if (services_.sleepWatcher && sleepWatcherStarted_) {
        services_.sleepWatcher->stop();
        sleepWatcherStarted_ = false;
    }
    shortcut_.reset();
    voice_->shutdown();
    meetings_->shutdown();
    archive_->stopUploads();
    activityGuard_->stopAll();
    log().info("app", "Quorel terminated cleanly");
}

}  // namespace quorel
