/*
 * Builds the three kinds of voice command through the private constructor, so that stop alone
 * carries no project match, and names each kind for logs.
 */
#include "core/voice/voice_command.h"

#include <utility>

namespace quorel {

VoiceCommand VoiceCommand::start(ProjectMatch projectMatch) {
    return VoiceCommand(Kind::start, std::move(projectMatch));
}

VoiceCommand VoiceCommand::assign(ProjectMatch projectMatch) {
    return VoiceCommand(Kind::assign, std::move(projectMatch));
}

VoiceCommand VoiceCommand::stop() {
    return VoiceCommand(Kind::stop, std::nullopt);
}

std::string_view VoiceCommand::name() const {
    switch (kind_) {
        case Kind::start:
            return "start";
        case Kind::assign:
            return "assign";
        case Kind::stop:
            return "stop";
    }
    // Reached only for a value outside the three kinds.
    return "stop";
}

}  // namespace quorel
