#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/capture_source.h"
#include "core/util/owner_thread.h"

namespace quorel {

// Live capture on PulseAudio: two record streams on one connection — the chosen microphone (as many
// channels as it has, never moved to another source) and the monitor of the default sink (stereo,
// moved to the new default sink's monitor when the default changes) — at the server's default rate
// in 32-bit float. Their blocks are put on one timeline by a StreamAligner and handed to the
// capture callback (CaptureCallback): microphone channels first. The host time of a block is the
// loop's CLOCK_MONOTONIC reading less the stream's latency (pa_stream_get_latency, from the
// streams' own timing information), so it is the time the first frame was captured.
//
// Set-up (the constructor) connects, reads the devices and allocates the buffers; start() connects
// the streams and waits until both record. Both throw CaptureSetupError with a sentence for the
// user.
//
// Fatal reports, posted to the owner's thread (each reason once):
//   "microphone_disconnected"  the microphone stream failed or ended, or its source went
//   "capture_device_lost"      the system audio stream failed or ended, or the connection broke
//   "output_keep_alive_failed" the default sink went and no other sink took its place within 1 s
// onOutputChanged(name) reports a new default output; the system stream follows it.
//
// Handlers run on the owner's thread and never after the engine is destroyed; destroy it on the
// owner's thread. The loop thread's data path takes no lock of its own and allocates nothing.
class PulseCaptureEngine final : public CaptureSource {
  public:
    static constexpr int kOutputGraceMilliseconds = 1000;

    // Builds engines that report to `owner` (which must outlive them).
    static CaptureSourceFactory factory(OwnerThread& owner);

    PulseCaptureEngine(OwnerThread& owner, const InputDevice& mic);
    ~PulseCaptureEngine() override;
    PulseCaptureEngine(const PulseCaptureEngine&) = delete;
    PulseCaptureEngine& operator=(const PulseCaptureEngine&) = delete;

    const InputDevice& mic() const override;
    std::string outputName() const override;
    double sampleRate() const override;
    uint32_t micDeviceChannels() const override;
    uint32_t systemChannels() const override;
    CaptureBuffers& buffers() const override;

    void setReports(Report onFatal, Report onOutputChanged) override;
    void start() override;
    void stop() override;

    // Frames passed on with both streams' data, and alone (for diagnostics and tests).
    struct Alignment {
        uint64_t pairedFrames = 0;
        uint64_t loneFrames = 0;
    };
    Alignment alignment() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quorel
