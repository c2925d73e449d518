#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/projects/project_catalog.h"
#include "core/voice/voice_command.h"

namespace quorel {

// Joins a wake word said on its own to the command that follows it as a separate utterance:
// "Quorel." … "pradėk" is taken as "Quorel pradėk" when the second utterance ends within four
// seconds of the first. A plain value without a clock: the caller passes each utterance's end
// time. Not thread-safe; it is used on the listener's recognition queue only.
class WakeJoiner {
  public:
    // How long a lone wake word stays armed, in nanoseconds of host time.
    static constexpr std::uint64_t window = 4'000'000'000ULL;

    // The command in the recognised `text` of an utterance that ended at `endNanos`: the text's
    // own command, or, when the text has no wake word but follows a lone one in time, the
    // command the two make together. Absent otherwise.
    std::optional<VoiceCommand> handle(std::string_view text, std::uint64_t endNanos,
                                       const ProjectCatalog& catalog);

    // The host time until which a lone wake word waits for its command; absent when not armed.
    std::optional<std::uint64_t> armedUntil() const { return armedUntil_; }

  private:
    std::optional<std::uint64_t> armedUntil_;
};

}  // namespace quorel
