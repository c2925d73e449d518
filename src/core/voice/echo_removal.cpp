#include "core/voice/echo_removal.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorel {

namespace {

// One sample at 16 kHz.
constexpr std::uint64_t kSampleNanos = 62'500;

constexpr std::uint64_t nanosOf(std::size_t samples) {
    return samples * kSampleNanos;
}

}  // namespace

EchoRemoval::EchoRemoval(std::unique_ptr<EchoCanceller> canceller)
    : canceller_(std::move(canceller)) {}

std::uint64_t EchoRemoval::farEndEnd() const {
    return farEndStart_ + nanosOf(farEnd_.size());
}

void EchoRemoval::addFarEnd(std::span<const float> samples, std::uint64_t hostNanos) {
    if (samples.empty()) return;
    if (!farEndSeen_) {
        farEndSeen_ = true;
        farEndStart_ = hostNanos;
    } else if (hostNanos > farEndEnd() + jumpNanos &&
               hostNanos - farEndEnd() < nanosOf(farEndKept)) {
        // Lost or unplayed audio: the speakers were silent meanwhile.
        farEnd_.insert(farEnd_.end(), (hostNanos - farEndEnd()) / kSampleNanos, 0.0F);
    } else if (hostNanos > farEndEnd() + jumpNanos || hostNanos + jumpNanos < farEndEnd()) {
        farEnd_.clear();
        farEndStart_ = hostNanos;
    }
    farEnd_.insert(farEnd_.end(), samples.begin(), samples.end());
    if (farEnd_.size() > farEndKept) {
        const std::size_t excess = farEnd_.size() - farEndKept;
        farEnd_.erase(farEnd_.begin(), farEnd_.begin() + static_cast<std::ptrdiff_t>(excess));
        farEndStart_ += nanosOf(excess);
    }
}

bool EchoRemoval::ready(std::uint64_t frameNanos) const {
    if (!farEndSeen_) return true;
    const std::uint64_t needed =
        frameNanos + farEndLeadNanos + nanosOf(EchoCanceller::frameSamples);
    if (farEndEnd() >= needed) return true;
    const std::uint64_t heardUntil = microphoneStart_ + nanosOf(microphone_.size());
    // Waited long enough for this frame; or the far end has stopped (the microphone has gone on
    // for longer than the wait past its end), and nothing waits for it until it comes back.
    return heardUntil > frameNanos + farEndWaitNanos || heardUntil > farEndEnd() + farEndWaitNanos;
}

// Hands the canceller the far-end frame that belongs with the microphone frame heard at
// `frameNanos` (silence where the far end has nothing), and forgets what is older.
void EchoRemoval::pairFarEnd(std::uint64_t frameNanos) {
    std::array<float, EchoCanceller::frameSamples> frame{};
    const std::uint64_t from = frameNanos + farEndLeadNanos;
    // Index of the frame's first sample in farEnd_, which may lie before its start.
    const auto first = static_cast<std::int64_t>(from / kSampleNanos) -
                       static_cast<std::int64_t>(farEndStart_ / kSampleNanos);
    const auto size = static_cast<std::int64_t>(farEnd_.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::int64_t at = first + static_cast<std::int64_t>(i);
        if (at >= 0 && at < size) frame[i] = farEnd_[static_cast<std::size_t>(at)];
    }
    canceller_->addFarEnd(frame);
    const std::int64_t used =
        std::clamp<std::int64_t>(first + static_cast<std::int64_t>(frame.size()), 0, size);
    farEnd_.erase(farEnd_.begin(), farEnd_.begin() + used);
    farEndStart_ += nanosOf(static_cast<std::size_t>(used));
}

EchoRemoval::Piece EchoRemoval::addMicrophone(std::span<const float> samples,
                                              std::uint64_t hostNanos) {
    const std::uint64_t expected = microphoneStart_ + nanosOf(microphone_.size());
    if (hostNanos > expected + jumpNanos || hostNanos + jumpNanos < expected) {
        // Samples were lost: what waited belongs to audio that no longer goes on.
        microphone_.clear();
    }
    if (microphone_.empty()) microphoneStart_ = hostNanos;
    microphone_.insert(microphone_.end(), samples.begin(), samples.end());
    Piece out;
    out.hostNanos = microphoneStart_;
    std::size_t done = 0;
    while (microphone_.size() - done >= EchoCanceller::frameSamples) {
        const std::uint64_t frameNanos = microphoneStart_ + nanosOf(done);
        if (!ready(frameNanos)) break;
        if (farEndSeen_) pairFarEnd(frameNanos);
        std::span<float, EchoCanceller::frameSamples> frame(microphone_.data() + done,
                                                            EchoCanceller::frameSamples);
        if (farEndSeen_) canceller_->process(frame);
        out.samples.insert(out.samples.end(), frame.begin(), frame.end());
        done += EchoCanceller::frameSamples;
    }
    microphone_.erase(microphone_.begin(), microphone_.begin() + static_cast<std::ptrdiff_t>(done));
    microphoneStart_ += nanosOf(done);
    return out;
}

}  // namespace quorel
