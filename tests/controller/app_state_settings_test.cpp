// The controller's operations behind the settings window: the live audio process reading, the
// web dashboard's settings page, the models on disk and the log.

#include <gtest/gtest.h>

#include "app_state_fixture.h"
#include "core/settings/settings_store.h"

namespace quorel::testing {
namespace {

using AppStateSettingsTest = AppStateTest;

// The project sync writes the server address to the settings file itself; a setting the
// controller writes afterwards must not put the old address back.
TEST_F(AppStateSettingsTest, ControllerSettingsKeepTheServerAddress) {
    make();
    state_->archive().setServerURL("https://api.example.com");
    state_->preferences().setShowRecordingHUD(false);
    state_->preferences().setMeetingDetectionMode(MeetingDetectionMode::prompt);
    const AppSettings stored = SettingsStore(config_.path() / "settings.json").values();
    EXPECT_EQ(stored.serverURL, "https://api.example.com");
    EXPECT_FALSE(stored.showRecordingHUD);
    EXPECT_EQ(stored.meetingDetectionMode, MeetingDetectionMode::prompt);
    EXPECT_EQ(state_->archive().serverURL(), "https://api.example.com");
}

TEST_F(AppStateSettingsTest, ProbeReadsTheAudioProcessesWithDetectionOff) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    zoomInCall();
    loop_.pumpFor(100ms);
    // Detection is off, so nothing polls: only the probe fills the list.
    EXPECT_TRUE(state_->meetings().liveAudioProcesses().empty());
    state_->meetings().probe();
    ASSERT_TRUE(pumpUntil([&] { return !state_->meetings().liveAudioProcesses().empty(); }));
    EXPECT_EQ(state_->meetings().liveAudioProcesses().front().pid, 100);
    EXPECT_TRUE(state_->meetings().liveMeetingFamilies().contains("zoom"));
}

TEST_F(AppStateSettingsTest, WebSettingsOpenTheDashboardOfTheServer) {
    std::vector<std::string> opened;
    customize_ = [&](AppServices& services) {
        services.openURL = [&](const std::string& url) { opened.push_back(url); };
    };
    make();
    struct Case {
        const char* server;
        const char* override;
        const char* page;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", "", "https://example.com/settings"},
        {"https://api.example.com", "https://dash.example.org",
         "https://dash.example.org/settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        opened.clear();
        state_->archive().setServerURL(c.server);
        state_->archive().setWebURLOverride(c.override);
        state_->openWebSettings();
        EXPECT_EQ(opened, std::vector<std::string>{c.page});
    }
}

TEST_F(AppStateSettingsTest, ModelsAndLogFile) {
    TestFolder logs;
    AppLogger logger(logs.path() / "quorel.log", 1 << 20);
    customize_ = [&](AppServices& services) { services.logger = &logger; };
    make();
    // No model store: only the built-in recogniser is there.
    EXPECT_FALSE(state_->voice().modelInstalled(VoiceModel::turbo));
    EXPECT_FALSE(state_->voice().modelInstalled(VoiceModel::small));
    EXPECT_TRUE(state_->voice().modelInstalled(VoiceModel::basic));
    EXPECT_EQ(state_->logFile(), logs.path() / "quorel.log");
    // The controller logs until it is gone; the logger is this test's.
    state_.reset();
}

}  // namespace
}  // namespace quorel::testing
