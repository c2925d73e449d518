#pragma once

#include <optional>
#include <string>

#include "core/util/timestamp.h"

namespace quorel {

// The reading of an HTTP answer's Retry-After header, apart from the request that got it, so that
// it can be checked on any text without a server.
class RetryAfter {
  public:
    // Seconds to wait from the header's value: a positive decimal number of seconds, or an HTTP
    // date ("Sun, 06 Nov 1994 08:49:37 GMT") still in the future. Anything else is absent.
    static std::optional<double> seconds(const std::optional<std::string>& value, Timestamp now);
};

}  // namespace quorel
