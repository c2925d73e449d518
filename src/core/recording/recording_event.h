#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// One entry of a recording's event log. `details` keys are stored exactly as given.
struct RecordingEvent {
    enum class Kind {
        started,
        stopped,
        deviceChanged,
        gap,
        permissionMissing,
        captureError,
        overflow,
        projectAssigned,
        salvaged,
    };

    std::int64_t offsetMs = 0;
    Kind type = Kind::started;
    std::map<std::string, std::string> details;

    bool operator==(const RecordingEvent&) const = default;

    static std::string_view toString(Kind kind);
    static std::optional<Kind> kindFromString(std::string_view text);
};

}  // namespace quorel
