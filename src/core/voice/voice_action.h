#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project.h"
#include "core/voice/ignore_reason.h"

namespace quorel {

// What the controller does about a voice command, as the voice policy decides it. Make one with
// the factories.
struct VoiceAction {
    enum class Kind {
        startRecording,            // start a recording, filed under `project` if one is given
        startUnassignedAndChoose,  // start without a project and offer `candidates`
        assign,                    // file the running recording under `project`
        choose,                    // offer `candidates` (possibly none) for the running recording
        ignore,                    // do nothing; `reason` says why
        stopRecording,             // stop the running recording
    };

    Kind kind = Kind::ignore;
    // startRecording (optional), assign: the project.
    std::optional<Project> project;
    // startUnassignedAndChoose, choose: the projects to choose from, best first.
    std::vector<Project> candidates;
    // ignore: why.
    std::optional<IgnoreReason> reason;

    bool operator==(const VoiceAction&) const = default;

    static VoiceAction startRecording(std::optional<Project> project) {
        return {Kind::startRecording, std::move(project), {}, {}};
    }
    static VoiceAction startUnassignedAndChoose(std::vector<Project> candidates) {
        return {Kind::startUnassignedAndChoose, {}, std::move(candidates), {}};
    }
    static VoiceAction assign(Project project) {
        return {Kind::assign, std::move(project), {}, {}};
    }
    static VoiceAction choose(std::vector<Project> candidates) {
        return {Kind::choose, {}, std::move(candidates), {}};
    }
    static VoiceAction ignore(IgnoreReason reason) { return {Kind::ignore, {}, {}, reason}; }
    static VoiceAction stopRecording() { return {Kind::stopRecording, {}, {}, {}}; }

    // "startRecording", "assign", ... (the case names).
    static std::string_view toString(Kind kind);
    // One line for the log, for example "startRecording(project: Alfa [p1])",
    // "choose(candidates: [Alfa [p1], Alfas [p2]])" or "ignore(reason: busy)".
    std::string describe() const;
};

}  // namespace quorel
