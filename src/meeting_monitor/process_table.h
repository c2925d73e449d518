#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorel {

// What the identity resolver reads about a running process. Every read may fail (the process
// ended, or belongs to another user); a failure only narrows the search.
class ProcessTable {
  public:
    virtual ~ProcessTable() = default;

    // Full path of the process's executable, without the kernel's " (deleted)" mark.
    virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;
    // The parent's pid.
    virtual std::optional<std::int32_t> parentPid(std::int32_t pid) const = 0;
    // The text of the process's control-group list (one "id:controllers:path" line each).
    virtual std::optional<std::string> controlGroups(std::int32_t pid) const = 0;
    // The text of the Flatpak sandbox description when the process runs in one.
    virtual std::optional<std::string> flatpakInfo(std::int32_t pid) const = 0;
};

}  // namespace quorel
