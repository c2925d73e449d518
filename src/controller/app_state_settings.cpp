#include <utility>

#include "controller/app_state.h"

// What the settings window asks of the controller beyond the settings themselves: a reading of
// the live audio processes, the web dashboard and the log file.

namespace quorel {

void AppState::probeLiveMeetings() {
    if (preview_ || !meetingMonitor_) return;
    std::weak_ptr<AppState*> weak = self_;
    meetingMonitor_->probeOnce(
        [weak](const std::vector<AudioProcessSnapshot>& processes, const FamilyStates& families) {
            auto self = weak.lock();
            if (!self) return;
            AppState& state = **self;
            state.liveAudioProcesses_ = processes;
            state.liveMeetingFamilies_ = families;
            state.changed(Property::liveMeetings);
        });
}

void AppState::openWebSettings() {
    if (preview_ || !services_.openURL) return;
    services_.openURL(archive_->webSettingsURL());
}

std::optional<std::filesystem::path> AppState::logFile() const {
    if (preview_) return std::nullopt;
    return log().logPath();
}

}  // namespace quorel
