#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorel {

// The speech model the voice listener loads: the downloaded whisper models "turbo" (the default)
// and "small", or "basic", the built-in recogniser that knows only the command phrases and needs
// no download. The raw text is the model's name on the command line and in the settings.
enum class VoiceModel { turbo, small, basic };

// Every model, in the order the settings list them; the first is the default.
inline constexpr std::array<VoiceModel, 3> allVoiceModels{VoiceModel::turbo, VoiceModel::small,
                                                          VoiceModel::basic};

// "turbo", "small", "basic".
std::string_view toString(VoiceModel model);

// Whether the model ships with the program (nothing to download, always installed).
inline constexpr bool isBuiltIn(VoiceModel model) {
    return model == VoiceModel::basic;
}

// Absent for an unknown text.
std::optional<VoiceModel> voiceModelFromString(std::string_view text);

}  // namespace quorel
