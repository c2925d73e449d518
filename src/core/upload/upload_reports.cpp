/*
 * Filters the worker's reports so each callback fires only on news. It keeps one remembered
 * problem, a remembered summary per recording id, sets of recordings already alerted or completed,
 * and a flag for the key alert. The clearing calls reset that memory so the alerts may come again.
 */
#include "core/upload/upload_reports.h"

#include "core/log/app_logger.h"

namespace quorel {

UploadReports::UploadReports(UploadCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

void UploadReports::sending(const std::optional<std::string>& id) {
    // Passed straight through with no deduplication; the worker sends an absent id when a request
    // ends.
    if (callbacks_.onSending) callbacks_.onSending(id);
}

void UploadReports::problem(const std::optional<std::string>& problem) {
    // hasReportedProblem_ makes the very first call report even an absent problem; afterwards
    // problem("x") twice gives one callback, and a later absent problem gives another.
    if (hasReportedProblem_ && lastProblem_ == problem) return;
    hasReportedProblem_ = true;
    lastProblem_ = problem;
    if (callbacks_.onProblem) callbacks_.onProblem(problem);
}

void UploadReports::problemResolved(const std::string& problem) {
    // A different problem reported since then is left in place.
    if (lastProblem_ == problem) this->problem(std::nullopt);
}

void UploadReports::summary(const std::string& id, const std::string& title,
                            const UploadSummary& summary) {
    // Compared per id with both the title and the counts, so a renamed recording is reported again
    // even when its counts are unchanged.
    auto last = lastSummaries_.find(id);
    if (last != lastSummaries_.end() && last->second.first == title &&
        last->second.second == summary) {
        return;
    }
    lastSummaries_[id] = {title, summary};
    if (callbacks_.onSummary) callbacks_.onSummary(id, title, summary);
}

void UploadReports::conflict(const std::string& id, const std::string& title,
                             const std::string& message) {
    if (!alertedConflicts_.insert(id).second) return;
    if (callbacks_.onAlert) callbacks_.onAlert(UploadAlert::conflict(id, title, message));
}

void UploadReports::keyRefused() {
    if (alertedKey_) return;
    alertedKey_ = true;
    if (callbacks_.onAlert) callbacks_.onAlert(UploadAlert::unauthorized());
}

void UploadReports::completed(const std::string& id, const std::string& title,
                              const UploadSummary& summary) {
    // Erased before the once-only check, so a conflict after completion alerts again.
    alertedConflicts_.erase(id);
    if (!completed_.insert(id).second) return;
    AppLogger::shared().info("upload", "Upload complete for " + id + " (" +
                                           std::to_string(summary.sent) + "/" +
                                           std::to_string(summary.total) + " segments)");
    if (callbacks_.onCompleted) callbacks_.onCompleted(id, title);
}

void UploadReports::keyAlertCleared() {
    alertedKey_ = false;
}

void UploadReports::alertsCleared() {
    alertedKey_ = false;
    alertedConflicts_.clear();
}

}  // namespace quorel
