/*
 * Builds the voice panel's texts from measured milliseconds per command. from compares the chosen
 * model's figure with the limit and lists the other models in allVoiceModels order as offers,
 * adding a figure to each measured one. Unmeasured downloadable models and the built-in one are
 * offered without a figure, and measured ones that are no quicker are left out. measuringText
 * covers the time before the chosen model has a figure. seconds and shortName shape every number
 * and name shown.
 */
#include "controller/model_speed_advice.h"

#include <cmath>
#include <cstdio>

namespace quorel {

std::string ModelSpeedAdvice::seconds(std::int64_t milliseconds) {
    const double value = static_cast<double>(milliseconds) / 1000.0;
    char text[32];
    // Below 9.95 one decimal is shown, for example 1449 gives "1.4 s". From 9.95 on, "%.1f" would
    // print "10.0", so the value is rounded to a whole number: 9950 gives "10 s".
    if (value < 9.95) {
        std::snprintf(text, sizeof text, "%.1f\u00a0s", value);
    } else {
        std::snprintf(text, sizeof text, "%lld\u00a0s",
                      static_cast<long long>(std::llround(value)));
    }
    return text;
}

std::string ModelSpeedAdvice::shortName(VoiceModel model) {
    switch (model) {
        case VoiceModel::turbo:
            return "Accurate (large-v3-turbo)";
        case VoiceModel::small:
            return "Fast (small)";
        case VoiceModel::basic:
            return "Built-in";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::optional<ModelSpeedAdvice> ModelSpeedAdvice::from(
    bool listening, VoiceModel chosen, const std::map<VoiceModel, std::int64_t>& figures) {
    if (!listening || isBuiltIn(chosen)) return std::nullopt;
    const auto figure = figures.find(chosen);
    // A figure exactly at the limit, 2000, gives no advice.
    if (figure == figures.end() || figure->second <= kLimitMilliseconds) return std::nullopt;

    ModelSpeedAdvice advice;
    advice.text = "On this computer, " + shortName(chosen) + " takes about " +
                  seconds(figure->second) + " to recognise a command (more than " +
                  seconds(kLimitMilliseconds) + "), so commands act late. A quicker model:";
    for (const VoiceModel other : allVoiceModels) {
        if (other == chosen) continue;
        std::string label = "Use " + shortName(other);
        if (!isBuiltIn(other)) {
            const auto measured = figures.find(other);
            if (measured != figures.end()) {
                // A downloadable model measured as no quicker than the chosen one is not offered.
                if (measured->second >= figure->second) continue;
                // Relies on every downloadable model's shortName ending in ")": "Use Fast (small)"
                // becomes "Use Fast (small, about 1.4 s)".
                label.pop_back();  // ")"
                label += ", about " + seconds(measured->second) + ")";
            }
        }
        advice.offers.push_back({other, std::move(label)});
    }
    return advice;
}

std::optional<std::string> ModelSpeedAdvice::measuringText(
    bool listening, VoiceModel chosen, bool measuring,
    const std::map<VoiceModel, std::int64_t>& figures) {
    // Only while a measurement runs and the chosen model still has no figure.
    if (!listening || isBuiltIn(chosen) || !measuring || figures.contains(chosen))
        return std::nullopt;
    return "Measuring how quickly " + shortName(chosen) + " recognises a command here…";
}

}  // namespace quorel
