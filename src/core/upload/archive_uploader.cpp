#include "core/upload/archive_uploader.h"

#include <algorithm>

#include "core/projects/url_characters.h"
#include "core/projects/web_url_resolver.h"
#include "core/upload/upload_store.h"
#include "core/util/timestamp.h"

namespace quorel {

ArchiveUploader::ArchiveUploader(OwnerThread& owner, WorkerFactory makeWorker, KeySource apiKey,
                                 Notifier* notifier)
    : owner_(owner),
      makeWorker_(std::move(makeWorker)),
      apiKey_(std::move(apiKey)),
      notifier_(notifier),
      self_(std::make_shared<ArchiveUploader*>(this)),
      driver_(std::make_unique<UploadWorkerDriver>()) {}

ArchiveUploader::~ArchiveUploader() {
    // Reports already posted find nothing from here on; the driver then stops the worker and
    // waits for its loop, after which nothing posts any more.
    self_.reset();
    driver_.reset();
}

void ArchiveUploader::configure(const std::filesystem::path& root, const std::string& server) {
    if (hasWorker_ && server == server_ && root == root_) return;
    root_ = root;
    server_ = server;
    detachWorker();

    const bool hadSummaries = !summaries_.empty() || sendingId_.has_value();
    summaries_.clear();
    titles_.clear();
    sendingId_.reset();
    const bool problemChanged = setProblem(std::nullopt);
    updateAttention();
    if (problemChanged) problemChangedNotice();
    if (hadSummaries) summariesChanged();

    if (server.empty()) return;
    UploadWorker::Config config;
    config.root = root;
    // A copy: the worker may outlive this object by the time its driver has stopped it.
    config.key = apiKey_;
    config.shuffle = false;
    config.monitorNetwork = true;
    config.initialOnline = true;
    config.now = nowTimestamp;
    generation_ += 1;
    std::unique_ptr<UploadRunner> worker =
        makeWorker_ ? makeWorker_(server, std::move(config), forwardedCallbacks(generation_))
                    : nullptr;
    if (!worker) return;
    hasWorker_ = true;
    driver_->install(std::move(worker));
}

void ArchiveUploader::stop() {
    detachWorker();
    // The stopped worker's request in flight is cancelled, and its last reports are dropped.
    if (sendingId_) {
        sendingId_.reset();
        summariesChanged();
    }
}

void ArchiveUploader::kick() {
    driver_->forward([](UploadRunner& worker) { worker.kick(); });
}

void ArchiveUploader::keyChanged() {
    driver_->forward([](UploadRunner& worker) { worker.keyChanged(); });
}

void ArchiveUploader::retry() {
    driver_->forward([](UploadRunner& worker) { worker.retryAll(); });
}

std::vector<std::pair<std::string, UploadSummary>> ArchiveUploader::active() const {
    std::vector<std::pair<std::string, UploadSummary>> active;
    // The map is in ascending id order; the newest recording comes first.
    for (auto it = summaries_.rbegin(); it != summaries_.rend(); ++it) {
        if (!it->second.done) active.emplace_back(it->first, it->second);
    }
    return active;
}

std::optional<std::string> ArchiveUploader::recordingURL(std::string_view id,
                                                         std::string_view overrideWebURL) const {
    if (server_.empty()) return std::nullopt;
    // The id names the recording's folder; one that could leave the recordings folder has no
    // receipt to read.
    const bool plainName = !id.empty() && id != "." && id != ".." &&
                           std::all_of(id.begin(), id.end(), url::isUnreserved);
    if (plainName) {
        // Checked again as it is read: the receipt is a file anyone with the user's rights can
        // edit, and whatever it holds goes to the desktop's opener.
        const auto page = UploadStore::load(root_ / std::string(id), server_).pageURL;
        if (page && page->starts_with("http")) {
            if (auto checked = WebURLResolver::serverLink(*page, server_)) return checked;
        }
    }
    return WebURLResolver::recordingURL(id, server_, overrideWebURL);
}

UploadWorker::Callbacks ArchiveUploader::forwardedCallbacks(std::uint64_t generation) {
    // Posts `apply` to the owner's thread, where it runs only if the uploader still exists and
    // this worker is still its current one.
    auto forward = [owner = &owner_, self = std::weak_ptr<ArchiveUploader*>(self_),
                    generation](std::function<void(ArchiveUploader&)> apply) {
        owner->post([self, generation, apply = std::move(apply)] {
            const auto alive = self.lock();
            if (!alive || !(*alive)->isCurrent(generation)) return;
            apply(**alive);
        });
    };
    UploadWorker::Callbacks callbacks;
    callbacks.onSummary = [forward](const std::string& id, const std::string& title,
                                    const UploadSummary& summary) {
        forward([id, title, summary](ArchiveUploader& u) { u.applySummary(id, title, summary); });
    };
    callbacks.onProblem = [forward](const std::optional<std::string>& problem) {
        forward([problem](ArchiveUploader& u) { u.applyProblem(problem); });
    };
    callbacks.onSending = [forward](const std::optional<std::string>& id) {
        forward([id](ArchiveUploader& u) { u.applySending(id); });
    };
    callbacks.onAlert = [forward](const UploadAlert& alert) {
        forward([alert](ArchiveUploader& u) { u.applyAlert(alert); });
    };
    callbacks.onCompleted = [forward](const std::string& id, const std::string& title) {
        forward([id, title](ArchiveUploader& u) { u.applyCompleted(id, title); });
    };
    return callbacks;
}

bool ArchiveUploader::isCurrent(std::uint64_t generation) const {
    return hasWorker_ && generation == generation_;
}

void ArchiveUploader::detachWorker() {
    if (!hasWorker_) return;
    hasWorker_ = false;
    driver_->retire();
}

void ArchiveUploader::applySummary(const std::string& id, const std::string& title,
                                   const UploadSummary& summary) {
    summaries_[id] = summary;
    titles_[id] = title;
    updateAttention();
    summariesChanged();
}

void ArchiveUploader::applyProblem(const std::optional<std::string>& problem) {
    const bool changed = setProblem(problem);
    updateAttention();
    if (changed) problemChangedNotice();
}

void ArchiveUploader::applySending(const std::optional<std::string>& id) {
    sendingId_ = id;
    summariesChanged();
}

void ArchiveUploader::applyAlert(const UploadAlert& alert) {
    if (!notifier_) return;
    switch (alert.kind) {
        case UploadAlert::Kind::conflict:
            notifier_->post(kConflictTitle, alert.title + ": " + alert.message,
                            Notifier::Tone::alert);
            break;
        case UploadAlert::Kind::unauthorized:
            notifier_->post(kKeyRejectedTitle, std::string(kKeyRejectedBody),
                            Notifier::Tone::alert);
            break;
    }
}

void ArchiveUploader::applyCompleted(const std::string& id, const std::string& title) {
    // A copy, so that the callback may replace itself.
    if (const auto callback = onUploadCompleted) callback(id, title);
}

bool ArchiveUploader::setProblem(std::optional<std::string> problem) {
    if (problem == problem_) return false;
    problem_ = std::move(problem);
    return true;
}

void ArchiveUploader::problemChangedNotice() {
    if (const auto callback = onProblemChange) callback(problem_);
}

void ArchiveUploader::updateAttention() {
    const bool attention = problem_.has_value() ||
                           std::any_of(summaries_.begin(), summaries_.end(),
                                       [](const auto& entry) { return entry.second.stuck > 0; });
    if (attention == needsAttention_) return;
    needsAttention_ = attention;
    if (const auto callback = onAttentionChange) callback(attention);
}

void ArchiveUploader::summariesChanged() {
    if (const auto callback = onSummariesChanged) callback();
}

}  // namespace quorel
