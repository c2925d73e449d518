#include "pipewire/capture_reports.h"

namespace quorel {

// Shared with the work posted to the owner's thread, which finds `alive` false once the engine is
// gone.
struct CaptureReports::Target {
    std::recursive_mutex mutex;
    bool alive = true;
    CaptureSource::Report onFatal;
    CaptureSource::Report onOutputChanged;
};

CaptureReports::CaptureReports(OwnerThread& owner)
    : owner_(owner), target_(std::make_shared<Target>()) {}

void CaptureReports::setHandlers(CaptureSource::Report onFatal,
                                 CaptureSource::Report onOutputChanged) {
    std::lock_guard guard(target_->mutex);
    target_->onFatal = std::move(onFatal);
    target_->onOutputChanged = std::move(onOutputChanged);
}

void CaptureReports::fatal(const std::string& reason) {
    {
        std::lock_guard guard(reportedMutex_);
        if (!reported_.insert(reason).second) return;
    }
    post(true, reason);
}

void CaptureReports::outputChanged(const std::string& name) {
    post(false, name);
}

void CaptureReports::close() {
    std::lock_guard guard(target_->mutex);
    target_->alive = false;
}

void CaptureReports::post(bool fatal, const std::string& text) {
    std::weak_ptr<Target> weakTarget = target_;
    owner_.post([weakTarget, fatal, text] {
        const std::shared_ptr<Target> target = weakTarget.lock();
        if (!target) return;
        // Held while the handler runs: close() (on another thread) waits for it, and a handler
        // that destroys the engine re-enters it on this thread.
        std::lock_guard guard(target->mutex);
        if (!target->alive) return;
        const CaptureSource::Report handler = fatal ? target->onFatal : target->onOutputChanged;
        if (handler) handler(text);
    });
}

}  // namespace quorel
