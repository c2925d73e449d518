/*
 * Builds the objects the application controller borrows and fills AppServices with pointers to
 * them and with factories bound to the chosen sound server. The constructor detects the sound
 * server once and records the result in pulseAudio_ and noSoundServer_. make() then picks capture,
 * the device list and the process reader from those flags. The objects held in unique_ptr members
 * back the raw pointers handed out. Environment variables add a CA file, a model base address and
 * voice debugging.
 */
#include "app/program_services.h"

#include <cstdlib>
#include <utility>

#include "app/program_api_key.h"
#include "app/program_speech_recognizer_loader.h"
#include "archive_http/archive_client.h"
#include "archive_http/model_download_client.h"
#include "archive_http/project_list_client.h"
#include "capture/capture_setup_error.h"
#include "core/models/model_store.h"
#include "core/projects/project_cache.h"
#include "core/settings/settings_store.h"
#include "core/storage/manifest_store.h"
#include "core/voice/model_speed_record.h"
#include "core/voice/voice_event_log.h"
#include "diagnostics/sound_server_choice.h"
#include "echo/webrtc_echo_canceller.h"
#include "media/segment_salvage.h"
#include "media/segmented_track_writer.h"
#include "meeting_monitor/audio_process_reader.h"
#include "pipewire/capture_engine.h"
#include "pipewire/pipewire_input_device_source.h"
#include "pipewire/pipewire_voice_input.h"
#include "platform/autostart_launch_at_login.h"
#include "platform/desktop_global_shortcut.h"
#include "platform/desktop_url_opener.h"
#include "platform/freedesktop_notifier.h"
#include "platform/host_clock.h"
#include "platform/logind_activity_assertions.h"
#include "platform/logind_sleep_watcher.h"
#include "platform/network_manager_monitor.h"
#include "platform/recordings_location.h"
#include "platform/xdg_directories.h"
#include "pulse/pulse_capture_engine.h"
#include "pulse/pulse_input_device_source.h"
#include "pulse/pulse_voice_input.h"
#include "whisper/whisper_speed_meter.h"

namespace quorel {
namespace {

// An empty QUOREL_CA_FILE is ignored. It is called afresh for each client, so the variable is read
// again whenever an upload worker is made.
ArchiveClientSettings clientSettings() {
    ArchiveClientSettings settings;
    if (const char* ca = std::getenv("QUOREL_CA_FILE"); ca != nullptr && ca[0] != '\0') {
        settings.caFile = std::filesystem::path(ca);
    }
    return settings;
}

}  // namespace

ProgramServices::ProgramServices(MainLoop& loop, std::optional<double> autostartSeconds)
    : loop_(loop), autostartSeconds_(autostartSeconds) {
    // Without a config folder settings_ stays null, and make() hands the controller a null
    // settings pointer.
    if (const auto config = XdgDirectories::configHome()) {
        settings_ = std::make_unique<SettingsStore>(SettingsStore::defaultPath(*config));
    }
    notifier_ = std::make_unique<FreedesktopNotifier>(loop_);
    sleepWatcher_ = std::make_unique<LogindSleepWatcher>(loop_);
    assertions_ = std::make_unique<LogindActivityAssertions>();
    launchAtLogin_ = std::make_unique<AutostartLaunchAtLogin>();
    // The model download trusts the same CA file as the archive clients, through its own Settings
    // type.
    ModelDownloadClient::Settings download;
    download.caFile = clientSettings().caFile;
    modelTransport_ = std::make_unique<ModelDownloadClient>(download);
    // models_ is given *modelTransport_, which is declared before it, so the transport is built
    // first and destroyed last.
    models_ = std::make_unique<ModelStore>(
        XdgDirectories::dataHome(), ModelCatalog::published(), *modelTransport_,
        ModelStore::baseAddress(std::getenv("QUOREL_MODEL_BASE_URL")));
    recognizers_ = makeProgramSpeechRecognizerLoader();
    speedMeter_ = std::make_unique<WhisperSpeedMeter>();
    // A failed detection is logged and start-up goes on: noSoundServer_ is set, pulseAudio_ stays
    // false, so PipeWire voice input is still built.
    if (auto server = SoundServerChoice::detect()) {
        pulseAudio_ = server->kind == SoundServerKind::pulseaudio;
        soundServer_ = server->text();
        AppLogger::shared().info("app", "Sound server: " + soundServer_);
    } else {
        noSoundServer_ = true;
        soundServer_ = "none (" + SoundServerChoice::noServerSentence() + ")";
        AppLogger::shared().error("app", server.error());
    }
    if (pulseAudio_) {
        voiceInput_ = std::make_unique<PulseVoiceInput>();
    } else {
        voiceInput_ = std::make_unique<PipeWireVoiceInput>();
    }
}

ProgramServices::~ProgramServices() = default;

AppServices ProgramServices::make(std::function<void(int status)> quit) {
    AppServices services;
    services.loop = &loop_;
    services.settings = settings_.get();
    services.recordingsRoot = &RecordingsLocation::root;
    services.recoverUnfinished = [](const std::filesystem::path& root) {
        return static_cast<int>(
            ManifestStore::recoverUnfinished(root, SegmentedTrackWriter::frameCounter(),
                                             SegmentSalvage::salvager())
                .size());
    };
    // With no sound server, every capture request throws CaptureSetupError carrying the same
    // sentence that soundServer_ holds, so the failure shows when recording starts rather than at
    // launch.
    if (noSoundServer_) {
        services.sessionEnvironment.makeCapture =
            [](const InputDevice&) -> std::unique_ptr<CaptureSource> {
            throw CaptureSetupError(SoundServerChoice::noServerSentence());
        };
    } else if (pulseAudio_) {
        services.sessionEnvironment.makeCapture = PulseCaptureEngine::factory(loop_);
    } else {
        services.sessionEnvironment.makeCapture = CaptureEngine::factory(loop_);
    }
    services.hostNanos = &HostClock::nowNanos;

    // Generic so it accepts either device source's result. A failed list leaves services.devices
    // at its default and only logs a warning.
    auto keep = [&services](auto devices) {
        if (devices) {
            services.devices = std::move(devices.value());
        } else {
            AppLogger::shared().warn("app", "No microphone list: " + devices.error());
        }
    };
    if (pulseAudio_) {
        keep(PulseInputDeviceSource::create());
    } else {
        keep(PipeWireInputDeviceSource::create());
    }
    // The process reader follows the capture choice and falls back to PipeWire when no sound
    // server was found.
    const SoundServerKind server =
        pulseAudio_ ? SoundServerKind::pulseaudio : SoundServerKind::pipewire;
    services.makeProcessReader = [server] { return AudioProcessReader::system(server); };

    // The override is read once here. Each lambda below keeps its own copy of keys and asks it on
    // every call.
    const ApiKeySource keys = ProgramApiKey::source();
    services.apiKey = [keys] { return keys.apiKey(); };
    services.makeUploadWorker =
        [](const std::string& server, UploadWorker::Config config,
           UploadWorker::Callbacks callbacks) -> std::unique_ptr<UploadWorker> {
        // Each upload worker watches the network through its own NetworkManager connection, opened
        // when the worker asks for its monitor.
        config.monitorNetwork = true;
        config.makeNetworkMonitor = []() -> std::unique_ptr<NetworkMonitor> {
            return NetworkManagerMonitor::connect();
        };
        return std::make_unique<UploadWorker>(
            std::move(config), std::make_unique<ArchiveClient>(server, clientSettings()),
            std::move(callbacks));
    };
    // Without a data folder the project cache gets no file.
    if (const auto data = XdgDirectories::dataHome()) {
        services.syncConfig.cacheFile = ProjectCache::defaultPath(*data);
    }
    services.syncConfig.storedKey = [keys] { return keys.apiKey(); };
    auto store = ProgramApiKey::store();
    // An empty key is passed to the keyring store as absent rather than as an empty string.
    services.syncConfig.storeKey = [store](const std::string& key) {
        return store->writeAPIKey(key.empty() ? std::nullopt : std::optional<std::string>(key));
    };
    services.projectTransport =
        std::make_unique<ProjectListClient>(ProjectListClient::settingsFrom(clientSettings()));

    services.modelStore = models_.get();
    services.recognizerLoader = recognizers_.get();
    services.voiceInput = voiceInput_.get();
    services.echoCanceller = WebRtcEchoCanceller::factory();
    // Only the exact value "1" turns voice debugging on.
    const char* debug = std::getenv("QUOREL_VOICE_DEBUG");
    services.voiceDebug = debug != nullptr && std::string_view(debug) == "1";
    services.speedMeter = speedMeter_.get();
    services.speedFile = ModelSpeedRecord::defaultPath(XdgDirectories::dataHome());
    // A missing voice event log only produces a warning; voiceEventLog keeps its default.
    if (auto log = VoiceEventLog::defaultURL(XdgDirectories::dataHome())) {
        services.voiceEventLog = log.value();
    } else {
        AppLogger::shared().warn("voice", "No voice event log: " + log.error());
    }

    services.notifier = notifier_.get();
    services.sleepWatcher = sleepWatcher_.get();
    services.activityAssertions = assertions_.get();
    services.launchAtLogin = launchAtLogin_.get();
    services.makeShortcut = desktopGlobalShortcutFactory(loop_);
    services.openURL = [](const std::string& url) { DesktopURLOpener::open(url); };
    services.autostartSeconds = autostartSeconds_;
    services.quit = std::move(quit);
    return services;
}

}  // namespace quorel
