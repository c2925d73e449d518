/*
 * Stands in for a device capture in session tests. The constructor builds real CaptureBuffers from
 * the plan and keeps raw pointers to their parts. start() launches one producer thread, and
 * stop(), also run by the destructor, ends it and joins it. The producer wakes once per block,
 * runs any work the inject functions queued, and then writes one synthetic block. Inject calls
 * only queue closures under injectMutex_, so all writes to the rings and the event queue happen on
 * the producer thread.
 */
#include "session/scripted_capture.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "capture/capture_setup_error.h"
#include "platform/host_clock.h"

namespace quorel::testing {

ScriptedCapture::ScriptedCapture(Plan plan, OwnerThread& owner)
    : plan_(std::move(plan)), owner_(owner) {
    buffers_ = std::make_unique<CaptureBuffers>(
        plan_.sampleRate, plan_.systemChannels,
        CaptureBuffers::Sizes{static_cast<double>(plan_.ringSeconds), plan_.eventQueueCapacity});
    micRing_ = buffers_->micRing();
    systemRing_ = buffers_->systemRing();
    engineStats_ = buffers_->engineStats();
    events_ = buffers_->events();
    micBlock_.resize(plan_.blockFrames);
    systemBlock_.resize(static_cast<std::size_t>(plan_.blockFrames) * plan_.systemChannels);
}

ScriptedCapture::~ScriptedCapture() {
    stop();
}

void ScriptedCapture::setReports(Report onFatal, Report onOutputChanged) {
    onFatal_ = std::move(onFatal);
    onOutputChanged_ = std::move(onOutputChanged);
}

void ScriptedCapture::start() {
    // The throw comes before started_ is set, so a failed start leaves started() false and
    // launches no thread.
    if (plan_.startError) throw CaptureSetupError(*plan_.startError);
    if (started_.exchange(true)) return;
    producer_ = std::thread([this] { produce(); });
}

void ScriptedCapture::stop() {
    // The producer checks ending_ once per block, so the join can wait about one block time, which
    // is 10 ms with the defaults.
    ending_ = true;
    if (producer_.joinable()) producer_.join();
    if (started_) stopped_ = true;
}

void ScriptedCapture::injectGaps(int count, std::uint64_t frames) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back([this, count, frames] {
        for (int i = 0; i < count; ++i) {
            const std::uint64_t position = timelineFrames_.load();
            // Each gap's event is pushed at the position before its silence, and the timeline
            // moves only if the zeros fit. For example, count 2 and frames 960 from position 4800
            // give events at 4800 and 5760.
            quorel_event_queue_push(events_, QUOREL_EVENT_GAP, QUOREL_TRACK_BOTH, position, frames);
            if (quorel_ring_write_zeros_pair(micRing_, 1, systemRing_, plan_.systemChannels,
                                             static_cast<std::uint32_t>(frames)) ==
                QUOREL_WRITE_OK) {
                timelineFrames_ += frames;
            }
        }
    });
}

void ScriptedCapture::injectOverflows(std::vector<std::uint32_t> tracks) {
    std::lock_guard lock(injectMutex_);
    injected_.push_back([this, tracks = std::move(tracks)] {
        for (const std::uint32_t track : tracks) {
            quorel_event_queue_push(events_, QUOREL_EVENT_OVERFLOW, track, timelineFrames_.load(),
                                    plan_.blockFrames);
        }
    });
}

void ScriptedCapture::injectLayoutError() {
    std::lock_guard lock(injectMutex_);
    // This only sets a flag; writeBlock runs right after the injected work and consumes the flag
    // in that same block.
    injected_.push_back([this] { layoutErrorNext_ = true; });
}

void ScriptedCapture::report(const std::string& text) {
    // The lambda holds a copy of the handler taken at post time, so a later setReports does not
    // alter a report already posted, and an empty handler drops it.
    owner_.post([handler = onFatal_, text] {
        if (handler) handler(text);
    });
}

void ScriptedCapture::reportOutputChanged(const std::string& name) {
    owner_.post([handler = onOutputChanged_, name] {
        if (handler) handler(name);
    });
}

void ScriptedCapture::runInjected() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(injectMutex_);
        // Swapping under the lock and running outside it lets test threads queue more work
        // meanwhile; that work waits for the next block.
        work.swap(injected_);
    }
    for (auto& item : work) item();
}

void ScriptedCapture::writeBlock() {
    const std::uint64_t position = timelineFrames_.load();
    float micPeak = 0;
    float systemPeak = 0;
    for (std::uint32_t f = 0; f < plan_.blockFrames; ++f) {
        // The phase comes from the absolute timeline frame, so the tone stays continuous across
        // blocks and jumps past injected gaps.
        const double t = static_cast<double>(position + f) / plan_.sampleRate;
        micBlock_[f] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t));
        micPeak = std::max(micPeak, std::fabs(micBlock_[f]));
        for (std::uint32_t c = 0; c < plan_.systemChannels; ++c) {
            const float value =
                plan_.systemAmplitude *
                static_cast<float>(std::sin(2 * std::numbers::pi * (660.0 + 110.0 * c) * t));
            systemBlock_[f * plan_.systemChannels + c] = value;
            systemPeak = std::max(systemPeak, std::fabs(value));
        }
    }
    quorel_engine_count_callback(engineStats_, false);
    quorel_engine_set_first_frame_nanos(engineStats_, HostClock::nowNanos());
    if (layoutErrorNext_) {
        layoutErrorNext_ = false;
        quorel_event_queue_push(events_, QUOREL_EVENT_MALFORMED, QUOREL_TRACK_BOTH, position,
                                plan_.blockFrames);
    }
    const int32_t result =
        quorel_ring_write_pair(micRing_, micBlock_.data(), 1, systemRing_, systemBlock_.data(),
                               plan_.systemChannels, plan_.blockFrames);
    if (result == QUOREL_WRITE_OK) {
        // Only a successful write advances the timeline; after a failed write the next block is
        // generated again from the same position.
        timelineFrames_ += plan_.blockFrames;
    } else {
        quorel_event_queue_push(events_, QUOREL_EVENT_OVERFLOW,
                                static_cast<std::uint32_t>(result) % 3, position,
                                plan_.blockFrames);
    }
    quorel_stats_offer_peak(buffers_->micStats(), micPeak);
    quorel_stats_offer_peak(buffers_->systemStats(), systemPeak);
}

void ScriptedCapture::produce() {
    const auto begin = std::chrono::steady_clock::now();
    const auto blockTime = std::chrono::duration<double>(plan_.blockFrames / plan_.sampleRate);
    for (std::uint64_t block = 0; !ending_; ++block) {
        // Waking at begin + block × blockTime instead of sleeping a fixed time keeps late wakeups
        // from adding up. For example, block 3 at 0.01 s per block wakes at begin + 0.03 s, and
        // block 0 runs at once.
        std::this_thread::sleep_until(
            begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        blockTime * static_cast<double>(block)));
        // Without audio the loop still ticks so that stop() is noticed, but injected work stays
        // queued and nothing is written.
        if (!plan_.deliversAudio) continue;
        runInjected();
        writeBlock();
    }
}

}  // namespace quorel::testing
