#include "whisper/whisper_speed_meter.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace quorel {
namespace {

TEST(WhisperSpeedMeterTest, StandInsHaveThePublishedShapeAndWeightType) {
    const auto turbo = WhisperSpeedMeter::standIn(VoiceModel::turbo);
    ASSERT_TRUE(turbo.has_value());
    EXPECT_EQ(turbo->audioLayers, TensorFreeModel::largeV3Turbo().audioLayers);
    EXPECT_EQ(turbo->mels, 128);
    EXPECT_EQ(turbo->fileType, 8);  // q5_0
    const auto small = WhisperSpeedMeter::standIn(VoiceModel::small);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->audioState, TensorFreeModel::small().audioState);
    EXPECT_EQ(small->fileType, 9);  // q5_1
    EXPECT_FALSE(WhisperSpeedMeter::standIn(VoiceModel::basic).has_value());
}

// A quantised model of the tiny shape: the measurement runs the recogniser and times it, and a
// measurement no longer wanted gives no figure.
TEST(WhisperSpeedMeterTest, MeasuresAQuantisedModelAndStopsWhenAsked) {
    TensorFreeModel tiny = TensorFreeModel::tiny();
    tiny.fileType = 8;
    const auto milliseconds = WhisperSpeedMeter::measure(tiny, {});
    ASSERT_TRUE(milliseconds.has_value());
    EXPECT_GT(*milliseconds, 0);
    EXPECT_LT(*milliseconds, 60'000);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(WhisperSpeedMeter::measure(tiny, stop.get_token()).has_value());

    WhisperSpeedMeter meter;
    EXPECT_NE(meter.machine().find(" threads"), std::string::npos) << meter.machine();
    EXPECT_EQ(meter.machine().find("no CPU code"), std::string::npos) << meter.machine();
}

}  // namespace
}  // namespace quorel
