/*
 * Builds the trial report's argument: absent without --trial-report, else the value following it,
 * if any.
 */
#include "app/trial_report_argument.h"

namespace quorel {

std::optional<TrialReportArgument> TrialReportArgument::from(const CommandLine& commandLine) {
    if (!commandLine.has("--trial-report")) return std::nullopt;
    return TrialReportArgument{commandLine.valueAfter("--trial-report")};
}

}  // namespace quorel
