/*
 * Wraps a WebRTC AudioProcessing instance as an EchoCanceller for mono frames at
 * VoiceInput::sampleRate. The constructor configures the processing once. Each far-end frame is
 * fed through addFarEnd, and process then cleans each microphone frame in place. The factory gives
 * every user a fresh canceller.
 */
#include "echo/webrtc_echo_canceller.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <array>

#include "core/voice/voice_input.h"

namespace quorel {

namespace {

// The same mono configuration serves as both input and output format for both streams.
const webrtc::StreamConfig kMono(VoiceInput::sampleRate, 1);

}  // namespace

WebRtcEchoCanceller::WebRtcEchoCanceller() {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    processing_.reset(webrtc::AudioProcessing::Create(config));
    processing_->high_pass_filter()->Enable(true);
    // Drift compensation stays off.
    processing_->echo_cancellation()->enable_drift_compensation(false);
    processing_->echo_cancellation()->set_suppression_level(
        webrtc::EchoCancellation::kModerateSuppression);
    processing_->echo_cancellation()->Enable(true);
}

WebRtcEchoCanceller::~WebRtcEchoCanceller() = default;

EchoCanceller::Factory WebRtcEchoCanceller::factory() {
    return [] { return std::make_unique<WebRtcEchoCanceller>(); };
}

void WebRtcEchoCanceller::addFarEnd(std::span<const float, frameSamples> frame) {
    // The reverse stream's output is written to a scratch buffer and discarded; only the
    // canceller's far-end model uses the frame.
    std::array<float, frameSamples> unused{};
    const float* source = frame.data();
    float* destination = unused.data();
    processing_->ProcessReverseStream(&source, kMono, kMono, &destination);
}

void WebRtcEchoCanceller::process(std::span<float, frameSamples> frame) {
    float* samples = frame.data();
    // The far end was paired with this frame by time: no further delay to account for.
    processing_->set_stream_delay_ms(0);
    // Input and output point at the same buffer, so the frame is replaced by the cancelled audio.
    processing_->ProcessStream(&samples, kMono, kMono, &samples);
}

}  // namespace quorel
