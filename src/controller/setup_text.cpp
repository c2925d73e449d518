/*
 * Pure functions that map setup window state to step names and titles, the starting step, per-step
 * done flags, button labels, pills and banners. No state is kept between calls. Each banner pairs
 * a tint with a symbol name and a sentence, built by the local banner helper.
 */
#include "controller/setup_text.h"

#include "core/projects/project_fetch.h"

#include <algorithm>

namespace quorel {
namespace {

// The set of characters trimmed strips from both ends.
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::string_view kWarningSymbol = "exclamationmark.triangle.fill";
constexpr std::string_view kSuccessSymbol = "checkmark.circle.fill";
constexpr std::string_view kFailureSymbol = "xmark.octagon.fill";

SetupText::Banner banner(Tint tint, std::string_view symbol, std::string_view text) {
    return {tint, std::string(symbol), std::string(text)};
}

}  // namespace

// The return after the switch covers a value outside the enum, which falls back to the connect
// name.
std::string_view SetupText::name(Step step) {
    switch (step) {
        case Step::connect:
            return "connect";
        case Step::audio:
            return "audio";
        case Step::meetings:
            return "meetings";
    }
    return "connect";
}

// Inverse of name by a linear search over allSteps; unknown text gives nullopt rather than a
// default step.
std::optional<SetupText::Step> SetupText::stepNamed(std::string_view text) {
    for (const Step step : allSteps) {
        if (name(step) == text) return step;
    }
    return std::nullopt;
}

std::string_view SetupText::title(Step step) {
    switch (step) {
        case Step::connect:
            return "Connect";
        case Step::audio:
            return "Audio & Access";
        case Step::meetings:
            return "Meetings";
    }
    return "Connect";
}

// A requested index is clamped into 0 to 2 before indexing, so 5 picks allSteps[2] and -1 picks
// allSteps[0]. With no request, the first unmet need decides: no key leads to connect, no
// microphone to audio.
SetupText::Step SetupText::initialStep(std::optional<int> requested, bool hasAPIKey,
                                       bool hasMicrophone) {
    if (requested) return allSteps[static_cast<std::size_t>(std::clamp(*requested, 0, 2))];
    if (!hasAPIKey) return Step::connect;
    if (!hasMicrophone) return Step::audio;
    return Step::meetings;
}

// Connect needs a key and an upload server, and counts as not done while a sync problem is
// reported. Meetings needs both login launch enabled and detection not off.
bool SetupText::isDone(Step step, const Progress& progress) {
    switch (step) {
        case Step::connect:
            return progress.hasAPIKey && progress.hasUploadServer && !progress.syncProblem;
        case Step::audio:
            return progress.hasMicrophone;
        case Step::meetings:
            return progress.launchAtLogin == LaunchAtLogin::Status::enabled &&
                   progress.meetingDetectionMode != MeetingDetectionMode::off;
    }
    return false;
}

// Whitespace-only or empty input returns an empty string; for example, "  ab \n" becomes "ab".
std::string SetupText::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::string_view SetupText::apiKeyPlaceholder(bool hasAPIKey) {
    return hasAPIKey ? "Saved in the keyring (paste a new key to replace)"
                     : "Paste your API key (qrl_…)";
}

// Whitespace-only input counts as empty, so it tests the saved key without offering to save.
std::string_view SetupText::testButtonLabel(std::string_view apiKeyInput) {
    return trimmed(apiKeyInput).empty() ? "Test Connection" : "Save & Test Connection";
}

// Precedence: a save error (red) beats the last test result, which shows green when ok and orange
// otherwise. A failed test whose message equals ProjectFetch::kNoKey shows kAddKeyAbove instead. A
// standing problem shows only when a key exists, and nothing remains otherwise.
std::optional<SetupText::Banner> SetupText::connectionBanner(
    const std::optional<std::string>& saveError,
    const std::optional<ConnectionTestResult>& lastConnectionTest,
    const std::optional<std::string>& problem, bool hasAPIKey) {
    if (saveError) return banner(Tint::red, kFailureSymbol, *saveError);
    if (lastConnectionTest) {
        if (lastConnectionTest->ok) {
            return banner(Tint::green, kSuccessSymbol, lastConnectionTest->message);
        }
        return banner(Tint::orange, kWarningSymbol,
                      lastConnectionTest->message == ProjectFetch::kNoKey
                          ? std::string(kAddKeyAbove)
                          : lastConnectionTest->message);
    }
    if (problem && hasAPIKey) return banner(Tint::orange, kWarningSymbol, *problem);
    return std::nullopt;
}

SetupText::Pill SetupText::microphonePill(bool hasMicrophone) {
    if (hasMicrophone) return {"Connected", Tint::green};
    return {"Not found", Tint::orange};
}

// The check is offered only with a microphone, an idle recorder and no check already running.
bool SetupText::audioCheckEnabled(bool hasMicrophone, bool recorderIdle,
                                  const SelfTestState& test) {
    return hasMicrophone && recorderIdle && !test.isRunning();
}

// A passed check always gives two banners, microphone first, then system audio. A missing system
// signal is shown as informational rather than as a warning. Failed gives one red banner, and idle
// or running gives none.
std::vector<SetupText::Banner> SetupText::selfTestBanners(const SelfTestState& test) {
    switch (test.kind) {
        case SelfTestState::Kind::passed:
            return {
                test.micDetected
                    ? banner(Tint::green, kSuccessSymbol, "Microphone signal verified.")
                    : banner(Tint::orange, kWarningSymbol,
                             "Microphone was silent — check your selected input."),
                test.systemDetected
                    ? banner(Tint::green, kSuccessSymbol, "System audio capture verified!")
                    : banner(Tint::secondary, "info.circle.fill",
                             "No system audio played during the 3s check. Play any sound (e.g. a "
                             "video or Slack test) and re-run if you want to verify the system "
                             "tap."),
            };
        case SelfTestState::Kind::failed:
            return {banner(Tint::red, kFailureSymbol, test.failure)};
        case SelfTestState::Kind::idle:
        case SelfTestState::Kind::running:
            break;
    }
    return {};
}

// An error message takes precedence over the unavailable status.
std::optional<SetupText::Banner> SetupText::launchAtLoginBanner(
    LaunchAtLogin::Status status, const std::optional<std::string>& error) {
    if (error) return banner(Tint::orange, kWarningSymbol, *error);
    if (status == LaunchAtLogin::Status::unavailable) {
        return banner(Tint::orange, kWarningSymbol,
                      "This session has no autostart folder, so Quorel cannot start at login.");
    }
    return std::nullopt;
}

}  // namespace quorel
