#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "capture/capture_source.h"
#include "core/util/owner_thread.h"

namespace quorel {

// Where the capture engine's reports go: each is posted to the owner's thread, a fatal reason only
// once, and none runs after close(), so work that arrives after the engine is gone does nothing.
// Reports may be made from any thread.
class CaptureReports {
  public:
    // The fatal reasons (see CaptureSource).
    static constexpr const char* kMicDisconnected = "microphone_disconnected";
    static constexpr const char* kCaptureDeviceLost = "capture_device_lost";
    static constexpr const char* kSampleRateChanged = "sample_rate_changed";
    static constexpr const char* kOutputLost = "output_keep_alive_failed";

    explicit CaptureReports(OwnerThread& owner);
    CaptureReports(const CaptureReports&) = delete;
    CaptureReports& operator=(const CaptureReports&) = delete;

    void setHandlers(CaptureSource::Report onFatal, CaptureSource::Report onOutputChanged);
    void fatal(const std::string& reason);
    void outputChanged(const std::string& name);
    // Waits for a handler running on another thread to return; no handler runs afterwards. A
    // handler may call it (and destroy the engine) on the owner's thread.
    void close();

  private:
    struct Target;
    void post(bool fatal, const std::string& text);

    OwnerThread& owner_;
    std::shared_ptr<Target> target_;
    std::mutex reportedMutex_;
    std::set<std::string> reported_;
};

}  // namespace quorel
