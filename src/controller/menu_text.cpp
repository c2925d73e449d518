/*
 * Picks menu strings and tints from plain flags and summaries. Each function tests its conditions
 * in order and returns at the first that holds, so the order of the checks sets the priority.
 */
#include "controller/menu_text.h"

#include "controller/clock_text.h"

namespace quorel {
namespace {

std::string progress(const UploadSummary& summary) {
    // Sent over total, such as "3/8".
    return std::to_string(summary.sent) + "/" + std::to_string(summary.total);
}

}  // namespace

std::string MenuText::headerCaption(bool needsSetup, MeetingDetectionMode mode) {
    if (needsSetup) return "Complete setup to auto-record & upload";
    switch (mode) {
        case MeetingDetectionMode::automatic:
            return "Slack \u00b7 Chrome \u00b7 Zoom \u00b7 Teams";
        case MeetingDetectionMode::prompt:
            return "Prompts before recording calls";
        case MeetingDetectionMode::off:
            return "Automatic detection off";
    }
    // A mode value outside the switch gives an empty caption.
    return {};
}

MenuText::Badge MenuText::headerPill(bool starting, bool needsSetup, bool uploadNeedsAttention,
                                     bool uploading, MeetingDetectionMode mode) {
    // Starting outranks every other state; any mode except off shows a green "Watching".
    if (starting) return {"Starting\u2026", Tint::secondary};
    if (needsSetup) return {"Setup needed", Tint::orange};
    if (uploadNeedsAttention) return {"Upload issue", Tint::orange};
    if (uploading) return {"Uploading", Tint::blue};
    if (mode != MeetingDetectionMode::off) return {"Watching", Tint::green};
    return {"Ready", Tint::secondary};
}

std::string MenuText::heroTitle(bool stopping, const std::optional<std::string>& meetingApp) {
    if (stopping) return "Saving recording\u2026";
    return meetingApp ? *meetingApp : "Recording";
}

std::string MenuText::setupBannerText(bool keyAndServerSet) {
    if (keyAndServerSet) return "Review permissions and Launch at Login.";
    return "To auto-record and upload meetings, connect your API key for automatic uploads.";
}

std::string MenuText::meetingPromptText(bool autoStopOnMeetingEnd) {
    return autoStopOnMeetingEnd
               ? "Start recording now? Quorel will stop automatically when the call ends."
               : "Start recording this meeting?";
}

std::string MenuText::voiceStatus(const VoiceListenerState& state) {
    switch (state.kind()) {
        case VoiceListenerState::Case::off:
            return "Voice off";
        case VoiceListenerState::Case::modelMissing:
            return "Voice: model not downloaded";
        case VoiceListenerState::Case::loading:
            return "Voice: loading model\u2026";
        case VoiceListenerState::Case::listening:
            return "Voice: listening for \u201cQuorel\u201d";
        case VoiceListenerState::Case::micUnavailable:
            // A microphone problem shows the listener's own message.
            return state.message();
    }
    // A state kind outside the switch gives an empty status.
    return {};
}

std::string MenuText::recoveredNotice(int count) {
    // Only a count of exactly 1 is singular; 0 gives "0 recordings were recovered…".
    if (count == 1) return "1 recording was recovered after an unexpected quit.";
    return std::to_string(count) + " recordings were recovered after an unexpected quit.";
}

MenuText::UploadLine MenuText::uploadLine(const std::optional<UploadSummary>& summary,
                                          bool isSending, bool localAudioPresent) {
    if (!summary) return {"waveform", Tint::secondary, "Saved locally"};
    // Checked in order: done, any stuck parts, sending, waiting, then queued. A done upload with
    // no local audio reads "cloud only".
    if (summary->done) {
        return {"checkmark.circle.fill", Tint::green,
                localAudioPresent ? "Uploaded" : "Uploaded \u00b7 cloud only"};
    }
    if (summary->stuck > 0) {
        return {"exclamationmark.circle.fill", Tint::orange,
                std::to_string(summary->stuck) + " failed"};
    }
    // The empty symbol makes the interface show a spinner instead.
    if (isSending) return {"", Tint::blue, "Uploading " + progress(*summary)};
    // For example, sent 2 of 5 with waiting 1 and not sending gives "Waiting · 2/5"; with waiting
    // 0 it gives "Queued · 2/5".
    if (summary->waiting > 0) {
        return {"icloud.and.arrow.up", Tint::blue, "Waiting \u00b7 " + progress(*summary)};
    }
    return {"icloud.and.arrow.up", Tint::blue, "Queued \u00b7 " + progress(*summary)};
}

std::string MenuText::recentDetail(double durationSeconds, const UploadLine& line) {
    // For example, a recording whose line detail is "Uploaded" reads as its compact clock followed
    // by " · Uploaded".
    return ClockText::compactClock(durationSeconds) + " \u00b7 " + line.detail;
}

std::string MenuText::fallbackUploadDetail(const UploadSummary& summary, bool isSending) {
    // Uses the same progress text as uploadLine but adds no symbol or middle dot.
    return std::string(isSending ? "Uploading" : "Queued") + " " + progress(summary);
}

std::string MenuText::quitHelp(bool recording) {
    return recording ? "Saves the current recording and quits" : "Quit Quorel";
}

std::string MenuText::shortcutHint() {
    return "Or press Alt+1 in any app";
}

}  // namespace quorel
