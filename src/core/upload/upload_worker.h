#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/upload/archive_transport.h"
#include "core/upload/network_monitor.h"
#include "core/upload/recording_catalog.h"
#include "core/upload/upload_callbacks.h"
#include "core/upload/upload_job.h"
#include "core/upload/upload_reports.h"
#include "core/upload/upload_runner.h"
#include "core/upload/upload_state.h"
#include "core/upload/upload_store.h"
#include "core/upload/upload_summary.h"
#include "core/util/timestamp.h"

namespace quorel {

struct ArchiveAnswer;

// The long-running uploader of one recordings folder to one archive server.
//
// Its own thread scans the folder, asks the planner for each recording's next unit, sends one unit
// per step, records the answer in the recording's uploads.json and reports progress. It sleeps
// when nothing is due and wakes at the earliest retry time, on kick() (new segments), on network
// recovery and on key changes. Without a usable key it pauses until kick(), keyChanged() or
// retryAll().
//
// Every public operation may be called from any thread, also while a request is in flight: the
// worker's state is guarded by one lock that the loop releases while a request runs and while it
// waits, so a step re-reads its recording's state after the request, drops answers that arrive
// after stop(), and ignores a refusal of a key that was replaced meanwhile.
//
// Receipts record only what the server already holds, so they may lag behind the answers: losing
// the newest ones makes the worker send those units again, which the server answers with 200 for
// the same content. A recording's receipt is written (replaced atomically) after an answer unless
// it was written less than kReceiptWriteInterval before; what is held back then is written with
// the next answer after that interval, when the worker runs out of work, at stop() and on
// makeReceiptsDurable(). A completed recording, a failure and a retried save are written at once.
// Receipts are made durable (flushed to the disk) only in batches: when the worker goes to sleep,
// at stop() and on makeReceiptsDurable(). Writing and flushing the file for every answer would
// take most of a segment's upload time on a fast link.
//
// Callbacks run on the worker's thread with its lock held. They may call the worker's own
// operations (the lock is re-entrant), but must not block on another thread that does.
class UploadWorker final : public UploadRunner {
  public:
    struct Config {
        std::filesystem::path root;
        // Reads the API key; called only when the cached key is invalid.
        std::function<std::optional<std::string>()> key;
        // Send a recording's due segments in random order instead of sequence order.
        bool shuffle = false;
        // Watch network reachability with the monitor that `makeNetworkMonitor` gives; without
        // one (no monitor available on this system) the network counts as always there.
        bool monitorNetwork = false;
        std::function<std::unique_ptr<NetworkMonitor>()> makeNetworkMonitor;
        bool initialOnline = true;
        // The current time for every decision; the system clock by default.
        std::function<Timestamp()> now = nowTimestamp;
        // Makes the receipt saved in a recording folder durable; tests replace it to watch when
        // that happens or to make it fail.
        std::function<std::optional<std::string>(const std::filesystem::path& folder)>
            makeReceiptDurable = UploadStore::makeDurable;
    };

    using Callbacks = UploadCallbacks;

    struct Diagnostics {
        int stepCount = 0;
        int keyReadCount = 0;
        bool authPaused = false;
        bool paused = false;
        bool online = false;
        bool pending = false;
        bool operator==(const Diagnostics&) const = default;
    };

    static constexpr const char* kNoKeyProblem = "Add an API key in Settings to upload recordings.";
    static constexpr const char* kKeyRefusedProblem =
        "The server did not accept the API key; uploads are paused until you save a new one in "
        "Settings.";
    static constexpr const char* kSegmentMissing = "The segment file is missing on this computer";
    static constexpr const char* kSegmentChanged = "The segment file changed on this computer";
    static constexpr const char* kReceiptNotSaved =
        "Could not save upload receipt on this computer";
    // The shortest time between two writes of one recording's receipt while answers come in.
    static constexpr std::chrono::milliseconds kReceiptWriteInterval{1000};

    // Requests go through `transport`, which also names the server the receipts are kept for.
    UploadWorker(Config config, std::unique_ptr<ArchiveTransport> transport, Callbacks callbacks);
    // Stops the loop and waits for it to end.
    ~UploadWorker() override;
    UploadWorker(const UploadWorker&) = delete;
    UploadWorker& operator=(const UploadWorker&) = delete;

    // Starts network monitoring (if configured) and the loop; returns at once. Ignored when
    // already started or stopped.
    void start() override;
    // Ends the loop at its next check; a request in flight is cancelled and its answer dropped.
    // A stopped worker cannot be started again.
    void stop() override;
    // New local data may be there (also resumes a worker paused for lack of a key).
    void kick() override;
    // The API key was changed: read it again and resume.
    void keyChanged() override;
    // The user asked to retry everything, stuck units included.
    void retryAll() override;
    void setOnline(bool online);
    // Writes the receipts held back and makes every receipt saved so far durable, as the worker
    // does by itself before it sleeps and at stop(). Whatever relies on receipts surviving a power
    // loss (such as retention deleting archived recordings) calls this first. A receipt whose flush
    // fails is saved again with both flushes. Returns false when some receipt could not be made
    // durable; it is tried again on the next call.
    bool makeReceiptsDurable();
    // True when nothing is left to send and the worker is not paused. A worker without a usable
    // key is never idle: its recordings are not archived.
    bool idle();
    Diagnostics diagnostics();

  private:
    struct Outcome {
        bool worked = false;
        std::optional<Timestamp> sleepUntil;  // when !worked; absent: until signalled
    };
    using Recording = RecordingCatalog::Recording;
    using RecordingRef = std::shared_ptr<const Recording>;

    void run();
    void signal();
    void wait(std::unique_lock<std::recursive_mutex>& lock, std::optional<Timestamp> until);
    Outcome step(std::unique_lock<std::recursive_mutex>& lock);
    Outcome perform(std::unique_lock<std::recursive_mutex>& lock, const RecordingRef& recording,
                    const UploadJob& job, UploadState state, int generation);
    void applyAnswer(const Recording& recording, const UploadJob& job, const ArchiveAnswer& answer,
                     int generation, UploadState& state);
    // Logs when a unit the server could not take now goes again, and why then.
    void logWait(const std::string& id, const UploadJob& job, const ArchiveAnswer& answer,
                 Timestamp now, const UploadState& state);
    // Records the recording's new state and reports its summary; writes the receipt unless
    // `mayWait` and it was written less than kReceiptWriteInterval ago.
    void save(UploadState& state, const RecordingRef& recording, bool mayWait = false);
    void writeReceipt(const Recording& recording, UploadSummary summary);
    // Writes the receipts held back: all of them, or those last written at least
    // kReceiptWriteInterval ago.
    void writeHeldReceipts(bool all);
    void wakeAllWaiting(Timestamp now);
    void applyOnline(bool online);

    const Config config_;
    const std::unique_ptr<ArchiveTransport> transport_;
    UploadReports reports_;

    std::recursive_mutex mutex_;
    std::condition_variable_any wake_;
    RecordingCatalog catalog_;
    std::map<std::string, UploadState> states_;
    std::map<std::string, Timestamp> dirtyPersistence_;
    // Recording id → folder of the receipts saved without their flushes yet.
    std::map<std::string, std::filesystem::path> receiptsNotDurable_;
    // Recording id → the recording whose receipt is behind its state in states_.
    std::map<std::string, RecordingRef> receiptsHeld_;
    std::map<std::string, std::chrono::steady_clock::time_point> receiptWritten_;
    std::optional<std::string> cachedKey_;
    bool keyLoaded_ = false;
    int keyReadCount_ = 0;
    int stepCount_ = 0;
    bool paused_ = false;
    bool authPaused_ = false;
    int keyGeneration_ = 0;
    bool stopped_ = false;
    bool started_ = false;
    bool online_;
    bool hasPendingWork_ = true;
    bool signaled_ = false;
    std::mt19937_64 rng_;
    std::unique_ptr<NetworkMonitor> monitor_;
    std::thread loop_;
};

}  // namespace quorel
