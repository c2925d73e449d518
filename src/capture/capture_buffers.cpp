/*
 * Allocates everything the capture needs in one constructor, all or nothing: the two rings, the
 * meters, the engine counters, the event queue and the scratch blocks. Any failure frees whatever
 * was already made and throws CaptureSetupError. release() frees the handles in the reverse order
 * of their creation and nulls each one, and the destructor calls it as well.
 */
#include "capture/capture_buffers.h"

#include <cmath>
#include <limits>
#include <new>

#include "capture/capture_setup_error.h"

namespace quorel {

namespace {

constexpr const char* kOutOfMemory = "Out of memory for capture buffers";

// Samples in `seconds` of `channels`-wide audio, or -1 when that does not fit the ring API's
// signed 32-bit capacity.
int32_t ringSamples(double sampleRate, double seconds, uint32_t channels) {
    // Refuses a rate that is below 1 or not finite, zero channels, and a length that is not
    // positive. The !(seconds > 0) form also catches NaN.
    if (!std::isfinite(sampleRate) || sampleRate < 1 || !(seconds > 0) || channels == 0) return -1;
    // The sample count per channel is rounded up before multiplying by the channels. For example,
    // 48000 Hz × 30 s × 2 channels gives 2,880,000 samples, and 44100.5 Hz × 1 s gives 44101
    // samples per channel.
    const double samples = std::ceil(sampleRate * seconds) * channels;
    if (samples > static_cast<double>(std::numeric_limits<int32_t>::max())) return -1;
    return static_cast<int32_t>(samples);
}

}  // namespace

CaptureBuffers::CaptureBuffers(double sampleRate, uint32_t systemChannels, Sizes sizes)
    : systemChannels_(systemChannels) {
    const int32_t micSamples = ringSamples(sampleRate, sizes.ringSeconds, 1);
    const int32_t systemSamples = ringSamples(sampleRate, sizes.ringSeconds, systemChannels);
    // A size that does not fit is reported with the same out-of-memory message as a failed
    // allocation.
    if (micSamples < 0 || systemSamples < 0 || sizes.eventCapacity < 1)
        throw CaptureSetupError(kOutOfMemory);

    micRing_ = quorel_ring_create(micSamples);
    systemRing_ = quorel_ring_create(systemSamples);
    micStats_ = quorel_track_stats_create();
    systemStats_ = quorel_track_stats_create();
    engineStats_ = quorel_engine_stats_create();
    events_ = quorel_event_queue_create(sizes.eventCapacity);
    // The nothrow form of new turns a failed allocation into a null pointer, which is checked
    // together with the C handles below. The trailing () zero-fills the scratch.
    micScratch_.reset(new (std::nothrow) float[kScratchFrames]());
    systemScratch_.reset(
        new (std::nothrow) float[static_cast<size_t>(kScratchFrames) * systemChannels]());
    if (!micRing_ || !systemRing_ || !micStats_ || !systemStats_ || !engineStats_ || !events_ ||
        !micScratch_ || !systemScratch_) {
        // A throwing constructor runs no destructor, so whatever was already created must be freed
        // here before the throw.
        release();
        throw CaptureSetupError(kOutOfMemory);
    }
}

CaptureBuffers::~CaptureBuffers() {
    release();
}

void CaptureBuffers::release() {
    quorel_event_queue_destroy(events_);
    quorel_engine_stats_destroy(engineStats_);
    quorel_track_stats_destroy(systemStats_);
    quorel_track_stats_destroy(micStats_);
    quorel_ring_destroy(systemRing_);
    quorel_ring_destroy(micRing_);
    // Each handle is nulled, so the getters return null after release.
    events_ = nullptr;
    engineStats_ = nullptr;
    systemStats_ = micStats_ = nullptr;
    systemRing_ = micRing_ = nullptr;
    micScratch_.reset();
    systemScratch_.reset();
}

}  // namespace quorel
