#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/voice_model.h"

namespace quorel {

// What the voice panel says when the chosen speech model is too slow on this machine: how long it
// takes per command, and the quicker models the user may switch to. Nothing is switched without
// the user.
struct ModelSpeedAdvice {
    // A command acted on later than this after it was spoken feels broken.
    static constexpr std::int64_t kLimitMilliseconds = 2000;

    struct Offer {
        VoiceModel model;
        // The button: "Use Fast (small, about 1.4 s)", "Use Built-in".
        std::string label;
    };

    // "On this computer, Accurate (large-v3-turbo) takes about 5.7 s to recognise a command
    // (more than 2 s), so commands act late. A quicker model:"
    std::string text;
    std::vector<Offer> offers;

    // Absent unless voice commands are on and the chosen model's measured figure is over the
    // limit. The offers: the other models in the settings' order that are quicker — a
    // downloadable one whose figure is lower or not measured yet, and the built-in one.
    static std::optional<ModelSpeedAdvice> from(bool listening, VoiceModel chosen,
                                                const std::map<VoiceModel, std::int64_t>& figures);

    // The panel's line while the chosen model is being measured, or absent.
    static std::optional<std::string> measuringText(
        bool listening, VoiceModel chosen, bool measuring,
        const std::map<VoiceModel, std::int64_t>& figures);

    // "1.4 s", "12 s" (a no-break space before the unit, so that a wrapped line keeps them
    // together).
    static std::string seconds(std::int64_t milliseconds);
    // "Accurate (large-v3-turbo)", "Fast (small)", "Built-in".
    static std::string shortName(VoiceModel model);
};

}  // namespace quorel
