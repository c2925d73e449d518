// The upload worker's receipts: each recording's uploads.json, written after every answer (a
// confirmation may wait up to kReceiptWriteInterval to be written with the next ones) and made
// durable before anything relies on them.

#include "core/log/app_logger.h"
#include "core/upload/upload_planner.h"
#include "core/upload/upload_store.h"
#include "core/upload/upload_worker.h"

namespace quorel {

bool UploadWorker::makeReceiptsDurable() {
    std::unique_lock lock(mutex_);
    writeHeldReceipts(true);
    bool allDurable = true;
    for (auto it = receiptsNotDurable_.begin(); it != receiptsNotDurable_.end();) {
        const auto& [id, folder] = *it;
        std::optional<std::string> failure = config_.makeReceiptDurable(folder);
        if (failure && !std::filesystem::exists(folder)) {
            // The recording was deleted: nothing is left to keep.
            failure.reset();
        } else if (failure) {
            AppLogger::shared().error("upload",
                                      "Failed flushing uploads.json for " + id + ": " + *failure);
            // A failed flush may have dropped the data it was given, and flushing again could
            // report success anyway; only a new save with its own flushes is known to be on disk.
            if (auto state = states_.find(id); state != states_.end()) {
                failure = UploadStore::save(state->second, folder);
                if (failure) {
                    AppLogger::shared().error(
                        "upload", "Failed persisting uploads.json for " + id + ": " + *failure);
                }
            }
        }
        if (failure) {
            allDurable = false;
            ++it;
        } else {
            it = receiptsNotDurable_.erase(it);
        }
    }
    return allDurable;
}

void UploadWorker::save(UploadState& state, const RecordingRef& recording, bool mayWait) {
    const std::string& id = recording->manifest.id;
    UploadSummary summary = UploadPlanner::summary(recording->manifest, state, recording->hash);
    if (summary.done && !state.completedAt) state.completedAt = config_.now();
    states_[id] = state;
    writeHeldReceipts(false);
    if (mayWait && !summary.done && !dirtyPersistence_.contains(id)) {
        const auto written = receiptWritten_.find(id);
        if (written != receiptWritten_.end() &&
            std::chrono::steady_clock::now() - written->second < kReceiptWriteInterval) {
            receiptsHeld_[id] = recording;
            reports_.summary(id, recording->manifest.title, summary);
            return;
        }
    }
    writeReceipt(*recording, summary);
}

void UploadWorker::writeReceipt(const Recording& recording, UploadSummary summary) {
    const std::string& id = recording.manifest.id;
    receiptsHeld_.erase(id);
    receiptWritten_[id] = std::chrono::steady_clock::now();
    const auto failure =
        UploadStore::save(states_.at(id), recording.folder, AtomicFile::Durability::deferred);
    if (failure) {
        AppLogger::shared().error("upload",
                                  "Failed persisting uploads.json for " + id + ": " + *failure);
        dirtyPersistence_[id] = config_.now() + std::chrono::seconds(5);
        if (!summary.lastError) summary.lastError = kReceiptNotSaved;
        summary.done = false;
    } else {
        dirtyPersistence_.erase(id);
        receiptsNotDurable_[id] = recording.folder;
    }
    reports_.summary(id, recording.manifest.title, summary);
    if (!failure && summary.done) {
        catalog_.markFinished(recording.folderName);
        reports_.completed(id, recording.manifest.title, summary);
    }
}

void UploadWorker::writeHeldReceipts(bool all) {
    if (receiptsHeld_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    // A copy: writing reports, and a report's receiver may call back into the worker.
    const auto held = receiptsHeld_;
    for (const auto& [id, recording] : held) {
        if (!all && now - receiptWritten_[id] < kReceiptWriteInterval) continue;
        const auto state = states_.find(id);
        if (state == states_.end() || !receiptsHeld_.contains(id) ||
            !std::filesystem::exists(recording->folder)) {
            // Written meanwhile, or the recording is gone: nothing is left to write.
            receiptsHeld_.erase(id);
            continue;
        }
        writeReceipt(*recording,
                     UploadPlanner::summary(recording->manifest, state->second, recording->hash));
    }
}

}  // namespace quorel
