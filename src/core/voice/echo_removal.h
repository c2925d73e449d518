#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "core/voice/echo_canceller.h"

namespace quorel {

// Pairs the microphone with what the speakers played at the same time, by the host time stamps
// of the two streams, and runs an EchoCanceller over the pairs: the microphone comes out with the
// echo of the far end removed, in order and with its own times.
//
// The two streams arrive independently, each in blocks stamped with the host time (CLOCK_MONOTONIC
// nanoseconds) of their first sample. Microphone audio waits until the far end has arrived up to
// its time, but never longer than `farEndWait`: a far end that stalls counts as silent speakers,
// and once the microphone has gone on for longer than that past the far end's last sample, the
// far end counts as stopped and the microphone waits no more until it comes back. The far end is
// handed over `farEndLead` ahead of the microphone frame it is paired with, so that an error in the
// time stamps never shows the canceller an echo before the audio that caused it (the canceller
// finds the echo's delay itself).
//
// A microphone block that does not continue the audio waiting for the far end (samples were lost
// on the way) replaces it.
//
// A plain value: one caller, no threads, no clock of its own.
class EchoRemoval {
  public:
    static constexpr std::uint64_t farEndLeadNanos = 30'000'000;
    static constexpr std::uint64_t farEndWaitNanos = 500'000'000;
    // A block whose time is further than this from where its stream should be starts afresh.
    static constexpr std::uint64_t jumpNanos = 50'000'000;
    // Far-end audio kept for microphone audio that is late (2 s).
    static constexpr std::size_t farEndKept = 32000;

    struct Piece {
        std::vector<float> samples;
        std::uint64_t hostNanos = 0;  // of the first sample
    };

    explicit EchoRemoval(std::unique_ptr<EchoCanceller> canceller);

    void addFarEnd(std::span<const float> samples, std::uint64_t hostNanos);
    // The microphone audio that is ready, echo removed (empty while it waits for the far end).
    Piece addMicrophone(std::span<const float> samples, std::uint64_t hostNanos);

  private:
    bool ready(std::uint64_t frameNanos) const;
    void pairFarEnd(std::uint64_t frameNanos);
    std::uint64_t farEndEnd() const;

    std::unique_ptr<EchoCanceller> canceller_;
    bool farEndSeen_ = false;
    std::deque<float> farEnd_;
    std::uint64_t farEndStart_ = 0;  // host time of farEnd_.front()
    std::vector<float> microphone_;  // waiting for the far end
    std::uint64_t microphoneStart_ = 0;
};

}  // namespace quorel
