#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/self_test_state.h"
#include "controller/tint.h"
#include "core/meeting_detection/meeting_detection_mode.h"
#include "core/projects/connection_test_result.h"
#include "core/settings/launch_at_login.h"

namespace quorel {

// The texts and rules of the setup and health-check window, as pure functions of the
// controller's state: which step it opens at, which steps are done, the banners, labels and
// placeholders. The window only lays them out.
class SetupText {
  public:
    // The three steps, in order: connecting to the server, audio and access, meetings.
    enum class Step { connect, audio, meetings };
    static constexpr std::array<Step, 3> allSteps{Step::connect, Step::audio, Step::meetings};

    // How a banner or a status pill is coloured.

    // A row of a symbol and a sentence.
    struct Banner {
        Tint tint = Tint::secondary;
        std::string symbol;
        std::string text;
        bool operator==(const Banner&) const = default;
    };

    struct Pill {
        std::string text;
        Tint tint = Tint::secondary;
        bool operator==(const Pill&) const = default;
    };

    // What decides whether a step is done.
    struct Progress {
        bool hasAPIKey = false;
        bool hasUploadServer = false;
        bool syncProblem = false;
        bool hasMicrophone = false;
        LaunchAtLogin::Status launchAtLogin = LaunchAtLogin::Status::notRegistered;
        MeetingDetectionMode meetingDetectionMode = MeetingDetectionMode::automatic;
    };

    static constexpr std::string_view kWindowTitle = "Quorel Setup & Health Check";
    static constexpr std::string_view kSubtitle =
        "Record every Slack, Chrome, Zoom & Teams meeting and upload automatically.";
    static constexpr std::string_view kKeySaved = "Key saved in the keyring";
    // What the connection step says instead of "Add an API key in Settings …": the key field is
    // right above the banner.
    static constexpr std::string_view kAddKeyAbove =
        "Add an API key above to connect and upload recordings.";

    // "connect", "audio", "meetings": the names the desktop opens the window at.
    static std::string_view name(Step step);
    static std::optional<Step> stepNamed(std::string_view name);
    // "Connect", "Audio & Access", "Meetings".
    static std::string_view title(Step step);
    static int index(Step step) { return static_cast<int>(step); }

    // The step the window opens at: the requested index limited to the three steps; without
    // one, the first step not yet done of connecting (a stored key) and microphone access.
    static Step initialStep(std::optional<int> requested, bool hasAPIKey, bool hasMicrophone);
    static bool isDone(Step step, const Progress& progress);

    // The address with white space and line breaks removed from both ends.
    static std::string trimmed(std::string_view text);

    // The connection step.
    static std::string_view apiKeyPlaceholder(bool hasAPIKey);
    // "Save & Test Connection" while a key is typed, otherwise "Test Connection".
    static std::string_view testButtonLabel(std::string_view apiKeyInput);
    // The first that applies: the key could not be stored, the last connection test, the sync's
    // problem while a key is stored; otherwise none.
    static std::optional<Banner> connectionBanner(
        const std::optional<std::string>& saveError,
        const std::optional<ConnectionTestResult>& lastConnectionTest,
        const std::optional<std::string>& problem, bool hasAPIKey);

    // The audio step.
    // Whether a microphone is connected (recording needs no permission on this system).
    static Pill microphonePill(bool hasMicrophone);
    static bool audioCheckEnabled(bool hasMicrophone, bool recorderIdle, const SelfTestState& test);
    // What a finished check says: two banners once passed, one once failed, none otherwise.
    static std::vector<Banner> selfTestBanners(const SelfTestState& test);

    // The meetings step: why the login switch cannot do its work, if it cannot.
    static std::optional<Banner> launchAtLoginBanner(LaunchAtLogin::Status status,
                                                     const std::optional<std::string>& error);
};

}  // namespace quorel
