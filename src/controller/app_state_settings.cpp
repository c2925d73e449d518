#include <utility>

#include "controller/app_state.h"
#include "core/projects/web_url_resolver.h"
#include "core/upload/unicode_text.h"

// What the settings window asks of the controller beyond the settings themselves: a reading of
// the live audio processes, the server address typed there, the web dashboard, the speech
// models on disk and the log file.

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

void AppState::commitServerURL(const std::string& typed) {
    // Blanks around a pasted address are never part of it; an unchanged address must not
    // restart the project list.
    const std::string address(UnicodeText::trimmed(typed));
    if (address == sync_->serverURL()) return;
    sync_->setServerURL(address);
}

void AppState::openWebSettings() {
    if (preview_ || !services_.openURL) return;
    services_.openURL(
        WebURLResolver::settingsURL(sync_->normalizedServer(), sync_->webURLOverride()));
}

bool AppState::modelInstalled(VoiceModel model) const {
    if (isBuiltIn(model)) return true;
    return services_.modelStore && services_.modelStore->isInstalled(model);
}

std::optional<std::filesystem::path> AppState::logFile() const {
    if (preview_) return std::nullopt;
    return log().logPath();
}

}  // namespace quorel
