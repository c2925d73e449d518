#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/command_line.h"

namespace quorel {

// The arguments of the synthetic recording mode (--archive-synth).
struct ArchiveSynthArguments {
    // Beyond this many seconds the frame count (seconds x 48000) no longer fits 64 bits.
    static constexpr double kMaxSeconds = 1.0e14;

    std::filesystem::path root;
    double seconds = 120.0;
    double speed = 0.0;  // 0: as fast as the encoder allows
    std::optional<std::string> server;
    bool shuffle = false;
    bool resume = false;
    bool waitUpload = false;
    double timeout = 600.0;
    std::optional<std::string> projectId;

    bool operator==(const ArchiveSynthArguments&) const = default;

    // The usage problem to print on standard error before exiting with code 2.
    struct Usage {
        std::string message;
        bool operator==(const Usage&) const = default;
    };
    using Parsed = std::variant<ArchiveSynthArguments, Usage>;

    // Absent when --archive-synth is not among the arguments. Each valued option takes the element
    // after its first occurrence; a number that does not parse falls back to its default.
    static std::optional<Parsed> from(const CommandLine& commandLine);
};

}  // namespace quorel
