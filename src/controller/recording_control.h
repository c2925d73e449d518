#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/input_device.h"
#include "controller/audio_meter.h"
#include "controller/meeting_recording.h"
#include "controller/recording_notices.h"
#include "controller/state_property.h"
#include "core/log/app_logger.h"
#include "core/meeting_detection/detected_meeting.h"
#include "core/meeting_detection/recorder_phase.h"
#include "core/notification/notifier.h"
#include "core/power/sleep_watcher.h"
#include "core/projects/project.h"
#include "core/projects/project_catalog.h"
#include "core/recording/recording_manifest.h"
#include "core/settings/app_settings.h"
#include "core/util/main_loop.h"
#include "session/recording_session.h"
#include "session/recording_session_environment.h"

namespace quorel {

class RecordingEnd;

// Recording control: the one start path (the menu, the shortcut, voice commands and meetings),
// the running session and its reports, stopping, what follows a recording's end (the switch to
// the next meeting, a meeting recording's retry, the notices), and the finalisers for sleep and
// quit. What follows the end, the finalisers and waking are its RecordingEnd's.
//
// Meeting-driven recording and the voice commands are the application's: this tells the host of
// every start, stop and end, and the host passes them on. Everything runs on the loop's thread,
// and so do the host's callbacks.
class RecordingControl {
  public:
    // The session's phase: `recording` from the session's start, before audio flows (see
    // recorderPhase() for what the meeting tracker and the voice policy are told).
    using Phase = RecorderPhase;
    using Source = RecordingSession::Source;
    using StopReason = RecordingSession::StopReason;

    struct LastRecording {
        std::filesystem::path folder;
        RecordingManifest manifest;
    };

    // Texts of the stop reasons, as warnings say them ("stopped", "meeting ended", …).
    static std::string_view describe(StopReason reason);

    struct Services {
        // The capture and disk of new recordings.
        RecordingSessionEnvironment sessionEnvironment;
        // The host clock in nanoseconds, the capture's time base; without it nothing is timed.
        std::function<std::uint64_t()> hostNanos;
        // Start failures, confirmations and saved notices; null: none.
        Notifier* notifier = nullptr;
        // The application log when null.
        AppLogger* logger = nullptr;
    };

    // What recording control asks of the application; every member must be set.
    struct Host {
        std::function<const AppSettings&()> settings;
        // A property of recording control changed.
        std::function<void(StateProperty)> changed;
        // The project of that id in the current list.
        std::function<std::optional<Project>(const std::string& id)> project;
        // The microphone to record from, the devices read again first; none: none selected.
        std::function<std::optional<InputDevice>()> microphone;

        // Meeting-driven recording, told of each moment (MeetingRecording's recorder's side).
        // `requested` also comes before the microphone is taken.
        std::function<void(Source source)> requested;
        std::function<void(const std::optional<DetectedMeeting>& meeting)> began;
        std::function<void(Source source)> failed;
        std::function<void(StopReason reason)> stopping;
        std::function<void(double seconds)> captured;
        std::function<std::optional<DetectedMeeting>()> activeMeeting;
        std::function<MeetingRecording::Ending(Source source)> ended;
        std::function<void(const DetectedMeeting& next)> handOver;
        std::function<bool(const MeetingRecording::Ended& recording)> settle;

        // The voice command waiting for this recording's outcome: whether it starts or stops a
        // recording, and its outcome (the recording it names, if any; no reason: it succeeded).
        std::function<bool()> voiceStartWaits;
        std::function<bool()> voiceStopWaits;
        std::function<void(const std::optional<std::string>& recordingId,
                           const std::optional<std::string>& reason)>
            voiceOutcome;

        // New audio is on disk (a finished segment or recording).
        std::function<void()> audioSaved;
        // A recording ended (not while quitting): what it changed is read again, the devices and
        // the recordings on disk.
        std::function<void()> saved;

        // Moments for a terminal or a log.
        std::function<void(const std::string& id, Source source,
                           const std::optional<DetectedMeeting>& meeting)>
            started;
        std::function<void(const std::string& message, const std::string& reason)> startFailed;
        std::function<void(const std::filesystem::path& folder, const RecordingManifest& manifest,
                           bool folderRemoved)>
            finished;
        // The sleep is coming; the system woke a moment ago.
        std::function<void()> sleeping;
        std::function<void()> woke;
    };

    RecordingControl(MainLoop& loop, Services services, Host host);
    // A recording still running is stopped and saved by the session's destruction.
    ~RecordingControl();
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    // The recordings folder; without one every start fails, with `problem` shown until then.
    void setFolder(std::optional<std::filesystem::path> root, std::optional<std::string> problem);

    // --- observable state ---
    Phase phase() const { return phase_; }
    double elapsed() const { return elapsed_; }
    AudioLevels levels() const { return levels_; }
    bool systemAudioSilent() const { return systemAudioSilent_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<LastRecording>& lastRecording() const { return lastRecording_; }
    const std::optional<Project>& currentProject() const { return currentProject_; }
    const std::optional<std::string>& nextProjectId() const { return nextProjectId_; }
    // Projects the user is asked to choose from for the running recording.
    const std::optional<std::vector<Project>>& pendingChoice() const { return pendingChoice_; }
    // The id of the recording in progress (absent when idle).
    std::optional<std::string> sessionId() const;
    bool isCapturing() const { return phase_ == Phase::recording && elapsed_ > 0; }
    // The phase the meeting tracker and the voice policy are told: `starting` until audio flows.
    RecorderPhase recorderPhase() const;
    // A recording runs, starts or is being saved.
    bool busy() const { return phase_ != Phase::idle || session_ != nullptr; }
    // The number of the latest recording asked for.
    std::uint64_t requestNumber() const { return requestNumber_; }

    // --- the user's operations ---
    // Records under the next project.
    void start();
    void start(const std::optional<Project>& project, Source source,
               const std::optional<DetectedMeeting>& meeting);
    void stop(StopReason reason);
    // Stops a capturing recording, starts one when idle, and otherwise asks for a moment.
    void toggleFromShortcut();
    // Files the running recording under `project` (none: no project).
    void assign(const std::optional<Project>& project, Source source);
    void setNextProjectId(const std::optional<std::string>& projectId);
    // The project list changed: a next project no longer in it is forgotten.
    void projectsChanged(const ProjectCatalog& catalog);
    // Asks the user to choose among `candidates` for the running recording.
    void offerChoice(const std::vector<Project>& candidates);
    // A meeting recording's start, announced once audio flows.
    void startMeeting(const DetectedMeeting& meeting);
    // Whether the running recording's meeting plays sound now.
    void setMeetingOutputActive(bool active);

    // --- sleep and quit ---
    // Stops whatever records and calls `complete` once it is saved, or after `timeout`.
    void finalize(StopReason reason, std::chrono::milliseconds timeout,
                  std::function<void()> complete);
    // The system is about to sleep: the recording is saved first (at most 3.5 s).
    void sleep(SleepWatcher::SleepCompletion complete);
    // The system woke: the host is told a moment later.
    void wake();
    // Drops the work waiting for a wake.
    void cancelPendingWork();
    // Nothing more follows a recording's end.
    void shutdown();

    // A design-time copy's sample values.
    struct Sample {
        Phase phase = Phase::idle;
        double elapsed = 0;
        AudioLevels levels;
        bool systemAudioSilent = false;
        std::optional<Project> project;
        std::optional<std::string> error;
    };
    void showSample(const Sample& sample);

  private:
    struct StartRequest {
        std::optional<Project> project;
        Source source = Source::manual;
        std::optional<DetectedMeeting> meeting;
    };

    std::optional<Project> nextProject() const;
    void beginSession();
    void startFailed(const std::string& message, const std::string& reason);
    void connectSession(RecordingSession& session);
    void captureBegan();
    void finished(const RecordingManifest& manifest, const std::filesystem::path& folder,
                  bool folderRemoved);
    void clearPendingChoice();
    void tick();
    void post(std::function<void(RecordingControl&)> work);
    AppLogger& log() const;

    MainLoop& loop_;
    Services services_;
    Host host_;
    RecordingNotices notices_;
    std::unique_ptr<RecordingEnd> end_;

    // Observable.
    Phase phase_ = Phase::idle;
    double elapsed_ = 0;
    AudioLevels levels_;
    bool systemAudioSilent_ = false;
    std::vector<std::string> warnings_;
    std::optional<std::string> error_;
    std::optional<LastRecording> lastRecording_;
    std::optional<Project> currentProject_;
    std::optional<std::string> nextProjectId_;
    std::optional<std::vector<Project>> pendingChoice_;

    std::optional<std::filesystem::path> root_;
    std::shared_ptr<RecordingSession> session_;
    StartRequest startRequest_;
    std::uint64_t requestNumber_ = 1;
    bool announceStart_ = false;
    bool userStoppedDuringSession_ = false;
    std::optional<StopReason> lastAutoStopReason_;
    std::unique_ptr<MainLoop::Scheduled> timer_;
    // Posted and delayed work holds this weakly: once this is gone, it does nothing.
    std::shared_ptr<RecordingControl*> self_;
};

}  // namespace quorel
