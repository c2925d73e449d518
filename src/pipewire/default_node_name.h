#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The node name in a value of the "default" metadata: {"name": "alsa_output.pci-0000_00_1f.3"}.
// Absent when the value is not such a JSON object or the name is not a non-empty string.
std::optional<std::string> parseDefaultNodeName(std::string_view value);

}  // namespace quorel
