#pragma once

#include <array>
#include <string_view>

namespace quorel {

// One value of the per-user settings. Its name is the key it is stored under in settings.json.
enum class SettingKey {
    selectedMicUID,
    listeningEnabled,
    voiceModel,
    trialMode,
    trialScenario,
    meetingDetectionMode,
    autoStopOnMeetingEnd,
    stopGraceSeconds,
    showRecordingHUD,
    retentionPolicy,
    enabledMeetingGroupIDs,
    setupCompleted,
    setupSkipped,
    serverURL,
    webURLOverride,
    hudOriginXRatio,
    hudOriginYRatio,
    hudOriginScreenID,
};

// Every key, in the order above.
inline constexpr std::array<SettingKey, 18> allSettingKeys{
    SettingKey::selectedMicUID,
    SettingKey::listeningEnabled,
    SettingKey::voiceModel,
    SettingKey::trialMode,
    SettingKey::trialScenario,
    SettingKey::meetingDetectionMode,
    SettingKey::autoStopOnMeetingEnd,
    SettingKey::stopGraceSeconds,
    SettingKey::showRecordingHUD,
    SettingKey::retentionPolicy,
    SettingKey::enabledMeetingGroupIDs,
    SettingKey::setupCompleted,
    SettingKey::setupSkipped,
    SettingKey::serverURL,
    SettingKey::webURLOverride,
    SettingKey::hudOriginXRatio,
    SettingKey::hudOriginYRatio,
    SettingKey::hudOriginScreenID,
};

// The stored key, spelled as the enumerator ("selectedMicUID", "hudOriginScreenID", ...).
std::string_view toString(SettingKey key);

}  // namespace quorel
