/*
 * Turns a stream of observations into recorder actions. tick handles the off mode and unreadable
 * process lists, then dispatches. With no active meeting, tickCandidate debounces the best family
 * until it becomes active, then starts or prompts. With an active meeting, tickActive checks
 * whether its family still has audio, and may switch to another family or end the meeting after a
 * grace period. The prompt, binding and suppression state is shared with acceptPrompt,
 * dismissPrompt, userStoppedRecording and startFailed, which the caller invokes between ticks.
 */
#include "core/meeting_detection/meeting_tracker.h"

#include "core/meeting_detection/meeting_catalog.h"

namespace quorel {
namespace {

// Priority given to a reported meeting whose family the catalogue does not know.
constexpr int kUnknownFamilyPriority = 50;

// A meeting reported by other means counts as a family with microphone and output.
FamilyStates statesOf(const std::optional<DetectedMeeting>& meeting) {
    FamilyStates families;
    // With no meeting the map is empty, which reads as a complete reading with nothing present,
    // not as a read error.
    if (!meeting) return families;
    FamilyAudioState state;
    state.meeting = *meeting;
    state.hasInput = true;
    state.hasOutput = true;
    state.priority = kUnknownFamilyPriority;
    // A known family takes its rule's priority and output-only limit; an unknown one keeps
    // priority 50 and no limit.
    if (const auto* rule = MeetingCatalog::ruleForFamily(meeting->family)) {
        state.priority = rule->priority;
        state.maxOutputOnlySustainSeconds = rule->maxOutputOnlySustainSeconds;
    }
    // A reported meeting always qualifies to start and never as early-join, so bestToStart, not
    // bestForEarlyJoin, picks it.
    state.qualifiesToStart = true;
    state.qualifiesForEarlyJoin = false;
    families.emplace(meeting->family, std::move(state));
    return families;
}

}  // namespace

MeetingTracker::MeetingTracker(MeetingDetectionMode mode, bool autoStopEnabled, Config config)
    : mode_(mode), autoStopEnabled_(autoStopEnabled), config_(config) {}

MeetingAction MeetingTracker::tick(const std::optional<DetectedMeeting>& detected, double now,
                                   RecorderPhase recorderPhase) {
    // Wraps the detected meeting (or none) as an observed observation.
    return tick(MeetingObservation::observed(detected), now, recorderPhase);
}

MeetingAction MeetingTracker::tick(const MeetingObservation& observation, double now,
                                   RecorderPhase phase) {
    if (mode_ == MeetingDetectionMode::off) {
        // In off mode every tick clears all state, suppression included. A visible prompt gets a
        // single clearPrompt so it is hidden.
        const bool hadPrompt = promptVisible_;
        reset();
        return hadPrompt ? MeetingAction::clearPrompt() : MeetingAction::none();
    }
    // The bound recording has ended.
    if (phase == RecorderPhase::idle) recordingBoundToMeeting_ = false;

    FamilyStates reported;
    // Points either at the snapshot's own map or at the local `reported`, which lives until this
    // call returns.
    const FamilyStates* families = &reported;
    bool readErrors = false;
    switch (observation.kind) {
        case MeetingObservation::Kind::snapshot:
            families = &observation.families;
            readErrors = observation.hadUnresolvedReadErrors;
            break;
        case MeetingObservation::Kind::observed:
            reported = statesOf(observation.meeting);
            break;
        case MeetingObservation::Kind::unavailable:
            // Nothing can be judged: keep what is followed, restart every timer.
            forgetCandidate();
            forgetSwitchCandidate();
            inactiveSince_.reset();
            outputOnlySince_.reset();
            return MeetingAction::none();
    }

    if (activeMeeting_) {
        // Taken as a copy because tickActive may reset or replace activeMeeting_ while it still
        // names the old meeting in switchMeeting or autoStop.
        const DetectedMeeting current = *activeMeeting_;
        return tickActive(current, *families, readErrors, now, phase);
    }
    return tickCandidate(*families, readErrors, now, phase);
}

MeetingAction MeetingTracker::tickCandidate(const FamilyStates& families, bool readErrors,
                                            double now, RecorderPhase phase) {
    // A suppressed family is released once it is gone from a complete reading.
    if (suppressedFamily_ && !families.contains(*suppressedFamily_) && !readErrors) {
        suppressedFamily_.reset();
    }

    bool earlyJoin = false;
    // Early-join targets are considered only when no family qualifies to start.
    const FamilyAudioState* target = MeetingCatalog::bestToStart(families);
    if (target == nullptr) {
        target = MeetingCatalog::bestForEarlyJoin(families);
        earlyJoin = target != nullptr;
    }

    if (target == nullptr) {
        if (candidateMeeting_) {
            // A vanished candidate keeps its start time for up to candidateFlickerGraceSeconds.
            // With a grace of 3, a candidate gone at t=10 yields none until t=13; at t=13.5 it is
            // forgotten.
            if (!candidateAbsentSince_) candidateAbsentSince_ = now;
            if (now - *candidateAbsentSince_ <= config_.candidateFlickerGraceSeconds) {
                return MeetingAction::none();
            }
        }
        forgetCandidate();
        return MeetingAction::none();
    }

    // True only if no tick ran during the gap. With a grace of 3, absent at t=10 and next seen at
    // t=20, the candidate is replaced and its debounce restarts at 20.
    const bool absenceExpired = candidateAbsentSince_ &&
                                now - *candidateAbsentSince_ > config_.candidateFlickerGraceSeconds;
    if (candidateMeeting_ && candidateMeeting_->family == target->meeting.family &&
        !absenceExpired) {
        // The same candidate, perhaps back from a short absence: it keeps its start time.
        candidateIsEarlyJoin_ = earlyJoin;
        candidateAbsentSince_.reset();
        if (!candidateSince_) return MeetingAction::none();
    } else {
        // A different family, or one whose absence outlasted the grace, replaces the candidate and
        // restarts the debounce from now.
        candidateMeeting_ = target->meeting;
        candidateSince_ = now;
        candidateIsEarlyJoin_ = earlyJoin;
        candidateAbsentSince_.reset();
    }

    // Judged on what the target is now: an early-join candidate that gains output switches to
    // the shorter debounce, still counted from its first appearance.
    const double required =
        candidateIsEarlyJoin_ ? config_.earlyJoinDebounceSeconds : config_.startDebounceSeconds;
    // With startDebounceSeconds 5 and earlyJoinDebounceSeconds 15, a microphone-only candidate
    // first seen at t=0 is due at 15. If output joins at t=6, it activates at t=6.
    if (now - *candidateSince_ < required) return MeetingAction::none();

    const DetectedMeeting meeting = target->meeting;
    // The meeting becomes active even when nothing starts (recorder busy or family suppressed), so
    // tickActive follows it to its end or a switch.
    activeMeeting_ = meeting;
    forgetCandidate();
    inactiveSince_.reset();
    outputOnlySince_.reset();

    const bool suppressed = suppressedFamily_ && *suppressedFamily_ == meeting.family;
    // A recorder that is not idle runs a recording this tracker did not start, so it stays unbound
    // and is never auto-stopped.
    if (phase != RecorderPhase::idle || suppressed) return MeetingAction::none();
    if (mode_ == MeetingDetectionMode::automatic) {
        // Binding marks the recording as the tracker's own, which autoStop and switchMeeting
        // require later.
        recordingBoundToMeeting_ = true;
        return MeetingAction::autoStart(meeting);
    }
    promptVisible_ = true;
    return MeetingAction::promptStart(meeting);
}

MeetingAction MeetingTracker::tickActive(const DetectedMeeting& current,
                                         const FamilyStates& families, bool readErrors, double now,
                                         RecorderPhase phase) {
    bool active = false;
    const auto found = families.find(current.family);
    if (found == families.end()) {
        // An incomplete reading does not end a meeting.
        active = readErrors;
    } else if (found->second.hasInput) {
        active = true;
        outputOnlySince_.reset();
    } else if (found->second.hasOutput) {
        if (readErrors) {
            active = true;
            outputOnlySince_.reset();
        } else if (const auto limit = found->second.maxOutputOnlySustainSeconds) {
            if (!outputOnlySince_) outputOnlySince_ = now;
            active = now - *outputOnlySince_ < *limit;
        } else {
            // Without a limit, output alone sustains the meeting indefinitely.
            active = true;
        }
    }

    if (active) {
        inactiveSince_.reset();
        forgetSwitchCandidate();
        return MeetingAction::none();
    }

    // Set on the first inactive tick; the elapsed time drives both switching and stopping.
    if (!inactiveSince_) inactiveSince_ = now;
    const double elapsed = now - *inactiveSince_;

    // Only other families that qualify to start can take over; early-join states never do.
    const FamilyAudioState* best = MeetingCatalog::best(families, [&](const FamilyAudioState& s) {
        return s.qualifiesToStart && s.meeting.family != current.family;
    });
    if (best == nullptr) {
        forgetSwitchCandidate();
    } else {
        // A changed best family restarts the switch debounce.
        if (!switchCandidate_ || switchCandidate_->family != best->meeting.family ||
            !switchCandidateSince_) {
            switchCandidate_ = best->meeting;
            switchCandidateSince_ = now;
        }
        // With switchAbsentSeconds 2 and startDebounceSeconds 5, if the current family goes quiet
        // at t=0 and a new one appears at t=1, the switch happens at t=6, unless stopGraceSeconds
        // has already ended the meeting.
        if (elapsed >= config_.switchAbsentSeconds &&
            now - *switchCandidateSince_ >= config_.startDebounceSeconds) {
            const DetectedMeeting next = best->meeting;
            activeMeeting_ = next;
            inactiveSince_.reset();
            outputOnlySince_.reset();
            forgetSwitchCandidate();
            // Suppression is dropped on any switch, whichever family it named.
            suppressedFamily_.reset();

            const bool automatic = mode_ == MeetingDetectionMode::automatic;
            // In automatic mode the tracker's own recording is handed over with switchMeeting. In
            // prompt mode it keeps running and is only re-prompted if a prompt is already showing.
            if (recordingBoundToMeeting_ && autoStopEnabled_ && phase == RecorderPhase::recording) {
                if (automatic) return MeetingAction::switchMeeting(current, next);
                return promptVisible_ ? MeetingAction::promptStart(next) : MeetingAction::none();
            }
            // A recording the tracker may not stop is left running, and no new start is issued.
            if (phase != RecorderPhase::idle) {
                return promptVisible_ ? MeetingAction::promptStart(next) : MeetingAction::none();
            }
            if (automatic) {
                recordingBoundToMeeting_ = true;
                return MeetingAction::autoStart(next);
            }
            promptVisible_ = true;
            return MeetingAction::promptStart(next);
        }
    }

    if (elapsed < config_.stopGraceSeconds) return MeetingAction::none();

    // The meeting has ended.
    const bool stopRecording =
        recordingBoundToMeeting_ && phase == RecorderPhase::recording && autoStopEnabled_;
    const bool hadPrompt = promptVisible_;
    activeMeeting_.reset();
    inactiveSince_.reset();
    outputOnlySince_.reset();
    forgetSwitchCandidate();
    promptVisible_ = false;
    recordingBoundToMeeting_ = false;
    // Only suppression of the ended family is lifted; suppression of another family stays.
    if (suppressedFamily_ && *suppressedFamily_ == current.family) suppressedFamily_.reset();

    if (stopRecording) return MeetingAction::autoStop(current);
    return hadPrompt ? MeetingAction::clearPrompt() : MeetingAction::none();
}

std::optional<DetectedMeeting> MeetingTracker::acceptPrompt() {
    // Accepting needs a visible prompt and an active meeting. The returned meeting is the one to
    // record, now bound.
    if (!promptVisible_ || !activeMeeting_) return std::nullopt;
    promptVisible_ = false;
    recordingBoundToMeeting_ = true;
    return activeMeeting_;
}

void MeetingTracker::dismissPrompt() {
    promptVisible_ = false;
    // The family stays suppressed until it is absent from a complete reading, its meeting ends, or
    // a switch happens.
    if (activeMeeting_) suppressedFamily_ = activeMeeting_->family;
}

void MeetingTracker::cancelAutoStop() {
    // The recording continues, but the tracker will no longer stop or switch it.
    recordingBoundToMeeting_ = false;
}

void MeetingTracker::rebindMeeting(const DetectedMeeting& meeting) {
    // A suppressed family is refused. Otherwise the meeting becomes active and bound, and its
    // inactivity timer restarts.
    if (suppressedFamily_ && *suppressedFamily_ == meeting.family) return;
    activeMeeting_ = meeting;
    recordingBoundToMeeting_ = true;
    inactiveSince_.reset();
}

void MeetingTracker::userStoppedRecording() {
    unbindAndSuppress();
}

void MeetingTracker::startFailed() {
    unbindAndSuppress();
    promptVisible_ = false;
}

void MeetingTracker::unbindAndSuppress() {
    recordingBoundToMeeting_ = false;
    // During the candidate phase, the candidate is promoted to active, so its family is suppressed
    // and followed rather than started again on the next tick.
    if (!activeMeeting_ && candidateMeeting_) {
        activeMeeting_ = candidateMeeting_;
        candidateMeeting_.reset();
        candidateSince_.reset();
        candidateAbsentSince_.reset();
    }
    if (activeMeeting_) suppressedFamily_ = activeMeeting_->family;
}

void MeetingTracker::reset() {
    // Unlike resetForSleep, this also lifts suppression.
    resetForSleep();
    suppressedFamily_.reset();
}

void MeetingTracker::resetForSleep() {
    // Suppression survives this reset, so a dismissed or stopped family stays suppressed across
    // sleep.
    activeMeeting_.reset();
    promptVisible_ = false;
    recordingBoundToMeeting_ = false;
    forgetCandidate();
    inactiveSince_.reset();
    outputOnlySince_.reset();
    forgetSwitchCandidate();
}

void MeetingTracker::forgetCandidate() {
    candidateMeeting_.reset();
    candidateSince_.reset();
    candidateAbsentSince_.reset();
    candidateIsEarlyJoin_ = false;
}

void MeetingTracker::forgetSwitchCandidate() {
    switchCandidate_.reset();
    switchCandidateSince_.reset();
}

}  // namespace quorel
