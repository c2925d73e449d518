#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/meeting_detection/meeting_detection_mode.h"
#include "core/settings/retention_policy.h"
#include "core/settings/setting_key.h"
#include "core/settings/voice_model.h"

namespace quorel {

// The per-user settings as plain values. A default-constructed value holds what a fresh
// installation reads, except `enabledMeetingGroupIDs`, whose default (every group of the meeting
// catalogue) comes from defaults().
struct AppSettings {
    // The microphone the user picked (its UID); absent: the system's default input.
    std::optional<std::string> selectedMicUID;
    bool listeningEnabled = false;
    VoiceModel voiceModel = VoiceModel::turbo;
    bool trialMode = false;
    std::string trialScenario = "live";
    MeetingDetectionMode meetingDetectionMode = MeetingDetectionMode::automatic;
    bool autoStopOnMeetingEnd = true;
    double stopGraceSeconds = 20;
    bool showRecordingHUD = true;
    RetentionPolicy retentionPolicy = RetentionPolicy::days30;
    // Stored as a sorted list of texts.
    std::set<std::string> enabledMeetingGroupIDs;
    bool setupCompleted = false;
    bool setupSkipped = false;
    // The archive server address as the user typed it (untrimmed); absent: never set, and the
    // reader falls back to the built-in server.
    std::optional<std::string> serverURL;
    // The web dashboard address override; empty: derived from the server address.
    std::string webURLOverride;
    // Where the recording pill was last left: its origin as fractions (0...1) of the free travel
    // of the display's visible area, and the display's number. Absent until first moved.
    std::optional<double> hudOriginXRatio;
    std::optional<double> hudOriginYRatio;
    std::optional<std::uint32_t> hudOriginScreenID;

    // The values of a fresh installation: the fields' initial values, with every meeting
    // application group enabled.
    static AppSettings defaults();

    // The keys whose values differ between `a` and `b`, in the order of allSettingKeys.
    static std::vector<SettingKey> differences(const AppSettings& a, const AppSettings& b);

    bool operator==(const AppSettings&) const = default;
};

}  // namespace quorel
