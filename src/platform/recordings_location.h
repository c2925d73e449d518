#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/util/expected.h"

namespace quorel {

// Where recordings live: $XDG_DATA_HOME/Quorel/Recordings, and how much room is left there.
class RecordingsLocation {
  public:
    // Creates the folder with its parents. The error is a complete sentence.
    static Expected<std::filesystem::path, std::string> root();
    // Free bytes available to an unprivileged user on the volume holding `folder`
    // (f_bavail × f_frsize), or absent when it cannot be read.
    static std::optional<std::int64_t> availableBytes(const std::filesystem::path& folder);
};

}  // namespace quorel
