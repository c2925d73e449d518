#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project.h"

namespace quorel {

// The project catalogue's answer to the words a user spoke after a voice command: one project
// recognised with confidence, the heard words with a short list of candidates to choose from
// (possibly none), or nothing when no words were given.
class ProjectMatch {
  public:
    enum class Kind { matched, unclear, none };

    static ProjectMatch matched(Project project);
    static ProjectMatch unclear(std::string spoken, std::vector<Project> candidates);
    static ProjectMatch none();

    Kind kind() const { return kind_; }
    // The kind's name in the voice event log and reports: "matched", "unclear" or "none".
    static std::string_view toString(Kind kind);
    // The recognised project; present for `matched` only.
    const std::optional<Project>& project() const { return project_; }
    // The heard words joined by single spaces; for `unclear`, empty otherwise.
    const std::string& spoken() const { return spoken_; }
    // The projects offered for choice, best first; for `unclear`, empty otherwise.
    const std::vector<Project>& candidates() const { return candidates_; }

    bool operator==(const ProjectMatch&) const = default;

  private:
    ProjectMatch() = default;

    Kind kind_ = Kind::none;
    std::optional<Project> project_;
    std::string spoken_;
    std::vector<Project> candidates_;
};

}  // namespace quorel
