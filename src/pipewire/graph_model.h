#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pipewire/graph_change.h"
#include "pipewire/graph_snapshot.h"

struct pw_registry;
struct spa_dict;

namespace quorel {

class DefaultNodeReader;
class MetadataBinding;
class PipeWireConnection;

// The live model of one connection's registry: every node (bound for its info: all properties and
// the state), every client (for the process id of native clients), the defaults (DefaultNodeReader)
// and the graph's clock rate (the "settings" metadata), updated by the server's events. It is the
// one reader of the graph: PipeWireGraph keeps one on a connection of its own, the capture engine
// one on the connection of its streams.
//
// Changes go to `changed` once the first complete reading is in (refresh()), on the connection's
// event thread with its lock held; so does a failure of the connection (Kind::disconnected).
//
// Threads: refresh() and copy() take the connection's lock themselves (refresh() not on the event
// thread); the other calls need it held (an event callback holds it already).
class GraphModel {
  public:
    using Changed = std::function<void(const GraphChange&)>;

    // The connection must outlive the model.
    GraphModel(PipeWireConnection& connection, Changed changed);
    ~GraphModel();
    GraphModel(const GraphModel&) = delete;
    GraphModel& operator=(const GraphModel&) = delete;

    // Round trips until every proxy bound so far has delivered its info; from then on changes are
    // announced. The error when the server did not answer or the registry could not be read.
    std::optional<std::string> refresh(std::chrono::milliseconds timeout);
    // False when the registry could not be asked for (nothing will ever be read).
    bool readable() const { return registry_ != nullptr; }

    // A reading of the model as it is now.
    GraphSnapshot copy() const;

    bool hasNode(uint32_t id) const;
    // The first node with this node.name whose media.class `mediaClass` accepts.
    std::optional<GraphNode> findNode(
        std::string_view name, const std::function<bool(std::string_view)>& mediaClass) const;
    const GraphDefaults& defaults() const;
    // The rate the graph runs at: "clock.force-rate" of the "settings" metadata when set, else its
    // "clock.rate"; 0 when neither is known.
    uint32_t clockRate() const;

    // Called for every link the registry announces, with the node at the link's input end.
    void onLinkAdded(std::function<void(uint32_t inputNode)> handler);
    // Binds the default metadata afresh (DefaultNodeReader::refresh).
    bool refreshDefaults(std::function<void()> whenCurrent = {});
    // From now on the default metadata is bound afresh whenever a client leaves: a default changed
    // while that client bound the metadata is caught at the latest then. Not for free: a binding
    // being set up keeps changes from the other clients' bindings in turn, and pipewire-pulse,
    // which binds the metadata for every client of its own, can stall on such a missed change
    // (unloading a sink then takes seconds). The capture engine re-binds only where a change may
    // have been missed instead.
    void refreshDefaultsWhenClientsLeave();

  private:
    struct Node;
    struct Client;
    struct Listener;

    GraphNode toGraphNode(const Node& source) const;
    GraphChange nodeChange(GraphChange::Kind kind, const Node& node) const;
    void addNode(uint32_t id, const spa_dict* props);
    void addClient(uint32_t id, const spa_dict* props);
    void addMetadata(uint32_t id, const spa_dict* props);
    void addLink(const spa_dict* props);
    void removeGlobal(uint32_t id);
    void emit(const GraphChange& change);

    PipeWireConnection& connection_;
    Changed changed_;
    std::unique_ptr<Listener> listener_;
    pw_registry* registry_ = nullptr;
    std::unordered_map<uint32_t, std::unique_ptr<Node>> nodes_;
    std::vector<uint32_t> order_;  // node ids in the order the server announced them
    std::unordered_map<uint32_t, std::unique_ptr<Client>> clients_;
    std::unique_ptr<DefaultNodeReader> defaults_;
    std::unique_ptr<MetadataBinding> settings_;
    uint32_t settingsRate_ = 0;
    uint32_t forcedRate_ = 0;
    std::function<void(uint32_t)> linkAdded_;
    bool refreshOnClientLeave_ = false;
    uint64_t binds_ = 0;            // proxies bound so far (to know when their info has arrived)
    bool announceChanges_ = false;  // after the first complete reading: changes are announced
};

}  // namespace quorel
