#include "core/projects/project_catalog.h"

namespace quorel {

std::optional<Project> ProjectCatalog::project(std::optional<std::string_view> id) const {
    if (!id) return std::nullopt;
    for (const Project& candidate : projects_) {
        if (candidate.id == *id) return candidate;
    }
    return std::nullopt;
}

}  // namespace quorel
