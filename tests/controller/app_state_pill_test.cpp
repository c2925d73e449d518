// The recording pill's remembered place, as the controller keeps it in the settings file.

#include <gtest/gtest.h>

#include "app_state_fixture.h"

namespace quorel::testing {
namespace {

using AppStatePillTest = AppStateTest;

TEST_F(AppStatePillTest, PlaceIsStoredAsRatiosWithTheScreen) {
    make();
    EXPECT_FALSE(state_->settings().hudOriginXRatio.has_value());

    // Out-of-range ratios are limited to 0...1 before they are stored.
    state_->preferences().setHUDOrigin(1.4, -0.2, 4242U);
    SettingsStore reread(config_.path() / "settings.json");
    EXPECT_EQ(1.0, reread.values().hudOriginXRatio);
    EXPECT_EQ(0.0, reread.values().hudOriginYRatio);
    EXPECT_EQ(4242U, reread.values().hudOriginScreenID);

    // Without a screen number the stored one stays.
    state_->preferences().setHUDOrigin(0.25, 0.75, std::nullopt);
    SettingsStore again(config_.path() / "settings.json");
    EXPECT_EQ(0.25, again.values().hudOriginXRatio);
    EXPECT_EQ(0.75, again.values().hudOriginYRatio);
    EXPECT_EQ(4242U, again.values().hudOriginScreenID);
    EXPECT_EQ(again.values(), state_->settings());
}

}  // namespace
}  // namespace quorel::testing
