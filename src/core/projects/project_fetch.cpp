/*
 * Chooses the key for one project-list fetch and turns the transport's reply into either the
 * project list or an error sentence for the user. The sync calls chooseKey before any request is
 * sent and interpret on whatever reply the request produced; rejectedText supplies the sentence
 * shown for 401 and 403.
 */
#include "core/projects/project_fetch.h"

#include "core/projects/project_cache.h"

namespace quorel {

std::string ProjectFetch::chooseKey(const std::optional<std::string>& explicitKey,
                                    const std::function<std::optional<std::string>()>& storedKey) {
    if (explicitKey && !explicitKey->empty()) return *explicitKey;
    if (!storedKey) return {};
    // The stored key is read only when no usable explicit key was given; a stored key that is
    // absent becomes empty, which makes the caller send nothing.
    return storedKey().value_or(std::string());
}

ProjectFetch::Outcome ProjectFetch::interpret(const ProjectListReply& reply) {
    switch (reply.outcome) {
        case ProjectListReply::Outcome::notAnswered:
            // The transport gives its problem without a full stop, so one is added here; with no
            // known problem the generic unreachable sentence is used.
            if (!reply.problem.empty()) return Error{reply.problem + "."};
            return Error{kUnreachable};
        case ProjectListReply::Outcome::unsendableKey:
            return Error{kUnsendableKey};
        case ProjectListReply::Outcome::answered:
            break;
    }
    if (reply.status == 200) {
        auto projects = ProjectCache::decodeAPIList(reply.body);
        if (!projects) return Error{kUnreachable};
        return std::move(projects).value();
    }
    if (reply.status == 401 || reply.status == 403) return Error{rejectedText(reply.status)};
    return Error{"Server returned HTTP " + std::to_string(reply.status) + "."};
}

std::string ProjectFetch::rejectedText(long status) {
    return "API key rejected (HTTP " + std::to_string(status) +
           "). Check your key in Quorel web settings.";
}

}  // namespace quorel
