#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_setup_error.h"
#include "capture/capture_source.h"
#include "capture/input_device.h"
#include "core/projects/project.h"
#include "core/recording/recording_manifest.h"
#include "core/util/expected.h"
#include "core/util/owner_thread.h"
#include "core/util/serial_queue.h"
#include "session/housekeeping_checks.h"
#include "session/live_manifest.h"
#include "session/recording_session_environment.h"
#include "session/recording_tracks.h"
#include "session/system_audio_watchdog.h"
#include "session/writer_loop.h"

namespace quorel {

// One recording from start to finish. Creating it creates the recording folder and its manifest
// (status "recording") before any audio is captured, then starts the capture and the writer
// thread "Quorel writer". The writer thread moves the audio from the capture's rings into the two
// segmented track writers every 50 ms, turns the real-time events into manifest events, watches
// for missing audio and low disk space, and saves the manifest in the background. After stop()
// it closes both tracks, settles the final status, saves the manifest (or removes a recording
// that never got any audio because of a failure) and hands the final manifest to onFinished.
//
// Callbacks are set by the owner right after creation and always run on the owner's thread;
// none is delivered once the session is gone. Destroy the session on the owner's thread (the
// capture is released with it); destroying one that is still recording stops it (reason
// appTerminating) and waits until the recording is finished on disk, without calling back.
//
// Stops the session decides itself (a fatal capture report, a failed segment write, no audio,
// low disk space) take effect at once; onAutoStop follows only when that reason was the first.
class RecordingSession : public std::enable_shared_from_this<RecordingSession> {
  public:
    // How the recording was started.
    enum class Source { manual, voice, shortcut, meeting };

    // Why the recording ended. The first reason asked for wins.
    enum class StopReason {
        user,
        meetingEnded,
        systemSleep,
        appTerminating,
        diskLow,
        microphoneDisconnected,
        captureDeviceLost,
        outputChanged,
        sampleRateChanged,
        captureError,
        noAudio,
    };

    struct Levels {
        float microphone = 0;  // largest absolute sample since the previous reading, 0...1
        float system = 0;
    };

    // "manual", "voice", "shortcut", "meeting".
    static std::string_view toString(Source source);
    // "user", "meeting_ended", "system_sleep", "app_terminating", "disk_low",
    // "microphone_disconnected", "capture_device_lost", "output_changed", "sample_rate_changed",
    // "capture_error", "no_audio".
    static std::string_view toString(StopReason reason);
    // The stop reason for a capture's fatal report; unknown reports mean the device was lost.
    static StopReason stopReasonForReport(std::string_view report);

    // Creates and starts a recording under `root`. `meetingApp` names the meeting application
    // (it also titles the recording). The owner thread must outlive the session. Failures (the
    // error is a sentence for the user): too little free space ("Not enough disk space to start
    // recording"), the capture's set-up or start, the folder, a track writer, the first manifest
    // save. Nothing is left on disk after a failure.
    static Expected<std::shared_ptr<RecordingSession>, CaptureSetupError> create(
        const InputDevice& mic, const std::filesystem::path& root,
        const std::optional<Project>& project, Source source,
        const std::optional<std::string>& meetingApp, OwnerThread& owner,
        RecordingSessionEnvironment environment);

    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    const std::string& id() const { return id_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& micName() const { return micName_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t systemChannels() const { return systemChannels_; }
    // True after the session deleted a recording that got no audio.
    bool folderRemoved() const { return folderRemoved_.load(); }

    // Called on the owner's thread. Set them right after creation, on the owner's thread.
    std::function<void(const std::string&)> onWarning;
    std::function<void(StopReason)> onAutoStop;
    std::function<void(const RecordingManifest&)> onFinished;
    std::function<void()> onSegmentsFinished;
    std::function<void(bool)> onSystemAudioSilenceChanged;

    // Asks the recording to end; any thread, never blocks. Only the first request counts.
    void stop(StopReason reason);
    // Sets (or clears) the recording's project.
    void assignProject(const std::optional<Project>& project, Source source);
    // The peaks since the previous call; also advances the silent-system-audio watchdog.
    Levels takeLevels();
    // Whether the detected meeting application is producing audio output.
    void setMeetingOutputActive(bool active);

    // The host time (CLOCK_MONOTONIC nanoseconds) of the first captured frame; 0 before it.
    std::uint64_t firstFrameNanos() const;

    // A copy of the live manifest.
    RecordingManifest manifest() const;
    std::optional<StopReason> stopReason() const;

  private:
    using Details = std::map<std::string, std::string>;
    struct Token {};

  public:
    RecordingSession(Token, OwnerThread& owner, RecordingSessionEnvironment environment);

  private:
    std::optional<CaptureSetupError> setUp(const InputDevice& mic,
                                           const std::filesystem::path& root,
                                           const std::optional<Project>& project, Source source,
                                           const std::optional<std::string>& meetingApp);
    void discardAfterFailedSetUp();

    // Posts work to the owner's thread; it runs only if the session still exists then.
    void post(std::function<void(RecordingSession&)> work);
    void warn(std::string text);
    // Sets the stop reason and tears the capture down in the background; false when a reason
    // was already set.
    bool requestStop(StopReason reason);
    // A stop the session decided itself: the owner hears of it when this reason won.
    void autoStop(StopReason reason);
    Details callbackCounts() const;

    void handleFatal(const std::string& report);
    void handleOutputChanged(const std::string& name);

    // The writer thread's part (see WriterLoop).
    void handleWriteFailed(const WriterFailure& failure);
    void housekeeping(bool final);
    void finish(const WriterLoop::Ending& ending);

    OwnerThread& owner_;
    RecordingSessionEnvironment environment_;
    const RecordingSessionSettings& settings_;
    std::weak_ptr<RecordingSession> self_;

    std::string id_;
    std::filesystem::path folder_;
    std::string micName_;
    double sampleRate_ = 0;
    std::uint32_t systemChannels_ = 0;
    std::atomic<bool> folderRemoved_{false};
    bool folderCreated_ = false;

    std::unique_ptr<CaptureSource> engine_;
    std::optional<RecordingTracks> tracks_;
    std::unique_ptr<LiveManifest> manifest_;

    mutable std::mutex lock_;
    std::optional<StopReason> stopReason_;             // (lock)
    SystemAudioWatchdog watchdog_;                     // (lock)
    bool meetingOutputActive_ = false;                 // (lock)
    std::optional<std::uint64_t> stopRequestedNanos_;  // (lock)

    // The writer thread and its checks.
    std::optional<HousekeepingChecks> checks_;
    std::unique_ptr<WriterLoop> writer_;

    // The capture's teardown.
    std::unique_ptr<SerialQueue> control_;
};

}  // namespace quorel
