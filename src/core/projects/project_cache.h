#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project.h"
#include "core/storage/store_error.h"
#include "core/util/expected.h"
#include "core/util/timestamp.h"

namespace quorel {

// The project list kept on disk (projects.json in the application's data folder, which the
// caller chooses), so that menus and voice commands know the projects while the server is out
// of reach. The file records the server the list came from: a list fetched from one server is
// never offered while another is configured.
//
// The file is pretty-printed JSON with sorted keys:
//   {"fetchedAt": "2026-03-01T10:00:00Z", "projects": [{"id", "name", "updatedAt",
//    "voiceAliases"}, …], "server": "https://archive.example"}
// Dates are whole-second UTC times; "fetchedAt" and a project's "updatedAt" are left out when
// absent. Unknown members are ignored when reading.
class ProjectCache {
  public:
    struct File {
        // The normalised server address the list was fetched from.
        std::string server;
        std::optional<Timestamp> fetchedAt;
        std::vector<Project> projects;

        // No server, no date, no projects: what a missing or damaged file reads as.
        static File empty() { return {}; }

        // The list if it was fetched from `normalizedServer`, otherwise an empty list.
        std::vector<Project> projectsFor(std::string_view normalizedServer) const;

        bool operator==(const File&) const = default;
    };

    // dataHome + "Quorel/projects.json".
    static std::filesystem::path defaultPath(const std::filesystem::path& dataHome);

    static std::string encode(const File& file);
    // The file held by `text`, or a one-line description of what is wrong with it.
    static Expected<File, std::string> decode(std::string_view text);

    // Creates the parent folders, then replaces the file atomically. Returns the failed step.
    static std::optional<StoreError> save(const File& file, const std::filesystem::path& path);
    static Expected<File, std::string> load(const std::filesystem::path& path);
    // File::empty() on any failure: missing, unreadable or damaged.
    static File loadOrEmpty(const std::filesystem::path& path);

    // The body of the server's answer to GET /v1/projects: an object whose "projects" member
    // lists the projects (other members are ignored). Every project needs "id", "name" and
    // "voiceAliases"; "updatedAt" is an internet date-time with or without fractional seconds,
    // in UTC or with an offset. Any fault fails the whole list; a bad date is described as
    // "bad date " followed by the text.
    static Expected<std::vector<Project>, std::string> decodeAPIList(std::string_view body);
};

}  // namespace quorel
