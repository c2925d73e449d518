#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/input_device_source.h"
#include "core/log/app_logger.h"
#include "core/models/model_store.h"
#include "core/notification/notifier.h"
#include "core/power/activity_assertions.h"
#include "core/power/sleep_watcher.h"
#include "core/projects/project_list_transport.h"
#include "core/projects/project_sync.h"
#include "core/settings/launch_at_login.h"
#include "core/settings/settings_store.h"
#include "core/shortcut/global_shortcut.h"
#include "core/upload/archive_uploader.h"
#include "core/util/expected.h"
#include "core/util/main_loop.h"
#include "core/util/timestamp.h"
#include "core/voice/echo_canceller.h"
#include "core/voice/model_speed_meter.h"
#include "core/voice/speech_recognizer_loader.h"
#include "core/voice/voice_input.h"
#include "meeting_monitor/audio_process_reader.h"
#include "meeting_monitor/meeting_monitor.h"
#include "session/recording_session_environment.h"

namespace quorel {

// Everything the application's controller is given: its loop, the stores and the system's
// services. The program fills it with the real ones; tests with scripted captures, process
// readers and servers. A service left empty (null) is taken as absent from this system.
struct AppServices {
    MainLoop* loop = nullptr;     // required
    AppLogger* logger = nullptr;  // the application log when null
    // The settings; null: defaults, nothing persisted.
    SettingsStore* settings = nullptr;

    // The recordings folder (created when missing); the error is a sentence.
    std::function<Expected<std::filesystem::path, std::string>()> recordingsRoot;
    // Repairs the recordings a crash left open under the folder; returns how many.
    std::function<int(const std::filesystem::path& root)> recoverUnfinished;
    // The capture and disk of new recordings.
    RecordingSessionEnvironment sessionEnvironment;
    // The host clock in nanoseconds (CLOCK_MONOTONIC), the capture's time base.
    std::function<std::uint64_t()> hostNanos;

    // The microphones and their changes; null: none known.
    std::unique_ptr<InputDeviceSource> devices;
    // The processes using audio, for meeting detection; null: no detection.
    std::function<std::unique_ptr<AudioProcessReader>()> makeProcessReader;
    MeetingMonitor::Options monitorOptions;

    // Uploads: the worker for a server, and the API key.
    ArchiveUploader::WorkerFactory makeUploadWorker;
    // The thread the uploads' reports are applied on; the loop when null.
    std::shared_ptr<OwnerThread> uploadOwner;
    ArchiveUploader::KeySource apiKey;
    // The project list: its configuration and transport.
    ProjectSync::Config syncConfig;
    std::unique_ptr<ProjectListTransport> projectTransport;

    Notifier* notifier = nullptr;
    SleepWatcher* sleepWatcher = nullptr;
    ActivityAssertions* activityAssertions = nullptr;
    LaunchAtLogin* launchAtLogin = nullptr;
    GlobalShortcut::Factory makeShortcut;
    // Opens an address with the desktop's handler (the upload notice's "Open").
    std::function<void(const std::string& url)> openURL;

    // Voice commands: the speech models, their recognisers and the microphone stream of the
    // listener. Voice commands are unavailable unless all three are given.
    ModelStore* modelStore = nullptr;
    SpeechRecognizerLoader* recognizerLoader = nullptr;
    VoiceInput* voiceInput = nullptr;
    // Removes the speakers' echo from what the listener hears (the far end of a call is no
    // command); none: the listener hears the microphone as it is.
    EchoCanceller::Factory echoCanceller;
    // Debug lines of the listener (QUOREL_VOICE_DEBUG=1) go to standard error.
    bool voiceDebug = false;
    // The voice event log's file; absent: no log.
    std::optional<std::filesystem::path> voiceEventLog;
    // The wall clock of voice events; the system clock when empty.
    std::function<Timestamp()> wallClock;
    // Measures the speech models on this machine, and where the figures are kept.
    ModelSpeedMeter* speedMeter = nullptr;
    std::optional<std::filesystem::path> speedFile;

    // --autostart SECONDS: record this long at start, then quit; absent: an ordinary start.
    std::optional<double> autostartSeconds;
    // Ends the application's loop with an exit code (--autostart, quit).
    std::function<void(int status)> quit;
};

}  // namespace quorel
