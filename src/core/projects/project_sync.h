#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/projects/connection_test_result.h"
#include "core/projects/project.h"
#include "core/projects/project_cache.h"
#include "core/projects/project_catalog.h"
#include "core/projects/project_fetch.h"
#include "core/projects/project_list_transport.h"
#include "core/projects/web_url_resolver.h"
#include "core/settings/settings_store.h"
#include "core/util/background_tasks.h"
#include "core/util/owner_thread.h"
#include "core/util/repeating_timer.h"
#include "core/util/timestamp.h"

namespace quorel {

// The archive server's project list as the rest of the program sees it, and the server address
// it comes from.
//
// The sync fetches the list with the user's API key, keeps it in the project cache (so that
// menus and voice commands know the projects offline), refreshes it every five minutes and on
// request, and reports problems as sentences the user can act on. A list is only ever used for
// the server it came from: after the address changes, the list is empty until the new server's
// list arrives. Every change of the usable list is announced as a new ProjectCatalog.
//
// It also holds the configured server address and the web dashboard override (read from and
// written to the settings), tests the connection on request and stores a new API key.
//
// All state lives on the owner's thread: every operation is called there, and every callback and
// completion runs there. Key-store access and requests run on threads of their own; their results
// are posted back to the owner's thread and dropped if the sync is gone by then. Destroying the
// sync cancels requests in flight and waits for them to end.
class ProjectSync {
  public:
    using ConnectionTestResult = quorel::ConnectionTestResult;
    using SyncError = ProjectFetch::Error;

    static constexpr std::chrono::seconds kRefreshInterval{300};

    static constexpr const char* kKeyNotSaved =
        "Could not save the API key in the keyring; the previous key is unchanged.";
    static constexpr const char* kKeyNotRemoved = "Could not remove the API key from the keyring.";
    static constexpr const char* kKeyringRemedy =
        "Is a keyring (GNOME Keyring or KWallet) running and unlocked?";

    struct Config {
        // Where the list is cached (projects.json in the application's data folder); absent when
        // that folder cannot be determined: nothing is cached then.
        std::optional<std::filesystem::path> cacheFile;
        // The address used while the settings hold none (or only white space).
        std::string defaultServer = std::string(WebURLResolver::defaultAPIServer);
        // Reads the stored API key; absent or empty when there is none. Called off the owner's
        // thread, never twice at once for the same request.
        std::function<std::optional<std::string>()> storedKey;
        // Stores a new API key, an empty one removing it; returns nothing when that worked, else
        // the store's sentence saying why not (ApiKeyStore::writeAPIKey). Called off the owner's
        // thread.
        std::function<std::optional<std::string>(const std::string& key)> storeKey;
        // The time a fetched list is dated with.
        std::function<Timestamp()> now = nowTimestamp;
        // The clock a connection test's latency is measured on.
        std::function<std::chrono::steady_clock::time_point()> monotonicNow =
            std::chrono::steady_clock::now;
        // Makes the refresh timer; a ThreadTimer posting to the owner's thread when absent.
        RepeatingTimer::Factory makeTimer;
        // Without a cache file: the list to start with, taken as the configured server's
        // (undated). Until the first fetch, projects() gives it.
        std::vector<Project> startingProjects;
        // Whether a key is taken to be stored until the key store is read; false when absent.
        std::optional<bool> startingKeyPresence;
    };

    // Each optional; all run on the owner's thread.
    struct Callbacks {
        // The usable project list may have changed.
        std::function<void(const ProjectCatalog&)> onChange;
        // The server address or the API key changed.
        std::function<void()> onSettingsChange;
        // Any of the observable values (cache, syncing, testingConnection, lastConnectionTest,
        // problem, serverURL, webURLOverride, hasAPIKey) may have changed.
        std::function<void()> onUpdate;
    };

    // Loads the cache (an empty one if it is missing or damaged) and reads the server address
    // (trimmed; Config::defaultServer when missing or blank) and the web dashboard override from
    // `settings`, which also receives later changes and may be null (nothing persisted). Nothing
    // is fetched yet. `owner`, and `settings` when given, must outlive the sync.
    ProjectSync(Config config, std::unique_ptr<ProjectListTransport> transport, OwnerThread& owner,
                SettingsStore* settings);
    ~ProjectSync();
    ProjectSync(const ProjectSync&) = delete;
    ProjectSync& operator=(const ProjectSync&) = delete;

    void setCallbacks(Callbacks callbacks);

    // Refreshes now and then every kRefreshInterval, replacing a timer started before.
    void startTimer();
    // Fetches the list for the current server. While a refresh runs, one more is made after it
    // (however often this is called meanwhile). Problems go to problem().
    void refresh();
    // Reads whether an API key is stored, into hasAPIKey().
    void checkAPIKeyPresence();
    // Stores `key` without white space at either end (an empty key removes the stored one).
    // On success the last connection test is forgotten, the list refreshed and onSettingsChange
    // called; on failure problem() says so (keyStoreFailure()). `done` gets nothing when it
    // worked, else that text.
    void saveAPIKey(const std::string& key,
                    std::function<void(const std::optional<std::string>& failure)> done = {});

    // What the user reads when the key could not be stored (or, with `removing`, removed): what
    // failed, the store's `cause` when there is one, and what to check, ending, for a key that
    // could not be stored, with the environment variable that replaces the keyring.
    static std::string keyStoreFailure(bool removing, const std::optional<std::string>& cause);
    // Fetches the list with `candidateKey` (typed but not saved) or, without one, the stored key
    // and reports how that went. A list it gets is taken as a refresh's would be.
    void testConnection(std::optional<std::string> candidateKey,
                        std::function<void(const ConnectionTestResult&)> completion = {});

    // The address as typed is kept and saved in the settings as it is; every use normalises it.
    // A change announces the usable list (empty until the new server's list arrives) and calls
    // onSettingsChange. Setting the current value again does nothing.
    void setServerURL(const std::string& typed);
    void setWebURLOverride(const std::string& address);

    const ProjectCache::File& cache() const { return cache_; }
    bool syncing() const { return syncing_; }
    bool testingConnection() const { return testingConnection_; }
    const std::optional<ConnectionTestResult>& lastConnectionTest() const {
        return lastConnectionTest_;
    }
    const std::optional<std::string>& problem() const { return problem_; }
    const std::string& serverURL() const { return serverURL_; }
    const std::string& webURLOverride() const { return webURLOverride_; }
    bool hasAPIKey() const { return hasAPIKey_; }
    const std::optional<std::filesystem::path>& cacheFile() const { return config_.cacheFile; }

    // The cached list if it came from the current server, otherwise empty.
    std::vector<Project> projects() const;
    // The server uploads go to: the normalised address if it passes the address rules.
    std::optional<std::string> uploadServer() const;
    std::string normalizedServer() const;

  private:
    struct FetchResult {
        bool keyAvailable = false;
        ProjectFetch::Outcome outcome = SyncError{};
        std::chrono::steady_clock::duration elapsed{};
    };

    // Reads the key and sends the request; runs off the owner's thread.
    static FetchResult fetch(const ProjectListTransport& transport, const std::string& address,
                             const std::optional<std::string>& explicitKey,
                             const std::function<std::optional<std::string>()>& storedKey,
                             const std::function<std::chrono::steady_clock::time_point()>& clock,
                             const std::stop_token& cancel);

    // Runs `work` on a thread of its own and `then` with its result on the owner's thread,
    // unless the sync is gone by then. When no thread can be started, `then` gets `fallback`.
    template <class Result>
    void inBackground(std::function<Result(const std::stop_token&)> work,
                      std::function<void(ProjectSync&, Result)> then, Result fallback);
    void startFetch(const std::string& address, std::optional<std::string> explicitKey,
                    std::function<void(ProjectSync&, FetchResult)> then);

    void finishRefresh(const std::string& server, FetchResult result);
    void finishConnectionTest(const std::string& server, bool candidateGiven, FetchResult result,
                              const std::function<void(const ConnectionTestResult&)>& completion);
    // Takes a list fetched from `server`: cached, saved, problem cleared, announced.
    void takeList(const std::string& server, std::vector<Project> projects);
    void announceList();
    void updated();

    Config config_;
    std::unique_ptr<ProjectListTransport> transport_;
    OwnerThread& owner_;
    SettingsStore* settings_;
    Callbacks callbacks_;

    ProjectCache::File cache_;
    bool syncing_ = false;
    bool testingConnection_ = false;
    std::optional<ConnectionTestResult> lastConnectionTest_;
    std::optional<std::string> problem_;
    std::string serverURL_;
    std::string webURLOverride_;
    bool hasAPIKey_ = false;
    bool refreshAgain_ = false;
    std::unique_ptr<RepeatingTimer> timer_;

    // Results posted to the owner's thread hold this weakly: once the sync is destroyed (on the
    // owner's thread) they find it gone.
    std::shared_ptr<ProjectSync*> self_;
    // Last, so that it is destroyed first: requests are cancelled and waited for while
    // everything they use still exists.
    BackgroundTasks tasks_;
};

}  // namespace quorel
