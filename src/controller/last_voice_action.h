#pragma once

#include <optional>
#include <string>

namespace quorel {

// The last voice command that was carried out: its event, action (the voice event log's word:
// "start", "stop", "assign", ...) and trial scenario.
struct LastVoiceAction {
    std::string eventId;
    std::string action;
    std::optional<std::string> scenario;
};

}  // namespace quorel
