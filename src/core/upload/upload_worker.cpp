/*
 * Runs the upload loop for one recordings folder on its own thread: each step scans unfinished
 * recordings, asks UploadPlanner for a job, sends at most one request with the mutex released,
 * applies the answer and saves the state. The recursive mutex guards the cached states, the pause,
 * online and pending flags, and the key cache with its generation; the public calls change these
 * and signal the loop, which otherwise sleeps until the next retry time.
 */
#include "core/upload/upload_worker.h"

#include <algorithm>

#include "core/log/app_logger.h"
#include "core/upload/archive_answer.h"
#include "core/upload/upload_planner.h"
#include "core/upload/upload_store.h"
#include "core/util/file_bytes.h"
#include "core/util/random_source.h"

namespace quorel {

namespace {

// An absent time means no deadline, so the other wins: earlier(none, t) is t, and of two times the
// smaller.
std::optional<Timestamp> earlier(std::optional<Timestamp> a, std::optional<Timestamp> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

UploadWorker::UploadWorker(Config config, std::unique_ptr<ArchiveTransport> transport,
                           Callbacks callbacks)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      reports_(std::move(callbacks)),
      catalog_(config_.root),
      online_(config_.initialOnline) {
    // The seed feeds rng_, which is used only for the shuffled order in step().
    std::uint64_t seed = 0;
    RandomSource::fill(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed);
    rng_.seed(seed);
}

UploadWorker::~UploadWorker() {
    // The loop is joined before the monitor stops; the monitor's callback calls setOnline, which
    // takes the same mutex.
    stop();
    if (loop_.joinable()) loop_.join();
    if (monitor_) monitor_->stop();
}

void UploadWorker::start() {
    std::unique_lock lock(mutex_);
    // A worker starts at most once, and never after stop().
    if (started_ || stopped_) return;
    started_ = true;
    if (config_.monitorNetwork && config_.makeNetworkMonitor) {
        monitor_ = config_.makeNetworkMonitor();
        if (monitor_) monitor_->start([this](bool online) { setOnline(online); });
    }
    loop_ = std::thread([this] { run(); });
}

void UploadWorker::stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    // Cancelling lets a request in flight, which runs with the mutex released, return so the loop
    // sees stopped_.
    transport_->cancel();
    signal();
    // The loop saves nothing once it sees stopped_, which it reads under this lock.
    makeReceiptsDurable();
}

void UploadWorker::kick() {
    std::unique_lock lock(mutex_);
    // Only a pause for a missing key is lifted here, by forgetting the cached key so the next step
    // reads it again; a refused key (authPaused_) stays paused.
    if (paused_) {
        keyLoaded_ = false;
        cachedKey_.reset();
        paused_ = false;
    }
    hasPendingWork_ = true;
    signal();
}

void UploadWorker::keyChanged() {
    std::unique_lock lock(mutex_);
    // The generation lets applyAnswer ignore an unauthorized answer to a request sent with the
    // previous key.
    keyGeneration_ += 1;
    keyLoaded_ = false;
    cachedKey_.reset();
    authPaused_ = false;
    paused_ = false;
    reports_.keyAlertCleared();
    hasPendingWork_ = true;
    signal();
}

void UploadWorker::retryAll() {
    std::unique_lock lock(mutex_);
    const Timestamp now = config_.now();
    authPaused_ = false;
    paused_ = false;
    keyLoaded_ = false;
    cachedKey_.reset();
    reports_.alertsCleared();
    reports_.problem(std::nullopt);
    // Only states already cached in states_ are reset here.
    for (auto& [id, state] : states_) UploadPlanner::retryStuck(now, state);
    catalog_.reopenFinished();
    hasPendingWork_ = true;
    signal();
}

void UploadWorker::setOnline(bool online) {
    std::unique_lock lock(mutex_);
    applyOnline(online);
}

void UploadWorker::applyOnline(bool online) {
    // Only a change from offline to online wakes waiting failures; a repeated report of the same
    // value changes nothing else.
    const bool restored = online && !online_;
    online_ = online;
    if (restored) {
        wakeAllWaiting(config_.now());
        hasPendingWork_ = true;
        signal();
    }
}

bool UploadWorker::idle() {
    std::unique_lock lock(mutex_);
    return !hasPendingWork_ && !paused_ && !authPaused_;
}

UploadWorker::Diagnostics UploadWorker::diagnostics() {
    std::unique_lock lock(mutex_);
    return {stepCount_, keyReadCount_, authPaused_, paused_, online_, hasPendingWork_};
}

void UploadWorker::signal() {
    // The flag outlives the notification: a signal sent while the loop is stepping makes its next
    // wait return at once. Callers hold the mutex.
    signaled_ = true;
    wake_.notify_all();
}

void UploadWorker::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        // While paused no step runs, and the empty outcome makes the loop wait with no deadline
        // until something signals it.
        const Outcome outcome = (!paused_ && !authPaused_) ? step(lock) : Outcome{};
        if (stopped_) break;
        if (!outcome.worked) {
            // Nothing is due now: the receipts of this burst of answers go to the disk before
            // the sleep, which may last until the computer is switched off.
            makeReceiptsDurable();
            wait(lock, outcome.sleepUntil);
        }
    }
}

void UploadWorker::wait(std::unique_lock<std::recursive_mutex>& lock,
                        std::optional<Timestamp> until) {
    if (stopped_) return;
    if (signaled_) {
        signaled_ = false;
        return;
    }
    const auto woken = [this] { return stopped_ || signaled_; };
    if (until) {
        const double seconds = std::chrono::duration<double>(*until - config_.now()).count();
        if (seconds <= 0) return;
        // Example: a deadline 90 s ahead waits 90 s; one 5 hours ahead waits 3600 s, after which
        // the loop steps and waits again.
        const auto timeout = std::chrono::duration<double>(std::clamp(seconds, 0.001, 3600.0));
        wake_.wait_for(lock, timeout, woken);
    } else {
        wake_.wait(lock, woken);
    }
    signaled_ = false;
}

UploadWorker::Outcome UploadWorker::step(std::unique_lock<std::recursive_mutex>& lock) {
    stepCount_ += 1;
    // The key is read once and cached until kick, keyChanged or retryAll clears keyLoaded_;
    // keyReadCount_ counts those reads.
    if (!keyLoaded_) {
        cachedKey_ = config_.key ? config_.key() : std::nullopt;
        keyLoaded_ = true;
        keyReadCount_ += 1;
    }
    if (!cachedKey_ || cachedKey_->empty()) {
        // Paused, and deliberately still pending: nothing of these recordings reaches the server.
        reports_.problem(std::string(kNoKeyProblem));
        paused_ = true;
        return {};
    }
    // A key is there now: the request for one is answered, whether or not anything is left to
    // send (otherwise only a later successful upload would clear it).
    reports_.problemResolved(kNoKeyProblem);

    // Captured before the request so its answer is judged against the key it was sent with.
    const int generation = keyGeneration_;
    const Timestamp now = config_.now();
    std::optional<Timestamp> earliest;
    bool pending = false;

    for (const std::string& name : catalog_.unfinishedFolders()) {
        const RecordingRef read = catalog_.read(name);
        if (!read) continue;
        const Recording& recording = *read;
        const std::string& id = recording.manifest.id;

        auto cached = states_.find(id);
        // The cached state is preferred to the file, since retryAll and wakeAllWaiting change only
        // the cached copies.
        UploadState state = cached != states_.end()
                                ? cached->second
                                : UploadStore::load(recording.folder, transport_->server());
        UploadPlanner::Order order;
        if (config_.shuffle) {
            order = [this](std::vector<UploadPlanner::Candidate> list) {
                std::shuffle(list.begin(), list.end(), rng_);
                return list;
            };
        }
        const auto job = UploadPlanner::next(recording.manifest, state, recording.hash, now, order);
        if (!job) {
            // A recording with nothing to send but an entry in dirtyPersistence_ counts as pending
            // until that entry's time; once it is reached, the state is saved and the step ends as
            // work done.
            if (auto dirty = dirtyPersistence_.find(id); dirty != dirtyPersistence_.end()) {
                if (now < dirty->second) {
                    earliest = earlier(earliest, dirty->second);
                    pending = true;
                    states_[id] = std::move(state);
                    continue;
                }
                save(state, read);
                return {true, std::nullopt};
            }
            const UploadSummary summary =
                UploadPlanner::summary(recording.manifest, state, recording.hash);
            reports_.summary(id, recording.manifest.title, summary);
            // A done recording is marked finished in the catalog; otherwise its earliest retry
            // time joins the sleep deadline.
            if (summary.done) {
                catalog_.markFinished(name);
            } else {
                earliest = earlier(earliest, UploadPlanner::nextWake(state));
                pending = true;
            }
            states_[id] = std::move(state);
            continue;
        }
        // Offline, a due job is not sent; only the summary is refreshed and the recording stays
        // pending.
        if (!online_) {
            reports_.summary(id, recording.manifest.title,
                             UploadPlanner::summary(recording.manifest, state, recording.hash));
            states_[id] = std::move(state);
            pending = true;
            continue;
        }
        // At most one request per step; the worked outcome makes run() step again at once.
        return perform(lock, read, *job, std::move(state), generation);
    }

    // Set only after a full scan without a request, which is when idle() can become true.
    hasPendingWork_ = pending;
    // Offline there is no deadline: only a signal, such as the network coming back, wakes the
    // loop.
    if (online_) return {false, earliest};
    return {};
}

UploadWorker::Outcome UploadWorker::perform(std::unique_lock<std::recursive_mutex>& lock,
                                            const RecordingRef& held, const UploadJob& job,
                                            UploadState state, int generation) {
    const Recording& recording = *held;
    const std::string& id = recording.manifest.id;
    reports_.sending(id);

    // The key may be replaced while the request runs; the request goes with the one read now.
    const std::string key = *cachedKey_;

    std::optional<std::string> localFailure;
    ArchiveAnswer answer = ArchiveAnswer::ok();
    // The mutex is released for the file read and the request, so stop, kick and the other public
    // calls do not wait on the network.
    lock.unlock();
    if (job.isMetadata()) {
        answer = transport_->putMetadata(key, id, recording.body);
    } else {
        const auto bytes = FileBytes::read(recording.folder / job.segment.file);
        if (!bytes) {
            localFailure = kSegmentMissing;
        } else if (auto sent = transport_->putSegmentIfUnchanged(key, id, job.trackKind,
                                                                 job.segment, *bytes)) {
            answer = std::move(*sent);
        } else {
            localFailure = kSegmentChanged;
        }
    }
    lock.lock();

    if (stopped_) {
        reports_.sending(std::nullopt);
        return {};
    }
    // Other operations may have changed the state while the request ran.
    if (auto cached = states_.find(id); cached != states_.end()) state = cached->second;
    if (localFailure) {
        // A local failure becomes corrupt, saved at once and alerted as a conflict; it gets no
        // retry time and waits for the user's retry.
        UploadPlanner::failed(job, UploadState::Status::corrupt, *localFailure, config_.now(),
                              std::nullopt, state);
        save(state, held);
        reports_.conflict(recording.manifest.id, recording.manifest.title, *localFailure);
    } else {
        applyAnswer(recording, job, answer, generation, state);
        // Only a confirmation may wait to be written with the next ones: a failure may keep the
        // worker from this recording for a while.
        save(state, held, answer.kind == ArchiveAnswer::Kind::ok);
    }
    reports_.sending(std::nullopt);
    return {true, std::nullopt};
}

void UploadWorker::applyAnswer(const Recording& recording, const UploadJob& job,
                               const ArchiveAnswer& answer, int generation, UploadState& state) {
    const std::string& id = recording.manifest.id;
    const Timestamp now = config_.now();
    UploadPlanner::apply(answer, job, now, state);
    switch (answer.kind) {
        case ArchiveAnswer::Kind::transient:
            // Only a transient failure is logged with its wait, which apply() has already set.
            logWait(id, job, answer, now, state);
            break;
        case ArchiveAnswer::Kind::missingRecording:
            break;
        case ArchiveAnswer::Kind::conflict:
            reports_.conflict(id, recording.manifest.title, answer.message);
            break;
        case ArchiveAnswer::Kind::ok:
            reports_.problem(std::nullopt);
            reports_.keyAlertCleared();
            // The server is reachable again: every recording's waiting failures are due now.
            states_[id] = state;
            wakeAllWaiting(now);
            state = states_[id];
            break;
        case ArchiveAnswer::Kind::unauthorized:
            // A refusal of a key that was replaced during the request says nothing about the new
            // one.
            if (generation == keyGeneration_) {
                reports_.problem(std::string(kKeyRefusedProblem));
                authPaused_ = true;
                reports_.keyRefused();
            }
            break;
    }
}

void UploadWorker::logWait(const std::string& id, const UploadJob& job, const ArchiveAnswer& answer,
                           Timestamp now, const UploadState& state) {
    // Example log: "Sending microphone/3 of that id again in 30 s: the server's message (backoff
    // after attempt 2)", with the wait rounded to whole seconds.
    const std::string unit =
        job.isMetadata() ? "metadata" : UploadState::key(job.trackKind, job.segment.sequence);
    const UploadState::Item* item = nullptr;
    if (job.isMetadata()) {
        if (state.metadataFailure) item = &*state.metadataFailure;
    } else if (const auto it = state.segments.find(unit); it != state.segments.end()) {
        item = &it->second;
    }
    if (!item || !item->nextAttemptAt) return;
    const auto wait = std::chrono::round<std::chrono::seconds>(*item->nextAttemptAt - now);
    AppLogger::shared().info(
        "upload", "Sending " + unit + " of " + id + " again in " + std::to_string(wait.count()) +
                      " s: " + answer.message + " (" +
                      UploadPlanner::waitReason(item->attempts, answer.retryAfterSeconds) + ")");
}

void UploadWorker::wakeAllWaiting(Timestamp now) {
    for (auto& [id, state] : states_) {
        // Only states with some failed item carrying a retry time are touched; networkRestored
        // keeps server-directed times still ahead.
        if (UploadPlanner::nextWake(state)) UploadPlanner::networkRestored(now, state);
    }
}

}  // namespace quorel
