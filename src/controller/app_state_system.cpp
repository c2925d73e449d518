#include <utility>

#include "controller/app_state.h"

// The system's side: sleep and wake, the hold on idle sleep, launch at login, a second start and
// quitting.

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kQuitTimeout{5000};

}  // namespace

void AppState::watchSleep() {
    if (!services_.sleepWatcher) return;
    std::weak_ptr<AppState*> weak = self_;
    services_.sleepWatcher->start(SleepWatcher::Handlers{
        [weak](SleepWatcher::SleepCompletion done) {
            if (auto self = weak.lock()) {
                (*self)->recording_->sleep(std::move(done));
            } else {
                done();
            }
        },
        [weak] {
            if (auto self = weak.lock()) (*self)->recording_->wake();
        },
    });
    sleepWatcherStarted_ = true;
}

void AppState::updateActivityGuard() {
    // Nothing keeps a background program from running at full speed on this system, so the
    // detection monitor needs no activity of its own; the work activity holds off idle sleep.
    const bool recording = recording_->phase() != Phase::idle;
    activityGuard_->setRecording(recording);
    activityGuard_->setUploading(archive_->sendingId().has_value());
    // Sleep waits for a recording to be saved only while one runs.
    if (services_.sleepWatcher && sleepWatcherStarted_) services_.sleepWatcher->setArmed(recording);
}

void AppState::setLaunchAtLogin(bool on) {
    if (!services_.launchAtLogin) return;
    services_.launchAtLogin->setEnabled(on);
    launchAtLoginStatus_ = services_.launchAtLogin->status();
    launchAtLoginError_ = services_.launchAtLogin->lastError();
    changed(Property::launchAtLogin);
}

void AppState::refreshLaunchAtLoginStatus() {
    if (!services_.launchAtLogin) return;
    services_.launchAtLogin->refresh();
    launchAtLoginStatus_ = services_.launchAtLogin->status();
    launchAtLoginError_ = services_.launchAtLogin->lastError();
    changed(Property::launchAtLogin);
}

void AppState::reopen() {
    if (events_.reopenRequested) {
        events_.reopenRequested();
    } else {
        log().info("app", "Reopen requested: no window to show without a display");
    }
}

bool AppState::prepareForTermination(std::function<void()> proceed) {
    recording_->cancelPendingWork();
    microphones_->cancelPendingWork();
    if (recording_->busy()) {
        recording_->finalize(StopReason::appTerminating, kQuitTimeout,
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
    if (cleanedUp_) return;
    cleanedUp_ = true;
    cancelAudioSelfTest();
    recording_->shutdown();
    microphones_->shutdown();
    startupWork_.clear();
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
