/*
 * Writes the one-line status messages of the application when it runs without a display.
 * startLine, savedLine and voiceLine only format state. attach prints the start line once and then
 * installs on AppState one handler per event it reports, and each handler formats its message and
 * passes it to line. The handlers capture this, so the reporter must stay alive for as long as the
 * AppState can fire them.
 */
#include "app/headless_reporter.h"

#include <cstdlib>

#include "controller/clock_text.h"
#include "core/projects/server_address.h"
#include "core/recording/capture_status.h"

namespace quorel {

std::string HeadlessReporter::startLine(const AppState& state, const std::string& where,
                                        const std::string& soundServer) {
    std::string text = "Quorel is running " + where + ": recordings in ";
    // Without a recordings root, the recording error is shown, for example "(none: <error>)". With
    // no error text it reads "(none: )".
    text += state.root() ? state.root()->string()
                         : "(none: " + state.recording().error().value_or("") + ")";
    // Only one reason is shown, and a usable upload server wins. An address flagged as insecure
    // gets its own reason, and every other problem is reported as "no valid archive server
    // address".
    const auto server = state.archive().uploadServer();
    if (server) {
        text += ", uploading to " + *server;
    } else if (ServerAddress::serverProblem(state.archive().serverURL()) ==
               ServerAddress::Problem::insecure) {
        text += ", uploads off (" + ServerAddress::insecureReason() + ")";
    } else {
        text += ", uploads off (no valid archive server address)";
    }
    text += ", meeting detection " + std::string(toString(state.settings().meetingDetectionMode));
    text += state.settings().listeningEnabled
                ? ", voice commands on (model " +
                      std::string(toString(state.settings().voiceModel)) + ")"
                : ", voice commands off";
    // A caller that passes no sound server gets no trailing clause.
    if (!soundServer.empty()) text += ", sound server " + soundServer;
    return text;
}

std::string HeadlessReporter::savedLine(const std::string& id, const RecordingManifest& manifest) {
    // For example, a durationMs of 90500 gives 90.5 seconds to ClockText::clock. A manifest
    // without a duration is shown as 0.
    const double seconds =
        manifest.durationMs ? static_cast<double>(*manifest.durationMs) / 1000 : 0;
    return "Recording saved: " + id + " (" + ClockText::clock(seconds) + ", " +
           std::string(toString(manifest.captureStatus)) + ")";
}

std::string HeadlessReporter::voiceLine(const VoiceListenerState& state) {
    switch (state.kind()) {
        case VoiceListenerState::Case::off:
            return "Voice commands: off";
        case VoiceListenerState::Case::modelMissing:
            return "Voice commands: the speech model is not downloaded (quorel --download-model)";
        case VoiceListenerState::Case::loading:
            return "Voice commands: loading the speech model";
        case VoiceListenerState::Case::listening:
            return "Voice commands: listening";
        case VoiceListenerState::Case::micUnavailable:
            return "Voice commands: not listening: " + state.message();
    }
    // Is reached only for a value outside the listed cases.
    return "Voice commands: off";
}

void HeadlessReporter::attach(AppState& state, const std::string& where,
                              const std::string& soundServer) {
    line(startLine(state, where, soundServer));
    // The handlers start out empty, so setEvents drops any earlier subscriptions, including those
    // of events this reporter leaves unset.
    AppState::Events events;
    events.recordingStarted = [this](const std::string& id, AppState::Source source,
                                     const std::optional<DetectedMeeting>& meeting) {
        std::string text =
            "Recording started: " + id + " (" + std::string(RecordingSession::toString(source));
        // With a detected meeting this reads "Recording started: <id> (<source>, <app>)".
        if (meeting) text += ", " + meeting->appName;
        line(text + ")");
    };
    events.startFailed = [this](const std::string& message, const std::string&) {
        line("Could not start recording: " + message);
    };
    events.recordingFinished = [this](const std::filesystem::path& folder,
                                      const RecordingManifest& manifest, bool folderRemoved) {
        // The recording's id is the last component of its folder.
        const std::string id = folder.filename().string();
        // A removed folder means that nothing was captured, so the line reports a discard instead
        // of the saved duration and status.
        if (folderRemoved) {
            line("Recording discarded: " + id + " (no audio was captured)");
        } else {
            line(savedLine(id, manifest));
        }
    };
    events.uploadCompleted = [this](const std::string& id, const std::string&) {
        line("Recording uploaded: " + id);
    };
    events.reopenRequested = [this] {
        line("Quorel is already running (without a display, there is no window to show)");
    };
    events.voiceStateChanged = [this](const VoiceListenerState& voice) { line(voiceLine(voice)); };
    events.voiceUnsure = [this] { line("Voice command: Not sure what you said"); };
    events.voiceCommand = [this](const VoiceCommand& command, const VoiceAction& action) {
        line("Voice command: " + std::string(command.name()) + " (" + action.describe() + ")");
    };
    events.setupNeeded = [this] {
        line("Setup needed: save the archive server's API key with quorel --set-api-key");
    };
    state.setEvents(std::move(events));
}

void HeadlessReporter::line(const std::string& text) {
    // endl flushes each line at once, so a supervisor's log shows it without waiting for a buffer
    // to fill.
    out_ << text << std::endl;
}

}  // namespace quorel
