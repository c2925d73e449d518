#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/capture_buffers.h"
#include "capture/input_device.h"

namespace quorel {

// Two tracks of live audio on one timeline: the microphone (mono) and everything the computer
// plays (interleaved, `systemChannels()` wide). The real-time side fills the rings, meters,
// counters and event queue; the recording session is their only reader.
//
// Fatal reports: "microphone_disconnected", "capture_device_lost", "sample_rate_changed",
// "output_keep_alive_failed". A report never stops the capture by itself: the owner decides and
// calls stop(). Both handlers are called on the owner's thread, never after the source is gone.
class CaptureSource {
  public:
    using Report = std::function<void(const std::string&)>;

    virtual ~CaptureSource() = default;

    virtual const InputDevice& mic() const = 0;
    virtual std::string outputName() const = 0;
    virtual double sampleRate() const = 0;
    virtual uint32_t micDeviceChannels() const = 0;
    virtual uint32_t systemChannels() const = 0;

    // The rings, meters, counters and event queue the real-time side fills; they live as long
    // as the source.
    virtual CaptureBuffers& buffers() const = 0;

    // Set before start().
    virtual void setReports(Report onFatal, Report onOutputChanged) = 0;
    // Throws CaptureSetupError. Does nothing when already running.
    virtual void start() = 0;
    // Synchronous; safe to call more than once. A stopped source is not started again.
    virtual void stop() = 0;
};

// Builds the capture for a microphone (set-up only, nothing runs yet). Throws CaptureSetupError.
using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>(const InputDevice& mic)>;

}  // namespace quorel
