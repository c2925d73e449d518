/*
 * Turns the process's arguments into a LaunchMode and runs the matching command or the resident
 * application, returning the exit code. main installs the process-wide services first and flushes
 * the shared log after whichever mode ran. run tests the variant one alternative at a time, and
 * each branch returns. Usage errors give 2, help and version give 0, and failures give 1. A choice
 * that no branch takes falls through to a "not available yet" message. runApplication keeps the
 * single-instance guard in a static member while the application runs.
 */
#include "app/entry.h"

#include <iostream>

#include "app/api_key_commands.h"
#include "app/archive_synth.h"
#include "app/command_line_help.h"
#include "app/model_download_command.h"
#include "app/program_api_key.h"
#include "app/resident_application.h"
#include "app/snapshot_command.h"
#include "app/trial_report.h"
#include "app/voice_test_command.h"
#include "core/log/app_logger.h"
#include "core/util/random_source.h"
#include "diagnostics/diagnostic_commands.h"
#include "diagnostics/sound_server_choice.h"
#include "media/ffmpeg_log.h"
#include "meeting_monitor/meeting_monitor.h"
#include "platform/secure_random.h"
#include "platform/xdg_directories.h"
#include "whisper/cpu_backend.h"

namespace quorel {

// Is empty except while runApplication runs ResidentApplication.
std::optional<SingleInstanceGuard> Entry::instanceGuard;

int Entry::main(int argc, const char* const* argv) {
    // The platform's services behind the core's process-wide ones, before anything uses them.
    RandomSource::install(&SecureRandom::fill);
    AppLogger::setSharedDataHome(XdgDirectories::dataHome());
    // Messages from the FFmpeg libraries go to the application's log from here on, so they must be
    // routed before any mode can open media.
    FfmpegLog::routeToAppLogger();
    const int status = run(LaunchMode::select(CommandLine::fromMain(argc, argv)));
    // Is flushed after every mode, including failing ones, so that lines still buffered in the log
    // are written before the process exits.
    AppLogger::shared().flush();
    return status;
}

int Entry::run(const LaunchMode& mode) {
    if (const auto* application = std::get_if<LaunchMode::Application>(&mode.choice)) {
        return runApplication(application->autostartSeconds);
    }
    // This usage goes to standard output with status 2, while an unknown option goes to standard
    // error.
    if (std::holds_alternative<LaunchMode::DownloadModelUsage>(mode.choice)) {
        std::cout << LaunchMode::kDownloadModelUsage << std::endl;
        return 2;
    }
    if (const auto* download = std::get_if<LaunchMode::DownloadModel>(&mode.choice)) {
        // A model name that voiceModelFromString does not recognise gets the same usage and status
        // as a missing name.
        if (const auto model = voiceModelFromString(download->model)) {
            return ModelDownloadCommand::runProgram(*model);
        }
        std::cout << LaunchMode::kDownloadModelUsage << std::endl;
        return 2;
    }
    if (std::holds_alternative<LaunchMode::ListMics>(mode.choice))
        return DiagnosticCommands::listMics();
    if (const auto* probe = std::get_if<LaunchMode::Probe>(&mode.choice)) {
        const int status = DiagnosticCommands::probe(probe->micUID);
        // Which of the speech recogniser's CPU code variants this processor runs.
        std::cerr << "probe: speech recogniser CPU code " << CpuBackend::summary() << std::endl;
        return status;
    }
    if (const auto* selfTest = std::get_if<SelfTestArguments>(&mode.choice)) {
        return DiagnosticCommands::selfTest(selfTest->seconds, selfTest->micUID);
    }
    if (std::holds_alternative<LaunchMode::SetApiKey>(mode.choice)) {
        // The whole line is read before set is called. set is given the key store and both output
        // streams, so it does its own reporting.
        const std::string line = ApiKeyCommands::readStandardInputLine();
        return ApiKeyCommands::set(line, std::cout, std::cerr, *ProgramApiKey::store());
    }
    if (std::holds_alternative<LaunchMode::CheckApiKey>(mode.choice)) {
        // check is also told whether the environment overrides the key, so it can report that
        // apart from what the keyring holds.
        return ApiKeyCommands::check(std::cout, std::cerr, *ProgramApiKey::store(),
                                     ProgramApiKey::environmentOverride().has_value());
    }
    if (std::holds_alternative<LaunchMode::ProbeMeetings>(mode.choice)) {
        // The meeting probe needs a sound server to read from. If none is detected, the error is
        // printed and the status is 1 without any probing.
        const auto server = SoundServerChoice::detect();
        if (!server) {
            std::cerr << "probe-meetings: " << server.error() << std::endl;
            return 1;
        }
        return MeetingMonitor::probeCLI(*AudioProcessReader::system(server->kind), std::cout,
                                        std::cerr);
    }
    if (const auto* synth = std::get_if<LaunchMode::ArchiveSynth>(&mode.choice)) {
        // A parse that produced only a usage message prints it and exits with 2, the same status
        // as the other usage errors.
        if (const auto* usage = std::get_if<ArchiveSynthArguments::Usage>(&synth->parsed)) {
            std::cerr << usage->message << std::endl;
            return 2;
        }
        return ArchiveSynth::run(std::get<ArchiveSynthArguments>(synth->parsed));
    }
    if (const auto* voiceTest = std::get_if<VoiceTestArguments>(&mode.choice)) {
        return VoiceTestCommand::runProgram(voiceTest->arguments);
    }
    if (const auto* trialReport = std::get_if<TrialReportArgument>(&mode.choice)) {
        return TrialReport::runProgram(*trialReport);
    }
    if (const auto* snapshot = std::get_if<LaunchMode::Snapshot>(&mode.choice)) {
        return SnapshotCommand::run(snapshot->folder);
    }
    if (std::holds_alternative<LaunchMode::Help>(mode.choice)) {
        // The help text already ends with a line feed, so it is flushed rather than given another.
        std::cout << CommandLineHelp::text() << std::flush;
        return 0;
    }
    if (std::holds_alternative<LaunchMode::Version>(mode.choice)) {
        std::cout << CommandLineHelp::versionLine() << std::endl;
        return 0;
    }
    if (const auto* unknown = std::get_if<LaunchMode::UnknownOption>(&mode.choice)) {
        // unknownOptionText returns no line feed, so endl supplies one.
        std::cerr << CommandLineHelp::unknownOptionText(unknown->argument) << std::endl;
        return 2;
    }
    // Is reached only by a choice that none of the branches above handles.
    std::cerr << "quorel: " << mode.option() << " is not available yet in this build" << std::endl;
    return 1;
}

int Entry::runApplication(std::optional<double> autostartSeconds) {
    SingleInstanceGuard guard;
    // If another copy already holds the lock, acquireOrActivateExisting returning false ends this
    // start with status 0, since the existing copy has taken over.
    if (!guard.acquireOrActivateExisting()) return 0;
    instanceGuard = std::move(guard);
    const int status = ResidentApplication(autostartSeconds).run();
    // Releases the guard before returning.
    instanceGuard.reset();
    return status;
}

}  // namespace quorel
