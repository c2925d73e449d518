#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/storage/store_error.h"
#include "core/util/expected.h"

namespace quorel {

// Whole-file reads and complete writes with POSIX calls.
class FileBytes {
  public:
    // The file's whole content, or the failed step ("open" or "read") with its errno (missing,
    // a folder, an I/O error).
    static Expected<std::string, StoreError> read(const std::filesystem::path& path);
    // Writes all of `bytes` to `fd`, continuing after partial writes and EINTR. False on failure.
    static bool writeAll(int fd, std::string_view bytes);
};

}  // namespace quorel
