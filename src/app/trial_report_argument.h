#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"

namespace quorel {

// The trial report's optional log path.
struct TrialReportArgument {
    // The argument after "--trial-report", whatever it is; absent when the option is last, in
    // which case the report reads the default log.
    std::optional<std::string> path;

    // Absent when the command line has no "--trial-report".
    static std::optional<TrialReportArgument> from(const CommandLine& commandLine);

    bool operator==(const TrialReportArgument&) const = default;
};

}  // namespace quorel
