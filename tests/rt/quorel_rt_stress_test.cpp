// Producer/consumer stress of the real-time exchange: one thread plays the audio callback, one the
// recording writer, over small rings that fill and wrap all the time.
//
// Every sample encodes its frame index and channel, so the consumer can check that each ring
// delivers exactly the continuous stream the producer wrote: nothing torn, lost, duplicated or
// reordered, including across rejected writes that were retried. Run it under ThreadSanitizer to
// check the memory orderings.

#include "rt/quorel_rt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The producer stops at kMaxWrites successful pair writes or when the time budget is spent,
// whichever comes first; every check holds for any prefix of the schedule.
constexpr std::uint32_t kMaxWrites = 3'000'000;
constexpr auto kTimeBudget = std::chrono::milliseconds(kSanitized ? 4000 : 1500);
constexpr std::uint32_t kMinWrites = 20'000;  // fewer would not exercise much
constexpr auto kHangLimit = std::chrono::seconds(30);

constexpr std::int32_t kRing1Capacity = 100;  // rounds to 128 samples: 128 mono frames
constexpr std::int32_t kRing2Capacity = 128;  // 128 samples: 64 stereo frames
constexpr std::uint32_t kMaxFramesPerWrite = 20;
constexpr std::int32_t kQueueCapacity = 8;

constexpr std::uint32_t kRing1Tag = 3;  // ring 2 uses its channel (0, 1) as the tag

// Frame index (modulo 2^22) and tag packed into a float that holds the integer exactly.
float encode(std::uint64_t frame, std::uint32_t tag) {
    return static_cast<float>((frame % (1u << 22)) * 4 + tag);
}

struct PlannedWrite {
    std::uint8_t frames;
    bool zeros;
};

std::vector<PlannedWrite> makeSchedule(std::uint32_t writes, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<PlannedWrite> schedule(writes);
    for (auto& w : schedule) {
        w.frames = static_cast<std::uint8_t>(1 + random() % kMaxFramesPerWrite);
        w.zeros = random() % 8 == 0;
    }
    return schedule;
}

// The consumer's expectation for one ring: walks the schedule sample by sample.
class ExpectedStream {
  public:
    ExpectedStream(const std::vector<PlannedWrite>& schedule, std::uint32_t channels, bool ring1)
        : schedule_(schedule), channels_(channels), ring1_(ring1) {}

    float next() {
        if (write_ == schedule_.size()) return -1.0f;  // more samples than were ever planned
        while (sampleInWrite_ == schedule_[write_].frames * channels_) {
            frameBase_ += schedule_[write_].frames;
            sampleInWrite_ = 0;
            if (++write_ == schedule_.size()) return -1.0f;
        }
        const std::uint32_t frameInWrite = sampleInWrite_ / channels_;
        const std::uint32_t channel = sampleInWrite_ % channels_;
        ++sampleInWrite_;
        if (schedule_[write_].zeros) return 0.0f;
        return encode(frameBase_ + frameInWrite, ring1_ ? kRing1Tag : channel);
    }

  private:
    const std::vector<PlannedWrite>& schedule_;
    std::uint32_t channels_;
    bool ring1_;
    std::size_t write_ = 0;
    std::uint32_t sampleInWrite_ = 0;
    std::uint64_t frameBase_ = 0;
};

struct RingDeleter {
    void operator()(quorel_ring* ring) const { quorel_ring_destroy(ring); }
};
struct QueueDeleter {
    void operator()(quorel_event_queue* queue) const { quorel_event_queue_destroy(queue); }
};

// Consumer pause modes, set by the consumer and cleared by the producer once it has seen what the
// pause is meant to provoke. They make every rejection path happen under concurrency instead of
// leaving it to scheduling luck.
enum PauseMode : int {
    kRunning = 0,
    kDrainOnlyRing2 = 1,  // ring 1 fills while ring 2 has room: expect code 1
    kDrainOnlyRing1 = 2,  // expect code 2
    kDrainNothing = 3,    // expect a rejected write and a refused event
};

TEST(QuorelRtStress, PairWritesAndEventsStayContinuousAndAligned) {
    const std::vector<PlannedWrite> schedule = makeSchedule(kMaxWrites, 20240611);
    std::unique_ptr<quorel_ring, RingDeleter> ring1(quorel_ring_create(kRing1Capacity));
    std::unique_ptr<quorel_ring, RingDeleter> ring2(quorel_ring_create(kRing2Capacity));
    std::unique_ptr<quorel_event_queue, QueueDeleter> queue(
        quorel_event_queue_create(kQueueCapacity));
    ASSERT_TRUE(ring1 && ring2 && queue);
    ASSERT_EQ(quorel_ring_capacity(ring1.get()), 128u);

    std::atomic<int> pause{kRunning};
    std::atomic<bool> abort{false};
    std::atomic<bool> producerDone{false};
    // Published by the producer (release on producerDone) for the consumer's final checks.
    std::uint32_t writesDone = 0;
    std::uint64_t framesDone = 0;
    std::uint64_t eventsStored = 0;
    std::uint64_t eventsRefused = 0;
    std::uint64_t codes[4] = {};

    std::thread producer([&] {
        std::vector<float> left(kMaxFramesPerWrite);
        std::vector<float> right(kMaxFramesPerWrite * 2);
        // The budget bounds the run, but a machine busy with other work still gets the minimum
        // number of writes, within a hard limit well below the hang limit.
        const auto deadline = Clock::now() + kTimeBudget;
        const auto hardDeadline = Clock::now() + kHangLimit / 2;
        std::uint64_t frame = 0;
        std::uint32_t write = 0;
        for (; write < kMaxWrites && !abort.load(std::memory_order_relaxed); ++write) {
            if (write % 1024 == 0 && Clock::now() > deadline &&
                (write >= kMinWrites || Clock::now() > hardDeadline)) {
                break;
            }
            const PlannedWrite& planned = schedule[write];
            for (std::uint32_t i = 0; i < planned.frames; ++i) {
                left[i] = encode(frame + i, kRing1Tag);
                right[2 * i] = encode(frame + i, 0);
                right[2 * i + 1] = encode(frame + i, 1);
            }
            for (std::uint32_t attempt = 1;; ++attempt) {
                const std::int32_t code =
                    planned.zeros ? quorel_ring_write_zeros_pair(ring1.get(), 1, ring2.get(), 2,
                                                                 planned.frames)
                                  : quorel_ring_write_pair(ring1.get(), left.data(), 1, ring2.get(),
                                                           right.data(), 2, planned.frames);
                ++codes[code];
                // One event per attempt; its sequence number only advances when it was stored,
                // so the consumer must see 0, 1, 2, ... without a gap.
                const bool stored = quorel_event_queue_push(
                    queue.get(), 1 + eventsStored % 3, static_cast<std::uint32_t>(eventsStored % 3),
                    eventsStored, eventsStored * 3 + 1);
                if (stored) {
                    ++eventsStored;
                } else {
                    ++eventsRefused;
                }

                const int mode = pause.load(std::memory_order_acquire);
                const bool provoked =
                    (mode == kDrainOnlyRing2 && code == QUOREL_WRITE_FIRST_FULL) ||
                    (mode == kDrainOnlyRing1 && code == QUOREL_WRITE_SECOND_FULL) ||
                    (mode == kDrainNothing && code != QUOREL_WRITE_OK && !stored);
                if (provoked) {
                    int expected = mode;
                    pause.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel);
                }
                if (code == QUOREL_WRITE_OK) break;
                if (abort.load(std::memory_order_relaxed)) break;
                if (attempt % 16 == 0) std::this_thread::yield();
            }
            frame += planned.frames;
        }
        writesDone = write;
        framesDone = frame;
        producerDone.store(true, std::memory_order_release);
    });

    std::string failure;
    auto fail = [&](std::string message) {
        if (failure.empty()) failure = std::move(message);
        abort.store(true, std::memory_order_relaxed);
    };

    std::thread consumer([&] {
        ExpectedStream expected1(schedule, 1, true);
        ExpectedStream expected2(schedule, 2, false);
        std::mt19937 random(99);
        std::vector<float> buffer(256);
        std::uint64_t read1 = 0;  // samples
        std::uint64_t read2 = 0;
        std::uint64_t eventsPopped = 0;
        std::uint64_t nextPauseAt = 20'000;  // ring 1 samples
        int nextMode = kDrainOnlyRing2;
        const auto hangDeadline = Clock::now() + kHangLimit;

        // Read sizes of any length, splitting frames of the stereo ring, up to about the ring size.
        auto readRing = [&](quorel_ring* ring, ExpectedStream& stream, std::uint64_t& count,
                            const char* name) {
            const std::uint32_t want = 1 + random() % 160;
            const std::uint32_t got = quorel_ring_read(ring, buffer.data(), want);
            if (got > want) fail(std::string(name) + ": read more than asked");
            for (std::uint32_t i = 0; i < got; ++i) {
                const float expect = stream.next();
                if (buffer[i] != expect) {
                    fail(std::string(name) + " sample " + std::to_string(count + i) + ": got " +
                         std::to_string(buffer[i]) + ", expected " + std::to_string(expect));
                    return got;
                }
            }
            count += got;
            return got;
        };

        while (failure.empty()) {
            if (Clock::now() > hangDeadline) {
                fail("consumer did not finish in time");
                break;
            }
            const bool done = producerDone.load(std::memory_order_acquire);
            int mode = pause.load(std::memory_order_relaxed);
            if (done && mode != kRunning) {
                pause.store(kRunning, std::memory_order_relaxed);
                mode = kRunning;
            }

            // Ring 2 is published after ring 1, so sampling ring 2 first must never find it ahead
            // of ring 1; and writes only ever add whole stereo frames. Sampled a few times in a
            // row, since a wrong publication order only shows in a window of a few nanoseconds.
            for (int check = 0; check < 4; ++check) {
                const std::uint64_t written2 = read2 + quorel_ring_available(ring2.get());
                const std::uint64_t written1 = read1 + quorel_ring_available(ring1.get());
                if (written2 % 2 != 0) {
                    fail("ring 2 holds a split frame: " + std::to_string(written2));
                }
                if (written1 < written2 / 2) {
                    fail("ring 2 ahead of ring 1: " + std::to_string(written2 / 2) + " > " +
                         std::to_string(written1));
                }
            }

            std::uint32_t progress = 0;
            if (mode == kRunning || mode == kDrainOnlyRing1) {
                progress += readRing(ring1.get(), expected1, read1, "ring 1");
            }
            if (mode == kRunning || mode == kDrainOnlyRing2) {
                progress += readRing(ring2.get(), expected2, read2, "ring 2");
            }
            if (mode != kDrainNothing) {
                quorel_event event{};
                for (int i = 0; i < 4 && quorel_event_queue_pop(queue.get(), &event); ++i) {
                    const std::uint64_t n = eventsPopped++;
                    if (event.position != n || event.frames != n * 3 + 1 ||
                        event.type != 1 + n % 3 || event.track != n % 3) {
                        fail("event " + std::to_string(n) + ": got position " +
                             std::to_string(event.position) + ", frames " +
                             std::to_string(event.frames));
                        break;
                    }
                    ++progress;
                }
            }

            if (mode == kRunning && !done && read1 >= nextPauseAt) {
                pause.store(nextMode, std::memory_order_release);
                nextMode = nextMode == kDrainNothing ? kDrainOnlyRing2 : nextMode + 1;
                nextPauseAt = read1 + 20'000;
            }
            if (done && (read1 > framesDone || read2 > framesDone * 2)) {
                fail("more samples read than written");
            }
            if (done && progress == 0 && read1 == framesDone && read2 == framesDone * 2) {
                quorel_event event{};
                if (quorel_event_queue_pop(queue.get(), &event)) {
                    fail("event left after the producer's last one");
                } else if (eventsPopped != eventsStored) {
                    fail("events popped " + std::to_string(eventsPopped) + " != stored " +
                         std::to_string(eventsStored));
                }
                break;
            }
            if (progress == 0) std::this_thread::yield();
        }
        // Both rings must be empty now, having delivered the same number of frames.
        if (failure.empty() &&
            (quorel_ring_available(ring1.get()) != 0 || quorel_ring_available(ring2.get()) != 0)) {
            fail("samples left in a ring after the last frame");
        }
    });

    producer.join();
    consumer.join();
    ASSERT_EQ(failure, "");
    EXPECT_GE(writesDone, kMinWrites);
    EXPECT_EQ(quorel_event_queue_lost(queue.get()), eventsRefused);
    // The pauses guarantee each single-ring rejection and some refused events happened.
    EXPECT_GT(codes[QUOREL_WRITE_FIRST_FULL], 0u);
    EXPECT_GT(codes[QUOREL_WRITE_SECOND_FULL], 0u);
    EXPECT_GT(eventsRefused, 0u);
    RecordProperty("pair_writes", std::to_string(writesDone));
    RecordProperty("frames", std::to_string(framesDone));
    RecordProperty("rejected_1_2_3", std::to_string(codes[1]) + "/" + std::to_string(codes[2]) +
                                         "/" + std::to_string(codes[3]));
    RecordProperty("events_stored_refused",
                   std::to_string(eventsStored) + "/" + std::to_string(eventsRefused));
}

// The level timer takes peaks while the audio thread offers them. Within each round the offers
// rise, so successive takes must rise too (a take that does not reset, or returns a stale value,
// breaks that), and the round's last offer must come out of some take: a take that reads and then
// clears in two steps can drop it.
TEST(QuorelRtStress, PeakTakesNeverLoseTheLatestOffer) {
    // Few offers per round, so that the last one usually lands while the taker is mid-take. The
    // rounds stop at kMaxRounds or when the time budget is spent.
    constexpr int kMaxRounds = 20000;
    constexpr int kMinRounds = 500;
    constexpr int kOffersPerRound = 4;
    constexpr auto kPeakBudget = std::chrono::milliseconds(kSanitized ? 1500 : 500);
    struct Deleter {
        void operator()(quorel_track_stats* stats) const { quorel_track_stats_destroy(stats); }
    };
    std::unique_ptr<quorel_track_stats, Deleter> stats(quorel_track_stats_create());
    ASSERT_NE(stats, nullptr);

    // The taker announces a round only once it is about to spin on take_peak, and the offerer
    // waits for that, so the offers land while takes are running.
    std::atomic<int> roundTaking{-1};
    std::atomic<int> roundOffered{-1};
    std::atomic<bool> stop{false};
    std::thread offerer([&] {
        for (int round = 0;; ++round) {
            while (roundTaking.load(std::memory_order_acquire) < round) {
                if (stop.load(std::memory_order_relaxed)) return;
                std::this_thread::yield();
            }
            for (int i = 1; i <= kOffersPerRound; ++i) {
                quorel_stats_offer_peak(stats.get(), static_cast<float>(i) / kOffersPerRound);
            }
            roundOffered.store(round, std::memory_order_release);
        }
    });

    std::string failure;
    const auto deadline = Clock::now() + kPeakBudget;
    int round = 0;
    for (; round < kMaxRounds && failure.empty() && Clock::now() < deadline; ++round) {
        roundTaking.store(round, std::memory_order_release);
        float last = 0.0f;
        float largest = 0.0f;
        bool offersDone = false;
        for (unsigned spin = 1; !offersDone; ++spin) {
            offersDone = roundOffered.load(std::memory_order_acquire) == round;
            const float taken = quorel_stats_take_peak(stats.get());
            if (taken == 0.0f) {
                // Leave the offerer a chance to run when the machine has fewer free cores.
                if (spin % 4096 == 0) std::this_thread::yield();
                continue;
            }
            if (taken <= last || taken > 1.0f) {
                failure = "round " + std::to_string(round) + ": took " + std::to_string(taken) +
                          " after " + std::to_string(last);
                break;
            }
            last = taken;
            largest = std::max(largest, taken);
        }
        if (failure.empty() && largest != 1.0f) {
            failure = "round " + std::to_string(round) + ": largest take " +
                      std::to_string(largest) + ", the last offer was 1";
        }
    }
    // The offerer is waiting for a round that is not coming (or finishing the failed one).
    stop.store(true, std::memory_order_relaxed);
    offerer.join();
    EXPECT_EQ(failure, "");
    EXPECT_GE(round, kMinRounds);
    RecordProperty("peak_rounds", std::to_string(round));
}

}  // namespace
