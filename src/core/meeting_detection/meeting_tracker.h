#pragma once

#include <optional>
#include <string>

#include "core/meeting_detection/detected_meeting.h"
#include "core/meeting_detection/family_audio_state.h"
#include "core/meeting_detection/meeting_action.h"
#include "core/meeting_detection/meeting_detection_mode.h"
#include "core/meeting_detection/meeting_observation.h"
#include "core/meeting_detection/recorder_phase.h"

namespace quorel {

// The state machine that turns a stream of observations (which meeting families use audio now)
// into decisions: start a meeting's recording, offer it, stop it when the meeting has ended, or
// move it to another meeting application. It debounces short bursts, tolerates a family that
// vanishes for a moment, trusts output-only activity for a limited time, and remembers a family
// the user declined or stopped so that it is not started again while that meeting goes on.
//
// A plain value: no clock, no threads. The caller feeds each observation with the current time
// in seconds of a monotonic clock (HostClock nanoseconds / 1e9) and the recorder's phase, and
// reports the user's answers and the recorder's outcomes through the operations below. Not
// thread-safe: use it from one thread (the main thread).
class MeetingTracker {
  public:
    // Durations in seconds.
    struct Config {
        // A start candidate must stay the best this long before its meeting becomes active;
        // also how long a switch candidate must persist.
        double startDebounceSeconds = 5.0;
        // The same for a candidate that only qualifies for early join (microphone, no output).
        double earlyJoinDebounceSeconds = 8.0;
        // How long a candidate may vanish without losing its accumulated time.
        double candidateFlickerGraceSeconds = 2.5;
        // How long the active meeting must stay inactive before it counts as ended (the user's
        // setting; 20 s by default).
        double stopGraceSeconds = 20.0;
        // How long the active meeting must stay inactive before another family may take over.
        double switchAbsentSeconds = 6.0;

        bool operator==(const Config&) const = default;
    };

    MeetingTracker(MeetingDetectionMode mode, bool autoStopEnabled, Config config);

    // One observation. In mode off, returns clearPrompt if a prompt was showing (else none) and
    // resets everything, the suppressed family included.
    MeetingAction tick(const MeetingObservation& observation, double now,
                       RecorderPhase recorderPhase);
    // tick(MeetingObservation::observed(detected), now, recorderPhase).
    MeetingAction tick(const std::optional<DetectedMeeting>& detected, double now,
                       RecorderPhase recorderPhase);

    // The user accepted the prompt: if it is showing for an active meeting, hides it, binds the
    // recording to the meeting and returns the meeting to record; otherwise absent, no change.
    std::optional<DetectedMeeting> acceptPrompt();
    // The user declined: hides the prompt and suppresses the active meeting's family.
    void dismissPrompt();
    // The running recording no longer ends or switches with the meeting.
    void cancelAutoStop();
    // Attaches the running recording to `meeting` (the automatic retry), unless that family is
    // suppressed.
    void rebindMeeting(const DetectedMeeting& meeting);
    // The user stopped the recording by hand: unbinds it; a candidate still being debounced
    // becomes the active meeting; the active meeting's family is suppressed.
    void userStoppedRecording();
    // Starting the recording failed: as userStoppedRecording(), and the prompt is hidden.
    void startFailed();
    // Forgets everything except mode, autoStopEnabled and config.
    void reset();
    // As reset(), but the suppressed family stays (used before the computer sleeps).
    void resetForSleep();

    MeetingDetectionMode mode() const { return mode_; }
    void setMode(MeetingDetectionMode mode) { mode_ = mode; }
    bool autoStopEnabled() const { return autoStopEnabled_; }
    void setAutoStopEnabled(bool enabled) { autoStopEnabled_ = enabled; }
    const Config& config() const { return config_; }
    void setConfig(const Config& config) { config_ = config; }

    // The meeting the tracker follows.
    const std::optional<DetectedMeeting>& activeMeeting() const { return activeMeeting_; }
    // A prompt offering to record the active meeting is showing.
    bool promptVisible() const { return promptVisible_; }
    // The running recording belongs to the active meeting and stops or switches with it.
    bool recordingBoundToMeeting() const { return recordingBoundToMeeting_; }
    // The family being debounced while no meeting is active.
    const std::optional<DetectedMeeting>& candidateMeeting() const { return candidateMeeting_; }
    // Another family that may take over from an inactive active meeting.
    const std::optional<DetectedMeeting>& switchCandidate() const { return switchCandidate_; }
    // A family the user declined or stopped; not started again while it stays present.
    const std::optional<std::string>& suppressedFamily() const { return suppressedFamily_; }

  private:
    MeetingAction tickActive(const DetectedMeeting& current, const FamilyStates& families,
                             bool readErrors, double now, RecorderPhase phase);
    MeetingAction tickCandidate(const FamilyStates& families, bool readErrors, double now,
                                RecorderPhase phase);
    void forgetCandidate();
    void forgetSwitchCandidate();
    void unbindAndSuppress();

    MeetingDetectionMode mode_;
    bool autoStopEnabled_;
    Config config_;
    std::optional<DetectedMeeting> activeMeeting_;
    bool promptVisible_ = false;
    bool recordingBoundToMeeting_ = false;
    std::optional<DetectedMeeting> candidateMeeting_;
    std::optional<double> candidateSince_;
    std::optional<double> candidateAbsentSince_;
    bool candidateIsEarlyJoin_ = false;
    std::optional<double> inactiveSince_;
    std::optional<double> outputOnlySince_;
    std::optional<DetectedMeeting> switchCandidate_;
    std::optional<double> switchCandidateSince_;
    std::optional<std::string> suppressedFamily_;
};

}  // namespace quorel
