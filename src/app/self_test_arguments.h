#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"

namespace quorel {

// How long the capture self test records and with which microphone.
struct SelfTestArguments {
    static constexpr double kDefaultSeconds = 10.0;

    // The argument right after "--selftest" read as a decimal number; kDefaultSeconds when it
    // is missing or unreadable.
    double seconds = kDefaultSeconds;
    // The argument after the first "--mic"; absent means the default microphone.
    std::optional<std::string> micUID;

    // Absent when the command line has no "--selftest".
    static std::optional<SelfTestArguments> from(const CommandLine& commandLine);

    bool operator==(const SelfTestArguments&) const = default;
};

}  // namespace quorel
