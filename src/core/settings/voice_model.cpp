/*
 * Maps each VoiceModel to its text and back. Parsing searches allVoiceModels through toString(),
 * so each name parses back to its own model.
 */
#include "core/settings/voice_model.h"

namespace quorel {

std::string_view toString(VoiceModel model) {
    switch (model) {
        case VoiceModel::turbo:
            return "turbo";
        case VoiceModel::small:
            return "small";
        case VoiceModel::basic:
            return "basic";
    }
    // A value outside the listed enumerators falls through the switch and gets the first model's
    // name.
    return "turbo";
}

std::optional<VoiceModel> voiceModelFromString(std::string_view text) {
    for (auto model : allVoiceModels) {
        if (toString(model) == text) return model;
    }
    return std::nullopt;
}

}  // namespace quorel
