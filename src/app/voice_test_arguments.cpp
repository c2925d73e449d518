/*
 * Builds VoiceTestArguments from every argument after the first --voice-test, or nothing when that
 * option is missing.
 */
#include "app/voice_test_arguments.h"

namespace quorel {

std::optional<VoiceTestArguments> VoiceTestArguments::from(const CommandLine& commandLine) {
    auto after = commandLine.argumentsAfter("--voice-test");
    if (!after) return std::nullopt;
    return VoiceTestArguments{std::move(*after)};
}

}  // namespace quorel
