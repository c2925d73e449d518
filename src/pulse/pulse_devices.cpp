/*
 * Reads a server's sources, sinks and defaults in one locked pass over a PulseConnection and
 * builds a PulseDeviceList from them. Each list request hands a request on the stack to a callback
 * that runs once per entry and once more at the end of the list, when it wakes the waiting
 * finish(). Sources that monitor a sink are dropped, so the inputs hold microphones only; the
 * defaults are then matched by name against the collected lists.
 */
#include "pulse/pulse_devices.h"

#include <pulse/introspect.h>

#include "pulse/pulse_connection.h"

namespace quorel {
namespace {

struct SourceRequest {
    PulseConnection* connection;
    std::vector<InputDevice> inputs;
};

struct SinkRequest {
    PulseConnection* connection;
    std::vector<PulseDeviceList::Output> outputs;
};

// A nonzero eol marks the end of the list (negative on error); either way the waiter is woken and
// finish() judges success.
void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* request = static_cast<SourceRequest*>(data);
    if (eol != 0 || info == nullptr) {
        request->connection->wake();
        return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    InputDevice device;
    device.id = info->index;
    device.uid = info->name ? info->name : "";
    // An empty description falls back to the source's name; sinks keep an empty description as it
    // is.
    device.name =
        info->description && info->description[0] != '\0' ? info->description : device.uid;
    device.inputChannels = info->sample_spec.channels;
    request->inputs.push_back(std::move(device));
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* request = static_cast<SinkRequest*>(data);
    if (eol != 0 || info == nullptr) {
        request->connection->wake();
        return;
    }
    PulseDeviceList::Output output;
    output.uid = info->name ? info->name : "";
    output.name = info->description ? info->description : "";
    output.monitor = info->monitor_source_name ? info->monitor_source_name : "";
    output.channels = info->sample_spec.channels;
    request->outputs.push_back(std::move(output));
}

}  // namespace

// The lock stays held across all three requests, so no callback of this connection runs in
// between; calling this from such a callback is not allowed.
Expected<PulseDeviceList, std::string> readPulseDevices(PulseConnection& connection) {
    PulseConnection::Lock lock(connection);
    const auto server = connection.serverInfo();
    if (!server) return "the PulseAudio server did not answer (" + connection.lastError() + ")";
    SourceRequest sources{&connection, {}};
    if (!connection.finish(
            pa_context_get_source_info_list(connection.context(), &onSource, &sources))) {
        return "the PulseAudio server did not list its sources (" + connection.lastError() + ")";
    }
    SinkRequest sinks{&connection, {}};
    if (!connection.finish(pa_context_get_sink_info_list(connection.context(), &onSink, &sinks))) {
        return "the PulseAudio server did not list its sinks (" + connection.lastError() + ")";
    }
    PulseDeviceList list;
    list.inputs = std::move(sources.inputs);
    list.outputs = std::move(sinks.outputs);
    list.serverName = server->name;
    list.serverVersion = server->version;
    list.sampleRate = server->sampleRate;
    // A default source that is a monitor was filtered out above, so defaultInputUid stays absent:
    // a default of some sink's monitor matches no input.
    for (const auto& input : list.inputs)
        if (input.uid == server->defaultSourceName) list.defaultInputUid = input.uid;
    // defaultOutput stays absent when the default sink's name matches no listed sink.
    if (const auto* output = list.outputWithUid(server->defaultSinkName))
        list.defaultOutput = *output;
    return list;
}

// The connection exists for this one reading and is destroyed on return.
Expected<PulseDeviceList, std::string> readPulseDevices() {
    auto connection = PulseConnection::connect("quorel-devices");
    if (!connection) return connection.error();
    return readPulseDevices(*connection.value());
}

}  // namespace quorel
