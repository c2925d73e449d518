#include "controller/preferences.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_folder.h"

namespace quorel {
namespace {

// Each change is written to the store and announced with the values before it; an unchanged
// value writes and announces nothing; a value another owner wrote to the store is kept.
TEST(PreferencesTest, WritesAndAnnouncesOnlyRealChangesAndKeepsOthersWrites) {
    testing::TestFolder folder;
    SettingsStore store(folder.path() / "settings.json");
    std::vector<AppSettings> before;
    Preferences preferences(&store, nullptr,
                            [&](const AppSettings& values) { before.push_back(values); });
    const AppSettings defaults = preferences.values();

    preferences.setMeetingGroup("zoom", defaults.enabledMeetingGroupIDs.contains("zoom"));
    preferences.setRetentionPolicy(defaults.retentionPolicy);
    EXPECT_TRUE(before.empty());

    // The project sync writes the server address to the store directly.
    store.apply([&] {
        AppSettings next = store.values();
        next.serverURL = "https://archive.example";
        return next;
    }());
    preferences.setAutoStopOnMeetingEnd(!defaults.autoStopOnMeetingEnd);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].autoStopOnMeetingEnd, defaults.autoStopOnMeetingEnd);
    EXPECT_EQ(preferences.values().serverURL, "https://archive.example");

    // What was written is what a new start reads.
    preferences.setHUDOrigin(1.7, -0.2, 3);
    SettingsStore reread(folder.path() / "settings.json");
    EXPECT_EQ(reread.values().autoStopOnMeetingEnd, !defaults.autoStopOnMeetingEnd);
    EXPECT_EQ(reread.values().serverURL, "https://archive.example");
    EXPECT_EQ(reread.values().hudOriginXRatio, 1.0);
    EXPECT_EQ(reread.values().hudOriginYRatio, 0.0);
    EXPECT_EQ(reread.values().hudOriginScreenID, 3u);
}

}  // namespace
}  // namespace quorel
