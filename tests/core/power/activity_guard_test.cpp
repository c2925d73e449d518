/*
 * Tests that ActivityGuard holds at most one activity from an ActivityAssertions source while
 * recording or uploading. It drops the activity when neither is active. The test's assertions
 * object counts live activities through Held's constructor and destructor and logs each reason
 * asked for. It can be told to refuse, in which case begin returns null. Each table case runs a
 * sequence of steps against a fresh guard. It then checks the held reason, the live count and the
 * begin log, and finally confirms that destroying the guard releases its activity.
 */
#include "core/power/activity_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorel {
namespace {

// Records what the guard begins and how many activities are alive; refuses when told to.
class RecordingAssertions final : public ActivityAssertions {
  public:
    // Adds one to the shared count when built and takes one away when destroyed. The count
    // therefore equals the activities still alive.
    class Held final : public Activity {
      public:
        explicit Held(int& alive) : alive_(alive) { ++alive_; }
        ~Held() override { --alive_; }

      private:
        int& alive_;
    };

    // The reason is logged even when refusing, so a refused request still appears in `begun`.
    std::unique_ptr<Activity> begin(const std::string& reason) override {
        begun.push_back(reason);
        if (refuse) return nullptr;
        return std::make_unique<Held>(alive);
    }

    std::vector<std::string> begun;
    int alive = 0;
    bool refuse = false;
};

// Refuse and Accept change the fake's behaviour rather than calling the guard.
enum class Step { Record, StopRecording, Upload, StopUploading, StopAll, Refuse, Accept };

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> held;  // the reason held at the end
    std::vector<std::string> begun;   // every activity asked for, in order
};

constexpr const char* kRecording = "Quorel active audio recording";
constexpr const char* kUpload = "Quorel archive upload";

TEST(ActivityGuardTest, HoldsOneWorkActivityWhileRecordingOrUploading) {
    // The reason is fixed when the activity begins and kept while either flag stays set. A new
    // reason is asked for only once the old activity has ended.
    const std::vector<Case> cases = {
        {"nothing to do", {}, std::nullopt, {}},
        {"recording", {Step::Record}, kRecording, {kRecording}},
        {"recording ended", {Step::Record, Step::StopRecording}, std::nullopt, {kRecording}},
        {"uploading", {Step::Upload}, kUpload, {kUpload}},
        {"repeated updates keep the one activity",
         {Step::Record, Step::Record, Step::Upload, Step::Record},
         kRecording,
         {kRecording}},
        {"an upload during a recording keeps the recording's reason until both end",
         {Step::Record, Step::Upload, Step::StopRecording},
         kRecording,
         {kRecording}},
        {"both ended",
         {Step::Record, Step::Upload, Step::StopRecording, Step::StopUploading},
         std::nullopt,
         {kRecording}},
        {"a recording during an upload keeps the upload's reason",
         {Step::Upload, Step::Record},
         kUpload,
         {kUpload}},
        {"a new activity after both ended takes the current reason",
         {Step::Record, Step::StopRecording, Step::Upload},
         kUpload,
         {kRecording, kUpload}},
        {"stopAll ends the activity", {Step::Record, Step::StopAll}, std::nullopt, {kRecording}},
        {"after stopAll an upload in flight begins one again",
         {Step::Record, Step::Upload, Step::StopAll, Step::Upload},
         kUpload,
         {kRecording, kUpload}},
        {"a refused activity is asked for again at the next update",
         {Step::Refuse, Step::Record, Step::Accept, Step::Upload},
         kRecording,
         {kRecording, kRecording}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per case. The guard lives in an inner scope so its destruction can be
        // checked below.
        RecordingAssertions assertions;
        {
            ActivityGuard guard(assertions);
            for (const Step step : c.steps) {
                switch (step) {
                    case Step::Record:
                        guard.setRecording(true);
                        break;
                    case Step::StopRecording:
                        guard.setRecording(false);
                        break;
                    case Step::Upload:
                        guard.setUploading(true);
                        break;
                    case Step::StopUploading:
                        guard.setUploading(false);
                        break;
                    case Step::StopAll:
                        guard.stopAll();
                        break;
                    case Step::Refuse:
                        assertions.refuse = true;
                        break;
                    case Step::Accept:
                        assertions.refuse = false;
                        break;
                }
            }
            EXPECT_EQ(guard.heldReason(), c.held);
            EXPECT_EQ(assertions.alive, c.held ? 1 : 0);
            EXPECT_EQ(assertions.begun, c.begun);
        }
        // The guard was destroyed while possibly holding an activity, and the count back at zero
        // shows it let go.
        EXPECT_EQ(assertions.alive, 0);
    }
}

// stopAll clears the recording flag and ends the activity but leaves uploading set. A later upload
// update therefore begins a new activity, as the table's stopAll case shows.
TEST(ActivityGuardTest, StopAllForgetsTheRecordingButNotTheUpload) {
    RecordingAssertions assertions;
    ActivityGuard guard(assertions);
    guard.setRecording(true);
    guard.setUploading(true);
    guard.stopAll();
    EXPECT_FALSE(guard.isRecording());
    EXPECT_TRUE(guard.isUploading());
    EXPECT_EQ(assertions.alive, 0);
}

}  // namespace
}  // namespace quorel
