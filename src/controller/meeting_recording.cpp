/*
 * Connects the meeting monitor to the application's recorder. startMonitor builds the monitor and
 * routes its actions to handle(), which starts, prompts, stops or switches recordings through the
 * Host. The recorder then reports back through recordingRequested, recordingBegan, stopping,
 * captured, recordingEnded and settle; these feed the tracker and may schedule one retry. Every
 * callback and the retry hold self_ weakly, so they do nothing once this object is gone.
 * pendingSwitch_ and stoppedApp_ carry state from a stop to the recording's end, where
 * recordingEnded hands each out once.
 */
#include "controller/meeting_recording.h"

#include <utility>

#include "core/meeting_detection/meeting_catalog.h"

namespace quorel {
namespace {

// A device still negotiating its format after a call began gets this long before the retry.
constexpr std::chrono::milliseconds kRetryDelay{2000};
// A recording that captured this long got past the device's negotiation: a later failure may be
// retried again.
constexpr double kSettledSeconds = 12;
// A meeting recording that failed within this long is retried once.
constexpr double kRetryWithinSeconds = 10;

}  // namespace

// self_ points at this object, and each closure keeps only a weak_ptr to it.
MeetingRecording::MeetingRecording(MainLoop& loop, Services services, Host host)
    : loop_(loop),
      services_(std::move(services)),
      host_(std::move(host)),
      self_(std::make_shared<MeetingRecording*>(this)) {}

// self_ is reset before the retry and the monitor, so any closure that still runs finds the weak
// pointer expired.
MeetingRecording::~MeetingRecording() {
    self_.reset();
    retryWork_.reset();
    monitor_.reset();
}

AppLogger& MeetingRecording::log() const {
    // Falls back to the shared logger when Services gave none.
    return services_.logger ? *services_.logger : AppLogger::shared();
}

// Recomputed from the current settings on each call, so startMonitor and applySettings always pass
// the groups enabled at that moment.
std::set<std::string> MeetingRecording::enabledFamilies() const {
    return MeetingCatalog::familiesOfGroups(host_.settings().enabledMeetingGroupIDs);
}

// --- the user's side ---

void MeetingRecording::startMonitor() {
    // A second call does nothing. A missing factory or a null reader leaves monitor_ null, and the
    // other methods check for that before using it.
    if (monitor_ || !services_.makeProcessReader) return;
    auto reader = services_.makeProcessReader();
    if (!reader) return;
    const AppSettings& settings = host_.settings();
    monitor_ = std::make_unique<MeetingMonitor>(
        loop_, std::move(reader), settings.meetingDetectionMode, settings.autoStopOnMeetingEnd,
        settings.stopGraceSeconds, enabledFamilies(), services_.monitorOptions);
    std::weak_ptr<MeetingRecording*> weak = self_;
    // The tracker learns the recorder's phase through this callback; once this object is gone it
    // sees idle.
    monitor_->phaseProvider = [weak] {
        auto self = weak.lock();
        return self ? (*self)->host_.policyPhase() : RecorderPhase::idle;
    };
    monitor_->onAction = [weak](const MeetingAction& action) {
        if (auto self = weak.lock()) (*self)->handle(action);
    };
    monitor_->onLiveUpdate = [weak](const std::vector<AudioProcessSnapshot>& processes,
                                    const FamilyStates& families) {
        if (auto self = weak.lock()) (*self)->liveUpdate(processes, families);
    };
    monitor_->start();
}

void MeetingRecording::applySettings() {
    const AppSettings& settings = host_.settings();
    // The monitor follows the new mode, auto-stop, grace and families. Without a monitor, only the
    // off handling below applies.
    if (monitor_) {
        monitor_->update(settings.meetingDetectionMode, settings.autoStopOnMeetingEnd,
                         settings.stopGraceSeconds, enabledFamilies());
    }
    // Turning detection off drops the offer and the active meeting but issues no stop to a running
    // recording.
    if (settings.meetingDetectionMode == MeetingDetectionMode::off) {
        withdrawOffer();
        setActiveMeeting(std::nullopt);
    }
}

void MeetingRecording::handle(const MeetingAction& action) {
    switch (action.kind) {
        case MeetingAction::Kind::none:
            return;
        // autoStart withdraws any pending offer and resets the retry count, so the new recording
        // may get its own retry.
        case MeetingAction::Kind::autoStart:
            if (!action.meeting) return;
            withdrawOffer();
            retryCount_ = 0;
            host_.start(*action.meeting);
            return;
        case MeetingAction::Kind::promptStart:
            if (!action.meeting) return;
            // promptStart only stores the offer and notifies; recording waits for acceptOffer.
            detectedMeeting_ = action.meeting;
            host_.changed(StateProperty::detectedMeeting);
            if (services_.notifier) services_.notifier->postMeetingPrompt(action.meeting->appName);
            return;
        case MeetingAction::Kind::autoStop:
            if (!action.meeting) return;
            // The ending meeting is made active so that stopping(meetingEnded) records its app
            // name in stoppedApp_.
            setActiveMeeting(action.meeting);
            host_.stop(StopReason::meetingEnded);
            return;
        case MeetingAction::Kind::switchMeeting:
            if (!action.meeting || !action.from) return;
            log().info("meetings", "Switching active recording from " + action.from->appName +
                                       " to " + action.meeting->appName);
            // The next meeting waits in pendingSwitch_ until recordingEnded hands it out as
            // Ending::next. The old meeting is made active for the same stoppedApp_ reason as
            // autoStop.
            pendingSwitch_ = action.meeting;
            setActiveMeeting(action.from);
            host_.stop(StopReason::meetingEnded);
            return;
        case MeetingAction::Kind::clearPrompt:
            withdrawOffer();
            return;
    }
}

void MeetingRecording::acceptOffer() {
    // Accepting while a recording runs, or after the offer was withdrawn, only clears the offer.
    if (!host_.idle() || !detectedMeeting_) {
        withdrawOffer();
        return;
    }
    std::optional<DetectedMeeting> meeting;
    // The meeting to record comes from the tracker's acceptPrompt, not from detectedMeeting_.
    // Without a visible prompt and an active tracked meeting, nothing starts.
    if (monitor_ && monitor_->tracker().promptVisible() && monitor_->tracker().activeMeeting()) {
        meeting = monitor_->tracker().acceptPrompt();
    }
    withdrawOffer();
    if (!meeting) return;
    retryCount_ = 0;
    host_.start(*meeting);
}

void MeetingRecording::dismissOffer() {
    withdrawOffer();
    if (monitor_) monitor_->tracker().dismissPrompt();
}

void MeetingRecording::keepRecording() {
    if (!activeMeeting_) return;
    // The tracker drops its pending auto-stop, and the meeting is no longer shown as active.
    if (monitor_) monitor_->tracker().cancelAutoStop();
    setActiveMeeting(std::nullopt);
}

void MeetingRecording::probe() {
    if (!monitor_) return;
    std::weak_ptr<MeetingRecording*> weak = self_;
    // Unlike liveUpdate, a probe's result does not refresh the meeting's output state.
    monitor_->probeOnce(
        [weak](const std::vector<AudioProcessSnapshot>& processes, const FamilyStates& families) {
            auto self = weak.lock();
            if (!self) return;
            MeetingRecording& meetings = **self;
            meetings.liveAudioProcesses_ = processes;
            meetings.liveMeetingFamilies_ = families;
            meetings.host_.changed(StateProperty::liveMeetings);
        });
}

void MeetingRecording::sleep() {
    // Drops a scheduled retry and a pending switch.
    retryWork_.reset();
    pendingSwitch_.reset();
    if (monitor_) monitor_->resetForSleep();
}

void MeetingRecording::shutdown() {
    retryWork_.reset();
    // Turns detection off but keeps the auto-stop setting; the remaining arguments take update's
    // defaults.
    if (monitor_)
        monitor_->update(MeetingDetectionMode::off, host_.settings().autoStopOnMeetingEnd);
}

void MeetingRecording::showPreview(const std::optional<DetectedMeeting>& detected,
                                   const std::optional<DetectedMeeting>& active) {
    // Sets both meetings without telling the host.
    detectedMeeting_ = detected;
    activeMeeting_ = active;
}

void MeetingRecording::withdrawOffer() {
    // The host is told only when an offer was stored, but the notification is withdrawn on every
    // call.
    if (detectedMeeting_) {
        detectedMeeting_.reset();
        host_.changed(StateProperty::detectedMeeting);
    }
    if (services_.notifier) services_.notifier->withdrawMeetingPrompt();
}

void MeetingRecording::setActiveMeeting(const std::optional<DetectedMeeting>& meeting) {
    // Clearing an already empty meeting sends no change. Setting a meeting always notifies, even
    // when it is the same one.
    if (!meeting && !activeMeeting_) return;
    activeMeeting_ = meeting;
    host_.changed(StateProperty::activeMeeting);
}

void MeetingRecording::updateOutputActive() {
    if (!activeMeeting_) return;
    // The host gets the active meeting's family's hasOutput from the latest live states, or false
    // when that family is absent.
    const auto family = liveMeetingFamilies_.find(activeMeeting_->family);
    host_.setMeetingOutputActive(family != liveMeetingFamilies_.end() && family->second.hasOutput);
}

void MeetingRecording::liveUpdate(const std::vector<AudioProcessSnapshot>& processes,
                                  const FamilyStates& families) {
    liveAudioProcesses_ = processes;
    liveMeetingFamilies_ = families;
    updateOutputActive();
    host_.changed(StateProperty::liveMeetings);
}

// --- the recorder's side ---

void MeetingRecording::recordingRequested(Source source) {
    // Any new request cancels a pending retry.
    retryWork_.reset();
    // A meeting request keeps the offer and the retry count. A manual or voice request also
    // dismisses a shown prompt in the tracker and resets the count.
    if (source == Source::meeting) return;
    if (detectedMeeting_) {
        withdrawOffer();
        if (monitor_) monitor_->tracker().dismissPrompt();
    }
    retryCount_ = 0;
}

void MeetingRecording::recordingBegan(const std::optional<DetectedMeeting>& meeting) {
    // Sets activeMeeting_ directly, even to nullopt, and always notifies, unlike setActiveMeeting.
    activeMeeting_ = meeting;
    updateOutputActive();
    host_.changed(StateProperty::activeMeeting);
}

void MeetingRecording::startFailed(Source source) {
    // Only a meeting recording's failure is reported to the tracker.
    if (source != Source::meeting) return;
    if (monitor_) monitor_->tracker().startFailed();
    setActiveMeeting(std::nullopt);
}

void MeetingRecording::stopping(StopReason reason) {
    retryWork_.reset();
    switch (reason) {
        // Sleep and termination drop a pending switch. meetingEnded keeps it so that
        // recordingEnded can hand it over.
        case StopReason::systemSleep:
        case StopReason::appTerminating:
            pendingSwitch_.reset();
            break;
        case StopReason::meetingEnded:
            if (activeMeeting_) stoppedApp_ = activeMeeting_->appName;
            break;
        // A user stop also resets the retry count and tells the tracker.
        case StopReason::user:
            pendingSwitch_.reset();
            retryCount_ = 0;
            if (monitor_) monitor_->tracker().userStoppedRecording();
            break;
        // Any other reason, such as sampleRateChanged or noAudio, leaves the active meeting set.
        // recordingEnded therefore still counts the recording as a meeting's, and settle may retry
        // it.
        default:
            return;
    }
    setActiveMeeting(std::nullopt);
}

void MeetingRecording::captured(double seconds) {
    // Past 12 seconds of capture the count returns to 0, so a later failure may be retried again.
    if (seconds > kSettledSeconds) retryCount_ = 0;
}

MeetingRecording::Ending MeetingRecording::recordingEnded(Source source) {
    Ending ending;
    // std::exchange hands out and clears both values, so each belongs to one ending only.
    ending.stoppedApp = std::exchange(stoppedApp_, std::nullopt);
    ending.next = std::exchange(pendingSwitch_, std::nullopt);
    // A meeting recording either still has its active meeting or came from a meeting request.
    ending.meetingRecording = activeMeeting_.has_value() || source == Source::meeting;
    activeMeeting_.reset();
    return ending;
}

void MeetingRecording::handOver(const DetectedMeeting& next) {
    retryCount_ = 0;
    host_.start(next);
}

bool MeetingRecording::settle(const Ended& recording) {
    if (!recording.ending.meetingRecording) return false;
    const bool retryable =
        recording.autoStopReason && (*recording.autoStopReason == StopReason::sampleRateChanged ||
                                     *recording.autoStopReason == StopReason::noAudio);
    // For example, a meeting recording auto-stopped for noAudio after 4 s, with retryCount_ 0 and
    // a known request meeting, gets a retry. At 11 s, or with retryCount_ already 1, it does not.
    if (retryable && !recording.userStopped && !recording.quitting &&
        recording.seconds < kRetryWithinSeconds && retryCount_ == 0 && recording.requestMeeting) {
        // The count stays 1 until something resets it: a non-meeting request, a user stop, an
        // autoStart, an accepted offer, a handover or more than 12 s of capture.
        retryCount_ = 1;
        log().info("capture", "Scheduling single 2s Bluetooth/device negotiation retry for " +
                                  recording.requestMeeting->appName);
        const DetectedMeeting meeting = *recording.requestMeeting;
        const std::uint64_t number = recording.requestNumber;
        std::weak_ptr<MeetingRecording*> weak = self_;
        // The closure copies the meeting and the request number. After 2 s it starts only if the
        // host is idle and no newer request was made, and it rebinds the tracker to the meeting
        // first.
        retryWork_ = loop_.after(kRetryDelay, [weak, meeting, number] {
            auto self = weak.lock();
            if (!self) return;
            MeetingRecording& meetings = **self;
            if (!meetings.host_.idle() || meetings.host_.requestNumber() != number) return;
            if (meetings.monitor_) meetings.monitor_->tracker().rebindMeeting(meeting);
            meetings.host_.start(meeting);
        });
        return true;
    }
    // A meeting recording that failed while the meeting went on.
    if (recording.startUnannounced ||
        (!recording.ending.stoppedApp && !recording.captureCompleted)) {
        if (monitor_) monitor_->tracker().startFailed();
    }
    return false;
}

}  // namespace quorel
