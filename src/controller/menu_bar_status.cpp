/*
 * Builds the tray icon's inputs from the application state, then picks the symbol and the label
 * separately. Each picks by the first matching rule in a fixed order.
 */
#include "controller/menu_bar_status.h"

#include "controller/app_state.h"

namespace quorel {
namespace {

// Automatic and prompt modes watch for meetings; off does not.
bool watching(MeetingDetectionMode mode) {
    return mode == MeetingDetectionMode::automatic || mode == MeetingDetectionMode::prompt;
}

}  // namespace

MenuBarStatus::Inputs MenuBarStatus::from(const AppState& state) {
    Inputs inputs;
    // Any phase other than idle counts as recording.
    inputs.recordingPhase = state.recording().phase() != AppState::Phase::idle;
    if (state.meetings().activeMeeting())
        inputs.activeMeetingApp = state.meetings().activeMeeting()->appName;
    if (state.meetings().detectedMeeting())
        inputs.detectedMeetingApp = state.meetings().detectedMeeting()->appName;
    inputs.needsAttention = state.needsAttention();
    inputs.systemAudioSilent = state.recording().systemAudioSilent();
    inputs.uploadNeedsAttention = state.uploadNeedsAttention();
    inputs.needsSetup = state.needsSetup();
    inputs.mode = state.settings().meetingDetectionMode;
    inputs.listeningEnabled = state.settings().listeningEnabled;
    return inputs;
}

std::string MenuBarStatus::symbol(const Inputs& in) {
    // Recording outranks a detected meeting, which outranks needing attention. Watching and
    // listening share one symbol.
    if (in.recordingPhase) return "record.circle.fill";
    if (in.detectedMeetingApp) return "video.badge.waveform";
    if (in.needsAttention) return "exclamationmark.triangle.fill";
    if (watching(in.mode)) return "waveform.circle";
    if (in.listeningEnabled) return "waveform.circle";
    return "waveform.slash";
}

std::string MenuBarStatus::label(const Inputs& in) {
    // With no active meeting, the label ends with "recording " and nothing after it.
    if (in.recordingPhase) return "Quorel: recording " + in.activeMeetingApp.value_or("");
    if (in.detectedMeetingApp) return "Quorel: " + *in.detectedMeetingApp + " meeting detected";
    // These rules differ from symbol's: needsAttention is not read here, and listening alone still
    // gives "ready".
    if (in.systemAudioSilent) return "Quorel: system audio silent";
    if (in.uploadNeedsAttention) return "Quorel: upload needs attention";
    if (in.needsSetup) return "Quorel: setup needed";
    if (watching(in.mode)) return "Quorel: watching for meetings";
    return "Quorel: ready";
}

}  // namespace quorel
