#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/capture_source.h"
#include "core/util/owner_thread.h"

namespace quorel {

// Live capture on PipeWire: two capture streams (CaptureStream) on one connection, scheduled as one
// node group so that one driver clocks both — the chosen microphone (as many channels as it has)
// and the monitor of the default output (stereo). Each cycle's two blocks are paired (CyclePairer)
// into one capture callback (CaptureCallback): microphone channels first, then the system channels,
// the capture's own frame count as sample time and the cycle start (CLOCK_MONOTONIC) as host time.
// What it needs from the graph it reads on the same connection (CaptureGraphWatch).
//
// Set-up (the constructor) connects, reads the graph (nodes, the default output, the graph rate)
// and allocates the buffers; start() connects the streams and waits until both stream. Both throw
// CaptureSetupError with a sentence for the user.
//
// Fatal reports, posted to the owner's thread (each reason once):
//   "microphone_disconnected"  the microphone stream ended or failed, or the microphone's node went
//   "capture_device_lost"      the system audio stream ended or failed, or the connection broke
//   "sample_rate_changed"      a stream's negotiated rate is not the rate the capture started with
//   "output_keep_alive_failed" the default output went and no other output took its place
// onOutputChanged(name) reports a new default output; the system stream follows it by itself.
//
// Handlers run on the owner's thread and never after the engine is destroyed; destroy it on the
// owner's thread. The audio thread takes no lock, allocates nothing and makes no system call.
class CaptureEngine final : public CaptureSource {
  public:
    static constexpr int kStartTimeoutSeconds = 5;
    // A vanished default output is fatal only when no other output has taken over after this long.
    static constexpr int kOutputGraceMilliseconds = 1000;

    // Builds engines that report to `owner` (which must outlive them).
    static CaptureSourceFactory factory(OwnerThread& owner);

    CaptureEngine(OwnerThread& owner, const InputDevice& mic);
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    const InputDevice& mic() const override;
    std::string outputName() const override;
    double sampleRate() const override;
    uint32_t micDeviceChannels() const override;
    uint32_t systemChannels() const override;

    CaptureBuffers& buffers() const override;

    void setReports(Report onFatal, Report onOutputChanged) override;
    void start() override;
    void stop() override;

    // How the two streams' blocks came together so far (for diagnostics and tests).
    struct Pairing {
        uint64_t pairedCycles = 0;        // cycles delivered with both blocks
        uint64_t loneBlocks = 0;          // blocks delivered without their partner
        uint64_t droppedBeforeStart = 0;  // blocks before the first pair
    };
    Pairing pairing() const;

    // The sound server's node names of the engine's own streams (they begin with "quorel").
    std::string micStreamNodeName() const;
    std::string systemStreamNodeName() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quorel
