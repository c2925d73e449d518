#include "core/settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/settings/settings_codec.h"
#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

using nlohmann::json;
using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

// 2026-01-31T12:00:00Z, the time a test's bad file is moved aside at.
Timestamp fixedNow() {
    return Timestamp(std::chrono::seconds(1'769'860'800));
}

// A store on `file` whose log goes to `log`.
struct Fixture {
    TestFolder folder;
    std::filesystem::path file = SettingsStore::defaultPath(folder / "config");
    AppLogger logger{folder / "quorel.log", AppLogger::kDefaultMaxBytes};

    SettingsStore open() { return SettingsStore(file, logger, fixedNow); }
    std::string log() {
        logger.flush();
        return readFile(folder / "quorel.log");
    }
    json stored() const { return json::parse(readFile(file)); }
};

// Every key's value as it is written to the file; null for an absent value.
json asStored(const AppSettings& settings) {
    json object = json::object();
    for (auto key : allSettingKeys) SettingsCodec::encode(key, settings, object);
    json all = json::object();
    for (auto key : allSettingKeys) {
        const std::string name(toString(key));
        all[name] = object.contains(name) ? object[name] : json();
    }
    return all;
}

struct FileIdentity {
    ino_t inode = 0;
    timespec modified{};
};

FileIdentity identity(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return {info.st_ino, info.st_mtim};
}

bool same(const FileIdentity& a, const FileIdentity& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

TEST(SettingsStore, DefaultPathIsQuorelInTheConfigFolder) {
    EXPECT_EQ(SettingsStore::defaultPath("/home/u/.config"),
              "/home/u/.config/Quorel/settings.json");
}

TEST(SettingsStore, FreshInstallationReadsTheDefaults) {
    Fixture f;
    SettingsStore store = f.open();

    const std::vector<std::pair<std::string, json>> expected = {
        {"selectedMicUID", json()},
        {"listeningEnabled", false},
        {"voiceModel", "turbo"},
        {"trialMode", false},
        {"trialScenario", "live"},
        {"meetingDetectionMode", "automatic"},
        {"autoStopOnMeetingEnd", true},
        {"stopGraceSeconds", 20.0},
        {"showRecordingHUD", true},
        {"retentionPolicy", "days30"},
        {"enabledMeetingGroupIDs", {"browsers", "chrome", "other", "slack", "teams", "zoom"}},
        {"setupCompleted", false},
        {"setupSkipped", false},
        {"serverURL", json()},
        {"webURLOverride", ""},
        {"hudOriginXRatio", json()},
        {"hudOriginYRatio", json()},
        {"hudOriginScreenID", json()},
    };
    ASSERT_EQ(expected.size(), allSettingKeys.size());
    const json actual = asStored(store.values());
    for (const auto& [key, value] : expected) EXPECT_EQ(actual.at(key), value) << key;

    EXPECT_EQ(store.values(), AppSettings::defaults());
    EXPECT_FALSE(std::filesystem::exists(f.file)) << "reading never creates the file";
    EXPECT_FALSE(store.movedAsidePath());
}

TEST(SettingsStore, EveryKeyRoundTripsThroughTheFile) {
    Fixture f;
    AppSettings next;
    next.selectedMicUID = "alsa_input.usb-Headset-00.mono-fallback";
    next.listeningEnabled = true;
    next.voiceModel = VoiceModel::small;
    next.trialMode = true;
    next.trialScenario = "office, quiet";
    next.meetingDetectionMode = MeetingDetectionMode::prompt;
    next.autoStopOnMeetingEnd = false;
    next.stopGraceSeconds = 45.5;
    next.showRecordingHUD = false;
    next.retentionPolicy = RetentionPolicy::forever;
    next.enabledMeetingGroupIDs = {"zoom", "chrome", "unknown-group"};
    next.setupCompleted = true;
    next.setupSkipped = true;
    next.serverURL = "  https://archive.example.org/ \n";
    next.webURLOverride = "https://web.example.org";
    next.hudOriginXRatio = 0.25;
    next.hudOriginYRatio = 1.0;
    next.hudOriginScreenID = 4'294'967'295u;
    {
        SettingsStore store = f.open();
        const auto update = store.apply(next);
        EXPECT_FALSE(update.error) << update.error->description();
        EXPECT_EQ(update.changed,
                  std::vector<SettingKey>(allSettingKeys.begin(), allSettingKeys.end()));
    }
    EXPECT_EQ(f.open().values(), next);

    // The plain JSON types, enumerations as their texts, the group list sorted.
    const std::vector<std::pair<std::string, json>> stored = {
        {"selectedMicUID", "alsa_input.usb-Headset-00.mono-fallback"},
        {"voiceModel", "small"},
        {"meetingDetectionMode", "prompt"},
        {"stopGraceSeconds", 45.5},
        {"retentionPolicy", "forever"},
        {"enabledMeetingGroupIDs", {"chrome", "unknown-group", "zoom"}},
        {"serverURL", "  https://archive.example.org/ \n"},
        {"hudOriginScreenID", 4'294'967'295u},
    };
    const json file = f.stored();
    for (const auto& [key, value] : stored) EXPECT_EQ(file.at(key), value) << key;
    EXPECT_TRUE(file.at("listeningEnabled").is_boolean());
    EXPECT_TRUE(file.at("hudOriginScreenID").is_number_unsigned());

    // Clearing an optional value removes its member.
    SettingsStore store = f.open();
    const auto cleared = store.update([](AppSettings& s) {
        s.selectedMicUID.reset();
        s.serverURL.reset();
    });
    EXPECT_EQ(cleared.changed,
              (std::vector<SettingKey>{SettingKey::selectedMicUID, SettingKey::serverURL}));
    EXPECT_FALSE(f.stored().contains("selectedMicUID"));
    EXPECT_FALSE(f.stored().contains("serverURL"));
    EXPECT_EQ(f.open().values().selectedMicUID, std::nullopt);
}

TEST(SettingsStore, AValueOfTheWrongTypeReadsAsTheDefault) {
    const std::vector<std::pair<std::string, json>> cases = {
        {"selectedMicUID", 42},
        {"listeningEnabled", 1},
        {"listeningEnabled", "true"},
        {"voiceModel", json::array({"small"})},
        {"trialMode", nullptr},
        {"trialScenario", false},
        {"meetingDetectionMode", 2},
        {"autoStopOnMeetingEnd", "false"},
        {"stopGraceSeconds", "30"},
        {"stopGraceSeconds", true},
        {"showRecordingHUD", 0},
        {"retentionPolicy", json::object()},
        {"enabledMeetingGroupIDs", "zoom"},
        {"enabledMeetingGroupIDs", {"zoom", 3}},
        {"setupCompleted", "yes"},
        {"setupSkipped", 1.0},
        {"serverURL", json::array()},
        {"webURLOverride", 7},
        {"hudOriginXRatio", "0.5"},
        {"hudOriginYRatio", false},
        {"hudOriginScreenID", -1},
        {"hudOriginScreenID", 4'294'967'296u},
        {"hudOriginScreenID", 1.5},
        {"hudOriginScreenID", "1"},
    };
    for (const auto& [key, value] : cases) {
        Fixture f;
        writeFile(f.file, json{{key, value}}.dump());
        EXPECT_EQ(f.open().values(), AppSettings::defaults()) << key << " = " << value.dump();
    }
}

TEST(SettingsStore, ValuesOfTheRightTypeAreRead) {
    // Integers are numbers too; enumerations read by their texts.
    Fixture f;
    writeFile(f.file, R"({"stopGraceSeconds": 30, "hudOriginXRatio": 0, "hudOriginScreenID": 7,
                          "meetingDetectionMode": "off", "retentionPolicy": "days90",
                          "enabledMeetingGroupIDs": []})");
    const AppSettings values = f.open().values();
    EXPECT_EQ(values.stopGraceSeconds, 30.0);
    EXPECT_EQ(values.hudOriginXRatio, 0.0);
    EXPECT_EQ(values.hudOriginYRatio, std::nullopt);
    EXPECT_EQ(values.hudOriginScreenID, 7u);
    EXPECT_EQ(values.meetingDetectionMode, MeetingDetectionMode::off);
    EXPECT_EQ(values.retentionPolicy, RetentionPolicy::days90);
    EXPECT_TRUE(values.enabledMeetingGroupIDs.empty()) << "an empty list is a choice, not absent";
}

TEST(SettingsStore, AnUnknownEnumerationTextReadsAsTheFirstValue) {
    Fixture f;
    writeFile(f.file, R"({"meetingDetectionMode": "Prompt", "retentionPolicy": "days7",
                          "voiceModel": "large", "listeningEnabled": true})");
    SettingsStore store = f.open();
    EXPECT_EQ(store.values().meetingDetectionMode, allMeetingDetectionModes.front());
    EXPECT_EQ(store.values().retentionPolicy, allRetentionPolicies.front());
    EXPECT_EQ(store.values().voiceModel, allVoiceModels.front());
    EXPECT_TRUE(store.values().listeningEnabled) << "the other members are still read";
}

TEST(SettingsStore, MembersItDoesNotKnowAreKeptOnRewrite) {
    Fixture f;
    const json future = {{"nested", {1, 2, {{"a", "b"}}}}, {"flag", true}};
    writeFile(f.file,
              json{{"futureKey", future}, {"hudOriginScreenID", "main"}, {"trialScenario", "lab"}}
                  .dump());
    SettingsStore store = f.open();
    const auto update = store.update([](AppSettings& s) { s.trialMode = true; });
    ASSERT_FALSE(update.error);
    EXPECT_EQ(update.changed, std::vector<SettingKey>{SettingKey::trialMode});

    const json file = f.stored();
    EXPECT_EQ(file.at("futureKey"), future);
    EXPECT_EQ(file.at("hudOriginScreenID"), "main") << "an unchanged member is left as it was";
    EXPECT_EQ(file.at("trialScenario"), "lab");
    EXPECT_EQ(file.at("trialMode"), true);
    EXPECT_EQ(file.size(), 4u) << "only the changed key is added";
}

TEST(SettingsStore, NothingIsWrittenWhenNoValueChanges) {
    Fixture f;
    {
        // A fresh installation set to its defaults writes no file at all.
        SettingsStore store = f.open();
        const auto update = store.apply(AppSettings::defaults());
        EXPECT_TRUE(update.changed.empty());
        EXPECT_FALSE(std::filesystem::exists(f.file));
    }
    writeFile(f.file, R"({"stopGraceSeconds": 20, "meetingDetectionMode": "bogus"})");
    const std::string before = readFile(f.file);
    const FileIdentity original = identity(f.file);
    SettingsStore store = f.open();

    const std::vector<std::function<void(AppSettings&)>> unchanged = {
        [](AppSettings&) {},
        [](AppSettings& s) { s.stopGraceSeconds = 20; },
        // An unknown text already reads as "automatic": setting that is no change.
        [](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::automatic; },
        [](AppSettings& s) {
            s.enabledMeetingGroupIDs = AppSettings::defaults().enabledMeetingGroupIDs;
        },
        [](AppSettings& s) { s.webURLOverride = ""; },
    };
    for (std::size_t i = 0; i < unchanged.size(); ++i) {
        const auto update = store.update(unchanged[i]);
        EXPECT_TRUE(update.changed.empty()) << "case " << i;
        EXPECT_FALSE(update.error) << "case " << i;
    }
    EXPECT_TRUE(same(identity(f.file), original)) << "the file was replaced";
    EXPECT_EQ(readFile(f.file), before);

    // A real change does replace it.
    store.update([](AppSettings& s) { s.stopGraceSeconds = 21; });
    EXPECT_FALSE(same(identity(f.file), original));
    EXPECT_EQ(f.stored().at("stopGraceSeconds"), 21.0);
}

TEST(SettingsStore, AnUnusableFileIsMovedAsideAndTheDefaultsApply) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"listeningEnabled\": true,", "is not valid JSON"},
        {"", "is not valid JSON"},
        {"{\"a\": 1} trailing", "is not valid JSON"},
        {"[1, 2]", "does not hold a JSON object"},
        {"\"listeningEnabled\"", "does not hold a JSON object"},
    };
    for (const auto& [content, reason] : cases) {
        Fixture f;
        writeFile(f.file, content);
        SettingsStore store = f.open();
        const auto aside = f.file.parent_path() / "settings.json.bad-20260131T120000Z";

        EXPECT_EQ(store.values(), AppSettings::defaults()) << content;
        EXPECT_EQ(store.movedAsidePath(), aside) << content;
        EXPECT_FALSE(std::filesystem::exists(f.file)) << content;
        EXPECT_EQ(readFile(aside), content);
        EXPECT_NE(f.log().find("[WARN] [settings] settings.json " + reason +
                               "; moved it to settings.json.bad-20260131T120000Z and using "
                               "the defaults"),
                  std::string::npos)
            << f.log();

        // The next change starts a new file; the one moved aside is left alone.
        const auto update = store.update([](AppSettings& s) { s.setupSkipped = true; });
        ASSERT_FALSE(update.error);
        EXPECT_EQ(f.stored(), (json{{"setupSkipped", true}}));
        EXPECT_EQ(readFile(aside), content);
    }
}

TEST(SettingsStore, ASecondBadFileInTheSameSecondKeepsTheFirst) {
    Fixture f;
    writeFile(f.file, "first {");
    f.open();
    writeFile(f.file, "second {");
    SettingsStore again = f.open();
    const auto folder = f.file.parent_path();
    EXPECT_EQ(readFile(folder / "settings.json.bad-20260131T120000Z"), "first {");
    EXPECT_EQ(again.movedAsidePath(), folder / "settings.json.bad-20260131T120000Z-2");
    EXPECT_EQ(readFile(folder / "settings.json.bad-20260131T120000Z-2"), "second {");
}

TEST(SettingsStore, ABadFileThatCannotBeMovedAsideIsNeverOverwritten) {
    // A name so long that the ".bad-<time>" name is too long for the file system.
    Fixture f;
    const auto file = f.folder / (std::string(240, 's') + ".json");
    writeFile(file, "{ broken");
    SettingsStore store(file, f.logger, fixedNow);
    EXPECT_EQ(store.values(), AppSettings::defaults());
    EXPECT_FALSE(store.movedAsidePath());

    const auto update = store.update([](AppSettings& s) { s.trialMode = true; });
    EXPECT_EQ(update.changed, std::vector<SettingKey>{SettingKey::trialMode});
    ASSERT_TRUE(update.error);
    EXPECT_EQ(update.error->step, "rename");
    EXPECT_TRUE(store.values().trialMode) << "the value holds for this run";
    EXPECT_EQ(readFile(file), "{ broken");
    EXPECT_NE(f.log().find("[ERROR] [settings] " + file.filename().string() +
                           " is not valid JSON; moving it aside failed (rename failed: File name "
                           "too long); using the defaults and leaving the file unchanged"),
              std::string::npos)
        << f.log();
}

TEST(SettingsStore, AMissingFolderIsCreatedOnTheFirstWriteForTheUserAlone) {
    Fixture f;
    ASSERT_FALSE(std::filesystem::exists(f.file.parent_path()));
    SettingsStore store = f.open();
    const testing::ScopedUmask umask(0);
    const auto update = store.update([](AppSettings& s) { s.serverURL = "https://a.example"; });
    ASSERT_FALSE(update.error) << update.error->description();
    EXPECT_EQ(f.stored(), (json{{"serverURL", "https://a.example"}}));
    EXPECT_EQ(testing::permissionBits(f.file.parent_path()), 0700u);
    EXPECT_EQ(testing::permissionBits(f.file), 0600u);
    // Only the file itself remains: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SettingsStore, AFailedSaveIsReportedAndLoggedAndTheValueKept) {
    Fixture f;
    writeFile(f.folder / "config", "a file where the folder should be");
    SettingsStore store = f.open();
    const auto update = store.update([](AppSettings& s) { s.listeningEnabled = true; });
    EXPECT_EQ(update.changed, std::vector<SettingKey>{SettingKey::listeningEnabled});
    ASSERT_TRUE(update.error);
    EXPECT_EQ(update.error->step, "create folder");
    EXPECT_TRUE(store.values().listeningEnabled);
    EXPECT_NE(f.log().find("[ERROR] [settings] Could not save settings.json: create folder failed"),
              std::string::npos)
        << f.log();
}

}  // namespace
}  // namespace quorel
