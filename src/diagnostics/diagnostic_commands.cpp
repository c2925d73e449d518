#include "diagnostics/diagnostic_commands.h"

#include <iostream>

#include "core/util/owner_thread.h"
#include "diagnostics/mic_list.h"
#include "diagnostics/probe.h"
#include "diagnostics/self_test.h"
#include "pipewire/audio_devices.h"
#include "pipewire/capture_engine.h"
#include "pipewire/pipewire_graph.h"
#include "platform/recordings_location.h"

namespace quorel {
namespace {

// The devices now, or the reason the server could not be read.
Expected<DiagnosticDevices, std::string> readDevices() {
    PipeWireGraph graph;
    auto list = AudioDevices(graph).read();
    if (!list) return list.error();
    DiagnosticDevices devices;
    devices.inputs = std::move(list->inputs);
    devices.defaultInputUid = std::move(list->defaultInputUid);
    if (const auto& output = list->defaultOutput) {
        devices.defaultOutput = DeviceRef{output->name.empty() ? "?" : output->name, output->uid};
    }
    return devices;
}

}  // namespace

int DiagnosticCommands::listMics() {
    auto devices = readDevices();
    if (!devices) {
        std::cerr << "list-mics: " << devices.error() << std::endl;
        return 1;
    }
    return MicList::print(devices->inputs, std::cout);
}

int DiagnosticCommands::probe(const std::optional<std::string>& micUid) {
    auto devices = readDevices();
    if (!devices) std::cerr << "probe: " << devices.error() << std::endl;
    PumpedOwnerThread owner;  // the probe ignores the engine's reports
    return Probe::run(micUid, devices ? devices.value() : DiagnosticDevices{},
                      CaptureEngine::factory(owner), std::cout);
}

int DiagnosticCommands::selfTest(double seconds, const std::optional<std::string>& micUid) {
    auto devices = readDevices();
    if (!devices) std::cerr << "selftest: " << devices.error() << std::endl;
    // The engine reports to the session's owner thread, which SelfTest pumps.
    return SelfTest::run(seconds, micUid, devices ? devices.value() : DiagnosticDevices{},
                         &RecordingsLocation::root, &CaptureEngine::factory,
                         RecordingSessionEnvironment{}, std::cout, std::cerr);
}

}  // namespace quorel
