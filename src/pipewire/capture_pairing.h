#pragma once

#include <cstdint>

#include "capture/capture_buffers.h"
#include "capture/capture_callback.h"
#include "capture/cycle_pairer.h"

namespace quorel {

// The capture engine's real-time chain behind its two streams: CyclePairer joins each cycle's two
// blocks, CaptureCallback writes them into the CaptureBuffers the session reads. Allocated once
// at set-up; it outlives the streams that offer it blocks.
class CapturePairing {
  public:
    // Throws CaptureSetupError when the buffers cannot be allocated.
    CapturePairing(uint32_t rate, uint32_t micChannels, uint32_t systemChannels);
    CapturePairing(const CapturePairing&) = delete;
    CapturePairing& operator=(const CapturePairing&) = delete;

    CaptureBuffers& buffers() { return buffers_; }
    CyclePairer& pairer() { return pairer_; }
    const CyclePairer& pairer() const { return pairer_; }

  private:
    CaptureBuffers buffers_;
    CaptureCallback callback_;
    CyclePairer pairer_;
};

}  // namespace quorel
