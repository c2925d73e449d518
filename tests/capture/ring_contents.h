#pragma once

#include <vector>

#include "capture/capture_buffers.h"
#include "rt/quorel_rt.h"

namespace quorel::testing {

// Everything a ring holds now, read out (the ring is then empty).
inline std::vector<float> drain(quorel_ring* ring) {
    std::vector<float> out(quorel_ring_capacity(ring));
    out.resize(quorel_ring_read(ring, out.data(), static_cast<uint32_t>(out.size())));
    return out;
}

// Every event queued now, in order (the queue is then empty).
inline std::vector<quorel_event> events(const CaptureBuffers& buffers) {
    std::vector<quorel_event> out;
    quorel_event event{};
    while (quorel_event_queue_pop(buffers.events(), &event)) out.push_back(event);
    return out;
}

}  // namespace quorel::testing
