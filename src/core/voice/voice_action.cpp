/*
 * Renders voice actions as text for the log. toString gives each kind's case name, and describe
 * adds the field that matters for that kind, using the two helpers to print projects as a name
 * with a bracketed id.
 */
#include "core/voice/voice_action.h"

namespace quorel {
namespace {

std::string describeProject(const Project& p) {
    return p.name + " [" + p.id + "]";
}

std::string describeProjects(const std::vector<Project>& projects) {
    // An empty candidate list prints as "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (i > 0) text += ", ";
        text += describeProject(projects[i]);
    }
    return text + "]";
}

}  // namespace

std::string_view VoiceAction::toString(Kind kind) {
    switch (kind) {
        case Kind::startRecording:
            return "startRecording";
        case Kind::startUnassignedAndChoose:
            return "startUnassignedAndChoose";
        case Kind::assign:
            return "assign";
        case Kind::choose:
            return "choose";
        case Kind::ignore:
            return "ignore";
        case Kind::stopRecording:
            return "stopRecording";
    }
    // Reached only for a value outside the enumerators; it falls back to the default kind's name.
    return "ignore";
}

std::string VoiceAction::describe() const {
    std::string text(toString(kind));
    switch (kind) {
        case Kind::startRecording:
        case Kind::assign:
            // A missing project prints as "-", as does a missing reason below.
            return text + "(project: " + (project ? describeProject(*project) : "-") + ")";
        case Kind::startUnassignedAndChoose:
        case Kind::choose:
            return text + "(candidates: " + describeProjects(candidates) + ")";
        case Kind::ignore:
            return text + "(reason: " + (reason ? std::string(quorel::toString(*reason)) : "-") +
                   ")";
        case Kind::stopRecording:
            return text;
    }
    return text;
}

}  // namespace quorel
