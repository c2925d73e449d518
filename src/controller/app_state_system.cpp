#include <utility>

#include "controller/app_state.h"

// The system's side: sleep and wake, the hold on idle sleep, launch at login, a second start.

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kSleepTimeout{3500};
constexpr std::chrono::milliseconds kWakeDelay{2000};

}  // namespace

void AppState::handleWillSleep(SleepWatcher::SleepCompletion complete) {
    log().info("power", "System going to sleep");
    wakeWork_.reset();
    meetings_->sleep();
    // The microphone is closed for the sleep; waking applies the settings again.
    voice_->pause();
    finalizeActiveRecording(StopReason::systemSleep, kSleepTimeout, std::move(complete));
}

void AppState::handleDidWake() {
    log().info("power", "System woke from sleep");
    wakeWork_ = after(kWakeDelay, [](AppState& state) {
        if (state.cleanedUp_) return;
        state.refreshDevices(false);
        state.voice_->applyListening();
        state.meetings_->applySettings();
        state.post([](AppState& s) { s.archive_->kickUploads(); });
        state.updateActivityGuard();
    });
}

void AppState::updateActivityGuard() {
    if (preview_) return;
    // Nothing keeps a background program from running at full speed on this system, so the
    // detection monitor needs no activity of its own; the work activity holds off idle sleep.
    activityGuard_->setRecording(phase_ != Phase::idle);
    activityGuard_->setUploading(archive_->sendingId().has_value());
    // Sleep waits for a recording to be saved only while one runs.
    if (services_.sleepWatcher && sleepWatcherStarted_) {
        services_.sleepWatcher->setArmed(phase_ != Phase::idle);
    }
}

void AppState::setLaunchAtLogin(bool on) {
    if (preview_) return;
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

}  // namespace quorel
