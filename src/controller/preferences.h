#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/log/app_logger.h"
#include "core/settings/app_settings.h"
#include "core/settings/settings_store.h"

namespace quorel {

// The user's preferences as the running application holds them: read from the settings store at
// start, each change written at once and announced with the values before it, so that whoever
// owns a preference's side effect can act on exactly what changed. A design-time copy holds
// sample values and writes nothing.
//
// Everything runs on the loop's thread.
class Preferences {
  public:
    // Called after a change with the values before it.
    using Changed = std::function<void(const AppSettings& before)>;

    // Without a store the values are the defaults and nothing is written.
    Preferences(SettingsStore* store, AppLogger* logger, Changed changed);

    const AppSettings& values() const { return values_; }

    // Applies `change` to the latest values, writes and announces them when they differ. The
    // store may hold newer values than this copy (the project sync writes the server address and
    // the web override to it directly): starting from them keeps a change here from writing the
    // old ones back. Returns whether anything changed.
    bool change(const std::function<void(AppSettings&)>& change);

    // The preferences the interface sets directly; each writes only a real change.
    void setMeetingDetectionMode(MeetingDetectionMode mode);
    void setAutoStopOnMeetingEnd(bool on);
    void setStopGraceSeconds(double seconds);
    void setRetentionPolicy(RetentionPolicy policy);
    void setMeetingGroup(const std::string& groupID, bool enabled);
    void setShowRecordingHUD(bool on);
    // Where the user left the recording pill: its place as ratios of the free travel on its
    // screen (each limited to 0...1) and the screen's number; an absent number keeps the stored
    // one.
    void setHUDOrigin(double xRatio, double yRatio, std::optional<std::uint32_t> screenID);
    void markSetupSkipped();

    // A design-time copy's sample values, changed in place: never written nor announced.
    AppSettings& sample() { return values_; }

  private:
    AppLogger& log() const;

    SettingsStore* store_;
    AppLogger* logger_;
    Changed changed_;
    AppSettings values_ = AppSettings::defaults();
};

}  // namespace quorel
