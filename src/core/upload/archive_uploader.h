#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notification/notifier.h"
#include "core/upload/upload_alert.h"
#include "core/upload/upload_summary.h"
#include "core/upload/upload_worker.h"
#include "core/upload/upload_worker_driver.h"
#include "core/util/owner_thread.h"

namespace quorel {

// The application's owner of the upload worker, on the owner's (main) thread: it keeps copies of
// what the worker reports for the menu and the settings window (each recording's summary and
// title, the global problem, the recording being sent, whether anything needs the user's
// attention), turns the worker's alerts into notifications, and makes a new worker whenever the
// server address changes.
//
// The worker reports from its own thread; each report is posted to the owner's thread and applied
// there, only if the uploader still exists and the worker is still its current one (a replaced
// worker's late reports would otherwise bring back the summaries of the old server). Requests to
// the worker (start, stop, kick, key change, retry) go through an UploadWorkerDriver, so the
// owner's thread never waits for the worker.
//
// Every member is used on the owner's thread only, the uploader is created and destroyed there,
// and the owner's thread (and the notifier) must outlive it. The "on…" callbacks are called on
// the owner's thread and may be left empty.
class ArchiveUploader {
  public:
    // Makes the worker for a server (an UploadWorker: the transport to `server` and, where the
    // system has one, the network monitor, `config.makeNetworkMonitor`; or a stand-in reporting
    // through `callbacks` as a worker would). `config` arrives filled in with the
    // recordings folder, the key source and the worker's settings; the factory may adjust it (a
    // test clock) and returns null when it cannot make a worker.
    using WorkerFactory = std::function<std::unique_ptr<UploadRunner>(
        const std::string& server, UploadWorker::Config config, UploadWorker::Callbacks callbacks)>;
    // Reads the API key (the key store); called on the worker's thread whenever the worker needs
    // the key again, until the uploader is destroyed.
    using KeySource = std::function<std::optional<std::string>()>;

    static constexpr const char* kConflictTitle = "Upload needs attention";
    static constexpr const char* kKeyRejectedTitle = "Uploads paused \u2014 API key rejected";
    static constexpr const char* kKeyRejectedBody =
        "Save a valid API key in Quorel Settings to resume uploading.";

    // `notifier` may be null: alerts are then only reflected in the state.
    ArchiveUploader(OwnerThread& owner, WorkerFactory makeWorker, KeySource apiKey,
                    Notifier* notifier);
    // Stops the worker and waits for it to end; reports still queued on the owner's thread do
    // nothing when they run.
    ~ArchiveUploader();
    ArchiveUploader(const ArchiveUploader&) = delete;
    ArchiveUploader& operator=(const ArchiveUploader&) = delete;

    // Uploads the recordings in `root` to `server` (a normalised address; empty: uploads off).
    // Nothing changes when a worker already serves the same folder and server. Otherwise the
    // current worker is stopped, every copy of its reports is cleared, and, unless the server is
    // empty, a new worker is made and started.
    void configure(const std::filesystem::path& root, const std::string& server);
    // Stops and drops the worker; its reports stay, except that nothing is being sent any more.
    void stop();
    // New segments were saved: look for work now.
    void kick();
    // The API key was changed: read it again and resume.
    void keyChanged();
    // The user asked to retry everything, stuck units included.
    void retry();

    // The recordings not yet fully archived with their summaries, newest first (recording ids are
    // time-ordered, so by id descending): what the menu lists.
    std::vector<std::pair<std::string, UploadSummary>> active() const;

    // The recording's page: the one the server the uploads go to named in its answers (kept in
    // the recording's uploads.json), else the page in the web dashboard derived from that server,
    // with the dashboard address override from Settings (empty: derived from the server). Absent
    // without a server or for an empty id. What the upload-complete notice and "Open" open.
    std::optional<std::string> recordingURL(std::string_view id,
                                            std::string_view overrideWebURL) const;

    const std::map<std::string, UploadSummary>& summaries() const { return summaries_; }
    const std::map<std::string, std::string>& titles() const { return titles_; }
    const std::optional<std::string>& problem() const { return problem_; }
    const std::optional<std::string>& sendingId() const { return sendingId_; }
    // A problem exists or some recording has stuck units.
    bool needsAttention() const { return needsAttention_; }
    // The server the current worker was made for; empty when uploads are off.
    const std::string& server() const { return server_; }
    bool hasWorker() const { return hasWorker_; }

    // needsAttention() changed.
    std::function<void(bool needsAttention)> onAttentionChange;
    // A recording became fully archived (once per recording and worker). recordingURL() gives
    // its page in the web dashboard.
    std::function<void(const std::string& id, const std::string& title)> onUploadCompleted;
    // A summary or sendingId() changed (or the summaries were cleared).
    std::function<void()> onSummariesChanged;
    // problem() changed.
    std::function<void(const std::optional<std::string>& problem)> onProblemChange;

  private:
    UploadWorker::Callbacks forwardedCallbacks(std::uint64_t generation);
    bool isCurrent(std::uint64_t generation) const;
    void detachWorker();

    void applySummary(const std::string& id, const std::string& title,
                      const UploadSummary& summary);
    void applyProblem(const std::optional<std::string>& problem);
    void applySending(const std::optional<std::string>& id);
    void applyAlert(const UploadAlert& alert);
    void applyCompleted(const std::string& id, const std::string& title);

    // Returns whether the problem changed; the callbacks come after the attention is updated.
    bool setProblem(std::optional<std::string> problem);
    void updateAttention();
    void problemChangedNotice();
    void summariesChanged();

    OwnerThread& owner_;
    const WorkerFactory makeWorker_;
    const KeySource apiKey_;
    Notifier* const notifier_;

    std::map<std::string, UploadSummary> summaries_;
    std::map<std::string, std::string> titles_;
    std::optional<std::string> problem_;
    std::optional<std::string> sendingId_;
    bool needsAttention_ = false;

    std::filesystem::path root_;
    std::string server_;
    bool hasWorker_ = false;
    // Numbers the workers made; reports carry their worker's number.
    std::uint64_t generation_ = 0;

    // What the reports posted to the owner's thread hold: they find the uploader through it only
    // while it exists.
    std::shared_ptr<ArchiveUploader*> self_;
    // Declared last: destroyed first, it stops the worker while the rest is still there.
    std::unique_ptr<UploadWorkerDriver> driver_;
};

}  // namespace quorel
