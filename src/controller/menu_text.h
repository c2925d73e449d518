#pragma once

#include <optional>
#include <string>

#include "controller/tint.h"
#include "core/meeting_detection/meeting_detection_mode.h"
#include "core/upload/upload_summary.h"
#include "core/voice/voice_listener_state.h"

namespace quorel {

// The menu's texts and the rules that pick them, from plain values so that they are tested
// without any window. Symbols are the controller's symbol names; the interface maps them to icons.
struct MenuText {
    struct Badge {
        std::string label;
        Tint tint = Tint::secondary;
        bool operator==(const Badge&) const = default;
    };

    // A recording's upload state in the recent list.
    struct UploadLine {
        std::string symbol;  // empty while sending: a spinner shows instead
        Tint tint = Tint::secondary;
        std::string detail;
        bool operator==(const UploadLine&) const = default;
    };

    // The caption under the product name while idle.
    static std::string headerCaption(bool needsSetup, MeetingDetectionMode mode);
    // The pill at the header's right, by the first rule that applies.
    static Badge headerPill(bool starting, bool needsSetup, bool uploadNeedsAttention,
                            bool uploading, MeetingDetectionMode mode);
    // The hero's title: "Saving recording…", the meeting application, or "Recording".
    static std::string heroTitle(bool stopping, const std::optional<std::string>& meetingApp);
    // The setup banner's sentence from what is missing.
    static std::string setupBannerText(bool keyAndServerSet);
    static std::string meetingPromptText(bool autoStopOnMeetingEnd);
    // The voice row's status.
    static std::string voiceStatus(const VoiceListenerState& state);
    static std::string recoveredNotice(int count);
    // `summary` is the uploader's live one when it has it, else the recording's own.
    static UploadLine uploadLine(const std::optional<UploadSummary>& summary, bool isSending,
                                 bool localAudioPresent);
    // The detail line of a recent recording: its compact clock and the upload state.
    static std::string recentDetail(double durationSeconds, const UploadLine& line);
    // An upload in flight whose recording is not in the list: "Uploading 3/8", "Queued 0/6".
    static std::string fallbackUploadDetail(const UploadSummary& summary, bool isSending);
    static std::string quitHelp(bool recording);
    // "Or press Alt+1 in any app".
    static std::string shortcutHint();
};

}  // namespace quorel
