/*
 * Reads the settings.json object into AppSettings and writes single settings back into it.
 * Decoding never fails: it starts from AppSettings::defaults(), and each field takes the stored
 * member only when that member has the expected JSON type, so a missing, mistyped or out-of-range
 * member keeps its default. The one exception is an unknown enumeration text, which reads as the
 * first case. Encoding changes one member of an existing object per call and leaves every other
 * member as it was, including ones this code never reads.
 */
#include "core/settings/settings_codec.h"

#include <limits>
#include <optional>
#include <string>

namespace quorel {

namespace {

using Json = SettingsCodec::Json;

// Looks up the member stored under the key's text and gives null when there is none. Callers pass
// an object, which decode checks before any read.
const Json* member(const Json& object, SettingKey key) {
    auto it = object.find(std::string(toString(key)));
    return it == object.end() ? nullptr : &*it;
}

// A non-boolean, such as the text "true" or the number 1, leaves out unchanged.
void readBool(const Json& object, SettingKey key, bool& out) {
    const Json* value = member(object, key);
    if (value && value->is_boolean()) out = value->get<bool>();
}

void readText(const Json& object, SettingKey key, std::string& out) {
    const Json* value = member(object, key);
    if (value && value->is_string()) out = value->get<std::string>();
}

// A present string sets the optional; a JSON null or a number leaves it as it was, which is absent
// after defaults().
void readText(const Json& object, SettingKey key, std::optional<std::string>& out) {
    const Json* value = member(object, key);
    if (value && value->is_string()) out = value->get<std::string>();
}

// Integers count as numbers too: a hand-edited 20 means 20.0.
void readNumber(const Json& object, SettingKey key, double& out) {
    const Json* value = member(object, key);
    if (value && value->is_number()) out = value->get<double>();
}

// Follows the same rule as the plain number form; a present number sets the optional even when it
// lies outside 0...1.
void readNumber(const Json& object, SettingKey key, std::optional<double>& out) {
    const Json* value = member(object, key);
    if (value && value->is_number()) out = value->get<double>();
}

// Only a whole number that fits 32 unsigned bits is a display number.
void readUInt32(const Json& object, SettingKey key, std::optional<std::uint32_t>& out) {
    const Json* value = member(object, key);
    if (!value) return;
    // Example: 4294967295 is read, while 4294967296 and -1 are ignored.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max()) {
            out = static_cast<std::uint32_t>(number);
        }
    } else if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) {
            out = static_cast<std::uint32_t>(number);
        }
    }
}

// A text names a case or, when unknown, reads as the first case; any other JSON type leaves the
// default.
template <class Enum, std::size_t N, class Parse>
void readEnum(const Json& object, SettingKey key, const std::array<Enum, N>& all, Parse parse,
              Enum& out) {
    const Json* value = member(object, key);
    // A missing member or a non-string keeps the field's current value, unlike an unknown text.
    if (!value || !value->is_string()) return;
    // Example: a retentionPolicy of "days7" reads as days30, the first of allRetentionPolicies.
    out = parse(value->get<std::string>()).value_or(all.front());
}

// The whole list or nothing: an array with a member that is not a text reads as the default.
void readTextSet(const Json& object, SettingKey key, std::set<std::string>& out) {
    const Json* value = member(object, key);
    // A non-array keeps the default set, which holds every catalogue group.
    if (!value || !value->is_array()) return;
    std::set<std::string> texts;
    for (const auto& item : *value) {
        // Returning here drops the partly built set, so ["a", 3] keeps the default.
        if (!item.is_string()) return;
        // Duplicates collapse and order is lost. An empty array gives an empty set, so no group is
        // enabled, unlike a missing member.
        texts.insert(item.get<std::string>());
    }
    out = std::move(texts);
}

// Writes the value, or removes the member when the value is absent, so no JSON null is stored and
// decode later keeps the default.
template <class T>
void storeOptional(Json& object, SettingKey key, const std::optional<T>& value) {
    const std::string name(toString(key));
    if (value) {
        object[name] = *value;
    } else {
        object.erase(name);
    }
}

}  // namespace

AppSettings SettingsCodec::decode(const Json& object) {
    // Begins from defaults(), so every field a read skips holds its fresh-install value.
    AppSettings settings = AppSettings::defaults();
    // A non-object, such as an array or null, gives the defaults whole.
    if (!object.is_object()) return settings;
    readText(object, SettingKey::selectedMicUID, settings.selectedMicUID);
    readBool(object, SettingKey::listeningEnabled, settings.listeningEnabled);
    readEnum(object, SettingKey::voiceModel, allVoiceModels, voiceModelFromString,
             settings.voiceModel);
    readBool(object, SettingKey::trialMode, settings.trialMode);
    readText(object, SettingKey::trialScenario, settings.trialScenario);
    readEnum(object, SettingKey::meetingDetectionMode, allMeetingDetectionModes,
             meetingDetectionModeFromString, settings.meetingDetectionMode);
    readBool(object, SettingKey::autoStopOnMeetingEnd, settings.autoStopOnMeetingEnd);
    readNumber(object, SettingKey::stopGraceSeconds, settings.stopGraceSeconds);
    readBool(object, SettingKey::showRecordingHUD, settings.showRecordingHUD);
    readEnum(object, SettingKey::retentionPolicy, allRetentionPolicies, retentionPolicyFromString,
             settings.retentionPolicy);
    readTextSet(object, SettingKey::enabledMeetingGroupIDs, settings.enabledMeetingGroupIDs);
    readBool(object, SettingKey::setupCompleted, settings.setupCompleted);
    readBool(object, SettingKey::setupSkipped, settings.setupSkipped);
    readText(object, SettingKey::serverURL, settings.serverURL);
    readText(object, SettingKey::webURLOverride, settings.webURLOverride);
    readNumber(object, SettingKey::hudOriginXRatio, settings.hudOriginXRatio);
    readNumber(object, SettingKey::hudOriginYRatio, settings.hudOriginYRatio);
    readUInt32(object, SettingKey::hudOriginScreenID, settings.hudOriginScreenID);
    return settings;
}

// Writes or removes only the member for `key`, replacing any value already there; every other
// member is left as it was.
void SettingsCodec::encode(SettingKey key, const AppSettings& settings, Json& object) {
    const std::string name(toString(key));
    switch (key) {
        case SettingKey::selectedMicUID:
            storeOptional(object, key, settings.selectedMicUID);
            return;
        case SettingKey::listeningEnabled:
            object[name] = settings.listeningEnabled;
            return;
        case SettingKey::voiceModel:
            // Enumerations are stored as their texts, which decode reads back through the matching
            // FromString function.
            object[name] = toString(settings.voiceModel);
            return;
        case SettingKey::trialMode:
            object[name] = settings.trialMode;
            return;
        case SettingKey::trialScenario:
            object[name] = settings.trialScenario;
            return;
        case SettingKey::meetingDetectionMode:
            object[name] = toString(settings.meetingDetectionMode);
            return;
        case SettingKey::autoStopOnMeetingEnd:
            object[name] = settings.autoStopOnMeetingEnd;
            return;
        case SettingKey::stopGraceSeconds:
            // Stored as a JSON number; decode accepts an integer here too.
            object[name] = settings.stopGraceSeconds;
            return;
        case SettingKey::showRecordingHUD:
            object[name] = settings.showRecordingHUD;
            return;
        case SettingKey::retentionPolicy:
            object[name] = toString(settings.retentionPolicy);
            return;
        case SettingKey::enabledMeetingGroupIDs:
            // A std::set iterates in sorted order, so the stored list is sorted.
            object[name] = Json(settings.enabledMeetingGroupIDs);
            return;
        case SettingKey::setupCompleted:
            object[name] = settings.setupCompleted;
            return;
        case SettingKey::setupSkipped:
            object[name] = settings.setupSkipped;
            return;
        case SettingKey::serverURL:
            storeOptional(object, key, settings.serverURL);
            return;
        case SettingKey::webURLOverride:
            // Written even when empty, unlike the optional texts, which are removed when absent.
            object[name] = settings.webURLOverride;
            return;
        case SettingKey::hudOriginXRatio:
            storeOptional(object, key, settings.hudOriginXRatio);
            return;
        case SettingKey::hudOriginYRatio:
            storeOptional(object, key, settings.hudOriginYRatio);
            return;
        case SettingKey::hudOriginScreenID:
            // A present display number is written as a whole number, which readUInt32 reads back.
            storeOptional(object, key, settings.hudOriginScreenID);
            return;
    }
}

}  // namespace quorel
