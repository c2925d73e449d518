/*
 * Builds archive-link services for the design-time copy: a project list transport that replies to
 * every fetch with the same encoded sample list, and key callbacks backed by one in-memory slot.
 */
#include "controller/preview_archive.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/projects/project_cache.h"

namespace quorel {
namespace {

// Answers every request for the project list with the sample projects.
class PreviewProjectList final : public ProjectListTransport {
  public:
    explicit PreviewProjectList(std::vector<Project> projects)
        : body_(ProjectCache::encode(ProjectCache::File{{}, std::nullopt, std::move(projects)})) {}

    ProjectListReply fetch(const std::string&, std::string_view,
                           std::stop_token) const noexcept override {
        // The arguments and the stop token are ignored; the body was encoded once in the
        // constructor.
        return ProjectListReply::answer(200, body_);
    }

  private:
    std::string body_;
};

// The API key, kept in memory only; read and written from the sync's threads.
struct PreviewKeyStore {
    std::mutex mutex;
    std::optional<std::string> key;
};

}  // namespace

ArchiveLink::Services previewArchiveServices(bool hasAPIKey, std::vector<Project> projects) {
    // Both key lambdas share this slot through the shared pointer, so it lives as long as either
    // callback does.
    auto store = std::make_shared<PreviewKeyStore>();
    if (hasAPIKey) store->key = "qrl_preview";
    ArchiveLink::Services services;
    services.syncConfig.storedKey = [store] {
        std::lock_guard lock(store->mutex);
        return store->key;
    };
    services.syncConfig.storeKey = [store](const std::string& key) -> std::optional<std::string> {
        std::lock_guard lock(store->mutex);
        // An empty key clears the slot; the call always returns an empty optional.
        store->key = key.empty() ? std::nullopt : std::optional(key);
        return std::nullopt;
    };
    // Copied here, before the vector is moved into the transport below.
    services.syncConfig.startingProjects = projects;
    services.syncConfig.startingKeyPresence = hasAPIKey;
    services.projectTransport = std::make_unique<PreviewProjectList>(std::move(projects));
    return services;
}

}  // namespace quorel
