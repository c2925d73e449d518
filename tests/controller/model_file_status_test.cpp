/*
 * Checks how ModelFileStatus::from ranks a running download, an installed file and a stored
 * problem into one status with its percent text and shown problem.
 */
#include "controller/model_file_status.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Kind = ModelFileStatus::Kind;

TEST(ModelFileStatusTest, DownloadThenInstalledThenMissing) {
    struct Case {
        const char* name;
        std::optional<double> download;
        bool installed;
        std::optional<std::string> problem;
        Kind kind;
        std::string percent;
        std::optional<std::string> shownProblem;
    };
    // A download wins over an installed file and hides any problem. The percent is cut off, not
    // rounded (0.429 gives 42 %, 0.999 gives 99 %), and is empty when not downloading. A problem
    // shows only when the file is missing.
    const Case cases[] = {
        {"download starts", 0.0, false, std::nullopt, Kind::downloading, "0 %", std::nullopt},
        {"percent is truncated", 0.429, false, std::nullopt, Kind::downloading, "42 %",
         std::nullopt},
        {"almost done", 0.999, false, std::nullopt, Kind::downloading, "99 %", std::nullopt},
        {"a download hides the old problem", 0.5, false, "Checksum mismatch.", Kind::downloading,
         "50 %", std::nullopt},
        {"a download wins over a file on disk", 1.0, true, std::nullopt, Kind::downloading, "100 %",
         std::nullopt},
        {"installed", std::nullopt, true, "Checksum mismatch.", Kind::downloaded, "", std::nullopt},
        {"missing", std::nullopt, false, std::nullopt, Kind::missing, "", std::nullopt},
        {"missing after a failure", std::nullopt, false, "Checksum mismatch.", Kind::missing, "",
         "Checksum mismatch."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = ModelFileStatus::from(c.download, c.installed, c.problem);
        EXPECT_EQ(status.kind, c.kind);
        EXPECT_EQ(status.percentText, c.percent);
        EXPECT_EQ(status.problem, c.shownProblem);
        // Only download cases check that the fraction is passed through unchanged.
        if (c.download) {
            EXPECT_DOUBLE_EQ(status.fraction, *c.download);
        }
    }
}

}  // namespace
}  // namespace quorel
