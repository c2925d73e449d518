/*
 * Spells each setting key as the member name it has in settings.json.
 */
#include "core/settings/setting_key.h"

namespace quorel {

// These texts are the stored names: changing one makes existing files lose that value, because the
// codec then finds no member and keeps the default.
std::string_view toString(SettingKey key) {
    switch (key) {
        case SettingKey::selectedMicUID:
            return "selectedMicUID";
        case SettingKey::listeningEnabled:
            return "listeningEnabled";
        case SettingKey::voiceModel:
            return "voiceModel";
        case SettingKey::trialMode:
            return "trialMode";
        case SettingKey::trialScenario:
            return "trialScenario";
        case SettingKey::meetingDetectionMode:
            return "meetingDetectionMode";
        case SettingKey::autoStopOnMeetingEnd:
            return "autoStopOnMeetingEnd";
        case SettingKey::stopGraceSeconds:
            return "stopGraceSeconds";
        case SettingKey::showRecordingHUD:
            return "showRecordingHUD";
        case SettingKey::retentionPolicy:
            return "retentionPolicy";
        case SettingKey::enabledMeetingGroupIDs:
            return "enabledMeetingGroupIDs";
        case SettingKey::setupCompleted:
            return "setupCompleted";
        case SettingKey::setupSkipped:
            return "setupSkipped";
        case SettingKey::serverURL:
            return "serverURL";
        case SettingKey::webURLOverride:
            return "webURLOverride";
        case SettingKey::hudOriginXRatio:
            return "hudOriginXRatio";
        case SettingKey::hudOriginYRatio:
            return "hudOriginYRatio";
        case SettingKey::hudOriginScreenID:
            return "hudOriginScreenID";
    }
    // Reached only for a value outside the enumerators. A new key needs a case here, an entry in
    // allSettingKeys, a case in sameValue, and handling in the codec's encode and decode.
    return "";
}

}  // namespace quorel
