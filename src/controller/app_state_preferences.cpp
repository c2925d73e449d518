// The preferences' side effects, and the session's choices: the microphone and the next
// recording's project.

#include <utility>

#include "controller/app_state.h"

namespace quorel {

void AppState::persist(const std::function<void(AppSettings&)>& change) {
    preferences_->change(change);
}

void AppState::settingsChanged(const AppSettings& before) {
    const AppSettings& now = settings();
    changed(Property::settings);
    if (preview_) return;
    if (now.meetingDetectionMode != before.meetingDetectionMode ||
        now.autoStopOnMeetingEnd != before.autoStopOnMeetingEnd ||
        now.stopGraceSeconds != before.stopGraceSeconds ||
        now.enabledMeetingGroupIDs != before.enabledMeetingGroupIDs) {
        meetings_->applySettings();
    }
    if (now.meetingDetectionMode != before.meetingDetectionMode) updateActivityGuard();
    if (now.retentionPolicy != before.retentionPolicy) runRetentionIfEligible();
}

void AppState::setSelectedMic(const std::optional<std::string>& uid) {
    if (uid == selectedMicUID_) return;
    selectedMicUID_ = uid;
    preferredMicUID_ = uid;
    persist([&](AppSettings& s) { s.selectedMicUID = uid; });
    changed(Property::selectedMicUID);
    voice_->applyListening();
}

void AppState::setNextProjectId(const std::optional<std::string>& projectId) {
    if (projectId == nextProjectId_) return;
    nextProjectId_ = projectId;
    changed(Property::nextProjectId);
}

}  // namespace quorel
