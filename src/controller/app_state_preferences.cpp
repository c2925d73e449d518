// The user's settings: each written only when it changes, then its side effect applied.

#include <utility>

#include "controller/app_state.h"

namespace quorel {

void AppState::persist(const std::function<void(AppSettings&)>& change) {
    // The store may hold newer values than this copy: the project sync writes the server
    // address and the web override to it directly. Starting from them keeps a change here from
    // writing the old ones back.
    if (services_.settings) settings_ = services_.settings->values();
    AppSettings next = settings_;
    change(next);
    if (next == settings_) return;
    settings_ = next;
    if (services_.settings) {
        const auto update = services_.settings->apply(next);
        if (update.error) log().warn("settings", "Could not save the settings");
    }
    changed(Property::settings);
}

void AppState::setSelectedMic(const std::optional<std::string>& uid) {
    if (uid == selectedMicUID_) return;
    selectedMicUID_ = uid;
    preferredMicUID_ = uid;
    persist([&](AppSettings& s) { s.selectedMicUID = uid; });
    changed(Property::selectedMicUID);
    voice_->applyListening();
}

void AppState::setMeetingDetectionMode(MeetingDetectionMode mode) {
    if (mode == settings_.meetingDetectionMode) return;
    persist([&](AppSettings& s) { s.meetingDetectionMode = mode; });
    meetings_->applySettings();
    updateActivityGuard();
}

void AppState::setAutoStopOnMeetingEnd(bool on) {
    if (on == settings_.autoStopOnMeetingEnd) return;
    persist([&](AppSettings& s) { s.autoStopOnMeetingEnd = on; });
    meetings_->applySettings();
}

void AppState::setStopGraceSeconds(double seconds) {
    if (seconds == settings_.stopGraceSeconds) return;
    persist([&](AppSettings& s) { s.stopGraceSeconds = seconds; });
    meetings_->applySettings();
}

void AppState::setRetentionPolicy(RetentionPolicy policy) {
    if (policy == settings_.retentionPolicy) return;
    persist([&](AppSettings& s) { s.retentionPolicy = policy; });
    runRetentionIfEligible();
}

void AppState::setMeetingGroup(const std::string& groupID, bool enabled) {
    if (settings_.enabledMeetingGroupIDs.contains(groupID) == enabled) return;
    persist([&](AppSettings& s) {
        if (enabled) {
            s.enabledMeetingGroupIDs.insert(groupID);
        } else {
            s.enabledMeetingGroupIDs.erase(groupID);
        }
    });
    meetings_->applySettings();
}

void AppState::setShowRecordingHUD(bool on) {
    persist([&](AppSettings& s) { s.showRecordingHUD = on; });
}

void AppState::setNextProjectId(const std::optional<std::string>& projectId) {
    if (projectId == nextProjectId_) return;
    nextProjectId_ = projectId;
    changed(Property::nextProjectId);
}

void AppState::markSetupSkipped() {
    persist([](AppSettings& s) { s.setupSkipped = true; });
}

}  // namespace quorel
