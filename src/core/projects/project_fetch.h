#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/projects/project.h"
#include "core/projects/project_list_transport.h"
#include "core/util/expected.h"

namespace quorel {

// The rules of one fetch of the project list, apart from the request itself: which key is sent
// and what an answer means. A failure is a complete sentence that tells the user what to do.
class ProjectFetch {
  public:
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };
    using Outcome = Expected<std::vector<Project>, Error>;

    static constexpr const char* kNoKey =
        "Add an API key in Settings to connect and upload recordings.";
    static constexpr const char* kUnreachable =
        "Can't reach the server; check your connection and server URL.";
    static constexpr const char* kUnsendableKey =
        "The API key contains a line break or another invisible character. Check your key in "
        "Quorel web settings.";

    // The explicit key if one is given and not empty, otherwise the stored key (read only then),
    // otherwise empty: with an empty key nothing is sent and the outcome is kNoKey.
    static std::string chooseKey(const std::optional<std::string>& explicitKey,
                                 const std::function<std::optional<std::string>()>& storedKey);

    // 200 with a list that decodes gives the projects. A list that does not decode reads as
    // kUnreachable, like no answer at all; 401 and 403 as the key being rejected; any other
    // status as "Server returned HTTP <status>.".
    static Outcome interpret(const ProjectListReply& reply);

    // "API key rejected (HTTP <status>). Check your key in Quorel web settings."
    static std::string rejectedText(long status);
};

}  // namespace quorel
