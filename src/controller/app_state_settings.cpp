#include <utility>

#include "controller/app_state.h"

// What the settings window asks of the controller beyond the settings themselves: the web
// dashboard and the log file.

namespace quorel {

void AppState::openWebSettings() {
    if (!services_.openURL) return;
    services_.openURL(archive_->webSettingsURL());
}

std::optional<std::filesystem::path> AppState::logFile() const {
    return log().logPath();
}

}  // namespace quorel
