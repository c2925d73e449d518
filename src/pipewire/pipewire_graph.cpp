#include "pipewire/pipewire_graph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "pipewire/default_node_name.h"
#include "pipewire/pipewire_connection.h"

namespace quorel {

namespace {

PropertyMap toMap(const spa_dict* dict) {
    PropertyMap map;
    if (dict == nullptr) return map;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr) map.emplace(item->key, item->value != nullptr ? item->value : "");
    }
    return map;
}

std::string_view lookup(const PropertyMap& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string_view() : std::string_view(found->second);
}

NodeState toNodeState(pw_node_state state) {
    switch (state) {
        case PW_NODE_STATE_ERROR:
            return NodeState::error;
        case PW_NODE_STATE_CREATING:
            return NodeState::creating;
        case PW_NODE_STATE_SUSPENDED:
            return NodeState::suspended;
        case PW_NODE_STATE_IDLE:
            return NodeState::idle;
        case PW_NODE_STATE_RUNNING:
            return NodeState::running;
    }
    return NodeState::unknown;
}

std::optional<uint32_t> parseId(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

// Observers of a graph; shared by the graph and its current model. Calls hold the recursive mutex,
// so unwatch() waits for a running call and may be used from inside an observer.
struct ObserverList {
    std::recursive_mutex mutex;
    std::map<AudioGraph::ObserverId, AudioGraph::Observer> observers;
    AudioGraph::ObserverId nextId = 1;

    void emit(const GraphChange& change) {
        std::lock_guard guard(mutex);
        std::vector<AudioGraph::ObserverId> ids;
        for (const auto& entry : observers) ids.push_back(entry.first);
        for (const auto id : ids) {
            const auto found = observers.find(id);
            if (found == observers.end()) continue;
            const AudioGraph::Observer observer = found->second;  // it may unwatch itself
            observer(change);
        }
    }
};

// The live model of one connection's registry. Its fields are touched only with the loop lock held
// (event callbacks hold it already).
class PipeWireGraph::Model {
  public:
    Model(std::unique_ptr<PipeWireConnection> connection, ObserverList& observers)
        : connection_(std::move(connection)), observers_(observers) {
        connection_->onFailure([this](const std::string& reason) {
            GraphChange change;
            change.kind = GraphChange::Kind::disconnected;
            change.message = reason;
            observers_.emit(change);
        });
        auto held = connection_->lock();
        registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents_.global = &Model::onGlobal;
        registryEvents_.global_remove = &Model::onGlobalRemove;
        registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
        if (registry_ != nullptr)
            pw_registry_add_listener(registry_, &registryHook_, &registryEvents_, this);
    }

    ~Model() {
        {
            auto held = connection_->lock();
            connection_->onFailure(nullptr);
            for (auto& [id, node] : nodes_) dropProxy(node->proxy, node->hook);
            for (auto& [id, client] : clients_) dropProxy(client->proxy, client->hook);
            dropProxy(metadata_, metadataHook_);
            if (registry_ != nullptr) {
                spa_hook_remove(&registryHook_);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            }
        }
        connection_.reset();
    }

    bool connected() const { return connection_->connected(); }

    // Round trips until every proxy bound so far has delivered its info.
    std::optional<std::string> refresh(std::chrono::milliseconds timeout) {
        if (registry_ == nullptr) return "Could not read the sound server's registry.";
        for (int trip = 0; trip < 5; ++trip) {
            uint64_t bindsBefore = 0;
            {
                auto held = connection_->lock();
                bindsBefore = binds_;
            }
            if (auto failed = connection_->roundTrip(timeout)) return failed;
            auto held = connection_->lock();
            if (binds_ == bindsBefore) break;
        }
        auto held = connection_->lock();
        announceChanges_ = true;
        return std::nullopt;
    }

    GraphSnapshot copy() const {
        auto held = connection_->lock();
        GraphSnapshot snapshot;
        snapshot.defaults = defaults_;
        snapshot.nodes.reserve(order_.size());
        for (const uint32_t id : order_) {
            const Node& source = *nodes_.at(id);
            GraphNode node;
            node.id = id;
            node.properties = source.properties;
            node.mediaClass = std::string(lookup(node.properties, "media.class"));
            node.state = source.state;
            node.error = source.error;
            node.clientId = parseId(lookup(node.properties, "client.id"));
            if (node.clientId) {
                const auto client = clients_.find(*node.clientId);
                if (client != clients_.end()) node.clientProperties = client->second->properties;
            }
            snapshot.nodes.push_back(std::move(node));
        }
        return snapshot;
    }

    PipeWireConnection& connection() { return *connection_; }

  private:
    struct Node {
        Model* model = nullptr;
        uint32_t id = 0;
        PropertyMap properties;
        NodeState state = NodeState::unknown;
        std::string error;
        pw_proxy* proxy = nullptr;
        spa_hook hook{};
    };
    struct Client {
        PropertyMap properties;
        pw_proxy* proxy = nullptr;
        spa_hook hook{};
    };

    static void dropProxy(pw_proxy*& proxy, spa_hook& hook) {
        if (proxy == nullptr) return;
        spa_hook_remove(&hook);
        pw_proxy_destroy(proxy);
        proxy = nullptr;
    }

    GraphChange nodeChange(GraphChange::Kind kind, const Node& node) const {
        GraphChange change;
        change.kind = kind;
        change.nodeId = node.id;
        change.nodeName = std::string(lookup(node.properties, "node.name"));
        change.mediaClass = std::string(lookup(node.properties, "media.class"));
        change.state = node.state;
        return change;
    }

    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* model = static_cast<Model*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
            model->addNode(id, props);
        else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0)
            model->addClient(id, props);
        else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0)
            model->addMetadata(id, props);
    }

    void addNode(uint32_t id, const spa_dict* props) {
        if (nodes_.count(id) != 0) return;
        auto node = std::make_unique<Node>();
        node->model = this;
        node->id = id;
        node->properties = toMap(props);
        node->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (node->proxy != nullptr) {
            static const pw_node_events events = [] {
                pw_node_events e{};
                e.version = PW_VERSION_NODE_EVENTS;
                e.info = &Model::onNodeInfo;
                return e;
            }();
            pw_proxy_add_object_listener(node->proxy, &node->hook, &events, node.get());
            ++binds_;
        }
        if (announceChanges_) observers_.emit(nodeChange(GraphChange::Kind::nodeAdded, *node));
        order_.push_back(id);
        nodes_.emplace(id, std::move(node));
    }

    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<Node*>(data);
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) node->properties = toMap(info->props);
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
            const NodeState before = node->state;
            node->state = toNodeState(info->state);
            node->error = info->error != nullptr ? info->error : "";
            if (node->model->announceChanges_ && before != node->state)
                node->model->observers_.emit(
                    node->model->nodeChange(GraphChange::Kind::nodeStateChanged, *node));
        }
    }

    void addClient(uint32_t id, const spa_dict* props) {
        if (clients_.count(id) != 0) return;
        auto client = std::make_unique<Client>();
        client->properties = toMap(props);
        client->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (client->proxy != nullptr) {
            static const pw_client_events events = [] {
                pw_client_events e{};
                e.version = PW_VERSION_CLIENT_EVENTS;
                e.info = &Model::onClientInfo;
                return e;
            }();
            pw_proxy_add_object_listener(client->proxy, &client->hook, &events, client.get());
            ++binds_;
        }
        clients_.emplace(id, std::move(client));
    }

    static void onClientInfo(void* data, const pw_client_info* info) {
        auto* client = static_cast<Client*>(data);
        if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS)
            client->properties = toMap(info->props);
    }

    void addMetadata(uint32_t id, const spa_dict* props) {
        const char* name =
            props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
        if (metadata_ != nullptr || name == nullptr || std::strcmp(name, "default") != 0) return;
        metadataId_ = id;
        bindDefaults();
    }

    // Binds the "default" metadata; a fresh binding is sent every current value.
    void bindDefaults() {
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = &Model::onMetadataProperty;
            return e;
        }();
        auto* fresh = static_cast<pw_proxy*>(
            pw_registry_bind(registry_, metadataId_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (fresh == nullptr) return;
        dropProxy(metadata_, metadataHook_);
        metadata_ = fresh;
        pw_proxy_add_object_listener(metadata_, &metadataHook_, &events, this);
        ++binds_;
    }

    static int onMetadataProperty(void* data, uint32_t subject, const char* key, const char*,
                                  const char* value) {
        auto* model = static_cast<Model*>(data);
        if (subject != PW_ID_CORE) return 0;
        const GraphDefaults before = model->defaults_;
        if (key == nullptr) {
            model->defaults_ = GraphDefaults{};  // everything removed
        } else {
            const std::string name =
                value != nullptr ? parseDefaultNodeName(value).value_or("") : "";
            if (std::strcmp(key, "default.audio.sink") == 0)
                model->defaults_.audioSink = name;
            else if (std::strcmp(key, "default.audio.source") == 0)
                model->defaults_.audioSource = name;
            else if (std::strcmp(key, "default.configured.audio.sink") == 0)
                model->defaults_.configuredAudioSink = name;
            else if (std::strcmp(key, "default.configured.audio.source") == 0)
                model->defaults_.configuredAudioSource = name;
        }
        if (model->announceChanges_ && !(before == model->defaults_)) model->announceDefaults();
        return 0;
    }

    void announceDefaults() {
        GraphChange change;
        change.kind = GraphChange::Kind::defaultsChanged;
        change.defaults = defaults_;
        observers_.emit(change);
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        auto* model = static_cast<Model*>(data);
        if (auto node = model->nodes_.find(id); node != model->nodes_.end()) {
            const GraphChange change =
                model->nodeChange(GraphChange::Kind::nodeRemoved, *node->second);
            dropProxy(node->second->proxy, node->second->hook);
            model->nodes_.erase(node);
            model->order_.erase(std::find(model->order_.begin(), model->order_.end(), id));
            if (model->announceChanges_) model->observers_.emit(change);
        } else if (auto client = model->clients_.find(id); client != model->clients_.end()) {
            dropProxy(client->second->proxy, client->second->hook);
            model->clients_.erase(client);
            // The server does not forward a metadata change to existing bindings while another
            // client's binding of it is being set up (pipewire-pulse binds it for every client
            // that connects: pactl, a player). Such a client has finished by the time it leaves,
            // so a fresh binding then catches a default changed in that window.
            if (model->metadata_ != nullptr) model->bindDefaults();
        } else if (model->metadata_ != nullptr && id == model->metadataId_) {
            dropProxy(model->metadata_, model->metadataHook_);
            const bool changed = !(model->defaults_ == GraphDefaults{});
            model->defaults_ = GraphDefaults{};
            if (model->announceChanges_ && changed) model->announceDefaults();
        }
    }

    std::unique_ptr<PipeWireConnection> connection_;
    ObserverList& observers_;
    pw_registry* registry_ = nullptr;
    spa_hook registryHook_{};
    pw_registry_events registryEvents_{};
    std::unordered_map<uint32_t, std::unique_ptr<Node>> nodes_;
    std::vector<uint32_t> order_;  // node ids in the order the server announced them
    std::unordered_map<uint32_t, std::unique_ptr<Client>> clients_;
    pw_proxy* metadata_ = nullptr;
    spa_hook metadataHook_{};
    uint32_t metadataId_ = 0;
    GraphDefaults defaults_;
    uint64_t binds_ = 0;            // proxies bound so far (to know when their info has arrived)
    bool announceChanges_ = false;  // after the first complete reading: changes go to observers
};

PipeWireGraph::PipeWireGraph() : PipeWireGraph(Options{}) {}

PipeWireGraph::PipeWireGraph(Options options)
    : options_(std::move(options)), observers_(std::make_unique<ObserverList>()) {}

PipeWireGraph::~PipeWireGraph() {
    std::lock_guard guard(callMutex_);
    model_.reset();
}

std::optional<std::string> PipeWireGraph::ensureModel() {
    if (model_ && model_->connected()) return std::nullopt;
    model_.reset();
    auto connection = PipeWireConnection::open({options_.name, options_.timeout});
    if (!connection) return connection.error();
    model_ = std::make_unique<Model>(std::move(connection).value(), *observers_);
    if (auto failed = model_->refresh(options_.timeout)) {
        model_.reset();
        return failed;
    }
    return std::nullopt;
}

Expected<GraphSnapshot, std::string> PipeWireGraph::snapshot() {
    std::lock_guard guard(callMutex_);
    // A connection that broke since the last call is replaced once: a restarted server is read at
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !model_ || !model_->connected();
        if (auto failed = ensureModel()) return *failed;
        if (fresh) return model_->copy();
        if (auto failed = model_->refresh(options_.timeout)) {
            if (model_->connected()) return *failed;  // a time-out: do not hammer the server
            model_.reset();
            continue;
        }
        return model_->copy();
    }
    return std::string("The PipeWire sound server closed the connection.");
}

Expected<AudioGraph::ObserverId, std::string> PipeWireGraph::watch(Observer observer) {
    {
        std::lock_guard guard(callMutex_);
        if (auto failed = ensureModel()) return *failed;
    }
    std::lock_guard guard(observers_->mutex);
    const ObserverId id = observers_->nextId++;
    observers_->observers.emplace(id, std::move(observer));
    return id;
}

void PipeWireGraph::unwatch(ObserverId id) {
    std::lock_guard guard(observers_->mutex);
    observers_->observers.erase(id);
}

bool PipeWireGraph::connected() const {
    std::lock_guard guard(callMutex_);
    return model_ && model_->connected();
}

}  // namespace quorel
