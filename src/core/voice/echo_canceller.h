#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace quorel {

// Removes from the microphone the echo of what the speakers play (the far end of a call), given
// both at 16 kHz mono in frames of 10 ms. Each microphone frame is processed after the far-end
// frames that were played up to the time it was heard, so that the echo it holds is of audio the
// canceller has already seen. One instance serves one pair of streams; not thread-safe.
class EchoCanceller {
  public:
    // Samples in one frame (10 ms at 16 kHz).
    static constexpr std::size_t frameSamples = 160;

    // Makes a canceller that starts with no knowledge of the echo path.
    using Factory = std::function<std::unique_ptr<EchoCanceller>()>;

    virtual ~EchoCanceller() = default;

    // One frame of what the speakers played.
    virtual void addFarEnd(std::span<const float, frameSamples> frame) = 0;
    // One frame of the microphone, with the echo removed in place.
    virtual void process(std::span<float, frameSamples> frame) = 0;
};

}  // namespace quorel
