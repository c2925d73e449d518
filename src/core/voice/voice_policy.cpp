#include "core/voice/voice_policy.h"

namespace quorel {
namespace {

// A start command: only an idle recorder starts. The spoken words of an unclear match are not
// needed any more; the candidates are offered once the recording runs.
VoiceAction decideStart(const std::optional<ProjectMatch>& match, RecorderPhase phase) {
    if (phase != RecorderPhase::idle) return VoiceAction::ignore(IgnoreReason::alreadyRecording);
    if (!match) return VoiceAction::startRecording(std::nullopt);
    switch (match->kind()) {
        case ProjectMatch::Kind::matched:
            return VoiceAction::startRecording(match->project());
        case ProjectMatch::Kind::unclear:
            return VoiceAction::startUnassignedAndChoose(match->candidates());
        case ProjectMatch::Kind::none:
            return VoiceAction::startRecording(std::nullopt);
    }
    return VoiceAction::startRecording(std::nullopt);
}

// A project command files the running recording; with no project recognised the user is asked
// to choose, even from an empty list.
VoiceAction decideAssign(const std::optional<ProjectMatch>& match, RecorderPhase phase) {
    if (phase == RecorderPhase::idle) return VoiceAction::ignore(IgnoreReason::notRecording);
    if (phase != RecorderPhase::recording) return VoiceAction::ignore(IgnoreReason::busy);
    if (match && match->kind() == ProjectMatch::Kind::matched && match->project()) {
        return VoiceAction::assign(*match->project());
    }
    if (match && match->kind() == ProjectMatch::Kind::unclear) {
        return VoiceAction::choose(match->candidates());
    }
    return VoiceAction::choose({});
}

VoiceAction decideStop(RecorderPhase phase) {
    if (phase == RecorderPhase::idle) return VoiceAction::ignore(IgnoreReason::notRecording);
    if (phase != RecorderPhase::recording) return VoiceAction::ignore(IgnoreReason::busy);
    return VoiceAction::stopRecording();
}

}  // namespace

VoiceAction VoicePolicy::decide(const VoiceCommand& command, RecorderPhase phase) {
    // While a recording is being saved nothing is taken, not even a new start.
    if (phase == RecorderPhase::stopping) return VoiceAction::ignore(IgnoreReason::busy);
    switch (command.kind()) {
        case VoiceCommand::Kind::start:
            return decideStart(command.projectMatch(), phase);
        case VoiceCommand::Kind::assign:
            return decideAssign(command.projectMatch(), phase);
        case VoiceCommand::Kind::stop:
            return decideStop(phase);
    }
    return VoiceAction::ignore(IgnoreReason::busy);
}

}  // namespace quorel
