#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/archive_synth_arguments.h"
#include "app/command_line.h"
#include "app/self_test_arguments.h"
#include "app/trial_report_argument.h"
#include "app/voice_test_arguments.h"

namespace quorel {

// What the executable does for a given argument list: one command-line mode with its parsed
// arguments, or the tray application. Deciding touches nothing outside the argument list.
struct LaunchMode {
    struct ListMics {
        bool operator==(const ListMics&) const = default;
    };
    struct ProbeMeetings {
        bool operator==(const ProbeMeetings&) const = default;
    };
    struct Probe {
        std::optional<std::string> micUID;
        bool operator==(const Probe&) const = default;
    };
    struct Snapshot {
        std::string folder;
        bool operator==(const Snapshot&) const = default;
    };
    struct SetApiKey {
        bool operator==(const SetApiKey&) const = default;
    };
    struct CheckApiKey {
        bool operator==(const CheckApiKey&) const = default;
    };
    // `model` is "turbo" or "small".
    struct DownloadModel {
        std::string model;
        bool operator==(const DownloadModel&) const = default;
    };
    // "--download-model" without one of the two model names.
    struct DownloadModelUsage {
        bool operator==(const DownloadModelUsage&) const = default;
    };
    struct ArchiveSynth {
        ArchiveSynthArguments::Parsed parsed;
        bool operator==(const ArchiveSynth&) const = default;
    };
    struct Help {
        bool operator==(const Help&) const = default;
    };
    struct Version {
        bool operator==(const Version&) const = default;
    };
    // No mode, and an argument the application does not take: the first such argument.
    struct UnknownOption {
        std::string argument;
        bool operator==(const UnknownOption&) const = default;
    };
    struct Application {
        // --autostart SECONDS: record for that long at start, then quit. Absent without the
        // option or when its value is not a finite number.
        std::optional<double> autostartSeconds;
        bool operator==(const Application&) const = default;
    };

    using Choice =
        std::variant<ListMics, ProbeMeetings, Probe, Snapshot, VoiceTestArguments, SetApiKey,
                     CheckApiKey, DownloadModel, DownloadModelUsage, TrialReportArgument,
                     ArchiveSynth, SelfTestArguments, Help, Version, UnknownOption, Application>;

    static constexpr std::string_view kDownloadModelUsage =
        "usage: Quorel --download-model turbo|small";
    // The application's own option, "--autostart [SECONDS]"; AppState reads the number.
    static constexpr std::string_view kAutostartOption = "--autostart";

    Choice choice;

    // Tests the modes in their fixed order, which is also the order of the alternatives above;
    // the first that matches decides. "-h" is "--help". Without a mode every argument after the
    // program name must be one the application takes (kAutostartOption, optionally followed by
    // its number), else the first other one is an UnknownOption.
    static LaunchMode select(const CommandLine& commandLine);

    // The option that selected the mode ("--list-mics", ...); empty for the application and an
    // unknown option.
    std::string_view option() const;

    bool operator==(const LaunchMode&) const = default;
};

}  // namespace quorel
