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
#include "controller/microphone_choice.h"
#include "controller/preferences.h"
#include "controller/preview_state.h"
#include "controller/recording_control.h"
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

// The running application's controller. It wires the feature controllers (recording control;
// the archive link: server, key, projects and uploads; meeting-driven recording; the voice
// commands: listener, commands and speech models; the preferences), passes each one's moments on
// to the others that follow them, owns the other long-lived services (sleep watcher, activity
// guard, global shortcut, launch at login) and holds what belongs to no feature: the recordings
// on disk, their storage and the setup's audio check.
//
// Everything runs on the loop's thread: construction, every operation, every callback of the
// services (they post there) and the observers. The loop must outlive the controller.
class AppState {
  public:
    using Phase = RecordingControl::Phase;
    using Source = RecordingControl::Source;
    using StopReason = RecordingControl::StopReason;

    // What changed, for observers.
    using Property = StateProperty;
    using Observer = std::function<void(Property)>;
    using Events = AppEvents;
    using PreviewState = quorel::PreviewState;
    static const std::vector<PreviewState>& previewStates() { return allPreviewStates(); }
    static std::string_view previewName(PreviewState state) { return quorel::previewName(state); }

    explicit AppState(AppServices services);
    // A design-time copy filled with the sample values of `state`: its controllers run on preview
    // services (preview_services.h), so it reads and writes no settings and reaches no system
    // service, server or file.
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
    const std::vector<RecentRecording>& recentRecordings() const { return recentRecordings_; }
    const LocalStorageStats& storageStats() const { return storageStats_; }
    int recoveredCount() const { return recoveredCount_; }
    bool uploadNeedsAttention() const { return archive_->uploadNeedsAttention(); }
    LaunchAtLogin::Status launchAtLoginStatus() const { return launchAtLoginStatus_; }
    const std::optional<std::string>& launchAtLoginError() const { return launchAtLoginError_; }
    const AppSettings& settings() const { return preferences_->values(); }
    bool shortcutAvailable() const { return shortcutAvailable_; }
    const std::optional<std::filesystem::path>& root() const { return root_; }
    // The user closed the notice about recovered recordings.
    bool recoveredDismissed() const { return recoveredDismissed_; }
    // The setup window's audio check.
    const SelfTestState& selfTestState() const { return selfTestState_; }

    // --- derived ---
    bool needsSetup() const;
    bool needsAttention() const;
    bool cleanedUp() const { return cleanedUp_; }

    // --- feature controllers ---
    // Recording: starting, stopping, the session's state.
    RecordingControl& recording() { return *recording_; }
    const RecordingControl& recording() const { return *recording_; }
    // The microphones and the one selected.
    MicrophoneChoice& microphones() { return *microphones_; }
    const MicrophoneChoice& microphones() const { return *microphones_; }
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

    void dismissRecoveredNotice();

    // --- maintenance ---
    void refreshRecentRecordings();
    void refreshStorageStats();
    void runRetentionIfEligible();
    void freeUpUploadedAudio();
    void configureUploads();

    // --- quit ---
    // True when the application may end at once; otherwise `proceed` is called once the
    // recording is saved (at most 5 s), after the clean-up.
    bool prepareForTermination(std::function<void()> proceed);
    void cleanupForTermination();

    // --- system ---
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
    // Construction steps.
    // The preferences and the feature controllers on this controller's services.
    void makeControllers();
    void openRecordingsFolder();
    void connectArchive();
    void normalStart();
    void scheduleAutostart(double seconds);
    // Deletes confirmed audio past the retention period (any age with forceAll) off the loop.
    void pruneInBackground(bool forceAll);
    void startupTask();
    void watchSleep();

    // Feature controllers' wiring.
    RecordingControl::Host recordingHost();
    MicrophoneChoice::Host microphoneHost();
    MeetingRecording::Host meetingHost();
    VoiceCommands::Host voiceHost();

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
    std::vector<RecentRecording> recentRecordings_;
    LocalStorageStats storageStats_;
    int recoveredCount_ = 0;
    bool recoveredDismissed_ = false;
    LaunchAtLogin::Status launchAtLoginStatus_ = LaunchAtLogin::Status::notRegistered;
    std::optional<std::string> launchAtLoginError_;
    bool shortcutAvailable_ = true;
    std::optional<std::filesystem::path> root_;

    // Feature controllers.
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<MicrophoneChoice> microphones_;
    std::unique_ptr<RecordingControl> recording_;
    std::unique_ptr<ArchiveLink> archive_;
    std::unique_ptr<VoiceCommands> voice_;
    std::unique_ptr<MeetingRecording> meetings_;

    // Owned services.
    std::unique_ptr<ActivityGuard> activityGuard_;
    std::unique_ptr<GlobalShortcut> shortcut_;
    bool sleepWatcherStarted_ = false;
    std::vector<std::unique_ptr<MainLoop::Scheduled>> startupWork_;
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
    // The result a design-time copy's audio check shows at once.
    std::optional<SelfTestState> sampleSelfTest_;

    // Posted and delayed work holds this weakly: once the controller is gone, it does nothing.
    std::shared_ptr<AppState*> self_;
    // Storage measurement and pruning; destroyed first, waiting for them.
    BackgroundTasks tasks_;
};

}  // namespace quorel
