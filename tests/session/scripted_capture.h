#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_source.h"
#include "core/util/owner_thread.h"

namespace quorel::testing {

// A capture without devices for session tests. It owns real rings, meters, counters and an event
// queue, and once started a producer thread plays the audio thread's part: it writes blocks of
// synthetic audio (a tone on the microphone, another on each system channel) at real-time pace
// and stamps the first frame, or writes nothing at all. Test threads ask for faults with the
// inject functions; the producer carries them out at its next block, so it stays the only writer
// of the rings and the queue. Reports go to the owner's thread like a real capture's.
class ScriptedCapture final : public CaptureSource {
  public:
    struct Plan {
        InputDevice mic{7, "test_mic", "Test Microphone", 1};
        std::string outputName = "Test Speakers";
        double sampleRate = 48000;
        std::uint32_t systemChannels = 2;
        std::uint32_t blockFrames = 480;
        // false: the capture runs but no callback ever comes (a microphone that delivers nothing).
        bool deliversAudio = true;
        // Peak of the system tone; 0 makes the system track digital silence.
        float systemAmplitude = 0.25f;
        std::uint32_t ringSeconds = 30;
        std::int32_t eventQueueCapacity = 1024;
        std::optional<std::string> startError;  // start() throws CaptureSetupError with this text
    };

    ScriptedCapture(Plan plan, OwnerThread& owner);
    ~ScriptedCapture() override;

    const InputDevice& mic() const override { return plan_.mic; }
    std::string outputName() const override { return plan_.outputName; }
    double sampleRate() const override { return plan_.sampleRate; }
    std::uint32_t micDeviceChannels() const override {
        return static_cast<std::uint32_t>(plan_.mic.inputChannels);
    }
    std::uint32_t systemChannels() const override { return plan_.systemChannels; }
    CaptureBuffers& buffers() const override { return *buffers_; }

    void setReports(Report onFatal, Report onOutputChanged) override;
    void start() override;
    void stop() override;

    // At the next block: `count` gap events back to back, each `frames` long and filled with
    // silence, as a device whose clock jumped several times in a row.
    void injectGaps(int count, std::uint64_t frames);
    // At the next block: one dropped block per entry, each an overflow event at the same timeline
    // position naming the full ring (QUOREL_TRACK_*).
    void injectOverflows(std::vector<std::uint32_t> tracks);
    // At the next block: the block's layout was unreadable (written as it is, with an event).
    void injectLayoutError();
    // Posts a fatal report / an output change to the owner's thread.
    void report(const std::string& text);
    void reportOutputChanged(const std::string& name);

    bool started() const { return started_.load(); }
    bool stopped() const { return stopped_.load(); }
    std::uint64_t framesWritten() const { return timelineFrames_.load(); }

  private:
    void produce();
    void runInjected();
    void writeBlock();

    Plan plan_;
    OwnerThread& owner_;
    Report onFatal_;
    Report onOutputChanged_;

    std::unique_ptr<CaptureBuffers> buffers_;
    // The buffers' parts the producer writes into.
    quorel_ring* micRing_ = nullptr;
    quorel_ring* systemRing_ = nullptr;
    quorel_engine_stats* engineStats_ = nullptr;
    quorel_event_queue* events_ = nullptr;

    std::mutex injectMutex_;
    std::deque<std::function<void()>> injected_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> ending_{false};
    std::atomic<std::uint64_t> timelineFrames_{0};
    std::vector<float> micBlock_;
    std::vector<float> systemBlock_;
    bool layoutErrorNext_ = false;
    std::thread producer_;
};

}  // namespace quorel::testing
