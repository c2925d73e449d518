#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/last_voice_action.h"
#include "controller/model_speed_advice.h"
#include "controller/model_speed_check.h"
#include "controller/state_property.h"
#include "controller/voice_listener.h"
#include "core/log/app_logger.h"
#include "core/meeting_detection/recorder_phase.h"
#include "core/models/model_store.h"
#include "core/notification/notifier.h"
#include "core/projects/project.h"
#include "core/projects/project_catalog.h"
#include "core/settings/app_settings.h"
#include "core/util/background_tasks.h"
#include "core/util/main_loop.h"
#include "core/util/timestamp.h"
#include "core/voice/echo_canceller.h"
#include "core/voice/model_speed_meter.h"
#include "core/voice/speech_recognizer_loader.h"
#include "core/voice/voice_action.h"
#include "core/voice/voice_command.h"
#include "core/voice/voice_event.h"
#include "core/voice/voice_event_log.h"
#include "core/voice/voice_input.h"
#include "core/voice/voice_listener_state.h"

namespace quorel {

// Voice commands: the listener (switched on and off as the settings say), what the policy
// decides a heard command means now, the recordings it starts, stops or files through the
// application, the project choice it leaves open, the confirmations it posts, the voice event
// log, speech model downloads, and whether the chosen model is quick enough on this machine.
//
// Everything runs on the loop's thread, and so do the host's callbacks.
class VoiceCommands {
  public:
    // What the voice commands are given. Without a model store, a recogniser loader and a voice
    // input there is no listener.
    struct Services {
        ModelStore* modelStore = nullptr;
        SpeechRecognizerLoader* recognizerLoader = nullptr;
        VoiceInput* voiceInput = nullptr;
        // Removes the speakers' echo from what the listener hears; none: the echo stays.
        EchoCanceller::Factory echoCanceller;
        // The listener prints what it hears.
        bool debug = false;
        // The voice event log's file; absent: no log.
        std::optional<std::filesystem::path> eventLog;
        // The wall clock of voice events; the system clock when empty.
        std::function<Timestamp()> wallClock;
        // The host clock commands' end times are measured on; latencies are 0 when empty.
        std::function<std::uint64_t()> hostNanos;
        // Confirmations; null: none.
        Notifier* notifier = nullptr;
        // The application log when null.
        AppLogger* logger = nullptr;
        // Measures the speech models on this machine; null: nothing is measured.
        ModelSpeedMeter* speedMeter = nullptr;
        // Where the measured figures are kept; absent: until the program ends.
        std::optional<std::filesystem::path> speedFile;
    };

    // What the voice commands ask of the application; every member must be set.
    struct Host {
        // The session's phase, and the phase the voice policy is told.
        std::function<RecorderPhase()> phase;
        std::function<RecorderPhase()> policyPhase;
        // The running recording's id and project.
        std::function<std::optional<std::string>()> sessionId;
        std::function<std::optional<Project>()> currentProject;
        std::function<const AppSettings&()> settings;
        std::function<void(const std::function<void(AppSettings&)>&)> persist;
        std::function<std::optional<std::string>()> selectedMic;
        // Starts a voice recording under `project`, stops the recording as the user, or files the
        // running one under `project`.
        std::function<void(const std::optional<Project>& project)> start;
        std::function<void()> stop;
        std::function<void(const std::optional<Project>& project)> assign;
        // Asks the user to choose among `candidates` for the running recording.
        std::function<void(const std::vector<Project>& candidates)> offerChoice;
        // A property of the voice commands changed.
        std::function<void(StateProperty)> changed;
        // A command was heard and decided; the listener's state changed; listening was switched.
        std::function<void(const VoiceCommand&, const VoiceAction&)> commandHeard;
        // An utterance was taken for a command without telling which (handleUnsure).
        std::function<void()> unsureHeard;
        std::function<void(const VoiceListenerState&)> stateChanged;
        std::function<void()> listeningSwitched;
    };

    VoiceCommands(MainLoop& loop, Services services, Host host);
    ~VoiceCommands();
    VoiceCommands(const VoiceCommands&) = delete;
    VoiceCommands& operator=(const VoiceCommands&) = delete;

    // --- observable state ---
    const VoiceListenerState& state() const { return state_; }
    // A speech model download's progress (0 to 1); absent when none runs.
    std::optional<double> modelDownload() const { return modelDownload_; }
    const std::optional<std::string>& modelProblem() const { return modelProblem_; }
    const std::optional<LastVoiceAction>& lastAction() const { return lastAction_; }
    // When voice commands are on and the chosen model is too slow here: what the voice panel
    // says and offers.
    std::optional<ModelSpeedAdvice> speedAdvice() const;
    // While the chosen model is being measured: the panel's line saying so.
    std::optional<std::string> speedMeasuring() const;
    // Absent when this system has no microphone input or no recogniser for voice commands.
    VoiceListener* listener() { return listener_.get(); }

    // --- commands ---
    // A recognised command; `endNanos` is the host time at which its speech ended.
    void handle(const VoiceCommand& command, std::uint64_t endNanos);
    // The recogniser took an utterance that ended at `endNanos` for a command but could not tell
    // which: nothing is done, and the user is told so.
    void handleUnsure(std::uint64_t endNanos);
    // Logs the pending start or stop command's event: no reason when it succeeded, else the
    // failure's reason code.
    void complete(const std::optional<std::string>& reason);
    // Whether the command waiting for its outcome starts or stops a recording.
    bool pendingStarts() const;
    bool pendingStops() const;
    // The recording the pending command's event names.
    void setPendingRecording(const std::string& recordingId);

    // --- listening ---
    void listenerStateChanged(const VoiceListenerState& state);
    // Starts or stops the listener as the settings say.
    void applyListening();
    // Closes the microphone until listening is applied again.
    void pause();
    // Ends the listener for good.
    void shutdown();
    void setListeningEnabled(bool on);
    void selectModel(VoiceModel model);
    void setTrialMode(bool on);
    void setTrialScenario(const std::string& scenario);
    // The projects spoken names are matched against.
    void setCatalog(const ProjectCatalog& catalog);

    // --- speech models ---
    // A design-time copy's figures: each model's milliseconds per command on this machine.
    void showSpeeds(std::map<VoiceModel, std::int64_t> figures);
    void downloadModel(VoiceModel model);
    // Whether the speech model is on disk (a built-in one always is).
    bool modelInstalled(VoiceModel model) const;

  private:
    // A start or stop command whose outcome is still to come.
    struct PendingVoice {
        VoiceEvent event;
        VoiceAction::Kind kind = VoiceAction::Kind::startRecording;
        std::uint64_t endNanos = 0;
    };

    void connectListener();
    void confirmIgnored(IgnoreReason reason);
    std::optional<std::string> trialScenarioIfOn() const;
    std::int64_t millisecondsSince(std::uint64_t endNanos) const;
    Timestamp now() const;
    void append(const VoiceEvent& event);
    void downloadFinished(VoiceModel model, const std::optional<std::string>& problem);
    AppLogger& log() const;

    MainLoop& loop_;
    Services services_;
    Host host_;
    VoiceListenerState state_ = VoiceListenerState::off();
    std::optional<double> modelDownload_;
    std::optional<std::string> modelProblem_;
    std::optional<VoiceEventLog> log_;
    std::optional<PendingVoice> pending_;
    std::optional<LastVoiceAction> lastAction_;
    std::unique_ptr<VoiceListener> listener_;
    std::unique_ptr<ModelSpeedCheck> speed_;
    // Posted work holds this weakly: once the voice commands are gone, it does nothing.
    std::shared_ptr<VoiceCommands*> self_;
    // Model downloads; destroyed first, waiting for them.
    BackgroundTasks tasks_;
};

}  // namespace quorel
