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
    return "turbo";
}

std::string_view displayName(VoiceModel model) {
    switch (model) {
        case VoiceModel::turbo:
            return "Accurate (large-v3-turbo, 550 MB)";
        case VoiceModel::small:
            return "Fast (small, 190 MB)";
        case VoiceModel::basic:
            return "Built-in (commands only, no download)";
    }
    return "";
}

std::optional<VoiceModel> voiceModelFromString(std::string_view text) {
    for (auto model : allVoiceModels) {
        if (toString(model) == text) return model;
    }
    return std::nullopt;
}

}  // namespace quorel
