#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/connection_status.h"
#include "core/notification/notifier.h"
#include "core/projects/connection_test_result.h"
#include "core/projects/project.h"
#include "core/projects/project_catalog.h"
#include "core/projects/project_list_transport.h"
#include "core/projects/project_sync.h"
#include "core/settings/settings_store.h"
#include "core/upload/archive_uploader.h"
#include "core/upload/upload_summary.h"
#include "core/util/main_loop.h"
#include "core/util/owner_thread.h"

namespace quorel {

// The application's link to the archive server: the server address, the API key, the connection
// test and the project list (through the ProjectSync it owns), and the uploads (through the
// ArchiveUploader it owns): their problem, whether they need the user's attention, what is being
// sent, retrying, and each recording's page in the web dashboard.
//
// Every fact is read from the one service that holds it; the link keeps no copy. Everything runs
// on the loop's thread, and so do the listener's calls.
class ArchiveLink {
  public:
    // What the link is given. Empty factories and transports make a link that never uploads or
    // fetches.
    struct Services {
        ArchiveUploader::WorkerFactory makeUploadWorker;
        ArchiveUploader::KeySource apiKey;
        ProjectSync::Config syncConfig;
        std::unique_ptr<ProjectListTransport> projectTransport;
        // The settings the server address and the web override are kept in; null: not kept.
        SettingsStore* settings = nullptr;
        // Upload alerts and the upload-complete notice; null: none.
        Notifier* notifier = nullptr;
        // The thread the uploads' reports are applied on (whoever pumps it is the loop's
        // thread); the loop when null.
        OwnerThread* uploadOwner = nullptr;
    };

    // Each optional; called on the loop's thread.
    struct Listener {
        // The usable project list may have changed.
        std::function<void(const ProjectCatalog&)> projectsChanged;
        // The server address or the API key changed.
        std::function<void()> addressOrKeyChanged;
        // A fact of the connection changed (key presence, test, syncing, problem, addresses).
        std::function<void()> connectionChanged;
        // uploadNeedsAttention() changed.
        std::function<void()> attentionChanged;
        // The upload problem changed.
        std::function<void()> problemChanged;
        // A recording's upload summary or sendingId() changed.
        std::function<void()> uploadsChanged;
        // A recording became fully archived; its notice was posted.
        std::function<void(const std::string& id, const std::string& title)> uploadCompleted;
    };

    ArchiveLink(MainLoop& loop, Services services);
    ~ArchiveLink();
    ArchiveLink(const ArchiveLink&) = delete;
    ArchiveLink& operator=(const ArchiveLink&) = delete;

    void setListener(Listener listener);

    // --- the server address ---
    // The address as typed and kept.
    const std::string& serverURL() const { return sync_->serverURL(); }
    // Applies a typed address without blanks at either end, and only when that differs from the
    // current one (an unchanged address must not restart the project list).
    void setServerURL(const std::string& typed);
    // The server uploads go to: the normalised address if it passes the address rules.
    std::optional<std::string> uploadServer() const { return sync_->uploadServer(); }
    std::string normalizedServer() const { return sync_->normalizedServer(); }
    const std::string& webURLOverride() const { return sync_->webURLOverride(); }
    void setWebURLOverride(const std::string& address);
    // The web dashboard's settings page of the current server.
    std::string webSettingsURL() const;

    // --- the API key ---
    bool hasAPIKey() const { return sync_->hasAPIKey(); }
    // Reads again whether a key is stored.
    void checkAPIKeyPresence();
    // Stores `key` (trimmed); `done` gets nothing when that worked, else what went wrong.
    using KeyDone = std::function<void(const std::optional<std::string>& failure)>;
    void saveAPIKey(const std::string& key, KeyDone done = {});
    void removeAPIKey(KeyDone done = {});

    // --- the connection and the project list ---
    // Fetches the list with `candidateKey` (typed but not saved) or the stored key.
    void testConnection(std::optional<std::string> candidateKey);
    bool testingConnection() const { return sync_->testingConnection(); }
    bool syncing() const { return sync_->syncing(); }
    const std::optional<ConnectionTestResult>& lastConnectionTest() const {
        return sync_->lastConnectionTest();
    }
    // Why the project list could not be fetched.
    const std::optional<std::string>& syncProblem() const { return sync_->problem(); }
    // What the settings' connection line reads.
    ConnectionStatus::Inputs connectionStatus() const { return ConnectionStatus::from(*sync_); }
    // The current server's projects (empty until its list arrived).
    std::vector<Project> projects() const { return sync_->projects(); }
    // Refreshes the list now and every few minutes.
    void startRefreshing();

    // --- uploads ---
    // Uploads the recordings in `root` to the current upload server and has the worker read the
    // key again.
    void configureUploads(const std::filesystem::path& root);
    // New audio was saved: look for work now.
    void kickUploads();
    void stopUploads();
    // The user asked to retry everything.
    void retryUploads();
    const std::optional<std::string>& uploadProblem() const { return uploader_->problem(); }
    // A problem exists or some recording has stuck units.
    bool uploadNeedsAttention() const { return uploader_->needsAttention(); }
    const std::optional<std::string>& sendingId() const { return uploader_->sendingId(); }
    const std::map<std::string, UploadSummary>& uploadSummaries() const {
        return uploader_->summaries();
    }
    // The recordings' titles, by id, as the uploads reported them.
    const std::map<std::string, std::string>& uploadTitles() const { return uploader_->titles(); }
    // The recordings not yet fully archived, newest first.
    std::vector<std::pair<std::string, UploadSummary>> activeUploads() const {
        return uploader_->active();
    }
    // The recording's page in the web dashboard; absent without an upload server.
    std::optional<std::string> recordingURL(const std::string& id) const;

  private:
    void connectUploader();
    void connectSync();

    MainLoop& loop_;
    Notifier* notifier_;
    Listener listener_;
    std::unique_ptr<ArchiveUploader> uploader_;
    std::unique_ptr<ProjectSync> sync_;
    // Posted work holds this weakly: once the link is gone, it does nothing.
    std::shared_ptr<ArchiveLink*> self_;
};

}  // namespace quorel
