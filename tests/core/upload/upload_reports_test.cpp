/*
 * Tests UploadReports, which is built from a set of callbacks and decides which reports reach
 * them. Summary and problem reports are dropped when they repeat the last one sent. Sending
 * reports always pass through. A conflict alert fires once per recording and the key alert once,
 * until a clear or a completion lets them fire again. Each recording's completion is reported
 * once.
 */
#include "core/upload/upload_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorel {
namespace {

// Every callback appends one line, so a test reads what reached the callbacks in order.
class UploadReportsTest : public ::testing::Test {
  protected:
    std::vector<std::string> heard;
    // Members are initialised in declaration order, so heard already exists when callbacks() runs;
    // the lambdas capture this, so every report lands in this fixture's heard.
    UploadReports reports{callbacks()};

    UploadCallbacks callbacks() {
        UploadCallbacks c;
        c.onSummary = [this](const std::string& id, const std::string& title,
                             const UploadSummary& s) {
            heard.push_back("summary " + id + " " + title + " " + std::to_string(s.sent));
        };
        c.onProblem = [this](const std::optional<std::string>& problem) {
            heard.push_back("problem " + problem.value_or("-"));
        };
        c.onSending = [this](const std::optional<std::string>& id) {
            heard.push_back("sending " + id.value_or("-"));
        };
        c.onAlert = [this](const UploadAlert& alert) {
            // Unauthorized alerts become the bare line "alert key", so the tests can tell them
            // apart from per-recording conflict alerts.
            heard.push_back(alert.kind == UploadAlert::Kind::unauthorized
                                ? "alert key"
                                : "alert " + alert.recordingId + " " + alert.message);
        };
        c.onCompleted = [this](const std::string& id, const std::string&) {
            heard.push_back("completed " + id);
        };
        return c;
    }
};

// A summary counts as changed when its id, its title or its sent count differs from the last one.
// Switching a to b and back therefore reports each time, but the second identical call does not.
// Sending is never filtered, so "sending a" appears twice.
TEST_F(UploadReportsTest, SummariesAndProblemsOnlyWhenTheyChange) {
    UploadSummary summary;
    summary.sent = 1;
    reports.summary("a", "Sync", summary);
    reports.summary("a", "Sync", summary);
    reports.summary("b", "Sync", summary);
    reports.summary("a", "Renamed", summary);
    summary.sent = 2;
    reports.summary("a", "Renamed", summary);
    // The first problem report goes out even when it says "none".
    reports.problem(std::nullopt);
    reports.problem(std::nullopt);
    reports.problem("No key");
    reports.problem("No key");
    reports.problem(std::nullopt);
    reports.sending("a");
    reports.sending("a");
    EXPECT_EQ(heard,
              (std::vector<std::string>{"summary a Sync 1", "summary b Sync 1",
                                        "summary a Renamed 1", "summary a Renamed 2", "problem -",
                                        "problem No key", "problem -", "sending a", "sending a"}));
}

// The second conflict for a is swallowed even though its message differs, because suppression is
// per recording, not per text. Completing a lets a's conflict alert fire again before
// alertsCleared runs. alertsCleared also re-arms the key alert, as the final "alert key" shows.
TEST_F(UploadReportsTest, AlertsOnceUntilClearedAndCompletionOnce) {
    reports.conflict("a", "Sync", "Refused: one");
    reports.conflict("a", "Sync", "Refused: two");
    reports.conflict("b", "Sync", "Refused: one");
    reports.keyRefused();
    reports.keyRefused();
    reports.keyAlertCleared();
    reports.keyRefused();
    UploadSummary done;
    done.done = true;
    reports.completed("a", "Sync", done);
    reports.completed("a", "Sync", done);
    reports.conflict("a", "Sync", "Refused: after completion");
    reports.alertsCleared();
    reports.conflict("b", "Sync", "Refused: retried");
    reports.keyRefused();
    EXPECT_EQ(heard, (std::vector<std::string>{"alert a Refused: one", "alert b Refused: one",
                                               "alert key", "alert key", "completed a",
                                               "alert a Refused: after completion",
                                               "alert b Refused: retried", "alert key"}));
}

}  // namespace
}  // namespace quorel
