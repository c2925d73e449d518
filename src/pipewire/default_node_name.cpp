/*
 * Extracts the node name from a "default" metadata value, giving no value for invalid JSON, a
 * non-object, or a "name" that is missing, not a string or empty.
 */
#include "pipewire/default_node_name.h"

#include <nlohmann/json.hpp>

namespace quorel {

std::optional<std::string> parseDefaultNodeName(std::string_view value) {
    // With exceptions off, invalid JSON yields a discarded value instead of throwing, and that
    // value fails the object check below.
    const auto document = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    const auto name = document.find("name");
    if (name == document.end() || !name->is_string()) return std::nullopt;
    std::string text = name->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace quorel
