#pragma once

#include <string>
#include <vector>

namespace quorel {

// A switch in the settings that enables a set of meeting families. `id` is stored in the
// settings; `symbol` names the icon shown beside the switch.
struct MeetingAppGroup {
    std::string id;
    std::string name;
    std::string detail;
    std::string symbol;
    std::vector<std::string> families;

    bool operator==(const MeetingAppGroup&) const = default;
};

}  // namespace quorel
