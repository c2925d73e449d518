/*
 * Detects which sound server runs and reads its devices through the matching PipeWire or
 * PulseAudio reader. Each command does its own reading, then hands the devices, together with a
 * capture engine for the same server, to the mic list, the probe or the self test. A server that
 * cannot be detected leaves both results holding the detection error. listMics stops on that
 * error. probe and selfTest go on with an empty device list and, without a detected server, the
 * PipeWire engine.
 */
#include "diagnostics/diagnostic_commands.h"

#include <iostream>

#include "core/util/owner_thread.h"
#include "diagnostics/mic_list.h"
#include "diagnostics/probe.h"
#include "diagnostics/self_test.h"
#include "diagnostics/sound_server_choice.h"
#include "pipewire/audio_devices.h"
#include "pipewire/capture_engine.h"
#include "pipewire/pipewire_graph.h"
#include "platform/recordings_location.h"
#include "pulse/pulse_capture_engine.h"
#include "pulse/pulse_devices.h"

namespace quorel {
namespace {

// Either server's device list (inputs, default input, default output with name and uid) as the
// diagnostics show it.
template <class DeviceList>
DiagnosticDevices diagnosticDevices(DeviceList list) {
    DiagnosticDevices devices;
    devices.inputs = std::move(list.inputs);
    devices.defaultInputUid = std::move(list.defaultInputUid);
    if (const auto& output = list.defaultOutput) {
        // A default output with an empty name is shown as "?"; its uid is kept as read.
        devices.defaultOutput = DeviceRef{output->name.empty() ? "?" : output->name, output->uid};
    }
    return devices;
}

Expected<DiagnosticDevices, std::string> readPipeWireDevices() {
    PipeWireGraph graph;
    auto list = AudioDevices(graph).read();
    if (!list) return list.error();
    return diagnosticDevices(std::move(*list));
}

Expected<DiagnosticDevices, std::string> readPulseAudioDevices() {
    auto list = readPulseDevices();
    if (!list) return list.error();
    return diagnosticDevices(std::move(*list));
}

// The sound server in use and its devices now, or the reason neither could be read.
struct ServerDevices {
    Expected<SoundServerChoice, std::string> server;
    Expected<DiagnosticDevices, std::string> devices;
};

ServerDevices readDevices() {
    auto server = SoundServerChoice::detect();
    // The detection error fills both fields, so callers see one reason whichever result they
    // check.
    if (!server) return {server, server.error()};
    return {server, server->kind == SoundServerKind::pulseaudio ? readPulseAudioDevices()
                                                                : readPipeWireDevices()};
}

// Only a detected PulseAudio server selects its engine; detection failure falls back to PipeWire,
// matching the kind probe passes on.
CaptureSourceFactory captureFactory(const ServerDevices& read, OwnerThread& owner) {
    if (read.server && read.server->kind == SoundServerKind::pulseaudio)
        return PulseCaptureEngine::factory(owner);
    return CaptureEngine::factory(owner);
}

}  // namespace

int DiagnosticCommands::listMics() {
    const auto read = readDevices();
    if (!read.devices) {
        std::cerr << "list-mics: " << read.devices.error() << std::endl;
        return 1;
    }
    // Dereferencing the server is sound here because devices are read only after detection has
    // succeeded.
    std::cerr << "list-mics: sound server " << read.server->text() << std::endl;
    return MicList::print(read.devices->inputs, std::cout);
}

int DiagnosticCommands::probe(const std::optional<std::string>& micUid) {
    const auto read = readDevices();
    if (!read.devices) std::cerr << "probe: " << read.devices.error() << std::endl;
    if (read.server) std::cerr << "probe: sound server " << read.server->text() << std::endl;
    // The owner is declared before the factory that refers to it and lives until Probe::run
    // returns.
    PumpedOwnerThread owner;  // the probe ignores the engine's reports
    // With no detected server the probe is told PipeWire, the same server whose engine
    // captureFactory then builds.
    const auto kind = read.server ? read.server->kind : SoundServerKind::pipewire;
    return Probe::run(micUid, read.devices ? read.devices.value() : DiagnosticDevices{},
                      captureFactory(read, owner), kind, std::cout);
}

int DiagnosticCommands::selfTest(double seconds, const std::optional<std::string>& micUid) {
    const auto read = readDevices();
    if (!read.devices) std::cerr << "selftest: " << read.devices.error() << std::endl;
    // The engine reports to the session's owner thread, which SelfTest pumps.
    SelfTest::CaptureForOwner captureFor = &CaptureEngine::factory;
    if (read.server && read.server->kind == SoundServerKind::pulseaudio)
        captureFor = &PulseCaptureEngine::factory;
    return SelfTest::run(seconds, micUid, read.devices ? read.devices.value() : DiagnosticDevices{},
                         &RecordingsLocation::root, captureFor, RecordingSessionEnvironment{},
                         std::cout, std::cerr);
}

}  // namespace quorel
