#include <utility>

#include "controller/app_state.h"

// Meeting-driven recording: the monitor's decisions become recordings, prompts and stops, and the
// tracker hears what the user did.

namespace quorel {

void AppState::withdrawMeetingOffer() {
    if (detectedMeeting_) {
        detectedMeeting_.reset();
        changed(Property::detectedMeeting);
    }
    if (services_.notifier) services_.notifier->withdrawMeetingPrompt();
}

void AppState::handleMeetingAction(const MeetingAction& action) {
    switch (action.kind) {
        case MeetingAction::Kind::none:
            return;
        case MeetingAction::Kind::autoStart:
            if (!action.meeting) return;
            withdrawMeetingOffer();
            announceStart_ = true;
            autoStartRetryCount_ = 0;
            start(nextProject(), Source::meeting, action.meeting);
            return;
        case MeetingAction::Kind::promptStart:
            if (!action.meeting) return;
            detectedMeeting_ = action.meeting;
            changed(Property::detectedMeeting);
            if (services_.notifier) services_.notifier->postMeetingPrompt(action.meeting->appName);
            return;
        case MeetingAction::Kind::autoStop:
            if (!action.meeting) return;
            activeMeeting_ = action.meeting;
            changed(Property::activeMeeting);
            stop(StopReason::meetingEnded);
            return;
        case MeetingAction::Kind::switchMeeting:
            if (!action.meeting || !action.from) return;
            log().info("meetings", "Switching active recording from " + action.from->appName +
                                       " to " + action.meeting->appName);
            pendingSwitchMeeting_ = action.meeting;
            activeMeeting_ = action.from;
            changed(Property::activeMeeting);
            stop(StopReason::meetingEnded);
            return;
        case MeetingAction::Kind::clearPrompt:
            withdrawMeetingOffer();
            return;
    }
}

void AppState::acceptDetectedMeeting() {
    if (preview_) return;
    if (phase_ != Phase::idle || !detectedMeeting_) {
        withdrawMeetingOffer();
        return;
    }
    std::optional<DetectedMeeting> meeting;
    if (meetingMonitor_ && meetingMonitor_->tracker().promptVisible() &&
        meetingMonitor_->tracker().activeMeeting()) {
        meeting = meetingMonitor_->tracker().acceptPrompt();
    }
    withdrawMeetingOffer();
    if (!meeting) return;
    announceStart_ = true;
    autoStartRetryCount_ = 0;
    start(nextProject(), Source::meeting, meeting);
}

void AppState::dismissDetectedMeeting() {
    withdrawMeetingOffer();
    if (meetingMonitor_) meetingMonitor_->tracker().dismissPrompt();
}

void AppState::setMeetingOutputActiveFromFamilies() {
    if (!activeMeeting_ || !session_) return;
    const auto family = liveMeetingFamilies_.find(activeMeeting_->family);
    session_->setMeetingOutputActive(family != liveMeetingFamilies_.end() &&
                                     family->second.hasOutput);
}

}  // namespace quorel
