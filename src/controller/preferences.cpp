/*
 * Keeps the application's copy of the settings and sends every edit through change(). change()
 * rereads the store, applies the edit to a copy, and acts only when the result differs: it
 * replaces the held values, writes them and calls the Changed callback with the previous values.
 * Each setter sets one field through change().
 */
#include "controller/preferences.h"

#include <algorithm>
#include <utility>

namespace quorel {

Preferences::Preferences(SettingsStore* store, AppLogger* logger, Changed changed)
    : store_(store), logger_(logger), changed_(std::move(changed)) {
    if (store_) values_ = store_->values();
}

AppLogger& Preferences::log() const {
    // Falls back to the shared application log when none was given.
    return logger_ ? *logger_ : AppLogger::shared();
}

bool Preferences::change(const std::function<void(AppSettings&)>& change) {
    if (store_) values_ = store_->values();
    AppSettings next = values_;
    change(next);
    // Whole settings are compared, so a setter called with the value already held returns false
    // here, with no write and no callback.
    if (next == values_) return false;
    const AppSettings before = std::exchange(values_, next);
    if (store_) {
        const auto update = store_->apply(next);
        // A failed write is only logged: the held values stay changed, the callback still runs and
        // the call still returns true.
        if (update.error) log().warn("settings", "Could not save the settings");
    }
    if (changed_) changed_(before);
    return true;
}

void Preferences::setMeetingDetectionMode(MeetingDetectionMode mode) {
    change([mode](AppSettings& s) { s.meetingDetectionMode = mode; });
}

void Preferences::setAutoStopOnMeetingEnd(bool on) {
    change([on](AppSettings& s) { s.autoStopOnMeetingEnd = on; });
}

void Preferences::setStopGraceSeconds(double seconds) {
    change([seconds](AppSettings& s) { s.stopGraceSeconds = seconds; });
}

void Preferences::setRetentionPolicy(RetentionPolicy policy) {
    change([policy](AppSettings& s) { s.retentionPolicy = policy; });
}

void Preferences::setMeetingGroup(const std::string& groupID, bool enabled) {
    change([&groupID, enabled](AppSettings& s) {
        if (enabled) {
            s.enabledMeetingGroupIDs.insert(groupID);
        } else {
            s.enabledMeetingGroupIDs.erase(groupID);
        }
    });
}

void Preferences::setShowRecordingHUD(bool on) {
    change([on](AppSettings& s) { s.showRecordingHUD = on; });
}

void Preferences::setHUDOrigin(double xRatio, double yRatio,
                               std::optional<std::uint32_t> screenID) {
    // Clamps to 0...1: 1.7 becomes 1, -0.2 becomes 0, and NaN also becomes 0 because the
    // comparison with 0 fails.
    const auto unit = [](double value) { return value > 0 ? std::min(value, 1.0) : 0.0; };
    change([&](AppSettings& s) {
        s.hudOriginXRatio = unit(xRatio);
        s.hudOriginYRatio = unit(yRatio);
        if (screenID) s.hudOriginScreenID = screenID;
    });
}

void Preferences::markSetupSkipped() {
    change([](AppSettings& s) { s.setupSkipped = true; });
}

}  // namespace quorel
