#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorel {

// The speech model the voice listener loads: the larger "turbo" (the default) or "small".
// The raw text is the model's name on the command line and in the settings.
enum class VoiceModel { turbo, small };

// Every model, in the order the settings list them; the first is the default.
inline constexpr std::array<VoiceModel, 2> allVoiceModels{VoiceModel::turbo, VoiceModel::small};

// "turbo", "small".
std::string_view toString(VoiceModel model);
// Absent for an unknown text.
std::optional<VoiceModel> voiceModelFromString(std::string_view text);

}  // namespace quorel
