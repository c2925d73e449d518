#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace quorel {

// What the offline voice test is given on the command line: every argument after
// "--voice-test" (its own options and the audio files), in order.
struct VoiceTestArguments {
    std::vector<std::string> arguments;

    // Absent without "--voice-test"; otherwise everything after its first occurrence.
    static std::optional<VoiceTestArguments> from(const CommandLine& commandLine);

    bool operator==(const VoiceTestArguments&) const = default;
};

}  // namespace quorel
