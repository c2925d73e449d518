#include <utility>

#include "controller/app_state.h"

// What the settings window asks of the controller beyond the settings themselves: the web
// dashboard and the log file.

namespace quorel {

void AppState::openWebSettings() {
    if (preview_ || !services_.openURL) return;
    services_.openURL(archive_->webSettingsURL());
}

std::optional<std::filesystem::path> AppState::logFile() const {
    if (preview_) return std::nullopt;
    return log().logPath();
}

}  // namespace quorel
