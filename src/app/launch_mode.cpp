/*
 * Turns a parsed command line into exactly one LaunchMode alternative by testing the options in a
 * fixed priority, so a list that names several modes gets the earliest one tested. option() maps
 * each alternative back to the option text that picked it. Only the argument list is read.
 */
#include "app/launch_mode.h"

namespace quorel {
namespace {

// Merges several lambdas into one callable that has all their call operators, so std::visit in
// option() picks the lambda for each alternative by its parameter type.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Deduction guide that lets Overloaded{...} be written without naming the lambda types.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Any other value, including no value at all (value_or gives an empty string), yields the usage
// mode rather than an UnknownOption.
LaunchMode::Choice downloadModel(const CommandLine& commandLine) {
    const std::string name = commandLine.valueAfter("--download-model").value_or("");
    if (name == "turbo" || name == "small") return LaunchMode::DownloadModel{name};
    return LaunchMode::DownloadModelUsage{};
}

// The first argument after the program name that the application does not take.
std::optional<std::string> unknownArgument(const CommandLine& commandLine) {
    const auto& arguments = commandLine.arguments();
    // Starts at 1 to skip the program name. A number right after the autostart option is skipped
    // along with it, so "--autostart 30" passes, while "--autostart foo" returns "foo" on the next
    // pass.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != LaunchMode::kAutostartOption) return arguments[i];
        if (i + 1 < arguments.size() && CommandLine::decimalNumber(arguments[i + 1])) ++i;
    }
    return std::nullopt;
}

// The first matching test wins, so "--list-mics --help" lists microphones. Help and version are
// tested after every command mode, and unknown arguments are checked only when no mode matched.
LaunchMode::Choice choose(const CommandLine& commandLine) {
    if (commandLine.has("--list-mics")) return LaunchMode::ListMics{};
    if (commandLine.has("--probe-meetings")) return LaunchMode::ProbeMeetings{};
    // --mic is optional; without it micUID stays empty.
    if (commandLine.has("--probe")) return LaunchMode::Probe{commandLine.valueAfter("--mic")};
    if (auto folder = commandLine.valueAfter("--snapshot")) return LaunchMode::Snapshot{*folder};
    if (auto voiceTest = VoiceTestArguments::from(commandLine)) return *voiceTest;
    if (commandLine.has("--set-api-key")) return LaunchMode::SetApiKey{};
    if (commandLine.has("--check-api-key")) return LaunchMode::CheckApiKey{};
    if (commandLine.has("--download-model")) return downloadModel(commandLine);
    if (auto trialReport = TrialReportArgument::from(commandLine)) return *trialReport;
    if (auto parsed = ArchiveSynthArguments::from(commandLine))
        return LaunchMode::ArchiveSynth{*parsed};
    if (auto selfTest = SelfTestArguments::from(commandLine)) return *selfTest;
    if (commandLine.has("--help") || commandLine.has("-h")) return LaunchMode::Help{};
    if (commandLine.has("--version")) return LaunchMode::Version{};
    if (auto argument = unknownArgument(commandLine)) return LaunchMode::UnknownOption{*argument};
    // Reached only when every argument after the program name is the autostart option or its
    // number.
    return LaunchMode::Application{commandLine.decimalAfter(LaunchMode::kAutostartOption)};
}

}  // namespace

LaunchMode LaunchMode::select(const CommandLine& commandLine) {
    return LaunchMode{choose(commandLine)};
}

// DownloadModel and DownloadModelUsage both map to "--download-model" because both are chosen by
// it. std::visit needs a lambda for every alternative, so a new alternative in Choice needs a line
// here too.
std::string_view LaunchMode::option() const {
    return std::visit(
        Overloaded{
            [](const ListMics&) { return std::string_view("--list-mics"); },
            [](const ProbeMeetings&) { return std::string_view("--probe-meetings"); },
            [](const Probe&) { return std::string_view("--probe"); },
            [](const Snapshot&) { return std::string_view("--snapshot"); },
            [](const VoiceTestArguments&) { return std::string_view("--voice-test"); },
            [](const SetApiKey&) { return std::string_view("--set-api-key"); },
            [](const CheckApiKey&) { return std::string_view("--check-api-key"); },
            [](const DownloadModel&) { return std::string_view("--download-model"); },
            [](const DownloadModelUsage&) { return std::string_view("--download-model"); },
            [](const TrialReportArgument&) { return std::string_view("--trial-report"); },
            [](const ArchiveSynth&) { return std::string_view("--archive-synth"); },
            [](const SelfTestArguments&) { return std::string_view("--selftest"); },
            [](const Help&) { return std::string_view("--help"); },
            [](const Version&) { return std::string_view("--version"); },
            [](const UnknownOption&) { return std::string_view(); },
            [](const Application&) { return std::string_view(); },
        },
        choice);
}

}  // namespace quorel
