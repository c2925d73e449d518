#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/input_device.h"
#include "controller/app_events.h"
#include "controller/app_services.h"
#include "controller/archive_link.h"
#include "controller/audio_meter.h"
#include "controller/meeting_recording.h"
#include "controller/preferences.h"
#include "controller/preview_state.h"
#include "controller/self_test_state.h"
#include "controller/state_property.h"
#include "controller/voice_commands.h"
#include "core/local_storage/local_storage_stats.h"
#include "core/local_storage/recent_recording.h"
#include "core/meeting_detection/audio_process_snapshot.h"
#include "core/meeting_detection/family_audio_state.h"
#include "core/meeting_detection/meeting_action.h"
#include "core/meeting_detection/recorder_phase.h"
#include "core/power/activity_guard.h"
#include "core/settings/app_settings.h"
#include "core/util/background_tasks.h"

namespace quorel {

// The running application's controller. It wires the feature controllers (the archive link:
// server, key, projects and uploads; meeting-driven recording; the voice commands: listener,
// commands and speech models) and owns the other long-lived services (sleep watcher, activity
// guard, global shortcut), holds everything the interface shows, and starts, watches, stops and
// finishes recordings: by hand, by the shortcut and when meetings begin and end.
//
// Everything runs on the loop's thread: construction, every operation, every callback of the
// services (they post there) and the observers. The loop must outlive the controller.
class AppState {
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

    using AudioLevels = quorel::AudioLevels;

    // What changed, for observers.
    using Property = StateProperty;
    using Observer = std::function<void(Property)>;
    using Events = AppEvents;
    using PreviewState = quorel::PreviewState;
    static const std::vector<PreviewState>& previewStates() { return allPreviewStates(); }
    static std::string_view previewName(PreviewState state) { return quorel::previewName(state); }

    // Texts of the stop reasons, as warnings say them ("stopped", "meeting ended", …).
    static std::string_view describe(StopReason reason);

    explicit AppState(AppServices services);
    // A design-time copy filled with the sample values of `state`: it creates no services, reads
    // and writes no settings, and every operation that would touch the system returns at once.
    AppState(MainLoop& loop, PreviewState state);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Observers are called after a property changed, on the loop's thread. The number names the
    // observer for removeObserver(); an observer may remove itself or others while being called.
    int addObserver(Observer observer);
    void removeObserver(int id);
    void setEvents(Events events);
    const Events& events() const { return events_; }

    // --- observable state ---
    Phase phase() const { return phase_; }
    double elapsed() const { return elapsed_; }
    AudioLevels levels() const { return levels_; }
    bool systemAudioSilent() const { return systemAudioSilent_; }
    const std::vector<InputDevice>& devices() const { return devices_; }
    const std::optional<std::string>& selectedMicUID() const { return selectedMicUID_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<LastRecording>& lastRecording() const { return lastRecording_; }
    const std::vector<RecentRecording>& recentRecordings() const { return recentRecordings_; }
    const LocalStorageStats& storageStats() const { return storageStats_; }
    int recoveredCount() const { return recoveredCount_; }
    bool uploadNeedsAttention() const { return archive_->uploadNeedsAttention(); }
    LaunchAtLogin::Status launchAtLoginStatus() const { return launchAtLoginStatus_; }
    const std::optional<std::string>& launchAtLoginError() const { return launchAtLoginError_; }
    const AppSettings& settings() const { return preferences_->values(); }
    const std::optional<Project>& currentProject() const { return currentProject_; }
    const std::optional<std::string>& nextProjectId() const { return nextProjectId_; }
    bool shortcutAvailable() const { return shortcutAvailable_; }
    const std::optional<std::filesystem::path>& root() const { return root_; }
    // Projects the user is asked to choose from for the running recording.
    const std::optional<std::vector<Project>>& pendingChoice() const { return pendingChoice_; }
    // The user closed the notice about recovered recordings.
    bool recoveredDismissed() const { return recoveredDismissed_; }
    bool isPreview() const { return preview_; }
    // The setup window's audio check.
    const SelfTestState& selfTestState() const { return selfTestState_; }
    // The recording in progress (absent when idle).
    const RecordingSession* session() const { return session_.get(); }

    // --- derived ---
    bool needsSetup() const;
    bool needsAttention() const;
    bool isCapturing() const { return phase_ == Phase::recording && elapsed_ > 0; }
    RecorderPhase recorderPhase() const;
    bool cleanedUp() const { return cleanedUp_; }

    // --- feature controllers ---
    // The archive server: address, API key, connection, projects and uploads.
    ArchiveLink& archive() { return *archive_; }
    const ArchiveLink& archive() const { return *archive_; }
    // Voice commands: the listener, the commands it hears and the speech models.
    VoiceCommands& voice() { return *voice_; }
    const VoiceCommands& voice() const { return *voice_; }

    // Meeting-driven recording: the meeting monitor, its prompts, and the meetings recorded.
    MeetingRecording& meetings() { return *meetings_; }
    const MeetingRecording& meetings() const { return *meetings_; }

    // The user's preferences: each written only when it changes; the side effects follow.
    Preferences& preferences() { return *preferences_; }
    const Preferences& preferences() const { return *preferences_; }

    // --- choices of the session ---
    // The microphone (also stored in the preferences).
    void setSelectedMic(const std::optional<std::string>& uid);
    void setNextProjectId(const std::optional<std::string>& projectId);
    void dismissRecoveredNotice();

    // --- maintenance ---
    void refreshRecentRecordings();
    void refreshStorageStats();
    void runRetentionIfEligible();
    void freeUpUploadedAudio();
    void configureUploads();

    // --- recording control ---
    void start();
    void start(const std::optional<Project>& project, Source source,
               const std::optional<DetectedMeeting>& meeting);
    void stop(StopReason reason);
    void toggleFromShortcut();
    // Stops whatever records and calls `complete` once it is saved, or after `timeout`.
    void finalizeActiveRecording(StopReason reason, std::chrono::milliseconds timeout,
                                 std::function<void()> complete);
    // Quit: true when the application may end at once; otherwise `proceed` is called once the
    // recording is saved (at most 5 s), after the clean-up.
    bool prepareForTermination(std::function<void()> proceed);
    void cleanupForTermination();
    void refreshDevices(bool restartListener);

    // Files the running recording under `project` (none: no project).
    void assign(const std::optional<Project>& project, Source source);

    // --- system ---
    void handleWillSleep(SleepWatcher::SleepCompletion complete);
    void handleDidWake();
    void updateActivityGuard();
    void setLaunchAtLogin(bool on);
    void refreshLaunchAtLoginStatus();
    // A second start of the program asked this one to show itself.
    void reopen();

    // --- settings window ---
    // Opens the web dashboard's settings page with the desktop's handler.
    void openWebSettings();
    // The application log's file; absent when the log writes none.
    std::optional<std::filesystem::path> logFile() const;

    // --- setup ---
    // Listens to the selected microphone and the system audio for three seconds through a
    // capture of their own, reporting both meters as it runs and whether each delivered signal.
    void runAudioSelfTest();
    // Stops a running check (back to idle); a finished one's result stays.
    void cancelAudioSelfTest();
    // Finish Setup: setup counts as completed (and no longer as skipped), and the meeting
    // detection and uploads follow the settings.
    void completeSetup();

  private:
    struct StartRequest {
        std::optional<Project> project;
        Source source = Source::manual;
        std::optional<DetectedMeeting> meeting;
    };

    // Construction steps.
    void readSettings();
    void openRecordingsFolder();
    void connectArchive();
    void normalStart();
    void scheduleAutostart(double seconds);
    // Deletes confirmed audio past the retention period (any age with forceAll) off the loop.
    void pruneInBackground(bool forceAll);
    void startupTask();

    // Recording control steps.
    void beginSession();
    void startFailed(const std::string& message, const std::string& reason);
    void connectSession(RecordingSession& session);
    void captureBegan();
    void announceCaptureStart();
    void finished(const RecordingManifest& manifest, const std::filesystem::path& folder,
                  bool folderRemoved);
    static std::string savedNoticeBody(const RecordingManifest& manifest);
    void postSavedNotice(const RecordingManifest& manifest, const std::optional<std::string>& app);
    void startTimer();
    void stopTimer();
    void tick();
    std::optional<Project> nextProject() const;
    void installDeviceListeners();
    void removeDeviceListeners();
    void scheduleDeviceRefresh();

    // Feature controllers' wiring.
    MeetingRecording::Host meetingHost();
    VoiceCommands::Host voiceHost();
    void offerChoice(const std::vector<Project>& candidates);
    void clearPendingChoice();

    void persist(const std::function<void(AppSettings&)>& change);
    // A preference changed from `before`: its side effects follow.
    void settingsChanged(const AppSettings& before);
    void changed(Property property);
    void post(std::function<void(AppState&)> work);
    std::unique_ptr<MainLoop::Scheduled> after(std::chrono::milliseconds delay,
                                               std::function<void(AppState&)> work);
    AppLogger& log() const;

    AppServices services_;
    MainLoop& loop_;
    std::map<int, Observer> observers_;
    int nextObserverId_ = 1;
    Events events_;

    // Observable.
    Phase phase_ = Phase::idle;
    double elapsed_ = 0;
    AudioLevels levels_;
    bool systemAudioSilent_ = false;
    std::vector<InputDevice> devices_;
    std::optional<std::string> selectedMicUID_;
    std::vector<std::string> warnings_;
    std::optional<std::string> error_;
    std::optional<LastRecording> lastRecording_;
    std::vector<RecentRecording> recentRecordings_;
    LocalStorageStats storageStats_;
    int recoveredCount_ = 0;
    bool recoveredDismissed_ = false;
    bool preview_ = false;
    LaunchAtLogin::Status launchAtLoginStatus_ = LaunchAtLogin::Status::notRegistered;
    std::optional<std::string> launchAtLoginError_;
    std::optional<Project> currentProject_;
    std::optional<std::string> nextProjectId_;
    bool shortcutAvailable_ = true;
    std::optional<std::filesystem::path> root_;
    std::optional<std::vector<Project>> pendingChoice_;

    // Feature controllers.
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<ArchiveLink> archive_;
    std::unique_ptr<VoiceCommands> voice_;
    std::unique_ptr<MeetingRecording> meetings_;

    // Owned services.
    std::unique_ptr<ActivityGuard> activityGuard_;
    std::unique_ptr<GlobalShortcut> shortcut_;
    bool sleepWatcherStarted_ = false;

    // Recording control.
    std::shared_ptr<RecordingSession> session_;
    StartRequest startRequest_;
    std::uint64_t activeSessionToken_ = 0;
    bool announceStart_ = false;
    bool announceStop_ = false;
    bool userStoppedDuringSession_ = false;
    std::optional<StopReason> lastAutoStopReason_;
    std::unique_ptr<MainLoop::Scheduled> wakeWork_;
    std::unique_ptr<MainLoop::Scheduled> deviceChangeWork_;
    std::unique_ptr<MainLoop::Scheduled> timer_;
    std::vector<std::unique_ptr<MainLoop::Scheduled>> startupWork_;
    std::vector<std::function<void()>> pendingFinalizers_;
    std::optional<std::string> preferredMicUID_;
    bool deviceListenersInstalled_ = false;
    bool cleanedUp_ = false;

    // The audio check: its capture and the tick that reads its meters.
    void stopSelfTestEngine();
    void selfTestTick();
    SelfTestState selfTestState_;
    std::unique_ptr<CaptureSource> selfTestEngine_;
    std::unique_ptr<MainLoop::Scheduled> selfTestTimer_;
    std::chrono::steady_clock::time_point selfTestStart_;
    float selfTestMicMaximum_ = 0;
    float selfTestSystemMaximum_ = 0;

    // Posted and delayed work holds this weakly: once the controller is gone, it does nothing.
    std::shared_ptr<AppState*> self_;
    // Storage measurement and pruning; destroyed first, waiting for them.
    BackgroundTasks tasks_;
};

}  // namespace quorel
