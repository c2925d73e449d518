// quorel --snapshot DIR: every preview rendered without a display (the menu in each preview state,
// the pill, each setup step and each settings tab), as PNG files that read back, the dark
// appearance darker than the light one.

#include <gtest/gtest.h>

#include <QtGui/QImage>

#include "app/quorel_run.h"

namespace quorel::testing {
namespace {

// The mean lightness of an image, 0 to 255.
double meanLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightness();
    }
    return sum / (static_cast<double>(image.width()) * image.height());
}

TEST(SnapshotProcess, WritesEveryPreviewInBothAppearances) {
    TestFolder folder;
    const auto out = folder.path() / "shots";
    // No display: the mode must not need one.
    const auto dataHome = folder.path() / "data";
    QuorelRun run(folder, {"--snapshot", out.string()}, "snapshot",
                  {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + folder.path().string(),
                   "XDG_DATA_HOME=" + dataHome.string()});
    ASSERT_EQ(run.exitCode(std::chrono::seconds(60)), 0) << run.err();
    // A command-line mode never takes the application's lock.
    EXPECT_FALSE(std::filesystem::exists(dataHome / "Quorel" / ".quorel.lock"));

    std::vector<std::string> stems;
    for (const char* state : {"idle", "setupNeeded", "recordingMeeting", "silentSystemWarning",
                              "meetingDetected", "uploading", "noMicrophone"}) {
        stems.push_back(std::string("menu-") + state);
    }
    for (const char* other :
         {"hud-recording", "hud-silent", "onboarding-connect", "onboarding-audio",
          "onboarding-meetings", "settings-general", "settings-meetings", "settings-storage",
          "settings-voice", "settings-voice-slow-model"}) {
        stems.push_back(other);
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, stems.size() * 2) << "nothing but the previews";
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        const QImage light(QString::fromStdString((out / (stem + "-light.png")).string()));
        const QImage dark(QString::fromStdString((out / (stem + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull());
        ASSERT_FALSE(dark.isNull());
        EXPECT_GE(light.width(), 100);
        EXPECT_GE(light.height(), 40);
        EXPECT_EQ(light.size(), dark.size()) << "the same layout in both appearances";
        EXPECT_LT(meanLightness(dark) + 60, meanLightness(light)) << "dark is darker";
    }
}

}  // namespace
}  // namespace quorel::testing
