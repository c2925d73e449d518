#pragma once

#include <memory>
#include <span>

#include "core/voice/echo_canceller.h"

namespace webrtc {
class AudioProcessing;
}

namespace quorel {

// The core's EchoCanceller over WebRTC's audio processing (Debian's webrtc-audio-processing): its
// acoustic echo canceller with the extended filter (long echo paths, as of a laptop's speakers in a
// room) and delay-agnostic mode (it finds the delay between the far end and its echo itself, since
// the two streams' time stamps are only roughly aligned), at moderate suppression, after the
// high-pass filter. Moderate: the far end alone is removed as completely as at high suppression,
// while a user speaking over it loses less of the voice (about 7 dB instead of 11). Nothing else
// of the library's processing (no gain control, no noise suppression) touches the voice. The
// canceller's output lags its input by about 7 ms.
class WebRtcEchoCanceller final : public EchoCanceller {
  public:
    WebRtcEchoCanceller();
    ~WebRtcEchoCanceller() override;
    WebRtcEchoCanceller(const WebRtcEchoCanceller&) = delete;
    WebRtcEchoCanceller& operator=(const WebRtcEchoCanceller&) = delete;

    static Factory factory();

    void addFarEnd(std::span<const float, frameSamples> frame) override;
    void process(std::span<float, frameSamples> frame) override;

  private:
    std::unique_ptr<webrtc::AudioProcessing> processing_;
};

}  // namespace quorel
