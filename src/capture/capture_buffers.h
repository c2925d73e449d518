#pragma once

#include <cstdint>
#include <memory>

#include "rt/quorel_rt.h"

namespace quorel {

// Everything the capture's real-time side writes into, allocated once before capture starts:
// the microphone ring (mono) and the system ring (interleaved), each holding 30 seconds at the
// capture rate (rounded up to a power of two), the two peak meters, the engine counters, the
// event queue, and the scratch space the callback assembles one block of frames in.
class CaptureBuffers {
  public:
    static constexpr uint32_t kScratchFrames = 16384;
    static constexpr int32_t kEventCapacity = 1024;
    static constexpr uint32_t kRingSeconds = 30;

    // How much the rings and the event queue hold; the defaults are the live capture's.
    struct Sizes {
        double ringSeconds = kRingSeconds;
        int32_t eventCapacity = kEventCapacity;
    };

    // Throws CaptureSetupError("Out of memory for capture buffers") when a ring size does not fit
    // in 32 bits (or the rate is not a positive finite number) or an allocation fails.
    CaptureBuffers(double sampleRate, uint32_t systemChannels)
        : CaptureBuffers(sampleRate, systemChannels, Sizes{}) {}
    CaptureBuffers(double sampleRate, uint32_t systemChannels, Sizes sizes);
    ~CaptureBuffers();
    CaptureBuffers(const CaptureBuffers&) = delete;
    CaptureBuffers& operator=(const CaptureBuffers&) = delete;

    uint32_t systemChannels() const { return systemChannels_; }

    quorel_ring* micRing() const { return micRing_; }
    quorel_ring* systemRing() const { return systemRing_; }
    quorel_track_stats* micStats() const { return micStats_; }
    quorel_track_stats* systemStats() const { return systemStats_; }
    quorel_engine_stats* engineStats() const { return engineStats_; }
    quorel_event_queue* events() const { return events_; }

    // kScratchFrames mono samples / kScratchFrames × systemChannels interleaved samples.
    float* micScratch() const { return micScratch_.get(); }
    float* systemScratch() const { return systemScratch_.get(); }

  private:
    void release();

    uint32_t systemChannels_ = 0;
    quorel_ring* micRing_ = nullptr;
    quorel_ring* systemRing_ = nullptr;
    quorel_track_stats* micStats_ = nullptr;
    quorel_track_stats* systemStats_ = nullptr;
    quorel_engine_stats* engineStats_ = nullptr;
    quorel_event_queue* events_ = nullptr;
    std::unique_ptr<float[]> micScratch_;
    std::unique_ptr<float[]> systemScratch_;
};

}  // namespace quorel
