// Lock-free single-producer/single-consumer sample rings, written for two tracks at once.
//
// The indices count samples ever written / read and only grow; the slot of index i is i & mask.
// With 64-bit indices "empty" (write == read) and "full" (write - read == capacity) need no spare
// slot and never wrap in practice. Each side loads its own index relaxed, the other side's index
// with acquire, and publishes its own with release after copying, so the samples copied before a
// release are visible to the other side after its acquire, and the producer never overwrites
// samples the consumer is still copying out.

#include "rt/quorel_rt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

struct quorel_ring {
    float* data = nullptr;
    std::uint32_t capacity = 0;  // samples, a power of two, at most 2^31
    std::uint32_t mask = 0;      // capacity - 1
    // Each index on its own cache line: the producer's and the consumer's stores must not keep
    // invalidating each other's line.
    alignas(64) std::atomic<std::uint64_t> writeIndex{0};  // written by the producer only
    alignas(64) std::atomic<std::uint64_t> readIndex{0};   // written by the consumer only
};

namespace {

// Power of two >= requested, at least 2; 0 when requested < 1. The largest int32 rounds to 2^31,
// which still fits the 32-bit capacity.
std::uint32_t roundedCapacity(std::int32_t requested) {
    if (requested < 1) return 0;
    return std::bit_ceil(std::max<std::uint32_t>(2u, static_cast<std::uint32_t>(requested)));
}

// The number of samples `frames` frames of `channels` channels take, if they fit in the ring's
// free space; -1 otherwise. The product is formed in 64 bits so that it cannot wrap; since a ring
// holds at most 2^31 samples, anything that fits is also below 2^32.
std::int64_t roomFor(const quorel_ring* ring, std::uint32_t channels, std::uint32_t frames) {
    const std::uint64_t needed = std::uint64_t{frames} * channels;
    const std::uint64_t written = ring->writeIndex.load(std::memory_order_relaxed);
    const std::uint64_t read = ring->readIndex.load(std::memory_order_acquire);
    const std::uint64_t freeSamples = ring->capacity - (written - read);
    return needed <= freeSamples ? static_cast<std::int64_t>(needed) : -1;
}

// Copies `count` samples from `source` into the ring at the current write position (or zeroes them
// when source is null), in at most two pieces around the end of storage, then publishes them.
void append(quorel_ring* ring, const float* source, std::uint32_t count) {
    const std::uint64_t written = ring->writeIndex.load(std::memory_order_relaxed);
    const std::uint32_t start = static_cast<std::uint32_t>(written) & ring->mask;
    const std::uint32_t first = std::min(count, ring->capacity - start);
    const std::uint32_t second = count - first;
    if (source != nullptr) {
        std::memcpy(ring->data + start, source, first * sizeof(float));
        if (second != 0) std::memcpy(ring->data, source + first, second * sizeof(float));
    } else {
        std::memset(ring->data + start, 0, first * sizeof(float));
        if (second != 0) std::memset(ring->data, 0, second * sizeof(float));
    }
    ring->writeIndex.store(written + count, std::memory_order_release);
}

// Both pair writes. With zeros set, the sample pointers are ignored and silence is written.
std::int32_t writePair(quorel_ring* ring1, const float* samples1, std::uint32_t channels1,
                       quorel_ring* ring2, const float* samples2, std::uint32_t channels2,
                       std::uint32_t frames, bool zeros) {
    if (frames == 0) return QUOREL_WRITE_OK;
    if (ring1 == nullptr || ring2 == nullptr || channels1 == 0 || channels2 == 0) {
        return QUOREL_WRITE_REJECTED;
    }
    if (!zeros && (samples1 == nullptr || samples2 == nullptr)) return QUOREL_WRITE_REJECTED;

    // Both checks before any copy: a frame range goes into both rings or into neither.
    const std::int64_t needed1 = roomFor(ring1, channels1, frames);
    const std::int64_t needed2 = roomFor(ring2, channels2, frames);
    if (needed1 < 0 && needed2 < 0) return QUOREL_WRITE_REJECTED;
    if (needed1 < 0) return QUOREL_WRITE_FIRST_FULL;
    if (needed2 < 0) return QUOREL_WRITE_SECOND_FULL;

    append(ring1, zeros ? nullptr : samples1, static_cast<std::uint32_t>(needed1));
    append(ring2, zeros ? nullptr : samples2, static_cast<std::uint32_t>(needed2));
    return QUOREL_WRITE_OK;
}

}  // namespace

extern "C" {

quorel_ring* quorel_ring_create(std::int32_t capacity) {
    const std::uint32_t rounded = roundedCapacity(capacity);
    if (rounded == 0) return nullptr;
    auto* ring = new (std::nothrow) quorel_ring{};
    if (ring == nullptr) return nullptr;
    // calloc rather than a value-initialised new[]: large rings get their zeroed pages lazily
    // instead of being written through once at creation.
    ring->data = static_cast<float*>(std::calloc(rounded, sizeof(float)));
    if (ring->data == nullptr) {
        delete ring;
        return nullptr;
    }
    ring->capacity = rounded;
    ring->mask = rounded - 1;
    return ring;
}

void quorel_ring_destroy(quorel_ring* ring) {
    if (ring == nullptr) return;
    std::free(ring->data);
    delete ring;
}

std::int32_t quorel_ring_write_pair(quorel_ring* ring1, const float* samples1,
                                    std::uint32_t channels1, quorel_ring* ring2,
                                    const float* samples2, std::uint32_t channels2,
                                    std::uint32_t frames) {
    return writePair(ring1, samples1, channels1, ring2, samples2, channels2, frames, false);
}

std::int32_t quorel_ring_write_zeros_pair(quorel_ring* ring1, std::uint32_t channels1,
                                          quorel_ring* ring2, std::uint32_t channels2,
                                          std::uint32_t frames) {
    return writePair(ring1, nullptr, channels1, ring2, nullptr, channels2, frames, true);
}

std::uint32_t quorel_ring_read(quorel_ring* ring, float* destination, std::uint32_t maxSamples) {
    if (ring == nullptr || destination == nullptr || maxSamples == 0) return 0;
    const std::uint64_t read = ring->readIndex.load(std::memory_order_relaxed);
    const std::uint64_t written = ring->writeIndex.load(std::memory_order_acquire);
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(written - read, maxSamples));
    if (count == 0) return 0;
    const std::uint32_t start = static_cast<std::uint32_t>(read) & ring->mask;
    const std::uint32_t first = std::min(count, ring->capacity - start);
    std::memcpy(destination, ring->data + start, first * sizeof(float));
    if (count != first)
        std::memcpy(destination + first, ring->data, (count - first) * sizeof(float));
    ring->readIndex.store(read + count, std::memory_order_release);
    return count;
}

std::uint32_t quorel_ring_available(const quorel_ring* ring) {
    if (ring == nullptr) return 0;
    // Read index first: the write index, loaded afterwards, can only be the same or larger, so the
    // difference never goes negative even when called from a third thread. From such a thread the
    // producer may have moved on in between; the clamp keeps the answer within the ring.
    const std::uint64_t read = ring->readIndex.load(std::memory_order_acquire);
    const std::uint64_t written = ring->writeIndex.load(std::memory_order_acquire);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(written - read, ring->capacity));
}

std::uint32_t quorel_ring_capacity(const quorel_ring* ring) {
    return ring == nullptr ? 0 : ring->capacity;
}

}  // extern "C"
