#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// Whole-file reads and complete writes with POSIX calls.
class FileBytes {
public:
    // The file's whole content, or absent when it cannot be opened or read (missing, a folder,
    // an I/O error).
    static std::optional<std::string> read(const std::filesystem::path& path);
    // Writes all of `bytes` to `fd`, continuing after partial writes and EINTR. False on failure.
    static bool writeAll(int fd, std::string_view bytes);
};

}  // namespace quorel
