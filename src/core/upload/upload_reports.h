#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/upload/upload_callbacks.h"
#include "core/upload/upload_summary.h"

namespace quorel {

// The upload worker's reports, each passed to its callback only when it says something new: a
// recording's summary when it changed, the global problem when it changed, one conflict alert per
// recording until the recording completes or the user retries, one alert for a refused key until
// a request succeeds, the key is replaced or the user retries, and a recording's completion once
// (also in the log).
//
// Not thread-safe: the worker uses it under its lock, where the callbacks run.
class UploadReports {
  public:
    explicit UploadReports(UploadCallbacks callbacks);

    void sending(const std::optional<std::string>& id);
    void problem(const std::optional<std::string>& problem);
    // Clears the problem if it is still `problem` (its cause went away).
    void problemResolved(const std::string& problem);
    void summary(const std::string& id, const std::string& title, const UploadSummary& summary);
    void conflict(const std::string& id, const std::string& title, const std::string& message);
    void keyRefused();
    // Logged and reported the first time only. A completed recording may be alerted about again.
    void completed(const std::string& id, const std::string& title, const UploadSummary& summary);

    // A refused key is alerted about again (a request succeeded, or the key was replaced).
    void keyAlertCleared();
    // The user retried everything: every alert may come again.
    void alertsCleared();

  private:
    const UploadCallbacks callbacks_;
    std::optional<std::string> lastProblem_;
    bool hasReportedProblem_ = false;
    std::map<std::string, std::pair<std::string, UploadSummary>> lastSummaries_;
    bool alertedKey_ = false;
    std::set<std::string> alertedConflicts_;
    std::set<std::string> completed_;
};

}  // namespace quorel
