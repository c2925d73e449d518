/*
 * Accessors for GraphNode: property lookups that give "" for missing keys, and the process id and
 * binary, taken from the node first and otherwise from its client.
 */
#include "pipewire/graph_node.h"

#include <charconv>

namespace quorel {

namespace {

std::string_view lookup(const PropertyMap& properties, std::string_view key) {
    const auto found = properties.find(key);
    return found == properties.end() ? std::string_view() : std::string_view(found->second);
}

// Only a whole, positive int counts: "1234" gives 1234, while "0", "-5", "12x" and "" give
// nothing, so the client's value is tried next.
std::optional<int> positiveNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::string_view GraphNode::property(std::string_view key) const {
    return lookup(properties, key);
}

std::string_view GraphNode::clientProperty(std::string_view key) const {
    return lookup(clientProperties, key);
}

std::optional<int> GraphNode::processId() const {
    if (auto own = positiveNumber(property("application.process.id"))) return own;
    return positiveNumber(clientProperty("application.process.id"));
}

std::string_view GraphNode::processBinary() const {
    const std::string_view own = property("application.process.binary");
    return own.empty() ? clientProperty("application.process.binary") : own;
}

}  // namespace quorel
