/*
 * Keeps the project list for the configured server and drives its refreshes, connection tests and
 * key changes. Each operation starts on the owner's thread and hands key-store access and requests
 * to inBackground; the result comes back through a post that reaches the sync only while self_
 * still exists. refresh and testConnection both go through startFetch and the static fetch, then
 * finishRefresh or finishConnectionTest. A list that still belongs to the current normalised
 * server goes through takeList into the cache, the cache file and a new ProjectCatalog. syncing_
 * and refreshAgain_ keep at most one refresh running, with at most one more queued behind it.
 */
#include "core/projects/project_sync.h"

#include <utility>

#include "core/projects/server_address.h"
#include "core/settings/api_key_source.h"
#include "core/upload/unicode_text.h"
#include "core/util/thread_timer.h"

namespace quorel {
namespace {

// The one rule for blanks around a typed or stored address or key.
std::string trimmed(std::string_view text) {
    return std::string(UnicodeText::trimmed(text));
}

}  // namespace

ProjectSync::ProjectSync(Config config, std::unique_ptr<ProjectListTransport> transport,
                         OwnerThread& owner, SettingsStore* settings)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      owner_(owner),
      settings_(settings),
      self_(std::make_shared<ProjectSync*>(this)) {
    // Without a factory from the config, the refresh timer posts its ticks to the owner's thread.
    if (!config_.makeTimer) config_.makeTimer = ThreadTimer::factory(owner_);
    if (config_.cacheFile) cache_ = ProjectCache::loadOrEmpty(*config_.cacheFile);
    if (settings_) {
        const AppSettings& values = settings_->values();
        serverURL_ = trimmed(values.serverURL.value_or(std::string()));
        webURLOverride_ = values.webURLOverride;
    }
    // The settings value was trimmed first, so an address of only blanks also falls back to the
    // default server.
    if (serverURL_.empty()) serverURL_ = config_.defaultServer;
    // Starting projects are used only when there is no cache file, and they are filed under the
    // configured server with no date.
    if (!config_.cacheFile && !config_.startingProjects.empty()) {
        cache_ = ProjectCache::File{normalizedServer(), std::nullopt, config_.startingProjects};
    }
    // This stays a guess until checkAPIKeyPresence or a fetch reads the key store.
    hasAPIKey_ = config_.startingKeyPresence.value_or(false);
}

ProjectSync::~ProjectSync() {
    // The timer goes first so that no new refresh starts. Requests are then cancelled and waited
    // for while the transport still exists. Dropping self_ last makes any result already posted
    // find the sync gone.
    timer_.reset();
    tasks_.stopAndWait();
    self_.reset();
}

void ProjectSync::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

std::vector<Project> ProjectSync::projects() const {
    return cache_.projectsFor(normalizedServer());
}

std::optional<std::string> ProjectSync::uploadServer() const {
    return ServerAddress::uploadServer(serverURL_);
}

std::string ProjectSync::normalizedServer() const {
    return ServerAddress::normalize(serverURL_);
}

// --- Background work ---

ProjectSync::FetchResult ProjectSync::fetch(
    const ProjectListTransport& transport, const std::string& address,
    const std::optional<std::string>& explicitKey,
    const std::function<std::optional<std::string>()>& storedKey,
    const std::function<std::chrono::steady_clock::time_point()>& clock,
    const std::stop_token& cancel) {
    FetchResult result;
    const std::string key = ProjectFetch::chooseKey(explicitKey, storedKey);
    // This reflects the key actually used, which may be a typed candidate rather than the stored
    // key.
    result.keyAvailable = !key.empty();
    // The latency is the request's own time, without the key-store read before it.
    const auto start = clock();
    if (key.empty()) {
        result.outcome = SyncError{ProjectFetch::kNoKey};
    } else {
        result.outcome = ProjectFetch::interpret(transport.fetch(address, key, cancel));
    }
    // Without a key no request is made, so the elapsed time is close to zero.
    result.elapsed = clock() - start;
    return result;
}

template <class Result>
void ProjectSync::inBackground(std::function<Result(const std::stop_token&)> work,
                               std::function<void(ProjectSync&, Result)> then, Result fallback) {
    auto deliver = [owner = &owner_, self = std::weak_ptr<ProjectSync*>(self_),
                    then](Result result) {
        owner->post([self, then, result = std::move(result)]() mutable {
            // Both the destruction of the sync and this lock happen on the owner's thread, so the
            // sync cannot disappear while `then` is running.
            if (const auto alive = self.lock()) then(**alive, std::move(result));
        });
    };
    const bool started =
        tasks_.run([work, deliver](std::stop_token cancel) { deliver(work(cancel)); });
    // Even when no thread can be started, the fallback is posted rather than delivered inside this
    // call, so `then` always runs later on the owner's thread.
    if (!started) deliver(std::move(fallback));
}

void ProjectSync::startFetch(const std::string& address, std::optional<std::string> explicitKey,
                             std::function<void(ProjectSync&, FetchResult)> then) {
    // The task keeps copies of what it uses, except the transport: the destructor waits for
    // every task before the transport goes.
    std::function<FetchResult(const std::stop_token&)> work =
        [transport = transport_.get(), address, explicitKey, storedKey = config_.storedKey,
         clock = config_.monotonicNow](const std::stop_token& cancel) {
            return fetch(*transport, address, explicitKey, storedKey, clock, cancel);
        };
    FetchResult fallback;
    // The fallback keeps the current belief about the key and reports the server as unreachable.
    fallback.keyAvailable = hasAPIKey_;
    fallback.outcome = SyncError{ProjectFetch::kUnreachable};
    inBackground<FetchResult>(std::move(work), std::move(then), std::move(fallback));
}

// --- Refresh ---

void ProjectSync::startTimer() {
    timer_.reset();
    timer_ = config_.makeTimer(kRefreshInterval, [self = std::weak_ptr<ProjectSync*>(self_)] {
        if (const auto alive = self.lock()) (*alive)->refresh();
    });
    // A first refresh happens at once, because the timer only fires after a full interval.
    refresh();
}

void ProjectSync::refresh() {
    // Any number of calls during a running refresh set the same flag, so exactly one further
    // refresh follows.
    if (syncing_) {
        refreshAgain_ = true;
        return;
    }
    const auto address = ServerAddress::projectsAddress(serverURL_);
    if (!address) {
        // No request is started for an unusable address, so syncing_ stays false and the old list
        // is kept.
        problem_ = ServerAddress::problemText(address.error());
        updated();
        return;
    }
    syncing_ = true;
    updated();
    startFetch(address.value(), std::nullopt,
               [server = normalizedServer()](ProjectSync& sync, FetchResult result) {
                   sync.finishRefresh(server, std::move(result));
               });
}

void ProjectSync::finishRefresh(const std::string& server, FetchResult result) {
    syncing_ = false;
    // The key presence is taken even from a result that is dropped below.
    hasAPIKey_ = result.keyAvailable;
    // A refresh asked for meanwhile, or a list of a server no longer configured: the result is
    // dropped and the list fetched again.
    if (refreshAgain_) {
        refreshAgain_ = false;
        refresh();
        return;
    }
    // If the address changed from A to B during the request, A's list is discarded and B's list is
    // fetched.
    if (normalizedServer() != server) {
        refresh();
        return;
    }
    // A failed fetch keeps the cached list and only sets the problem.
    if (!result.outcome) {
        problem_ = result.outcome.error().message;
        updated();
        return;
    }
    takeList(server, std::move(result.outcome).value());
}

void ProjectSync::takeList(const std::string& server, std::vector<Project> projects) {
    // This replaces the list of any earlier server and dates it with the configured clock.
    cache_ = ProjectCache::File{server, config_.now(), std::move(projects)};
    // A cache that cannot be saved only costs the list offline until the next save.
    if (config_.cacheFile) ProjectCache::save(cache_, *config_.cacheFile);
    // The problem is cleared only by a list that was taken.
    problem_.reset();
    updated();
    announceList();
}

void ProjectSync::announceList() {
    // The catalogue is built from projects(), so it is empty when the cache belongs to another
    // server.
    if (callbacks_.onChange) callbacks_.onChange(ProjectCatalog(projects()));
}

void ProjectSync::updated() {
    if (callbacks_.onUpdate) callbacks_.onUpdate();
}

// --- Connection test ---

void ProjectSync::testConnection(std::optional<std::string> candidateKey,
                                 std::function<void(const ConnectionTestResult&)> completion) {
    const auto address = ServerAddress::projectsAddress(serverURL_);
    if (!address) {
        lastConnectionTest_ = ConnectionTestResult::unusableAddress(address.error());
        updated();
        if (completion) completion(*lastConnectionTest_);
        return;
    }
    // A candidate of only blanks becomes empty, so chooseKey falls back to the stored key and the
    // test counts as having no candidate.
    if (candidateKey) candidateKey = trimmed(*candidateKey);
    const bool candidateGiven = candidateKey && !candidateKey->empty();
    // This flag is separate from syncing_, so a test and a refresh can run at the same time.
    testingConnection_ = true;
    updated();
    startFetch(address.value(), std::move(candidateKey),
               [server = normalizedServer(), candidateGiven, completion = std::move(completion)](
                   ProjectSync& sync, FetchResult result) {
                   sync.finishConnectionTest(server, candidateGiven, std::move(result), completion);
               });
}

void ProjectSync::finishConnectionTest(
    const std::string& server, bool candidateGiven, FetchResult result,
    const std::function<void(const ConnectionTestResult&)>& completion) {
    testingConnection_ = false;
    // The presence of a typed candidate says nothing about whether a key is stored.
    if (!candidateGiven) hasAPIKey_ = result.keyAvailable;
    const std::int64_t latency = ConnectionTestResult::latencyOf(result.elapsed);
    if (!result.outcome) {
        lastConnectionTest_ = ConnectionTestResult::failed(result.outcome.error().message, latency);
    } else {
        std::vector<Project> projects = std::move(result.outcome).value();
        lastConnectionTest_ = ConnectionTestResult::connected(projects.size(), latency);
        // The list of a server that was replaced while the test ran would overwrite the cache of
        // the current one: it is reported but not kept.
        if (normalizedServer() == server) takeList(server, std::move(projects));
    }
    updated();
    if (completion) completion(*lastConnectionTest_);
}

// --- Key and settings ---

void ProjectSync::checkAPIKeyPresence() {
    std::function<bool(const std::stop_token&)> work =
        [storedKey = config_.storedKey](const std::stop_token&) {
            // With no explicit key, chooseKey reads the stored key, and a non-empty result means a
            // key is present.
            return !ProjectFetch::chooseKey(std::nullopt, storedKey).empty();
        };
    // If no thread can be started, the current value is delivered unchanged.
    inBackground<bool>(
        std::move(work),
        [](ProjectSync& sync, bool present) {
            sync.hasAPIKey_ = present;
            sync.updated();
        },
        hasAPIKey_);
}

std::string ProjectSync::keyStoreFailure(bool removing, const std::optional<std::string>& cause) {
    // For example, saving with the cause "Access denied" gives the not-saved sentence, then
    // "Access denied.", then the keyring question, then "Or set" followed by the override
    // variable.
    std::string text = removing ? kKeyNotRemoved : kKeyNotSaved;
    if (cause && !cause->empty()) {
        text += ' ';
        text += *cause;
        if (!cause->ends_with('.') && !cause->ends_with('?') && !cause->ends_with('!')) text += '.';
    }
    text += ' ';
    text += kKeyringRemedy;
    if (!removing) {
        text += " Or set ";
        text += ApiKeySource::kOverrideVariable;
        text += '.';
    }
    return text;
}

void ProjectSync::saveAPIKey(const std::string& key,
                             std::function<void(const std::optional<std::string>& failure)> done) {
    using Failure = std::optional<std::string>;
    const std::string clean = trimmed(key);
    std::function<Failure(const std::stop_token&)> work = [storeKey = config_.storeKey,
                                                           clean](const std::stop_token&) {
        // Without a store function the work reports a failure with an empty cause, so the message
        // carries no cause part.
        if (!storeKey) return Failure(std::string());
        return storeKey(clean);
    };
    inBackground<Failure>(
        std::move(work),
        [clean, done = std::move(done)](ProjectSync& sync, Failure failure) {
            if (!failure) {
                // An empty clean key means the stored key was removed.
                sync.hasAPIKey_ = !clean.empty();
                // The last test was made with the previous key, so it no longer applies.
                sync.lastConnectionTest_.reset();
                sync.updated();
                sync.refresh();
                if (sync.callbacks_.onSettingsChange) sync.callbacks_.onSettingsChange();
            } else {
                // An empty clean key selects the removal wording, and `done` receives the full
                // sentence instead of the bare cause.
                failure = keyStoreFailure(clean.empty(), failure);
                sync.problem_ = failure;
                sync.updated();
            }
            if (done) done(failure);
        },
        Failure(std::string()));
}

void ProjectSync::setServerURL(const std::string& typed) {
    // The comparison uses the text as typed, so "host " and "host" count as different addresses.
    if (typed == serverURL_) return;
    serverURL_ = typed;
    if (settings_) settings_->update([&](AppSettings& values) { values.serverURL = typed; });
    updated();
    // projects() is now empty unless the cache already belongs to the newly normalised server; no
    // fetch is started here.
    announceList();
    if (callbacks_.onSettingsChange) callbacks_.onSettingsChange();
}

void ProjectSync::setWebURLOverride(const std::string& address) {
    if (address == webURLOverride_) return;
    webURLOverride_ = address;
    if (settings_) settings_->update([&](AppSettings& values) { values.webURLOverride = address; });
    updated();
}

}  // namespace quorel
