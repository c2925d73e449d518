// The preferences' side effects.

#include <utility>

#include "controller/app_state.h"

namespace quorel {

// Applies preference changes and reacts to them. settingsChanged() compares the old settings with
// the new ones and re-applies meeting detection, the activity guard or retention only when the
// fields each one depends on have changed.
void AppState::persist(const std::function<void(AppSettings&)>& change) {
    preferences_->change(change);
}

void AppState::settingsChanged(const AppSettings& before) {
    const AppSettings& now = settings();
    changed(Property::settings);
    if (now.meetingDetectionMode != before.meetingDetectionMode ||
        now.autoStopOnMeetingEnd != before.autoStopOnMeetingEnd ||
        now.stopGraceSeconds != before.stopGraceSeconds ||
        now.enabledMeetingGroupIDs != before.enabledMeetingGroupIDs) {
        meetings_->applySettings();
    }
    if (now.meetingDetectionMode != before.meetingDetectionMode) updateActivityGuard();
    if (now.retentionPolicy != before.retentionPolicy) runRetentionIfEligible();
}

}  // namespace quorel
