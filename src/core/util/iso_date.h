#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/timestamp.h"

namespace quorel {

// ISO 8601 internet date-times in UTC.
class IsoDate {
  public:
    // "2026-12-13T01:02:03Z": whole seconds, the fraction dropped (rounded toward the past).
    static std::string formatSeconds(Timestamp date);
    // "2026-12-13T01:02:03.456Z": milliseconds.
    static std::string formatMillis(Timestamp date);
    // Accepts exactly the whole-second form written by formatSeconds; anything else is absent.
    static std::optional<Timestamp> parseSeconds(std::string_view text);
};

}  // namespace quorel
