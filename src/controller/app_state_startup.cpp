// The controller's start: the settings, the recordings folder, the archive link's wiring, the
// services of an ordinary start (or of --autostart) and the check whether setup is needed.

#include <cmath>
#include <utility>

#include "controller/app_state.h"

namespace quorel {

// Builds the sub-controllers from services_, each handed the loop, its part of the services and,
// where one exists, the host this controller provides. Callbacks that outlive a call capture a
// weak copy of self_, so they do nothing once that handle is gone.
void AppState::makeControllers() {
    std::weak_ptr<AppState*> weak = self_;
    preferences_ = std::make_unique<Preferences>(services_.settings, services_.logger,
                                                 [weak](const AppSettings& before) {
                                                     // Only reaches settingsChanged while the
                                                     // controller's shared handle still lives, with the
                                                     // settings as they were before the change.
                                                     if (auto self = weak.lock())
                                                         (*self)->settingsChanged(before);
                                                 });
    // The microphones, starting from the stored choice, and recording control.
    microphones_ = std::make_unique<MicrophoneChoice>(loop_, services_.devices.get(),
                                                      services_.logger, microphoneHost());
    // The stored microphone UID is set as the preferred choice as soon as the chooser exists,
    // before recording control is built.
    microphones_->setPreferred(settings().selectedMicUID);
    // Recording control gets only the services it reads plus its host; the archive link built next
    // takes ownership of projectTransport by move, so this method is meant to run once.
    recording_ = std::make_unique<RecordingControl>(
        loop_,
        RecordingControl::Services{services_.sessionEnvironment, services_.hostNanos,
                                   services_.notifier, services_.logger},
        recordingHost());
    // The archive link: the project list and the uploads.
    archive_ = std::make_unique<ArchiveLink>(
        loop_,
        ArchiveLink::Services{services_.makeUploadWorker, services_.apiKey, services_.syncConfig,
                              std::move(services_.projectTransport), services_.settings,
                              services_.notifier, services_.uploadOwner.get()});
    // The voice commands: the listener and the voice event log.
    voice_ = std::make_unique<VoiceCommands>(
        loop_,
        VoiceCommands::Services{services_.modelStore, services_.recognizerLoader,
                                services_.voiceInput, services_.echoCanceller, services_.voiceDebug,
                                services_.voiceEventLog, services_.wallClock, services_.hostNanos,
                                services_.notifier, services_.logger, services_.speedMeter,
                                services_.speedFile},
        voiceHost());
    // Meeting-driven recording (its monitor starts with the application).
    meetings_ = std::make_unique<MeetingRecording>(
        loop_,
        MeetingRecording::Services{services_.makeProcessReader, services_.monitorOptions,
                                   services_.notifier, services_.logger},
        meetingHost());
}

// Tells recording control where recordings live, or why there is no folder, and then recovers
// unfinished recordings in that folder.
void AppState::openRecordingsFolder() {
    // Without a root provider, recording control gets no folder plus a reason, root_ stays unset
    // and recovery is skipped.
    if (!services_.recordingsRoot) {
        recording_->setFolder(
            std::nullopt, "Cannot open the recordings folder: no recordings folder on this system");
        return;
    }
    auto root = services_.recordingsRoot();
    // A failed lookup carries its reason in error(); that reason is logged and passed on, and
    // again neither root_ nor recovery is touched.
    if (!root) {
        const std::string problem = "Cannot open the recordings folder: " + root.error();
        log().error("app", problem);
        recording_->setFolder(std::nullopt, problem);
        return;
    }
    // root_ is set before recovery so recoverUnfinished gets the same folder recording control was
    // given.
    root_ = root.value();
    recording_->setFolder(root_, std::nullopt);
    if (services_.recoverUnfinished) {
        // The count is kept even when it is 0; only a positive count is logged.
        recoveredCount_ = services_.recoverUnfinished(*root_);
        if (recoveredCount_ > 0) {
            log().info("app", "Recovered " + std::to_string(recoveredCount_) +
                                  " recording(s) left open by a crash");
        }
    }
}

void AppState::connectArchive() {
    std::weak_ptr<AppState*> weak = self_;
    // Turns work on an AppState into a no-argument callback that first locks the weak handle, so
    // listener calls after the controller is gone are dropped.
    const auto with = [weak](std::function<void(AppState&)> work) {
        return [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(**self);
        };
    };
    ArchiveLink::Listener listener;
    // Both the attention flag and the problem text feed the one uploadNeedsAttention property, so
    // both announce it.
    listener.attentionChanged =
        with([](AppState& state) { state.changed(Property::uploadNeedsAttention); });
    listener.problemChanged =
        with([](AppState& state) { state.changed(Property::uploadNeedsAttention); });
    // The sending id changes with the upload summaries, and the activity guard holds off idle
    // sleep while something is sent, so the guard is updated here too.
    listener.uploadsChanged = with([](AppState& state) {
        state.refreshRecentRecordings();
        state.updateActivityGuard();
    });
    // This call and projectsChanged take arguments, so they lock the weak handle themselves
    // instead of going through with.
    listener.uploadCompleted = [weak](const std::string& id, const std::string& title) {
        auto self = weak.lock();
        if (!self) return;
        AppState& state = **self;
        // The completion event goes out first; then the recents list, retention (a recording may
        // now be eligible) and storage stats are refreshed.
        if (state.events_.uploadCompleted) state.events_.uploadCompleted(id, title);
        state.refreshRecentRecordings();
        state.runRetentionIfEligible();
        state.refreshStorageStats();
    };
    listener.projectsChanged = [weak](const ProjectCatalog& catalog) {
        auto self = weak.lock();
        if (!self) return;
        AppState& state = **self;
        // Recording control and the voice commands get the new catalog before the projects
        // property is announced, so observers read the updated lists.
        state.recording_->projectsChanged(catalog);
        state.voice_->setCatalog(catalog);
        state.changed(Property::projects);
    };
    listener.addressOrKeyChanged = with([](AppState& state) {
        // A new address or key means the uploads must be configured again before the recents and
        // storage stats are read.
        state.configureUploads();
        state.refreshRecentRecordings();
        state.refreshStorageStats();
    });
    listener.connectionChanged = with([](AppState& state) { state.changed(Property::settings); });
    // The listener can only be set once the link exists; until then the link's callbacks find
    // empty members and do nothing.
    archive_->setListener(std::move(listener));
}

// Runs one timed recording for --autostart and then quits: start 1 s in, stop after `seconds`
// more, quit 2 s after the stop. For seconds = 10: start at 1000 ms, stop at 11000 ms, quit with
// code 0 at 13000 ms.
void AppState::scheduleAutostart(double seconds) {
    const auto ms = [](double s) {
        // Rounds to the nearest millisecond: 2.5 s gives 2500 ms.
        return std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000)));
    };
    startupWork_.push_back(after(ms(1), [](AppState& state) { state.recording_->start(); }));
    startupWork_.push_back(
        after(ms(1 + seconds), [](AppState& state) { state.recording_->stop(StopReason::user); }));
    startupWork_.push_back(after(ms(3 + seconds), [](AppState& state) {
        // Without a quit service the program keeps running after the timed recording.
        if (state.services_.quit) state.services_.quit(0);
    }));
}

void AppState::normalStart() {
    std::weak_ptr<AppState*> weak = self_;
    if (services_.notifier) {
        // The notice's meeting actions (accept, dismiss, open a link) go through the weak handle,
        // so a click after shutdown does nothing.
        services_.notifier->configureMeetingActions(
            [weak] {
                if (auto self = weak.lock()) (*self)->meetings_->acceptOffer();
            },
            [weak] {
                if (auto self = weak.lock()) (*self)->meetings_->dismissOffer();
            },
            [weak](const std::string& url) {
                auto self = weak.lock();
                if (self && (*self)->services_.openURL) (*self)->services_.openURL(url);
            });
    }
    archive_->startRefreshing();
    voice_->applyListening();
    microphones_->watchDevices();

    if (services_.makeShortcut) {
        shortcut_ = services_.makeShortcut([weak] {
            if (auto self = weak.lock()) (*self)->recording_->toggleFromShortcut();
        });
    }
    // makeShortcut may be absent or may return null; either way the shortcut counts as unavailable
    // and that is only logged.
    shortcutAvailable_ = shortcut_ != nullptr;
    if (!shortcutAvailable_) log().info("app", "Global shortcut not available on this desktop");

    meetings_->startMonitor();
    updateActivityGuard();
    runRetentionIfEligible();
    // The rest of the start (launch at login and the setup check) is deferred by 450 ms.
    startupWork_.push_back(
        after(std::chrono::milliseconds(450), [](AppState& state) { state.startupTask(); }));
}

// Ends early once termination cleanup ran, as does the delayed step it schedules.
void AppState::startupTask() {
    if (cleanedUp_) return;
    refreshLaunchAtLoginStatus();
    archive_->checkAPIKeyPresence();
    // The key's presence is read 150 ms after the check is requested rather than straight after
    // it.
    startupWork_.push_back(after(std::chrono::milliseconds(150), [](AppState& state) {
        if (state.cleanedUp_) return;
        const bool ready = state.archive_->hasAPIKey();
        // Setup is needed only when it was neither completed nor skipped and no key is stored; the
        // event fires and nothing else changes.
        if (!state.settings().setupCompleted && !state.settings().setupSkipped && !ready) {
            state.log().info("app", "Setup needed: no API key is stored");
            if (state.events_.setupNeeded) state.events_.setupNeeded();
            return;
        }
        // A stored key without completed setup marks setup as done and clears skipped, then
        // re-applies meeting settings and configures uploads. Completed setup, or skipped setup
        // without a key, leaves everything as it is.
        if (!state.settings().setupCompleted && ready) {
            state.persist([](AppSettings& s) {
                s.setupCompleted = true;
                s.setupSkipped = false;
            });
            state.meetings_->applySettings();
            state.configureUploads();
        }
    }));
}

}  // namespace quorel
