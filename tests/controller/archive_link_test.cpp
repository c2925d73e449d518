// The archive link on the real controller with a real upload worker over a scripted archive: the
// upload problem and the attention the menu shows follow the worker, read from one place.

#include <gtest/gtest.h>

#include <mutex>

#include "app_state_fixture.h"
#include "core/upload/scripted_archive.h"

namespace quorel::testing {
namespace {

class ArchiveLinkTest : public AppStateTest {
  protected:
    ArchiveLinkTest() {
        customize_ = [this](AppServices& services) {
            services.makeUploadWorker = [this](const std::string&, UploadWorker::Config config,
                                               UploadWorker::Callbacks callbacks) {
                return std::make_unique<UploadWorker>(std::move(config), archive_.transport(),
                                                      std::move(callbacks));
            };
            services.apiKey = [this] { return key(); };
            services.syncConfig.storedKey = [this] { return key(); };
            services.syncConfig.storeKey =
                [this](const std::string& next) -> std::optional<std::string> {
                std::lock_guard lock(keyMutex_);
                key_ = next.empty() ? std::nullopt : std::optional(next);
                return std::nullopt;
            };
        };
    }
    // The worker uses the archive until the controller is gone.
    ~ArchiveLinkTest() override {
        state_.reset();
        loop_.pumpFor(50ms);
    }

    std::optional<std::string> key() {
        std::lock_guard lock(keyMutex_);
        return key_;
    }

    ScriptedArchive archive_;
    std::mutex keyMutex_;
    std::optional<std::string> key_;
};

// Setup saved a key and finished with nothing left to upload: the request for a key must go at
// once, not wait for a later upload or a Retry.
TEST_F(ArchiveLinkTest, SavingAKeyClearsTheMissingKeyProblemWithNothingToUpload) {
    make([](AppSettings& s) {
        s.setupCompleted = false;
        s.serverURL = ScriptedArchive::kServer;
    });
    ASSERT_TRUE(pumpUntil([&] { return state_->archive().uploadProblem().has_value(); }));
    EXPECT_EQ(state_->archive().uploadProblem(), UploadWorker::kNoKeyProblem);
    EXPECT_TRUE(state_->uploadNeedsAttention());
    EXPECT_TRUE(state_->needsAttention());

    int attentionChanges = 0;
    state_->addObserver([&](AppState::Property p) {
        attentionChanges += p == AppState::Property::uploadNeedsAttention;
    });
    bool saved = false;
    state_->archive().saveAPIKey(
        "qrl_new_key", [&](const std::optional<std::string>& failure) { saved = !failure; });
    ASSERT_TRUE(pumpUntil([&] { return saved; }));
    state_->completeSetup();

    ASSERT_TRUE(pumpUntil([&] { return !state_->archive().uploadProblem().has_value(); }, 5s))
        << "still showing: " << state_->archive().uploadProblem().value_or("");
    EXPECT_FALSE(state_->uploadNeedsAttention());
    EXPECT_FALSE(state_->needsAttention());
    EXPECT_GT(attentionChanges, 0) << "the menu was never told";
    EXPECT_TRUE(archive_.requests().empty());
}

TEST_F(ArchiveLinkTest, TypedServerAddressIsTrimmedAndAppliedOnlyWhenItChanges) {
    make();
    int settingsChanges = 0;
    state_->addObserver(
        [&](AppState::Property p) { settingsChanges += p == AppState::Property::settings; });
    struct Step {
        const char* typed;
        std::string server;
        bool changes;
    };
    const Step steps[] = {
        {"  https://api.example.com \n", "https://api.example.com", true},
        {"https://api.example.com", "https://api.example.com", false},
        {"\thttps://api.example.com  ", "https://api.example.com", false},
        {"https://api.other.example", "https://api.other.example", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        settingsChanges = 0;
        state_->archive().setServerURL(step.typed);
        EXPECT_EQ(state_->archive().serverURL(), step.server);
        EXPECT_EQ(settingsChanges > 0, step.changes);
        EXPECT_EQ(SettingsStore(config_.path() / "settings.json").values().serverURL, step.server);
    }
}

// The design-time copy runs the real link on preview services: the sample list and the key
// presence show at once, and a connection test or a saved key work without network or keyring.
TEST(ArchiveLinkPreviewTest, PreviewServicesAnswerLikeAServerWithTheSampleProjects) {
    PumpedMainLoop loop;
    for (const auto preview : {AppState::PreviewState::idle, AppState::PreviewState::setupNeeded}) {
        SCOPED_TRACE(std::string(AppState::previewName(preview)));
        const bool keyed = preview != AppState::PreviewState::setupNeeded;
        AppState state(loop, preview);
        ArchiveLink& archive = state.archive();
        EXPECT_EQ(archive.projects().size(), 3u);
        EXPECT_EQ(archive.hasAPIKey(), keyed);
        EXPECT_EQ(state.needsSetup(), !keyed);

        if (!keyed) {
            std::optional<std::optional<std::string>> result;
            archive.saveAPIKey(" qrl_typed ", [&](const std::optional<std::string>& failure) {
                result = failure;
            });
            ASSERT_TRUE(loop.pumpUntil([&] { return result.has_value(); }, 5s));
            EXPECT_EQ(*result, std::nullopt);
            EXPECT_TRUE(archive.hasAPIKey());
        }
        archive.testConnection(std::nullopt);
        ASSERT_TRUE(loop.pumpUntil([&] { return archive.lastConnectionTest().has_value(); }, 5s));
        EXPECT_TRUE(archive.lastConnectionTest()->ok);
        EXPECT_EQ(archive.lastConnectionTest()->projectCount, 3);
        EXPECT_EQ(archive.projects().size(), 3u);
    }
}

}  // namespace
}  // namespace quorel::testing
