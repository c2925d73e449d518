#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "app/trial_report_argument.h"

namespace quorel {

// The command-line mode --trial-report [FILE]: prints the voice trials of an event log as a
// Markdown table (TrialSummary). Without FILE it reads the program's own log.
class TrialReport {
  public:
    // `dataHome` locates the default log. Exit status 0 with the table on `out`; 2 with one line
    // beginning "trial-report: " on `err` when there is no default log or the file cannot be
    // read. A missing file is an empty log: the table has just its heading.
    static int run(const TrialReportArgument& argument,
                   const std::optional<std::filesystem::path>& dataHome, std::ostream& out,
                   std::ostream& err);

    // run() with $XDG_DATA_HOME and the standard streams.
    static int runProgram(const TrialReportArgument& argument);
};

}  // namespace quorel
