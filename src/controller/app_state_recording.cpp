#include <utility>

#include "controller/app_state.h"

// Recording control's and the microphone choice's wiring: what they read of the settings, the
// project list and each other, and how each of their moments reaches meeting-driven recording,
// the voice commands, the uploads, the activity guard and the events.

namespace quorel {

RecordingControl::Host AppState::recordingHost() {
    // Recording control belongs to the controller and dies with it, so its calls may hold it
    // directly.
    RecordingControl::Host host;
    host.settings = [this]() -> const AppSettings& { return settings(); };
    host.changed = [this](Property property) {
        changed(property);
        // Sleep and idle sleep wait for a recording only while one runs.
        if (property == Property::phase) updateActivityGuard();
    };
    host.project = [this](const std::string& id) {
        return ProjectCatalog(archive_->projects()).project(id);
    };
    host.microphone = [this] {
        microphones_->refreshDevices(true);
        return microphones_->selected();
    };

    host.requested = [this](Source source) {
        // The audio check's capture would hold the microphone the recording needs.
        cancelAudioSelfTest();
        meetings_->recordingRequested(source);
    };
    host.began = [this](const std::optional<DetectedMeeting>& meeting) {
        meetings_->recordingBegan(meeting);
    };
    host.failed = [this](Source source) { meetings_->startFailed(source); };
    host.stopping = [this](StopReason reason) { meetings_->stopping(reason); };
    host.captured = [this](double seconds) { meetings_->captured(seconds); };
    host.activeMeeting = [this] { return meetings_->activeMeeting(); };
    host.ended = [this](Source source) { return meetings_->recordingEnded(source); };
    host.handOver = [this](const DetectedMeeting& next) { meetings_->handOver(next); };
    host.settle = [this](const MeetingRecording::Ended& recording) {
        return meetings_->settle(recording);
    };

    host.voiceStartWaits = [this] { return voice_->pendingStarts(); };
    host.voiceStopWaits = [this] { return voice_->pendingStops(); };
    host.voiceOutcome = [this](const std::optional<std::string>& recordingId,
                               const std::optional<std::string>& reason) {
        if (recordingId) voice_->setPendingRecording(*recordingId);
        voice_->complete(reason);
    };

    host.audioSaved = [this] { archive_->kickUploads(); };
    host.saved = [this] {
        microphones_->refreshDevices(true);
        refreshRecentRecordings();
        refreshStorageStats();
    };

    host.started = [this](const std::string& id, Source source,
                          const std::optional<DetectedMeeting>& meeting) {
        if (events_.recordingStarted) events_.recordingStarted(id, source, meeting);
    };
    host.startFailed = [this](const std::string& message, const std::string& reason) {
        if (events_.startFailed) events_.startFailed(message, reason);
    };
    host.finished = [this](const std::filesystem::path& folder, const RecordingManifest& manifest,
                           bool folderRemoved) {
        if (events_.recordingFinished) events_.recordingFinished(folder, manifest, folderRemoved);
    };
    host.sleeping = [this] {
        meetings_->sleep();
        // The microphone is closed for the sleep; waking applies the settings again.
        voice_->pause();
    };
    host.woke = [this] {
        microphones_->refreshDevices(false);
        voice_->applyListening();
        meetings_->applySettings();
        post([](AppState& state) { state.archive_->kickUploads(); });
        updateActivityGuard();
    };
    return host;
}

MicrophoneChoice::Host AppState::microphoneHost() {
    // The microphone choice belongs to the controller and dies with it, so its calls may hold it
    // directly.
    MicrophoneChoice::Host host;
    host.recording = [this] { return recording_->phase() != Phase::idle; };
    host.persist = [this](const std::function<void(AppSettings&)>& change) { persist(change); };
    host.changed = [this](Property property) { changed(property); };
    host.devicesRead = [this] { refreshLaunchAtLoginStatus(); };
    host.settled = [this](bool selectionChanged) {
        if (!settings().listeningEnabled) return;
        if (selectionChanged || voice_->state().kind() == VoiceListenerState::Case::micUnavailable)
            voice_->applyListening();
    };
    host.chosen = [this] { voice_->applyListening(); };
    return host;
}

}  // namespace quorel
