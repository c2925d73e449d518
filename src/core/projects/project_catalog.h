#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/projects/project.h"

namespace quorel {

// The usable project list as it is handed to the parts that name projects (the voice commands,
// the menus, the controller). Immutable once built; every change of the list is announced as a
// new catalogue.
class ProjectCatalog {
  public:
    ProjectCatalog() = default;
    explicit ProjectCatalog(std::vector<Project> projects) : projects_(std::move(projects)) {}

    // In the order the server listed them.
    const std::vector<Project>& projects() const { return projects_; }

    // The first project with this id; absent for an absent id or one not in the list.
    std::optional<Project> project(std::optional<std::string_view> id) const;

    bool operator==(const ProjectCatalog&) const = default;

  private:
    std::vector<Project> projects_;
};

}  // namespace quorel
