/*
 * Mirrors one connection's registry. Globals are dispatched by interface type: nodes and clients
 * are bound so that their info events keep properties and state current, and two metadata bindings
 * supply the defaults and the clock rate. binds_ counts every proxy bound, so refresh() repeats
 * round trips until a trip binds nothing new, which means all infos have arrived; only then does
 * emit() start forwarding changes. Snapshots join each node's properties with those of its client
 * by client.id. The registry listener is added last, because addMetadata and removeGlobal
 * dereference defaults_ and settings_ without a check.
 */
#include "pipewire/graph_model.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "pipewire/default_node_reader.h"
#include "pipewire/metadata_binding.h"
#include "pipewire/pipewire_connection.h"

namespace quorel {

namespace {

// Null keys are skipped and null values become ""; on a duplicate key, emplace keeps the first
// value.
PropertyMap toMap(const spa_dict* dict) {
    PropertyMap map;
    if (dict == nullptr) return map;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr) map.emplace(item->key, item->value != nullptr ? item->value : "");
    }
    return map;
}

// A missing key gives an empty view, so a missing property and an empty one compare alike.
std::string_view lookup(const PropertyMap& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string_view() : std::string_view(found->second);
}

// Any value outside the five known states falls through to unknown.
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

// Accepts only a whole decimal number that fits uint32_t: "42" gives 42, while "", "42a", "-1" and
// "5000000000" give nothing.
std::optional<uint32_t> parseId(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// strtoul stops at the first non-digit and gives 0 for text that is not a number, so "48000" gives
// 48000 and "abc" gives 0, the same as unset.
uint32_t parseRate(const char* value) {
    return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
}

// Removes the listener before destroying the proxy, then nulls the pointer, so a second call does
// nothing.
void dropProxy(pw_proxy*& proxy, spa_hook& hook) {
    if (proxy == nullptr) return;
    spa_hook_remove(&hook);
    pw_proxy_destroy(proxy);
    proxy = nullptr;
}

}  // namespace

struct GraphModel::Node {
    GraphModel* model = nullptr;
    uint32_t id = 0;
    PropertyMap properties;
    NodeState state = NodeState::unknown;
    std::string error;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};

    static void onInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<Node*>(data);
        // The full property set replaces the registry's subset taken in addNode.
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) node->properties = toMap(info->props);
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
            const NodeState before = node->state;
            node->state = toNodeState(info->state);
            node->error = info->error != nullptr ? info->error : "";
            // Only a real state change is announced; a new error text with the same state is
            // stored but not reported.
            if (before != node->state)
                node->model->emit(
                    node->model->nodeChange(GraphChange::Kind::nodeStateChanged, *node));
        }
    }
};

struct GraphModel::Client {
    PropertyMap properties;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};

    static void onInfo(void* data, const pw_client_info* info) {
        auto* client = static_cast<Client*>(data);
        if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS)
            client->properties = toMap(info->props);
    }
};

struct GraphModel::Listener {
    spa_hook hook{};
    pw_registry_events events{};

    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* model = static_cast<GraphModel*>(data);
        // Links are not bound; only their input node id is passed on.
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
            model->addNode(id, props);
        else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0)
            model->addClient(id, props);
        else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0)
            model->addMetadata(id, props);
        else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0)
            model->addLink(props);
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        static_cast<GraphModel*>(data)->removeGlobal(id);
    }
};

GraphModel::GraphModel(PipeWireConnection& connection, Changed changed)
    : connection_(connection),
      changed_(std::move(changed)),
      listener_(std::make_unique<Listener>()) {
    auto held = connection_.lock();
    // A failure goes straight to changed_, not through emit(), so it reaches the observer even
    // before the first refresh().
    connection_.onFailure([this](const std::string& reason) {
        GraphChange change;
        change.kind = GraphChange::Kind::disconnected;
        change.message = reason;
        if (changed_) changed_(change);
    });
    listener_->events.version = PW_VERSION_REGISTRY_EVENTS;
    listener_->events.global = &Listener::onGlobal;
    listener_->events.global_remove = &Listener::onGlobalRemove;
    registry_ = pw_core_get_registry(connection_.core(), PW_VERSION_REGISTRY, 0);
    // Without a registry nothing else is created: readable() is false and defaults() returns an
    // empty set.
    if (registry_ == nullptr) return;
    defaults_ = std::make_unique<DefaultNodeReader>(
        connection_.core(), registry_, [this](const GraphDefaults&) {
            GraphChange change;
            change.kind = GraphChange::Kind::defaultsChanged;
            change.defaults = defaults_->defaults();
            emit(change);
        });
    settings_ = std::make_unique<MetadataBinding>(
        [this](uint32_t subject, const char* key, const char* value) {
            // A removed key arrives with a null value and parses to 0, so clearing
            // clock.force-rate lets clockRate() fall back to clock.rate.
            if (subject != PW_ID_CORE || key == nullptr) return;
            if (std::strcmp(key, "clock.rate") == 0) settingsRate_ = parseRate(value);
            if (std::strcmp(key, "clock.force-rate") == 0) forcedRate_ = parseRate(value);
        });
    // Added last, so that any global dispatched to addMetadata finds defaults_ and settings_
    // already made.
    pw_registry_add_listener(registry_, &listener_->hook, &listener_->events, this);
}

GraphModel::~GraphModel() {
    auto held = connection_.lock();
    connection_.onFailure(nullptr);
    // Proxies are dropped under the lock; the registry listener is removed before the registry
    // proxy is destroyed.
    for (auto& [id, node] : nodes_) dropProxy(node->proxy, node->hook);
    for (auto& [id, client] : clients_) dropProxy(client->proxy, client->hook);
    settings_.reset();
    defaults_.reset();
    if (registry_ != nullptr) {
        spa_hook_remove(&listener_->hook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
}

std::optional<std::string> GraphModel::refresh(std::chrono::milliseconds timeout) {
    if (registry_ == nullptr) return "Could not read the sound server's registry.";
    // Each trip is one round trip. Proxies bound during a trip send their info afterwards, so
    // while binds_ grows another trip follows. For example, trip 1 receives the globals and binds
    // 20 proxies, trip 2 receives their infos and binds nothing new, and the loop stops. After
    // five trips changes are announced anyway.
    for (int trip = 0; trip < 5; ++trip) {
        uint64_t bindsBefore = 0;
        {
            auto held = connection_.lock();
            // binds_ is read under the lock because the event callbacks change it on the event
            // thread.
            bindsBefore = binds_;
        }
        if (auto failed = connection_.roundTrip(timeout)) return failed;
        auto held = connection_.lock();
        if (binds_ == bindsBefore) break;
    }
    auto held = connection_.lock();
    // From here on emit() forwards changes; whatever was found before is in copy() but was never
    // announced.
    announceChanges_ = true;
    return std::nullopt;
}

GraphNode GraphModel::toGraphNode(const Node& source) const {
    GraphNode node;
    node.id = source.id;
    node.properties = source.properties;
    node.mediaClass = std::string(lookup(node.properties, "media.class"));
    node.state = source.state;
    node.error = source.error;
    node.clientId = parseId(lookup(node.properties, "client.id"));
    // A client not (yet) in clients_ leaves clientProperties empty.
    if (node.clientId) {
        const auto client = clients_.find(*node.clientId);
        if (client != clients_.end()) node.clientProperties = client->second->properties;
    }
    return node;
}

GraphSnapshot GraphModel::copy() const {
    auto held = connection_.lock();
    GraphSnapshot snapshot;
    snapshot.defaults = defaults();
    snapshot.nodes.reserve(order_.size());
    // order_ and nodes_ hold the same ids (addNode and removeGlobal update both), so at() finds
    // each one.
    for (const uint32_t id : order_) snapshot.nodes.push_back(toGraphNode(*nodes_.at(id)));
    return snapshot;
}

bool GraphModel::hasNode(uint32_t id) const {
    return nodes_.count(id) != 0;
}

std::optional<GraphNode> GraphModel::findNode(
    std::string_view name, const std::function<bool(std::string_view)>& mediaClass) const {
    // The search runs in announcement order, so of two nodes with one name, the earlier one wins.
    for (const uint32_t id : order_) {
        const Node& node = *nodes_.at(id);
        if (lookup(node.properties, "node.name") == name &&
            mediaClass(lookup(node.properties, "media.class")))
            return toGraphNode(node);
    }
    return std::nullopt;
}

const GraphDefaults& GraphModel::defaults() const {
    static const GraphDefaults none;
    // Without a reader (no registry), a shared empty set is returned so that the reference stays
    // valid.
    return defaults_ ? defaults_->defaults() : none;
}

uint32_t GraphModel::clockRate() const {
    // For example, force-rate 96000 with rate 48000 gives 96000; force-rate 0 gives 48000.
    return forcedRate_ != 0 ? forcedRate_ : settingsRate_;
}

void GraphModel::onLinkAdded(std::function<void(uint32_t inputNode)> handler) {
    linkAdded_ = std::move(handler);
}

bool GraphModel::refreshDefaults(std::function<void()> whenCurrent) {
    if (!defaults_ || !defaults_->refresh(std::move(whenCurrent))) return false;
    // A successful rebind counts as a bind, so a refresh() in progress makes another trip to
    // receive its values.
    ++binds_;
    return true;
}

void GraphModel::refreshDefaultsWhenClientsLeave() {
    refreshOnClientLeave_ = true;
}

void GraphModel::emit(const GraphChange& change) {
    if (announceChanges_ && changed_) changed_(change);
}

GraphChange GraphModel::nodeChange(GraphChange::Kind kind, const Node& node) const {
    GraphChange change;
    change.kind = kind;
    change.nodeId = node.id;
    change.nodeName = std::string(lookup(node.properties, "node.name"));
    change.mediaClass = std::string(lookup(node.properties, "media.class"));
    change.state = node.state;
    return change;
}

void GraphModel::addNode(uint32_t id, const spa_dict* props) {
    // A node already known is ignored, keeping its proxy and its place in order_.
    if (nodes_.count(id) != 0) return;
    auto node = std::make_unique<Node>();
    node->model = this;
    node->id = id;
    node->properties = toMap(props);
    node->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // If binding fails, the node is still kept with its registry properties, but its state stays
    // unknown.
    if (node->proxy != nullptr) {
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = &Node::onInfo;
            return e;
        }();
        pw_proxy_add_object_listener(node->proxy, &node->hook, &events, node.get());
        ++binds_;
    }
    // The reference is taken before the unique_ptr moves into the map; the Node object itself does
    // not move.
    const Node& added = *node;
    order_.push_back(id);
    nodes_.emplace(id, std::move(node));
    emit(nodeChange(GraphChange::Kind::nodeAdded, added));  // the node is in the model by then
}

void GraphModel::addClient(uint32_t id, const spa_dict* props) {
    if (clients_.count(id) != 0) return;
    auto client = std::make_unique<Client>();
    client->properties = toMap(props);
    client->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (client->proxy != nullptr) {
        static const pw_client_events events = [] {
            pw_client_events e{};
            e.version = PW_VERSION_CLIENT_EVENTS;
            e.info = &Client::onInfo;
            return e;
        }();
        pw_proxy_add_object_listener(client->proxy, &client->hook, &events, client.get());
        ++binds_;
    }
    clients_.emplace(id, std::move(client));
}

void GraphModel::addMetadata(uint32_t id, const spa_dict* props) {
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
    // The default metadata takes precedence; only the first metadata named "settings" becomes the
    // settings binding.
    if (defaults_->offer(id, name)) {
        ++binds_;
    } else if (!settings_->bound() && name != nullptr && std::strcmp(name, "settings") == 0 &&
               settings_->bind(registry_, id)) {
        ++binds_;
    }
}

void GraphModel::addLink(const spa_dict* props) {
    if (!linkAdded_) return;
    const char* input = props != nullptr ? spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE) : nullptr;
    // A link without a valid input node id is not reported.
    if (const auto node = parseId(input != nullptr ? input : "")) linkAdded_(*node);
}

void GraphModel::removeGlobal(uint32_t id) {
    if (auto node = nodes_.find(id); node != nodes_.end()) {
        // The change is built before the node is destroyed, from its last known name and class.
        const GraphChange change = nodeChange(GraphChange::Kind::nodeRemoved, *node->second);
        dropProxy(node->second->proxy, node->second->hook);
        nodes_.erase(node);
        order_.erase(std::find(order_.begin(), order_.end(), id));
        emit(change);
    } else if (auto client = clients_.find(id); client != clients_.end()) {
        dropProxy(client->second->proxy, client->second->hook);
        clients_.erase(client);
        // A client that bound the default metadata while a default changed kept that change from
        // this model's binding (see DefaultNodeReader); it has finished by the time it leaves, so
        // a fresh binding then catches the change.
        if (refreshOnClientLeave_) refreshDefaults();
    } else {
        // Any other id may be the default or settings metadata; both checks ignore ids they did
        // not bind.
        defaults_->remove(id);
        if (settings_->bound() && id == settings_->id()) settings_->drop();
    }
}

}  // namespace quorel
