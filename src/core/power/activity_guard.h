#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/power/activity_assertions.h"

namespace quorel {

// Keeps the machine from idling to sleep while a recording runs or an upload is in flight: one
// work activity held while either is true, ended when both are false. The activity is begun with
// the reason of what needed it first and keeps that reason until it ends, so an upload that
// starts during a recording does not replace the recording's reason.
//
// Used on the owner's thread only.
class ActivityGuard {
  public:
    static constexpr std::string_view kRecordingReason = "Quorel active audio recording";
    static constexpr std::string_view kUploadReason = "Quorel archive upload";

    explicit ActivityGuard(ActivityAssertions& assertions);
    ~ActivityGuard();
    ActivityGuard(const ActivityGuard&) = delete;
    ActivityGuard& operator=(const ActivityGuard&) = delete;

    void setRecording(bool recording);
    void setUploading(bool uploading);
    // Ends the activity and forgets that a recording runs (the upload flag stays, so a later
    // update begins an activity again while an upload is in flight).
    void stopAll();

    bool isRecording() const { return recording_; }
    bool isUploading() const { return uploading_; }
    // The reason of the activity held, absent while none is held.
    std::optional<std::string> heldReason() const;

  private:
    void updateWorkActivity();

    ActivityAssertions& assertions_;
    std::unique_ptr<ActivityAssertions::Activity> work_;
    std::string workReason_;
    bool recording_ = false;
    bool uploading_ = false;
};

}  // namespace quorel
