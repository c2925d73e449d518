#pragma once

#include <cstring>
#include <string>

namespace quorel {

// A failed file-system step: its name ("open", "write", "fsync", "rename", "open folder",
// "fsync folder", "rename segment") and the errno value.
struct StoreError {
    std::string step;
    int code = 0;

    // step + " failed: " + strerror(code), e.g. "open failed: No such file or directory".
    std::string description() const { return step + " failed: " + std::strerror(code); }
    bool operator==(const StoreError&) const = default;
};

}  // namespace quorel
