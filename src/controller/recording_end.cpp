#include "controller/recording_end.h"

#include <optional>
#include <utility>

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kWakeDelay{2000};

}  // namespace

RecordingEnd::RecordingEnd(MainLoop& loop, const RecordingControl::Host& host,
                           RecordingNotices& notices, AppLogger& log)
    : loop_(loop), host_(host), notices_(notices), log_(log) {}

void RecordingEnd::ended(const RecordingManifest& manifest, MeetingRecording::Ended recording,
                         const std::vector<std::string>& warnings, bool& announceStart) {
    auto finalizers = std::exchange(pendingFinalizers_, {});
    for (auto& finalizer : finalizers) finalizer();
    if (!shutDown_) host_.saved();
    afterEnd(manifest, std::move(recording), warnings, announceStart);
}

void RecordingEnd::afterEnd(const RecordingManifest& manifest, MeetingRecording::Ended recording,
                            const std::vector<std::string>& warnings, bool& announceStart) {
    const auto& stoppedApp = recording.ending.stoppedApp;
    // The next meeting took this one's place.
    if (recording.ending.next && !recording.userStopped && !shutDown_) {
        if (announceStop_) {
            announceStop_ = false;
            notices_.handedOver(manifest, stoppedApp);
        }
        host_.handOver(*recording.ending.next);
        return;
    }
    // A meeting recording that failed: retried once, or reported to the meeting tracker.
    recording.startUnannounced = announceStart;
    recording.quitting = shutDown_;
    if (host_.settle(recording)) return;
    // A voice start that never got audio.
    if (host_.voiceStartWaits()) {
        host_.voiceOutcome(manifest.id, std::string("ended_before_audio"));
        announceStart = true;
    }
    // The recording never got audio.
    if (announceStart) {
        announceStart = false;
        notices_.couldNotStart(warnings.empty() ? "The microphone delivered no audio."
                                                : warnings.back());
    }
    // The saved notice.
    if (host_.voiceStopWaits()) {
        host_.voiceOutcome(manifest.id, std::nullopt);
        notices_.saved(manifest, stoppedApp);
    } else if (announceStop_) {
        notices_.saved(manifest, stoppedApp);
    }
    announceStop_ = false;
}

// --- sleep and quit ---

void RecordingEnd::awaitEnd(std::chrono::milliseconds timeout, std::function<void()> complete) {
    // Whichever comes first, the recording finishing or the timeout, completes once.
    struct Once {
        std::function<void()> complete;
        std::unique_ptr<MainLoop::Scheduled> timeout;
    };
    auto once = std::make_shared<Once>();
    once->complete = std::move(complete);
    auto wrapper = [once] {
        if (!once->complete) return;
        auto complete = std::exchange(once->complete, nullptr);
        once->timeout.reset();
        complete();
    };
    pendingFinalizers_.push_back(wrapper);
    once->timeout = loop_.after(timeout, wrapper);
}

void RecordingEnd::sleeping() {
    log_.info("power", "System going to sleep");
    wakeWork_.reset();
    host_.sleeping();
}

void RecordingEnd::wake() {
    log_.info("power", "System woke from sleep");
    // The handle is this object's: destroying it cancels the work, so `this` outlives the call.
    wakeWork_ = loop_.after(kWakeDelay, [this] {
        if (shutDown_) return;
        host_.woke();
    });
}

void RecordingEnd::cancelPendingWork() {
    wakeWork_.reset();
}

void RecordingEnd::shutdown() {
    shutDown_ = true;
    cancelPendingWork();
}

}  // namespace quorel
