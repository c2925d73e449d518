#include "core/voice/wake_joiner.h"

#include <limits>
#include <string>

#include "core/voice/command_parser.h"

namespace quorel {

std::optional<VoiceCommand> WakeJoiner::handle(std::string_view text, std::uint64_t endNanos,
                                               const ProjectCatalog& catalog) {
    if (auto command = CommandParser::parse(text, catalog)) {
        armedUntil_.reset();
        return command;
    }
    if (!CommandParser::isWakeOnly(text)) {
        const bool armed = armedUntil_ && endNanos <= *armedUntil_;
        armedUntil_.reset();
        if (!armed) return std::nullopt;
        return CommandParser::parse("Quorel " + std::string(text), catalog);
    }
    // A lone wake word: wait for the command. A later lone wake word starts the wait anew.
    constexpr auto kLatest = std::numeric_limits<std::uint64_t>::max();
    armedUntil_ = endNanos > kLatest - window ? kLatest : endNanos + window;
    return std::nullopt;
}

}  // namespace quorel
