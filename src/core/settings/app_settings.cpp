/*
 * Builds the fresh-install settings and compares two settings values key by key; sameValue is the
 * single map from each SettingKey to its field, and differences relies on it.
 */
#include "core/settings/app_settings.h"

#include "core/meeting_detection/meeting_catalog.h"

namespace quorel {

// Enables every group the meeting catalogue lists at call time; an empty catalogue leaves the set
// empty.
AppSettings AppSettings::defaults() {
    AppSettings settings;
    for (const auto& group : MeetingCatalog::appGroups()) {
        settings.enabledMeetingGroupIDs.insert(group.id);
    }
    return settings;
}

namespace {

// Each case compares exactly one field with its own ==, so an optional that is absent on one side
// and present on the other counts as a difference.
bool sameValue(SettingKey key, const AppSettings& a, const AppSettings& b) {
    switch (key) {
        case SettingKey::selectedMicUID:
            return a.selectedMicUID == b.selectedMicUID;
        case SettingKey::listeningEnabled:
            return a.listeningEnabled == b.listeningEnabled;
        case SettingKey::voiceModel:
            return a.voiceModel == b.voiceModel;
        case SettingKey::trialMode:
            return a.trialMode == b.trialMode;
        case SettingKey::trialScenario:
            return a.trialScenario == b.trialScenario;
        case SettingKey::meetingDetectionMode:
            return a.meetingDetectionMode == b.meetingDetectionMode;
        case SettingKey::autoStopOnMeetingEnd:
            return a.autoStopOnMeetingEnd == b.autoStopOnMeetingEnd;
        case SettingKey::stopGraceSeconds:
            return a.stopGraceSeconds == b.stopGraceSeconds;
        case SettingKey::showRecordingHUD:
            return a.showRecordingHUD == b.showRecordingHUD;
        case SettingKey::retentionPolicy:
            return a.retentionPolicy == b.retentionPolicy;
        case SettingKey::enabledMeetingGroupIDs:
            return a.enabledMeetingGroupIDs == b.enabledMeetingGroupIDs;
        case SettingKey::setupCompleted:
            return a.setupCompleted == b.setupCompleted;
        case SettingKey::setupSkipped:
            return a.setupSkipped == b.setupSkipped;
        case SettingKey::serverURL:
            return a.serverURL == b.serverURL;
        case SettingKey::webURLOverride:
            return a.webURLOverride == b.webURLOverride;
        case SettingKey::hudOriginXRatio:
            return a.hudOriginXRatio == b.hudOriginXRatio;
        case SettingKey::hudOriginYRatio:
            return a.hudOriginYRatio == b.hudOriginYRatio;
        case SettingKey::hudOriginScreenID:
            return a.hudOriginScreenID == b.hudOriginScreenID;
    }
    // Reached for a key with no case above or for a value outside the enumerators; such a key is
    // reported as unchanged.
    return true;
}

}  // namespace

// Example: a and b that differ only in serverURL and listeningEnabled give {listeningEnabled,
// serverURL}, in allSettingKeys order; equal settings give an empty list.
std::vector<SettingKey> AppSettings::differences(const AppSettings& a, const AppSettings& b) {
    std::vector<SettingKey> keys;
    // Walks allSettingKeys, so a key missing from that array is never compared.
    for (auto key : allSettingKeys) {
        if (!sameValue(key, a, b)) keys.push_back(key);
    }
    return keys;
}

}  // namespace quorel
