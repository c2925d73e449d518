/*
 * Builds the three kinds of ProjectMatch. Each factory starts from a default value, which is
 * already `none` with no project, no words and no candidates, and sets only the fields its own
 * kind uses.
 */
#include "core/projects/project_match.h"

#include <utility>

namespace quorel {

std::string_view ProjectMatch::toString(Kind kind) {
    switch (kind) {
        case Kind::matched:
            return "matched";
        case Kind::unclear:
            return "unclear";
        case Kind::none:
            return "none";
    }
    // Reached only for a value outside the three enumerators.
    return "none";
}

ProjectMatch ProjectMatch::matched(Project project) {
    ProjectMatch match;
    match.kind_ = Kind::matched;
    match.project_ = std::move(project);
    return match;
}

ProjectMatch ProjectMatch::unclear(std::string spoken, std::vector<Project> candidates) {
    ProjectMatch match;
    match.kind_ = Kind::unclear;
    match.spoken_ = std::move(spoken);
    match.candidates_ = std::move(candidates);
    return match;
}

ProjectMatch ProjectMatch::none() {
    return ProjectMatch();
}

}  // namespace quorel
