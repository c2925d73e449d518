// Lock-free single-producer/single-consumer queue of fixed-size events. Same index scheme as the
// sample rings: 64-bit indices that only grow, slot = index & mask, own index loaded relaxed, the
// other side's loaded with acquire, own index published with release after the slot is copied.

#include "rt/quorel_rt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>

struct quorel_event_queue {
    quorel_event* slots = nullptr;
    std::uint32_t capacity = 0;                            // events, a power of two
    std::uint32_t mask = 0;                                // capacity - 1
    alignas(64) std::atomic<std::uint64_t> writeIndex{0};  // written by the producer only
    std::atomic<std::uint64_t> lost{0};                    // written by the producer only
    alignas(64) std::atomic<std::uint64_t> readIndex{0};   // written by the consumer only
};

namespace {

// Power of two >= requested, at least 2; 0 when requested < 1 (same rounding as the rings).
std::uint32_t roundedCapacity(std::int32_t requested) {
    if (requested < 1) return 0;
    return std::bit_ceil(std::max<std::uint32_t>(2u, static_cast<std::uint32_t>(requested)));
}

}  // namespace

extern "C" {

quorel_event_queue* quorel_event_queue_create(std::int32_t capacity) {
    const std::uint32_t rounded = roundedCapacity(capacity);
    if (rounded == 0) return nullptr;
    auto* queue = new (std::nothrow) quorel_event_queue{};
    if (queue == nullptr) return nullptr;
    queue->slots = static_cast<quorel_event*>(std::calloc(rounded, sizeof(quorel_event)));
    if (queue->slots == nullptr) {
        delete queue;
        return nullptr;
    }
    queue->capacity = rounded;
    queue->mask = rounded - 1;
    return queue;
}

void quorel_event_queue_destroy(quorel_event_queue* queue) {
    if (queue == nullptr) return;
    std::free(queue->slots);
    delete queue;
}

bool quorel_event_queue_push(quorel_event_queue* queue, std::uint32_t type, std::uint32_t track,
                             std::uint64_t position, std::uint64_t frames) {
    if (queue == nullptr) return false;
    const std::uint64_t written = queue->writeIndex.load(std::memory_order_relaxed);
    const std::uint64_t read = queue->readIndex.load(std::memory_order_acquire);
    if (written - read >= queue->capacity) {
        queue->lost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    queue->slots[written & queue->mask] = quorel_event{type, track, position, frames};
    queue->writeIndex.store(written + 1, std::memory_order_release);
    return true;
}

bool quorel_event_queue_pop(quorel_event_queue* queue, quorel_event* out) {
    if (queue == nullptr || out == nullptr) return false;
    const std::uint64_t read = queue->readIndex.load(std::memory_order_relaxed);
    const std::uint64_t written = queue->writeIndex.load(std::memory_order_acquire);
    if (written == read) return false;
    *out = queue->slots[read & queue->mask];
    queue->readIndex.store(read + 1, std::memory_order_release);
    return true;
}

std::uint64_t quorel_event_queue_lost(const quorel_event_queue* queue) {
    return queue == nullptr ? 0 : queue->lost.load(std::memory_order_relaxed);
}

}  // extern "C"
