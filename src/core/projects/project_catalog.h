#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project.h"
#include "core/projects/project_match.h"

namespace quorel {

// The usable project list as it is handed to the parts that name projects (the voice commands,
// the menus, the controller). Immutable once built; every change of the list is announced as a
// new catalogue.
//
// For voice commands the catalogue recognises a project from the words the user spoke: the
// recogniser's rendering of a name is unreliable (words run together or fall apart, Lithuanian
// endings change, letters are swapped), so the words are compared with every project's name and
// voice aliases written together, first exactly and then by similarity.
class ProjectCatalog {
  public:
    // One spoken form of a project (its name or one of its voice aliases): the form's words
    // normalised and written together, and how many words it has.
    struct Key {
        Project project;
        std::string key;
        std::size_t words = 0;

        bool operator==(const Key&) const = default;
    };

    ProjectCatalog() = default;
    explicit ProjectCatalog(std::vector<Project> projects);

    // In the order the server listed them.
    const std::vector<Project>& projects() const { return projects_; }
    // The spoken forms that are not empty once normalised: each project's name first, then its
    // aliases, project after project.
    const std::vector<Key>& keys() const { return keys_; }

    // The first project with this id; absent for an absent id or one not in the list.
    std::optional<Project> project(std::optional<std::string_view> id) const;

    // The project that normalised spoken words name. No words: none. Words that equal the keys
    // of a single project: that project. Otherwise every project is scored by its best
    // similarity between one of its keys and any run of neighbouring words about as long as the
    // key; a best score of at least 0.75 without a rival less than 0.1 behind it is a match,
    // rivals make the answer unclear with all of them, and a lower best score leaves the answer
    // unclear with up to three projects that scored at least 0.5.
    ProjectMatch match(const std::vector<std::string>& tokens) const;

    bool operator==(const ProjectCatalog&) const = default;

  private:
    std::vector<Project> projects_;
    std::vector<Key> keys_;
};

}  // namespace quorel
