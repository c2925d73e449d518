#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorel {

// The rule that picks the microphone to record: the user's preferred one if it is there, else the
// one already in use, else the system default, else the first one offered.
struct MicSelection {
    static std::optional<std::string> resolve(const std::optional<std::string>& preferredUid,
                                              const std::optional<std::string>& activeUid,
                                              const std::optional<std::string>& defaultUid,
                                              const std::vector<std::string>& availableUids);
};

}  // namespace quorel
