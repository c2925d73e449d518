#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "controller/app_state.h"
#include "controller/tint.h"

namespace quorel {

// What the recording pill shows and when, from plain values so that it is tested without any
// window: the status dot or a spinner, the title and the clock line, the two level bars, the
// silence warning and the Stop button or a spinner.
struct PillContent {
    // One level bar: the filled part's width (at least kMinBarFill) and its colour.
    struct Bar {
        double fill = 0;
        Tint tint = Tint::green;
        double opacity = 1;
        bool operator==(const Bar&) const = default;
    };

    // The controller's values the pill reads.
    struct Inputs {
        AppState::Phase phase = AppState::Phase::idle;
        bool capturing = false;
        // The application of the meeting bound to the recording.
        std::optional<std::string> meetingApp;
        std::optional<std::string> projectName;
        double elapsed = 0;
        bool autoStopOnMeetingEnd = false;
        bool systemAudioSilent = false;
        float micLevel = 0;
        float systemLevel = 0;
    };

    static constexpr std::string_view kDefaultTitle = "Recording";
    static constexpr std::string_view kSaving = "Saving…";
    static constexpr std::string_view kAutoStopSuffix = " · Auto-stop";
    static constexpr std::string_view kStopLabel = "Stop recording";
    static constexpr std::string_view kLevelsLabel = "Audio levels";
    // Linux has no permission for system audio: silence means nothing reaches the monitored
    // output, which the desktop's sound settings show.
    static constexpr std::string_view kSilenceTooltip =
        "No system audio detected — click to open the sound settings";
    // Each bar's full width and the least that is always filled.
    static constexpr double kBarWidth = 34;
    static constexpr double kMinBarFill = 2;
    // The system bar's opacity while system audio is silent.
    static constexpr double kSilentOpacity = 0.55;

    // A red dot while audio flows; otherwise (starting, stopping) a spinner.
    bool statusDot = false;
    std::string title;
    std::string subtitle;
    Bar mic;
    Bar system;
    bool silenceWarning = false;
    // The Stop button; while stopping a spinner instead.
    bool stopButton = true;

    bool operator==(const PillContent&) const = default;

    static PillContent make(const Inputs& inputs);
    static PillContent of(const AppState& state);

    // Whether the pill is shown: the setting is on and a recording runs or is being saved.
    static bool wanted(bool showRecordingHUD, AppState::Phase phase);

    // The filled width of a bar for `level` (limited to 0...1), at least kMinBarFill.
    static double barFill(float level);
};

}  // namespace quorel
