/*
 * Runs the trial-report mode: picks the log file from the argument or the default under dataHome,
 * reads all its events, and writes their summary as Markdown to out.
 */
#include "app/trial_report.h"

#include <iostream>

#include "core/voice/trial_summary.h"
#include "core/voice/voice_event_log.h"
#include "platform/xdg_directories.h"

namespace quorel {

int TrialReport::run(const TrialReportArgument& argument,
                     const std::optional<std::filesystem::path>& dataHome, std::ostream& out,
                     std::ostream& err) {
    std::filesystem::path file;
    // An explicit path is used as given, even when dataHome is absent.
    if (argument.path) {
        file = *argument.path;
    } else {
        auto url = VoiceEventLog::defaultURL(dataHome);
        if (!url) {
            err << "trial-report: no log" << std::endl;
            return 2;
        }
        file = *url;
    }
    const auto events = VoiceEventLog(file).readAll();
    // A read failure ends with status 2 and names the file in the message.
    if (!events) {
        err << "trial-report: " << file.string() << ": " << events.error().description()
            << std::endl;
        return 2;
    }
    out << TrialSummary::markdown(TrialSummary::compute(*events)) << "\n" << std::flush;
    return 0;
}

int TrialReport::runProgram(const TrialReportArgument& argument) {
    return run(argument, XdgDirectories::dataHome(), std::cout, std::cerr);
}

}  // namespace quorel
