#pragma once

#include <string_view>
#include <vector>

namespace quorel {

// The named sample states of the controller's design-time copy (menu previews and snapshots).
enum class PreviewState {
    idle,
    setupNeeded,
    recordingMeeting,
    silentSystemWarning,
    meetingDetected,
    uploading,
    noMicrophone,
};
// Every state, in the order snapshots are written.
const std::vector<PreviewState>& allPreviewStates();
// The state's name in snapshot file names and on the command line ("idle", ...).
std::string_view previewName(PreviewState state);

}  // namespace quorel
