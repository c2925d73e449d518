#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/util/timestamp.h"

namespace quorel {

// A project on the archive server that recordings can be filed under, as the server lists it
// (GET /v1/projects) and the project cache keeps it. A project is identified by its id.
struct Project {
    std::string id;
    std::string name;
    std::vector<std::string> voiceAliases;
    std::optional<Timestamp> updatedAt;

    bool operator==(const Project&) const = default;
};

}  // namespace quorel
