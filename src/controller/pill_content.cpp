/*
 * Computes everything the recording pill shows from an Inputs value; of fills Inputs from
 * AppState, and make derives the content. The title takes the meeting application first, then the
 * project name, then the default. While stopping, the subtitle is "Saving…", the dot and the Stop
 * button give way to spinners, and the clock is hidden. Each level bar's width comes from barFill,
 * and its tint marks clipping or, for system audio, silence.
 */
#include "controller/pill_content.h"

#include <algorithm>

#include "controller/audio_meter.h"
#include "controller/clock_text.h"

namespace quorel {

PillContent PillContent::make(const Inputs& inputs) {
    const bool stopping = inputs.phase == AppState::Phase::stopping;
    PillContent content;
    content.statusDot = inputs.capturing && !stopping;
    if (inputs.meetingApp) {
        content.title = *inputs.meetingApp;
    } else if (inputs.projectName) {
        content.title = *inputs.projectName;
    } else {
        content.title = kDefaultTitle;
    }
    if (stopping) {
        content.subtitle = kSaving;
    } else {
        content.subtitle = ClockText::compactClock(inputs.elapsed);
        // The auto-stop suffix appears only for a meeting-bound recording with the setting on.
        if (inputs.meetingApp && inputs.autoStopOnMeetingEnd) content.subtitle += kAutoStopSuffix;
    }
    content.mic = {barFill(inputs.micLevel),
                   AudioMeter::clips(inputs.micLevel) ? Tint::red : Tint::green, 1};
    // Silent system audio is shown dimmed and orange, which also hides its clipping red.
    if (inputs.systemAudioSilent) {
        content.system = {barFill(inputs.systemLevel), Tint::orange, kSilentOpacity};
    } else {
        content.system = {barFill(inputs.systemLevel),
                          AudioMeter::clips(inputs.systemLevel) ? Tint::red : Tint::blue, 1};
    }
    content.silenceWarning = inputs.systemAudioSilent;
    content.stopButton = !stopping;
    return content;
}

PillContent PillContent::of(const AppState& state) {
    Inputs inputs;
    inputs.phase = state.recording().phase();
    inputs.capturing = state.recording().isCapturing();
    if (state.meetings().activeMeeting())
        inputs.meetingApp = state.meetings().activeMeeting()->appName;
    if (state.recording().currentProject())
        inputs.projectName = state.recording().currentProject()->name;
    inputs.elapsed = state.recording().elapsed();
    inputs.autoStopOnMeetingEnd = state.settings().autoStopOnMeetingEnd;
    inputs.systemAudioSilent = state.recording().systemAudioSilent();
    inputs.micLevel = state.recording().levels().mic;
    inputs.systemLevel = state.recording().levels().system;
    return make(inputs);
}

bool PillContent::wanted(bool showRecordingHUD, AppState::Phase phase) {
    return showRecordingHUD &&
           (phase == AppState::Phase::recording || phase == AppState::Phase::stopping);
}

double PillContent::barFill(float level) {
    // NaN and levels at or below 0 count as 0, and levels above 1 count as 1. For example, 0.5
    // gives 17, while 0.01 gives 0.34, which is raised to 2.
    const double fraction = level > 0 ? std::min(static_cast<double>(level), 1.0) : 0.0;
    return std::max(kBarWidth * fraction, kMinBarFill);
}

}  // namespace quorel
