#pragma once

#include <string>

#include "core/util/timestamp.h"
#include "core/util/uuid.h"

namespace quorel {

// Recording identifiers: UUID version 7, the start time's Unix milliseconds in the first six
// bytes (big-endian; times before 1970 count as 0), the rest random. Ids sort by start time.
class UUIDv7 {
  public:
    static Uuid make(Timestamp date);
    // Lower-case canonical text; this is the recording id and folder name.
    static std::string string(Timestamp date) { return make(date).lowerString(); }
};

}  // namespace quorel
