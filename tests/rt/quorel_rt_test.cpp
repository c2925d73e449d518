// Single-threaded behaviour of the real-time exchange: capacity rounding, the all-or-nothing pair
// writes and their result codes, wrap-around, argument checks, peak meters, engine counters and the
// event queue.

#include "rt/quorel_rt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Each deleter hands its handle to the matching destroy function, so the four aliases below free
// every ring, queue and stats object even when an ASSERT ends a test early.
struct RingDeleter {
    void operator()(quorel_ring* ring) const { quorel_ring_destroy(ring); }
};
struct QueueDeleter {
    void operator()(quorel_event_queue* queue) const { quorel_event_queue_destroy(queue); }
};
struct TrackStatsDeleter {
    void operator()(quorel_track_stats* stats) const { quorel_track_stats_destroy(stats); }
};
struct EngineStatsDeleter {
    void operator()(quorel_engine_stats* stats) const { quorel_engine_stats_destroy(stats); }
};
using Ring = std::unique_ptr<quorel_ring, RingDeleter>;
using Queue = std::unique_ptr<quorel_event_queue, QueueDeleter>;
using TrackStats = std::unique_ptr<quorel_track_stats, TrackStatsDeleter>;
using EngineStats = std::unique_ptr<quorel_engine_stats, EngineStatsDeleter>;

// Returns an empty owner when creation fails, for example for a requested capacity of 0 or below,
// which the capacity tests compare against nullptr.
Ring makeRing(std::int32_t capacity) {
    return Ring(quorel_ring_create(capacity));
}

// Samples first, first + 1, ... for distinguishable contents.
std::vector<float> counting(float first, std::size_t count) {
    // For example counting(100.0f, 3) gives 100, 101, 102; the tests give old and new data
    // separate ranges (100s, 200s, 300s, 400s) so a drained ring shows which write each sample
    // came from.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = first + static_cast<float>(i);
    return samples;
}

// Reads everything the ring holds, in order.
std::vector<float> drain(quorel_ring* ring) {
    // Sized to the capacity, the most a ring can hold, then shrunk to the count the read returned,
    // so the result is the whole content and nothing is left behind.
    std::vector<float> out(quorel_ring_capacity(ring));
    out.resize(quorel_ring_read(ring, out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

// Appends the samples of `tail` to `head`.
std::vector<float> concat(std::vector<float> head, const std::vector<float>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Stores `samples` (whole frames of `channels`) in `ring` alone, through a pair write whose
// partner is a throwaway ring.
void fill(quorel_ring* ring, const std::vector<float>& samples, std::uint32_t channels) {
    // The partner is mono and asks for frames + 1 samples, so it always has room and only `ring`
    // can make the write fail; the + 1 keeps the request above 0 when `samples` is empty, since
    // capacity 0 fails creation. The partner's copy is dropped with it.
    const auto frames = static_cast<std::uint32_t>(samples.size() / channels);
    Ring partner = makeRing(static_cast<std::int32_t>(frames) + 1);
    ASSERT_EQ(quorel_ring_write_pair(ring, samples.data(), channels, partner.get(), samples.data(),
                                     1, frames),
              QUOREL_WRITE_OK);
}

// ---- Capacity -----------------------------------------------------------------------------------

struct CapacityCase {
    std::int32_t requested;
    std::uint32_t expected;  // 0: creation must fail
};

// Every accepted request rounds up to the next power of two, with 2 as the smallest: 1 gives 2, 3
// gives 4, 1000 gives 1024, 1025 gives 2048, 1440000 gives 2^21 = 2097152. Zero and negative
// requests, down to INT32_MIN, must fail creation.
constexpr CapacityCase kCapacityCases[] = {
    {std::numeric_limits<std::int32_t>::min(), 0},
    {-1, 0},
    {0, 0},
    {1, 2},
    {2, 2},
    {3, 4},
    {5, 8},
    {8, 8},
    {1000, 1024},
    {1024, 1024},
    {1025, 2048},
    {1440000, 2097152},
};

// For each size: the reported capacity matches, exactly that many mono frames fit, one more frame
// is refused, and the refused write left the stored samples in order.
TEST(QuorelRtCapacity, RingsHoldExactlyTheRoundedCapacity) {
    for (const auto& c : kCapacityCases) {
        SCOPED_TRACE("requested " + std::to_string(c.requested));
        Ring ring = makeRing(c.requested);
        if (c.expected == 0) {
            EXPECT_EQ(ring, nullptr);
            continue;
        }
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(quorel_ring_capacity(ring.get()), c.expected);

        // The partner ring has twice the room, so only the ring under test can run out.
        Ring partner = makeRing(static_cast<std::int32_t>(c.expected * 2));
        ASSERT_NE(partner, nullptr);
        // The values run from 1 up to the capacity; even the largest case stays below 2^24, so
        // each is an exact, distinct float and the drain comparison checks order.
        const std::vector<float> samples = counting(1.0f, c.expected);
        EXPECT_EQ(quorel_ring_write_pair(ring.get(), samples.data(), 1, partner.get(),
                                         samples.data(), 1, c.expected),
                  QUOREL_WRITE_OK);
        EXPECT_EQ(quorel_ring_available(ring.get()), c.expected);
        // The partner holds c.expected of its 2 * c.expected samples, so it still has room and
        // only ring 1 is full, which must give the first-ring code.
        EXPECT_EQ(quorel_ring_write_pair(ring.get(), samples.data(), 1, partner.get(),
                                         samples.data(), 1, 1),
                  QUOREL_WRITE_FIRST_FULL);
        EXPECT_EQ(drain(ring.get()), samples);
    }
}

// Pushes until the first refusal; the stored <= expected bound keeps the loop finite even if a
// queue took more than expected. With request 3 the queue takes 4 events and the fifth push is
// refused, counting exactly one lost event.
TEST(QuorelRtCapacity, EventQueuesHoldExactlyTheRoundedCapacity) {
    for (const auto& c : kCapacityCases) {
        SCOPED_TRACE("requested " + std::to_string(c.requested));
        Queue queue(quorel_event_queue_create(c.requested));
        if (c.expected == 0) {
            EXPECT_EQ(queue, nullptr);
            continue;
        }
        ASSERT_NE(queue, nullptr);
        std::uint32_t stored = 0;
        while (stored <= c.expected && quorel_event_queue_push(queue.get(), 1, 0, stored, 1)) {
            ++stored;
        }
        EXPECT_EQ(stored, c.expected);
        EXPECT_EQ(quorel_event_queue_lost(queue.get()), 1u);
    }
}

// ---- Pair writes: room and result codes ---------------------------------------------------------

// The two pair writes, run through the same cases. The zeros variant writes silence.
enum class Variant { Samples, Zeros };

// Dispatches to one of the two pair writes; the zeros variant never receives the sample pointers.
std::int32_t writeBoth(Variant variant, quorel_ring* ring1, const float* samples1,
                       std::uint32_t channels1, quorel_ring* ring2, const float* samples2,
                       std::uint32_t channels2, std::uint32_t frames) {
    return variant == Variant::Samples
               ? quorel_ring_write_pair(ring1, samples1, channels1, ring2, samples2, channels2,
                                        frames)
               : quorel_ring_write_zeros_pair(ring1, channels1, ring2, channels2, frames);
}

// Ring 1: mono, 8 samples (8 frames). Ring 2: stereo, 8 samples (4 frames).
struct RoomCase {
    const char* name;
    std::uint32_t stored1;  // frames already in ring 1
    std::uint32_t stored2;  // frames already in ring 2
    std::uint32_t frames;   // frames of the pair write
    std::int32_t expected;
};

// Both rings hold 8 samples: 8 mono frames in ring 1, 4 stereo frames in ring 2. "Fills both
// exactly" ends at 6 + 2 = 8 mono and 2 + 2 = 4 stereo frames. Five frames need 10 stereo samples,
// more than ring 2 ever holds while ring 1 has room, hence the second-ring code. Both short gives
// the rejected code.
constexpr RoomCase kRoomCases[] = {
    {"both empty", 0, 0, 3, QUOREL_WRITE_OK},
    {"fills both exactly", 6, 2, 2, QUOREL_WRITE_OK},
    {"first full, second empty", 8, 0, 1, QUOREL_WRITE_FIRST_FULL},
    {"first one short", 7, 0, 2, QUOREL_WRITE_FIRST_FULL},
    {"second full, first empty", 0, 4, 1, QUOREL_WRITE_SECOND_FULL},
    {"second one frame short", 0, 3, 2, QUOREL_WRITE_SECOND_FULL},
    {"more than the second can ever hold", 0, 0, 5, QUOREL_WRITE_SECOND_FULL},
    {"both full", 8, 4, 1, QUOREL_WRITE_REJECTED},
    {"both short", 7, 3, 2, QUOREL_WRITE_REJECTED},
    // 2^31 stereo frames are 2^32 samples: a 32-bit product would wrap to 0 and "fit".
    {"sample count beyond 32 bits", 0, 0, 0x80000000u, QUOREL_WRITE_REJECTED},
};

// Every room case runs for both variants and two start positions, and each check drains both rings
// whole, so a rejected write must leave both rings exactly as filled.
TEST(QuorelRingWritePair, WritesBothRingsOrNeither) {
    for (const Variant variant : {Variant::Samples, Variant::Zeros}) {
        // A non-zero start moves the indices off 0 so that free space must be computed from both.
        for (const std::uint32_t start : {0u, 5u}) {
            for (const auto& c : kRoomCases) {
                SCOPED_TRACE(std::string(c.name) + (variant == Variant::Zeros ? ", zeros" : "") +
                             ", start " + std::to_string(start));
                Ring ring1 = makeRing(8);
                Ring ring2 = makeRing(8);
                ASSERT_TRUE(ring1 && ring2);
                // Writes and drains `start` mono frames in both rings, which leaves each ring
                // empty but with its read and write positions at 5.
                if (start != 0) {
                    ASSERT_EQ(quorel_ring_write_zeros_pair(ring1.get(), 1, ring2.get(), 1, start),
                              QUOREL_WRITE_OK);
                    ASSERT_EQ(drain(ring1.get()).size(), start);
                    ASSERT_EQ(drain(ring2.get()).size(), start);
                }
                const std::vector<float> old1 = counting(100.0f, c.stored1);
                const std::vector<float> old2 = counting(200.0f, c.stored2 * 2);
                fill(ring1.get(), old1, 1);
                fill(ring2.get(), old2, 2);

                // The new frames; the buffers are only large enough for the small cases, which
                // also checks that rejected writes copy nothing.
                const bool small = c.frames <= 8;
                const std::vector<float> new1 = counting(300.0f, small ? c.frames : 1);
                const std::vector<float> new2 = counting(400.0f, small ? c.frames * 2 : 2);
                EXPECT_EQ(writeBoth(variant, ring1.get(), new1.data(), 1, ring2.get(), new2.data(),
                                    2, c.frames),
                          c.expected);

                std::vector<float> expected1 = old1;
                std::vector<float> expected2 = old2;
                // Only an accepted write appends: new1 and new2 for the samples variant, the same
                // number of zeros for the zeros variant.
                if (c.expected == QUOREL_WRITE_OK) {
                    expected1 = concat(old1, variant == Variant::Samples
                                                 ? new1
                                                 : std::vector<float>(new1.size(), 0.0f));
                    expected2 = concat(old2, variant == Variant::Samples
                                                 ? new2
                                                 : std::vector<float>(new2.size(), 0.0f));
                }
                EXPECT_EQ(drain(ring1.get()), expected1);
                EXPECT_EQ(drain(ring2.get()), expected2);
            }
        }
    }
}

// Null pointers and zero counts: 0 frames is always a successful no-op, anything else invalid
// is code 3 with both rings untouched.
struct ArgumentCase {
    const char* name;
    bool ring1;
    bool samples1;
    std::uint32_t channels1;
    bool ring2;
    bool samples2;
    std::uint32_t channels2;
    std::uint32_t frames;
    std::int32_t expectedWithSamples;
    std::int32_t expectedZeros;  // the zeros variant takes no sample pointers
};

// The null-samples cases succeed for the zeros variant because it takes no sample pointers; zero
// frames succeed even with every ring and pointer null.
constexpr ArgumentCase kArgumentCases[] = {
    {"valid", true, true, 1, true, true, 2, 2, QUOREL_WRITE_OK, QUOREL_WRITE_OK},
    {"zero frames", true, true, 1, true, true, 2, 0, QUOREL_WRITE_OK, QUOREL_WRITE_OK},
    {"zero frames, all null", false, false, 0, false, false, 0, 0, QUOREL_WRITE_OK,
     QUOREL_WRITE_OK},
    {"null ring 1", false, true, 1, true, true, 2, 2, QUOREL_WRITE_REJECTED, QUOREL_WRITE_REJECTED},
    {"null ring 2", true, true, 1, false, true, 2, 2, QUOREL_WRITE_REJECTED, QUOREL_WRITE_REJECTED},
    {"null samples 1", true, false, 1, true, true, 2, 2, QUOREL_WRITE_REJECTED, QUOREL_WRITE_OK},
    {"null samples 2", true, true, 1, true, false, 2, 2, QUOREL_WRITE_REJECTED, QUOREL_WRITE_OK},
    {"zero channels 1", true, true, 0, true, true, 2, 2, QUOREL_WRITE_REJECTED,
     QUOREL_WRITE_REJECTED},
    {"zero channels 2", true, true, 1, true, true, 0, 2, QUOREL_WRITE_REJECTED,
     QUOREL_WRITE_REJECTED},
};

TEST(QuorelRingWritePair, NullOrZeroArguments) {
    for (const Variant variant : {Variant::Samples, Variant::Zeros}) {
        for (const auto& c : kArgumentCases) {
            SCOPED_TRACE(std::string(c.name) + (variant == Variant::Zeros ? ", zeros" : ""));
            Ring ring1 = makeRing(8);
            Ring ring2 = makeRing(8);
            const std::vector<float> samples1 = counting(1.0f, 2);
            const std::vector<float> samples2 = counting(10.0f, 4);
            // Each flag picks the real ring or buffer, or null in its place; the rings exist
            // either way so their fill can be checked afterwards.
            const std::int32_t code = writeBoth(
                variant, c.ring1 ? ring1.get() : nullptr, c.samples1 ? samples1.data() : nullptr,
                c.channels1, c.ring2 ? ring2.get() : nullptr,
                c.samples2 ? samples2.data() : nullptr, c.channels2, c.frames);
            const std::int32_t expected =
                variant == Variant::Samples ? c.expectedWithSamples : c.expectedZeros;
            EXPECT_EQ(code, expected);
            // Only an accepted write of some frames adds samples: in "valid" ring 1 gains 2 × 1 =
            // 2 and ring 2 gains 2 × 2 = 4; every other case must leave both rings at 0.
            const bool wrote = expected == QUOREL_WRITE_OK && c.frames != 0;
            EXPECT_EQ(quorel_ring_available(ring1.get()), wrote ? c.frames * c.channels1 : 0u);
            EXPECT_EQ(quorel_ring_available(ring2.get()), wrote ? c.frames * c.channels2 : 0u);
        }
    }
}

// ---- Reading and wrap-around --------------------------------------------------------------------

TEST(QuorelRingRead, NullOrZeroArgumentsTakeNothing) {
    Ring ring = makeRing(8);
    Ring partner = makeRing(8);
    const std::vector<float> samples = counting(1.0f, 4);
    ASSERT_EQ(
        quorel_ring_write_pair(ring.get(), samples.data(), 1, partner.get(), samples.data(), 1, 4),
        QUOREL_WRITE_OK);
    // Filled with -1 so that any sample written by a refused read would show in the comparison
    // below.
    std::vector<float> out(8, -1.0f);
    EXPECT_EQ(quorel_ring_read(ring.get(), out.data(), 0), 0u);
    EXPECT_EQ(quorel_ring_read(nullptr, out.data(), 8), 0u);
    EXPECT_EQ(quorel_ring_read(ring.get(), nullptr, 8), 0u);
    EXPECT_EQ(out, std::vector<float>(8, -1.0f));
    // Queries on a null ring report 0 rather than failing.
    EXPECT_EQ(quorel_ring_available(nullptr), 0u);
    EXPECT_EQ(quorel_ring_capacity(nullptr), 0u);
    // Nothing was consumed by the refused reads.
    EXPECT_EQ(quorel_ring_available(ring.get()), 4u);
    EXPECT_EQ(drain(ring.get()), samples);
}

// Three frames go to both rings: 3 mono samples, 6 stereo samples.
TEST(QuorelRingRead, ReturnsFewerWhenFewerAreStoredAndAcceptsSplitFrames) {
    Ring mono = makeRing(8);
    Ring stereo = makeRing(16);
    const std::vector<float> left = counting(1.0f, 3);
    const std::vector<float> right = counting(10.0f, 6);
    ASSERT_EQ(quorel_ring_write_pair(mono.get(), left.data(), 1, stereo.get(), right.data(), 2, 3),
              QUOREL_WRITE_OK);
    std::vector<float> out(16);
    // A read of 3 samples from the stereo ring ends in the middle of a frame; the rest follows.
    ASSERT_EQ(quorel_ring_read(stereo.get(), out.data(), 3), 3u);
    // Asks for 16 but only the 3 remaining samples come back, appended after the first three.
    ASSERT_EQ(quorel_ring_read(stereo.get(), out.data() + 3, 16), 3u);
    // Drops the unused tail of the buffer so the comparison covers just the 6 samples read.
    out.resize(6);
    EXPECT_EQ(out, right);
    std::vector<float> monoOut(16);
    // The mono ring gives its 3 samples, then 0 once empty.
    EXPECT_EQ(quorel_ring_read(mono.get(), monoOut.data(), 16), 3u);
    EXPECT_EQ(quorel_ring_read(mono.get(), monoOut.data(), 16), 0u);
}

TEST(QuorelRingRead, WritesAndReadsAcrossTheEndOfStorage) {
    Ring mono = makeRing(8);
    Ring stereo = makeRing(16);
    // Move both rings near the end of their storage: mono at slot 6 of 8, stereo at 12 of 16.
    const std::vector<float> filler = counting(-50.0f, 12);
    // The mono ring takes the first 6 filler samples and the stereo ring all 12 (6 frames);
    // draining both leaves them empty at those positions.
    ASSERT_EQ(
        quorel_ring_write_pair(mono.get(), filler.data(), 1, stereo.get(), filler.data(), 2, 6),
        QUOREL_WRITE_OK);
    drain(mono.get());
    drain(stereo.get());

    // 5 frames cross the end of both rings' storage.
    const std::vector<float> left = counting(1.0f, 5);
    const std::vector<float> right = counting(100.0f, 10);
    ASSERT_EQ(quorel_ring_write_pair(mono.get(), left.data(), 1, stereo.get(), right.data(), 2, 5),
              QUOREL_WRITE_OK);
    EXPECT_EQ(drain(mono.get()), left);
    EXPECT_EQ(drain(stereo.get()), right);

    // Silence across the end must overwrite both pieces of stale samples.
    ASSERT_EQ(quorel_ring_write_zeros_pair(mono.get(), 1, stereo.get(), 2, 7), QUOREL_WRITE_OK);
    EXPECT_EQ(drain(mono.get()), std::vector<float>(7, 0.0f));
    EXPECT_EQ(drain(stereo.get()), std::vector<float>(14, 0.0f));
}

// Long random sequences of writes and reads of every size against a plain queue model: catches
// any slip in the free-space arithmetic, the two-piece copies or the index updates.
TEST(QuorelRingRead, RandomSequencesMatchAQueueModel) {
    Ring mono = makeRing(16);
    Ring stereo = makeRing(8);  // 4 frames: the stereo ring runs out first most of the time
    std::deque<float> model1;
    std::deque<float> model2;
    std::mt19937 random(1234);
    float next = 1.0f;
    std::vector<float> out(32);
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Half the steps write a pair, a quarter read the mono ring, a quarter read the stereo
        // ring.
        const unsigned op = random() % 4;
        if (op < 2) {
            // Up to 6 frames; 6 stereo frames are 12 samples, more than the stereo ring can ever
            // hold, so some writes are always refused.
            const std::uint32_t frames = random() % 7;
            const bool zeros = random() % 5 == 0;
            std::vector<float> left(frames);
            std::vector<float> right(frames * 2);
            // One counter across both buffers makes every sample of the run distinct, so a sample
            // read from the wrong place or read twice cannot match the model.
            for (auto& s : left) s = next++;
            for (auto& s : right) s = next++;
            const bool fits1 = model1.size() + frames <= 16;
            const bool fits2 = model2.size() + frames * 2 <= 8;
            // The model's copy of the result rules: zero frames is always OK, both short is
            // rejected, otherwise the ring that lacks room names the code.
            const std::int32_t expected = frames == 0        ? QUOREL_WRITE_OK
                                          : !fits1 && !fits2 ? QUOREL_WRITE_REJECTED
                                          : !fits1           ? QUOREL_WRITE_FIRST_FULL
                                          : !fits2           ? QUOREL_WRITE_SECOND_FULL
                                                             : QUOREL_WRITE_OK;
            const std::int32_t code =
                zeros ? quorel_ring_write_zeros_pair(mono.get(), 1, stereo.get(), 2, frames)
                      : quorel_ring_write_pair(mono.get(), left.data(), 1, stereo.get(),
                                               right.data(), 2, frames);
            ASSERT_EQ(code, expected);
            if (code == QUOREL_WRITE_OK) {
                for (float s : left) model1.push_back(zeros ? 0.0f : s);
                for (float s : right) model2.push_back(zeros ? 0.0f : s);
            }
        } else {
            const bool first = op == 2;
            quorel_ring* ring = first ? mono.get() : stereo.get();
            std::deque<float>& model = first ? model1 : model2;
            const std::uint32_t max = random() % 20;
            const std::uint32_t got = quorel_ring_read(ring, out.data(), max);
            // A read returns the smaller of the request (0 to 19, within the 32-sample buffer) and
            // what the model says is stored.
            ASSERT_EQ(got, std::min<std::size_t>(max, model.size()));
            for (std::uint32_t i = 0; i < got; ++i) {
                ASSERT_EQ(out[i], model.front());
                model.pop_front();
            }
        }
        // After every step, writes and reads alike, both rings must report exactly the model's
        // fill.
        ASSERT_EQ(quorel_ring_available(mono.get()), model1.size());
        ASSERT_EQ(quorel_ring_available(stereo.get()), model2.size());
    }
}

// ---- Peak meters --------------------------------------------------------------------------------

struct PeakCase {
    const char* name;
    std::vector<float> offers;
    float expected;
};

// A take returns the largest positive offer since the last take and resets to 0; zero, negative
// and NaN offers never register, and infinity counts as the largest.
TEST(QuorelPeak, TakeReturnsTheLargestPositiveOfferThenResets) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const PeakCase cases[] = {
        {"nothing offered", {}, 0.0f},
        {"one offer", {0.5f}, 0.5f},
        {"smaller after larger", {0.5f, 0.25f}, 0.5f},
        {"larger after smaller", {0.25f, 0.5f}, 0.5f},
        {"above full scale", {0.9f, 1.5f, 1.2f}, 1.5f},
        {"tiny positive", {1e-30f}, 1e-30f},
        {"zero, negatives and NaN are ignored", {0.0f, -0.0f, -1.0f, -inf, nan}, 0.0f},
        {"negative after positive", {0.3f, -0.9f, nan, 0.0f}, 0.3f},
        {"infinity", {0.3f, inf, 0.5f}, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackStats stats(quorel_track_stats_create());
        ASSERT_NE(stats, nullptr);
        for (float value : c.offers) quorel_stats_offer_peak(stats.get(), value);
        EXPECT_EQ(quorel_stats_take_peak(stats.get()), c.expected);
        // The second take finds nothing offered since the first, so it must be 0.
        EXPECT_EQ(quorel_stats_take_peak(stats.get()), 0.0f);
        // After a reset a small value is a new peak again.
        quorel_stats_offer_peak(stats.get(), 0.125f);
        EXPECT_EQ(quorel_stats_take_peak(stats.get()), 0.125f);
    }
    // Null stats are accepted: an offer does nothing and a take gives 0.
    quorel_stats_offer_peak(nullptr, 1.0f);
    EXPECT_EQ(quorel_stats_take_peak(nullptr), 0.0f);
}

// ---- Engine counters ----------------------------------------------------------------------------

TEST(QuorelEngineStats, FirstFrameTimeIsSetOnce) {
    // Starts at 0; only the first set takes effect, whether later values are larger (2e9) or
    // smaller (5).
    EngineStats stats(quorel_engine_stats_create());
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(quorel_engine_first_frame_nanos(stats.get()), 0u);
    quorel_engine_set_first_frame_nanos(stats.get(), 1'000'000'123);
    quorel_engine_set_first_frame_nanos(stats.get(), 2'000'000'000);
    quorel_engine_set_first_frame_nanos(stats.get(), 5);
    EXPECT_EQ(quorel_engine_first_frame_nanos(stats.get()), 1'000'000'123u);
    quorel_engine_set_first_frame_nanos(nullptr, 7);
    EXPECT_EQ(quorel_engine_first_frame_nanos(nullptr), 0u);
}

TEST(QuorelEngineStats, CountsCallbacksAndEmptyCallbacks) {
    EngineStats stats(quorel_engine_stats_create());
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(quorel_engine_callbacks(stats.get()), 0u);
    EXPECT_EQ(quorel_engine_empty_callbacks(stats.get()), 0u);
    // Five callbacks, two of them empty, so the counts must be 5 and 2.
    for (bool empty : {false, true, false, false, true}) {
        quorel_engine_count_callback(stats.get(), empty);
    }
    EXPECT_EQ(quorel_engine_callbacks(stats.get()), 5u);
    EXPECT_EQ(quorel_engine_empty_callbacks(stats.get()), 2u);
    quorel_engine_count_callback(nullptr, true);
    EXPECT_EQ(quorel_engine_callbacks(nullptr), 0u);
    EXPECT_EQ(quorel_engine_empty_callbacks(nullptr), 0u);
}

// ---- Event queue --------------------------------------------------------------------------------

TEST(QuorelEventQueue, FullQueueCountsLostEventsAndKeepsTheStoredOnesInOrder) {
    // 1024 is already a power of two, so exactly 1024 events fit and the 1025th push is refused.
    Queue queue(quorel_event_queue_create(1024));
    ASSERT_NE(queue, nullptr);
    std::uint32_t stored = 0;
    for (std::uint32_t i = 0; i < 1025; ++i) {
        // Every field differs per event, so a slot mix-up or a torn copy shows.
        if (quorel_event_queue_push(queue.get(), 1 + i % 3, i % 3, 1'000'000'000'000ull + i,
                                    i * 7ull + 1)) {
            ++stored;
        }
    }
    EXPECT_EQ(stored, 1024u);
    EXPECT_EQ(quorel_event_queue_lost(queue.get()), 1u);
    // Each refused push adds one more to the lost count: 1 becomes 2.
    EXPECT_FALSE(quorel_event_queue_push(queue.get(), 2, 0, 0, 0));
    EXPECT_EQ(quorel_event_queue_lost(queue.get()), 2u);

    quorel_event event{};
    for (std::uint32_t i = 0; i < 1024; ++i) {
        ASSERT_TRUE(quorel_event_queue_pop(queue.get(), &event)) << i;
        EXPECT_EQ(event.type, 1 + i % 3);
        EXPECT_EQ(event.track, i % 3);
        EXPECT_EQ(event.position, 1'000'000'000'000ull + i);
        EXPECT_EQ(event.frames, i * 7ull + 1);
    }
    // A failed pop must leave the output as it was; the checks compare position and frames against
    // the preset 9s.
    const quorel_event untouched{9, 9, 9, 9};
    event = untouched;
    EXPECT_FALSE(quorel_event_queue_pop(queue.get(), &event));
    EXPECT_EQ(event.position, untouched.position);
    EXPECT_EQ(event.frames, untouched.frames);

    // Room again after popping; the lost count stays.
    EXPECT_TRUE(quorel_event_queue_push(queue.get(), QUOREL_EVENT_GAP, 1, 42, 480));
    ASSERT_TRUE(quorel_event_queue_pop(queue.get(), &event));
    EXPECT_EQ(event.position, 42u);
    EXPECT_EQ(quorel_event_queue_lost(queue.get()), 2u);
}

TEST(QuorelEventQueue, InterleavedPushAndPopWrapAroundInOrder) {
    // With 4 slots, bursts of 3 pushes and 2 pops fill the queue by the third round; from then on
    // each round stores 2 and loses 1, so 102 are stored and 48 lost out of 150 pushes.
    Queue queue(quorel_event_queue_create(4));
    ASSERT_NE(queue, nullptr);
    std::uint64_t pushed = 0;
    std::uint64_t popped = 0;
    quorel_event event{};
    // Bursts of 3 pushes and 2 pops keep the slot position moving around the end of storage.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 3; ++i) {
            // The position is the count of stored events, so it only advances on success and
            // popped positions must run 0, 1, 2, … without a gap.
            if (quorel_event_queue_push(queue.get(), QUOREL_EVENT_OVERFLOW, 0, pushed, pushed)) {
                ++pushed;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // At least 3 events are queued before each pair of pops, so these pops never find the
            // queue empty.
            ASSERT_TRUE(quorel_event_queue_pop(queue.get(), &event));
            EXPECT_EQ(event.position, popped++);
        }
    }
    while (quorel_event_queue_pop(queue.get(), &event)) EXPECT_EQ(event.position, popped++);
    EXPECT_EQ(popped, pushed);
    EXPECT_EQ(pushed + quorel_event_queue_lost(queue.get()), 150u);
}

TEST(QuorelEventQueue, NullArguments) {
    Queue queue(quorel_event_queue_create(2));
    ASSERT_NE(queue, nullptr);
    EXPECT_FALSE(quorel_event_queue_push(nullptr, 1, 0, 0, 0));
    EXPECT_EQ(quorel_event_queue_lost(nullptr), 0u);
    quorel_event event{};
    EXPECT_FALSE(quorel_event_queue_pop(nullptr, &event));
    ASSERT_TRUE(quorel_event_queue_push(queue.get(), 1, 0, 5, 6));
    // A pop with a null destination is refused, and the stored event stays for the next pop.
    EXPECT_FALSE(quorel_event_queue_pop(queue.get(), nullptr));
    // The refused pop consumed nothing.
    ASSERT_TRUE(quorel_event_queue_pop(queue.get(), &event));
    EXPECT_EQ(event.position, 5u);
    // Destroying a null handle of each kind must do nothing.
    quorel_event_queue_destroy(nullptr);
    quorel_ring_destroy(nullptr);
    quorel_track_stats_destroy(nullptr);
    quorel_engine_stats_destroy(nullptr);
}

}  // namespace
