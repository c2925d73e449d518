/*
 * Checks that a speed record written to its default path under a given base folder reads back
 * unchanged. Reading a missing, malformed or partly invalid file yields a record that holds only
 * what could be parsed, so those models get measured again.
 */
#include "core/voice/model_speed_record.h"

#include <gtest/gtest.h>

#include "test_folder.h"

namespace quorel {
namespace {

using testing::TestFolder;

TEST(ModelSpeedRecordTest, WrittenFiguresReadBackInAFolderOfTheirOwn) {
    TestFolder folder;
    const auto path = *ModelSpeedRecord::defaultPath(folder.path());
    EXPECT_EQ(path, folder / "Quorel" / "Voice" / "model-speed.json");
    const ModelSpeedRecord record{"haswell, 2 threads",
                                  {{VoiceModel::turbo, 5686}, {VoiceModel::small, 1412}}};
    // The test requires write to return no value when it succeeds, so any value it does return
    // stops the test here.
    ASSERT_FALSE(record.write(path).has_value());
    EXPECT_EQ(ModelSpeedRecord::read(path), record);
    // Without a base folder there is no default path at all, rather than one relative to the
    // working directory.
    EXPECT_FALSE(ModelSpeedRecord::defaultPath(std::nullopt).has_value());
}

TEST(ModelSpeedRecordTest, WhatCannotBeReadIsMeasuredAgain) {
    TestFolder folder;
    const struct {
        const char* name;
        std::string text;
        ModelSpeedRecord expected;
    } cases[] = {
        {"missing file", "", {}},
        {"not JSON", "turbo=5000", {}},
        {"no figures", R"({"machine": "x64, 1 threads"})", {"x64, 1 threads", {}}},
        {"bad figures left out",
         R"({"machine": "m", "milliseconds": {"turbo": -3, "small": "fast", "huge": 9,
             "basic": 40}})",
         {"m", {{VoiceModel::basic, 40}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / (std::string(c.name) + ".json");
        // The missing-file case has no text, so nothing is written and read must still return a
        // default-constructed record.
        if (!c.text.empty()) testing::writeFile(path, c.text);
        // In the last case only basic survives: a negative figure, a string and an unknown model
        // name are each dropped without losing the machine text.
        EXPECT_EQ(ModelSpeedRecord::read(path), c.expected);
    }
}

}  // namespace
}  // namespace quorel
