#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/app_services.h"
#include "core/util/main_loop.h"

namespace quorel {

class SettingsStore;
class FreedesktopNotifier;
class LogindSleepWatcher;
class LogindActivityAssertions;
class AutostartLaunchAtLogin;
class ModelDownloadClient;
class ModelStore;
class SpeechRecognizerLoader;
class ModelSpeedMeter;
class VoiceInput;

// The real services of this system for the application's controller: the settings file, the
// recordings folder, capture and device lists on the sound server chosen at start-up (PipeWire when
// its daemon answers and manages the devices, else PulseAudio), the meeting monitor's process
// reader, uploads and the project list over HTTPS (a CA file from QUOREL_CA_FILE is trusted besides
// the system's), the keyring, desktop notifications, logind's sleep and idle inhibitors, the
// autostart entry, the global shortcut, and the speech models, recognisers and microphone stream
// of voice commands. Owns the objects the controller only borrows; made
// and destroyed on the main loop's thread, and outlives the controller.
class ProgramServices {
  public:
    ProgramServices(MainLoop& loop, std::optional<double> autostartSeconds);
    ~ProgramServices();
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    // The controller's services; `quit` ends the loop with an exit code. Call once.
    AppServices make(std::function<void(int status)> quit);

    // What the program records through: "PipeWire 0.3.65", "PulseAudio 16.1", or the sentence
    // for a desktop with neither.
    const std::string& soundServer() const { return soundServer_; }

  private:
    MainLoop& loop_;
    std::optional<double> autostartSeconds_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<FreedesktopNotifier> notifier_;
    std::unique_ptr<LogindSleepWatcher> sleepWatcher_;
    std::unique_ptr<LogindActivityAssertions> assertions_;
    std::unique_ptr<AutostartLaunchAtLogin> launchAtLogin_;
    std::unique_ptr<ModelDownloadClient> modelTransport_;
    std::unique_ptr<ModelStore> models_;
    std::unique_ptr<SpeechRecognizerLoader> recognizers_;
    std::unique_ptr<ModelSpeedMeter> speedMeter_;
    bool pulseAudio_ = false;
    bool noSoundServer_ = false;
    std::string soundServer_;
    std::unique_ptr<VoiceInput> voiceInput_;
};

}  // namespace quorel
