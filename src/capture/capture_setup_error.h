#pragma once

#include <stdexcept>
#include <string>

namespace quorel {

// A capture that could not be set up or started. The text is a sentence for the user.
class CaptureSetupError : public std::runtime_error {
  public:
    explicit CaptureSetupError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

}  // namespace quorel
