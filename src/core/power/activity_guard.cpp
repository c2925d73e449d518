#include "core/power/activity_guard.h"

namespace quorel {

ActivityGuard::ActivityGuard(ActivityAssertions& assertions) : assertions_(assertions) {}

ActivityGuard::~ActivityGuard() {
    work_.reset();
}

void ActivityGuard::setRecording(bool recording) {
    recording_ = recording;
    updateWorkActivity();
}

void ActivityGuard::setUploading(bool uploading) {
    uploading_ = uploading;
    updateWorkActivity();
}

void ActivityGuard::stopAll() {
    work_.reset();
    workReason_.clear();
    recording_ = false;
}

std::optional<std::string> ActivityGuard::heldReason() const {
    if (!work_) return std::nullopt;
    return workReason_;
}

void ActivityGuard::updateWorkActivity() {
    if (!recording_ && !uploading_) {
        work_.reset();
        workReason_.clear();
        return;
    }
    // A held activity is kept as it is, whatever now needs it. One the platform refused is asked
    // for again at the next update.
    if (work_) return;
    const std::string reason{recording_ ? kRecordingReason : kUploadReason};
    work_ = assertions_.begin(reason);
    if (work_) workReason_ = reason;
}

}  // namespace quorel
