#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/state_property.h"
#include "core/log/app_logger.h"
#include "core/meeting_detection/audio_process_snapshot.h"
#include "core/meeting_detection/detected_meeting.h"
#include "core/meeting_detection/family_audio_state.h"
#include "core/meeting_detection/meeting_action.h"
#include "core/meeting_detection/recorder_phase.h"
#include "core/notification/notifier.h"
#include "core/settings/app_settings.h"
#include "core/util/main_loop.h"
#include "meeting_monitor/meeting_monitor.h"
#include "session/recording_session.h"

namespace quorel {

// Meeting-driven recording: the meeting monitor's decisions become recordings, prompts and stops;
// the monitor's tracker hears what the user and the recorder did; a meeting recording whose
// device was still negotiating is tried once more; and a recording hands over to the meeting that
// took its place.
//
// Recording itself belongs to the application: this asks it to start and stop (Host) and is told
// of every start, stop and end (the "recorder's side" below). Everything runs on the loop's
// thread, and so do the host's callbacks.
class MeetingRecording {
  public:
    using Source = RecordingSession::Source;
    using StopReason = RecordingSession::StopReason;

    struct Services {
        // Reads the processes using audio; none or empty: no detection.
        std::function<std::unique_ptr<AudioProcessReader>()> makeProcessReader;
        MeetingMonitor::Options monitorOptions;
        // The meeting prompt; null: none.
        Notifier* notifier = nullptr;
        // The application log when null.
        AppLogger* logger = nullptr;
    };

    // What meeting-driven recording asks of the application; every member must be set.
    struct Host {
        // The phase the meeting tracker is told; whether no recording runs or is being saved.
        std::function<RecorderPhase()> policyPhase;
        std::function<bool()> idle;
        std::function<const AppSettings&()> settings;
        // The number of the latest recording asked for (a retry is for that one only).
        std::function<std::uint64_t()> requestNumber;
        // Starts a meeting recording under the next project, announcing it; stops the recording.
        std::function<void(const DetectedMeeting& meeting)> start;
        std::function<void(StopReason reason)> stop;
        // Whether the running recording's meeting plays sound now.
        std::function<void(bool active)> setMeetingOutputActive;
        // A property of meeting-driven recording changed.
        std::function<void(StateProperty)> changed;
    };

    MeetingRecording(MainLoop& loop, Services services, Host host);
    ~MeetingRecording();
    MeetingRecording(const MeetingRecording&) = delete;
    MeetingRecording& operator=(const MeetingRecording&) = delete;

    // --- observable state ---
    // The meeting the user is asked about, and the one being recorded.
    const std::optional<DetectedMeeting>& detectedMeeting() const { return detectedMeeting_; }
    const std::optional<DetectedMeeting>& activeMeeting() const { return activeMeeting_; }
    // The processes using audio and the meeting families among them, as last read.
    const std::vector<AudioProcessSnapshot>& liveAudioProcesses() const {
        return liveAudioProcesses_;
    }
    const FamilyStates& liveMeetingFamilies() const { return liveMeetingFamilies_; }
    // The families of the meeting groups the settings enable.
    std::set<std::string> enabledFamilies() const;

    // --- the user's side ---
    // Starts watching the audio processes (once; nothing without a process reader).
    void startMonitor();
    // Follows the settings: the detection mode, auto-stop, its grace and the enabled groups.
    void applySettings();
    void handle(const MeetingAction& action);
    // The prompt's Record and Dismiss.
    void acceptOffer();
    void dismissOffer();
    // "Keep going": the running meeting recording no longer stops when the meeting ends.
    void keepRecording();
    // Reads the audio processes once into liveAudioProcesses.
    void probe();
    // The system sleeps: pending switches and retries are dropped and the tracker starts afresh.
    void sleep();
    // Detection ends for good.
    void shutdown();
    // A design-time copy's sample values.
    void showPreview(const std::optional<DetectedMeeting>& detected,
                     const std::optional<DetectedMeeting>& active);

    // --- the recorder's side ---
    // A recording was asked for (a manual or voice one withdraws the offer).
    void recordingRequested(Source source);
    // The recording began, for `meeting` when it is a meeting's.
    void recordingBegan(const std::optional<DetectedMeeting>& meeting);
    // The recording could not start.
    void startFailed(Source source);
    // The recording is being stopped for `reason`.
    void stopping(StopReason reason);
    // The recording has captured for `seconds`.
    void captured(double seconds);

    // A recording ended: the meeting whose end stopped it, the meeting to record next (a
    // handover) and whether it was a meeting's recording. The active meeting is cleared.
    struct Ending {
        std::optional<std::string> stoppedApp;
        std::optional<DetectedMeeting> next;
        bool meetingRecording = false;
    };
    Ending recordingEnded(Source source);
    // Records the meeting that took the ended recording's place.
    void handOver(const DetectedMeeting& next);
    // What the ended recording that was not handed over was, for settle().
    struct Ended {
        Ending ending;
        // The meeting and number of the request it came from.
        std::optional<DetectedMeeting> requestMeeting;
        std::uint64_t requestNumber = 0;
        // Why it stopped by itself; whether the user stopped it; how long it captured.
        std::optional<StopReason> autoStopReason;
        bool userStopped = false;
        double seconds = 0;
        bool captureCompleted = false;
        // Its start was never announced: it failed before audio flowed.
        bool startUnannounced = false;
        // The application is ending.
        bool quitting = false;
    };
    // A meeting recording whose device was still negotiating is tried once more, after a
    // moment (true: the retry is scheduled); one that failed while the meeting went on is
    // reported to the tracker.
    bool settle(const Ended& recording);

  private:
    void withdrawOffer();
    void setActiveMeeting(const std::optional<DetectedMeeting>& meeting);
    void updateOutputActive();
    void liveUpdate(const std::vector<AudioProcessSnapshot>& processes,
                    const FamilyStates& families);
    AppLogger& log() const;

    MainLoop& loop_;
    Services services_;
    Host host_;
    std::unique_ptr<MeetingMonitor> monitor_;
    std::optional<DetectedMeeting> detectedMeeting_;
    std::optional<DetectedMeeting> activeMeeting_;
    std::vector<AudioProcessSnapshot> liveAudioProcesses_;
    FamilyStates liveMeetingFamilies_;
    // The meeting to record once the current recording is saved.
    std::optional<DetectedMeeting> pendingSwitch_;
    // The meeting whose end stopped the recording.
    std::optional<std::string> stoppedApp_;
    int retryCount_ = 0;
    std::unique_ptr<MainLoop::Scheduled> retryWork_;
    // Posted work holds this weakly: once this is gone, it does nothing.
    std::shared_ptr<MeetingRecording*> self_;
};

}  // namespace quorel
