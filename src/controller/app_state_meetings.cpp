#include <utility>

#include "controller/app_state.h"

// The application's side of meeting-driven recording: what it is told of the recording and the
// settings, and the recordings it starts and stops.

namespace quorel {

MeetingRecording::Host AppState::meetingHost() {
    // Meeting-driven recording belongs to the controller and dies with it, so its calls may hold
    // it directly.
    MeetingRecording::Host host;
    host.policyPhase = [this] { return recording_->recorderPhase(); };
    host.idle = [this] { return recording_->phase() == Phase::idle && !cleanedUp_; };
    host.settings = [this]() -> const AppSettings& { return settings(); };
    host.requestNumber = [this] { return recording_->requestNumber(); };
    host.start = [this](const DetectedMeeting& meeting) { recording_->startMeeting(meeting); };
    host.stop = [this](StopReason reason) { recording_->stop(reason); };
    host.setMeetingOutputActive = [this](bool active) {
        recording_->setMeetingOutputActive(active);
    };
    host.changed = [this](Property property) { changed(property); };
    return host;
}

}  // namespace quorel
