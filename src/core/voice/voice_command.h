#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/projects/project_match.h"

namespace quorel {

// What a recognised utterance asks for: start a recording (with the project the user named, if
// any), assign the recording to a project, or stop it.
class VoiceCommand {
  public:
    enum class Kind { start, assign, stop };

    static VoiceCommand start(ProjectMatch projectMatch);
    static VoiceCommand assign(ProjectMatch projectMatch);
    static VoiceCommand stop();

    Kind kind() const { return kind_; }
    // The command's name in logs and reports: "start", "assign" or "stop".
    std::string_view name() const;
    // The project the user named; present for start and assign, absent for stop.
    const std::optional<ProjectMatch>& projectMatch() const { return projectMatch_; }

    bool operator==(const VoiceCommand&) const = default;

  private:
    VoiceCommand(Kind kind, std::optional<ProjectMatch> projectMatch)
        : kind_(kind), projectMatch_(std::move(projectMatch)) {}

    Kind kind_;
    std::optional<ProjectMatch> projectMatch_;
};

}  // namespace quorel
