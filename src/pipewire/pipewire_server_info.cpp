#include "pipewire/pipewire_server_info.h"

#include <pipewire/pipewire.h>
#include <spa/utils/hook.h>

#include <chrono>

#include "pipewire/pipewire_connection.h"
#include "pipewire/pipewire_graph.h"

namespace quorel {

Expected<PipeWireServerInfo, std::string> PipeWireServerInfo::read() {
    PipeWireConnection::Options options;
    options.name = "quorel-server-check";
    // Connected without waiting, so that the listener is in place before the core's information,
    // which the server sends once, arrives.
    auto connection = PipeWireConnection::connect(options);
    if (!connection) return connection.error().sentence();
    PipeWireConnection& pw = *connection.value();

    struct Reading {
        PipeWireConnection* connection;
        std::string version;
        bool answered = false;
    } reading{&pw, {}, false};
    spa_hook listener{};
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.info = [](void* data, const pw_core_info* info) {
            auto* r = static_cast<Reading*>(data);
            if (info != nullptr && info->version != nullptr) r->version = info->version;
            r->answered = true;
            r->connection->wakeWaiters();
        };
        return e;
    }();
    {
        auto lock = pw.lock();
        pw_core_add_listener(pw.core(), &listener, &events, &reading);
        pw.wait([&] { return reading.answered || !pw.connected(); },
                std::chrono::steady_clock::now() + std::chrono::seconds(2));
        spa_hook_remove(&listener);
    }
    if (!pw.connected()) return pw.failure();
    connection.value().reset();
    // Should the information have come before the listener, the library's version stands in: the
    // daemon and the library come in one package.
    if (reading.version.empty()) reading.version = pw_get_library_version();

    PipeWireServerInfo info;
    info.version = reading.version;
    PipeWireGraph::Options graphOptions;
    graphOptions.name = "quorel-server-check";
    PipeWireGraph graph(graphOptions);
    auto snapshot = graph.snapshot();
    if (!snapshot) return snapshot.error();
    for (const auto& node : snapshot->nodes) {
        if (node.mediaClass.starts_with("Audio/Source") ||
            node.mediaClass.starts_with("Audio/Sink")) {
            info.managesAudioDevices = true;
            break;
        }
    }
    return info;
}

}  // namespace quorel
