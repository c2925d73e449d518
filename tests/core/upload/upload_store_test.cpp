/*
 * Checks the per-folder receipt file that maps each server address to its upload state. The tests
 * cover loading a missing, damaged or older single-state file, saving one server's entry while
 * keeping the others, the file's permissions and its replacement by rename, and errors that come
 * back as values. Load returns a state for the asked server, and that state is fresh when nothing
 * matches. Save rewrites the whole file as version 2, holding every entry it could read.
 */
#include "core/upload/upload_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/upload/upload_state_codec.h"
#include "core/upload/upload_test_support.h"
#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono;
using namespace quorel::testing;
using Status = UploadState::Status;

const std::string kOther = "http://10.0.0.2:9000/archive";

// Builds a distinct state for each count: N sent microphone segments, the hash "hash-N", and one
// failed system segment. That segment carries an error, a next attempt time and a server-directed
// time, so both timestamp fields go through the file.
UploadState stateFor(const std::string& server, int sentSegments) {
    UploadState state(server);
    state.metadataSentHash = "hash-" + std::to_string(sentSegments);
    for (int i = 0; i < sentSegments; ++i) {
        state.segments[UploadState::key(Track::Kind::microphone, i)] = item(Status::sent, 1);
    }
    state.segments["system/0"] = item(Status::failed, 2, "Can't reach the server",
                                      at("2026-12-11T20:00:10Z"), at("2026-12-11T20:00:08Z"));
    return state;
}

// Parses the receipt file as raw JSON, so its layout is checked apart from the store's own
// decoding.
nlohmann::json fileJson(const TestFolder& folder) {
    return nlohmann::json::parse(readFile(folder / "uploads.json"));
}

TEST(UploadStore, MissingFileGivesAFreshStateForTheServer) {
    TestFolder folder;
    EXPECT_TRUE(UploadStore::loadAll(folder.path()).empty());
    // A missing file, or even a missing folder, reads as a fresh state, and loading creates
    // nothing.
    EXPECT_EQ(UploadStore::load(folder.path(), kServer), UploadState(kServer));
    EXPECT_EQ(UploadStore::load(folder.path() / "no-such-recording", kServer),
              UploadState(kServer));
    EXPECT_FALSE(std::filesystem::exists(folder / "uploads.json"));
}

TEST(UploadStore, SaveThenLoadGivesTheSameState) {
    TestFolder folder;
    UploadState state = stateFor(kServer, 3);
    state.completedAt = at("2026-12-11T21:00:00Z");
    state.metadataFailure = item(Status::conflict, 1, "The server refused the metadata");
    {
        // With the umask cleared, the 0600 bits checked below must come from the save itself, not
        // from the process mask.
        const ScopedUmask umask(0);
        ASSERT_EQ(UploadStore::save(state, folder.path()), std::nullopt);
    }
    // The receipts say what was sent where: the user's alone.
    EXPECT_EQ(permissionBits(folder / "uploads.json"), 0600u);
    EXPECT_EQ(UploadStore::load(folder.path(), kServer), state);
    EXPECT_EQ(UploadStore::loadAll(folder.path()), (UploadStatesByServer{{kServer, state}}));
    const auto json = fileJson(folder);
    // Version 2 keeps the states under "servers", keyed by server address.
    EXPECT_EQ(json["version"], 2);
    EXPECT_TRUE(json["servers"].contains(kServer));
    // Nothing else is left in the folder: the temporary file was renamed over the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(UploadStore, LoadsAsFreshForAServerWithoutEntry) {
    TestFolder folder;
    ASSERT_EQ(UploadStore::save(stateFor(kServer, 2), folder.path()), std::nullopt);
    EXPECT_EQ(UploadStore::load(folder.path(), kOther), UploadState(kOther));
    // Server addresses are compared exactly: no case folding, no trailing-slash tolerance.
    EXPECT_EQ(UploadStore::load(folder.path(), "https://archive.example/api/"),
              UploadState("https://archive.example/api/"));
    EXPECT_EQ(UploadStore::load(folder.path(), "HTTPS://archive.example/api"),
              UploadState("HTTPS://archive.example/api"));
}

TEST(UploadStore, SavingOneServerKeepsTheOtherServersEntryUnchanged) {
    TestFolder folder;
    ASSERT_EQ(UploadStore::save(stateFor(kServer, 1), folder.path()), std::nullopt);
    ASSERT_EQ(UploadStore::save(stateFor(kOther, 4), folder.path()), std::nullopt);
    // Captured as formatted text, so the comparison below checks the entry byte for byte rather
    // than only as equal values.
    const std::string otherBefore = fileJson(folder)["servers"][kOther].dump(2);

    // Five sent segments and a completion time make this save differ from the first one for the
    // same server.
    UploadState changed = stateFor(kServer, 5);
    changed.completedAt = at("2026-12-11T22:00:00Z");
    ASSERT_EQ(UploadStore::save(changed, folder.path()), std::nullopt);

    const auto json = fileJson(folder);
    EXPECT_EQ(json["servers"].size(), 2u);
    EXPECT_EQ(json["servers"][kOther].dump(2), otherBefore);
    EXPECT_EQ(UploadStore::load(folder.path(), kOther), stateFor(kOther, 4));
    EXPECT_EQ(UploadStore::load(folder.path(), kServer), changed);
}

TEST(UploadStore, AnotherServersHandWrittenEntryIsReencodedEquivalently) {
    TestFolder folder;
    // Written by hand: unescaped slashes, nulls, unsorted keys, extra blanks.
    writeFile(folder / "uploads.json", R"({"version":2,"servers":{
        "http://10.0.0.2:9000/archive": {"segments": {"system/0": {"status": "corrupt",
          "attempts": 1, "last_error": "The segment file changed on this Mac",
          "next_attempt_at": null}}, "server": "http://10.0.0.2:9000/archive",
          "completed_at": null, "metadata_sent_hash": "h"}}})");
    // Decoded first, so the expected text below can be built from what the store itself read.
    const UploadState other = UploadStore::load(folder.path(), kOther);
    ASSERT_EQ(other.segments.size(), 1u);

    ASSERT_EQ(UploadStore::save(stateFor(kServer, 1), folder.path()), std::nullopt);
    const std::string text = readFile(folder / "uploads.json");
    // The other entry now appears exactly as the encoder writes that state.
    const std::string alone = UploadStateCodec::encodeState(other);
    std::string indented;  // the entry sits three levels deep: indent every line after the first
    for (char c : alone) {
        // Four spaces follow each newline, so the encoder's standalone output matches its nested
        // position in the file.
        indented.push_back(c);
        if (c == '\n') indented += "    ";
    }
    // The key is searched with each slash written as "\/", so the saved file escapes slashes in
    // server addresses, and the entry follows the key after " : ".
    EXPECT_NE(text.find(R"("http:\/\/10.0.0.2:9000\/archive" : )" + indented), std::string::npos)
        << text;
    EXPECT_EQ(UploadStore::load(folder.path(), kOther), other);
}

TEST(UploadStore, OldSingleStateFileIsReadAndRewrittenAsVersion2) {
    TestFolder folder;
    const UploadState old = stateFor(kOther, 2);
    // A file holding one encoded state without the version 2 wrapper is the older layout.
    writeFile(folder / "uploads.json", UploadStateCodec::encodeState(old));

    EXPECT_EQ(UploadStore::load(folder.path(), kOther), old);
    EXPECT_EQ(UploadStore::load(folder.path(), kServer), UploadState(kServer));
    EXPECT_EQ(UploadStore::loadAll(folder.path()), (UploadStatesByServer{{kOther, old}}));

    const UploadState fresh = stateFor(kServer, 1);
    ASSERT_EQ(UploadStore::save(fresh, folder.path()), std::nullopt);
    const auto json = fileJson(folder);
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["servers"].size(), 2u);
    // After the rewrite, the old top-level state fields are gone; they now sit only inside that
    // server's entry.
    EXPECT_FALSE(json.contains("server"));
    EXPECT_FALSE(json.contains("segments"));
    EXPECT_EQ(UploadStore::loadAll(folder.path()),
              (UploadStatesByServer{{kOther, old}, {kServer, fresh}}));
}

TEST(UploadStore, OldFileForTheSameServerIsReplacedOnSave) {
    TestFolder folder;
    writeFile(folder / "uploads.json", UploadStateCodec::encodeState(stateFor(kServer, 1)));
    // Loaded from the old layout, changed and saved: the result holds one entry, not the old state
    // beside the new one.
    UploadState state = UploadStore::load(folder.path(), kServer);
    state.segments["microphone/1"] = item(Status::sent, 1);
    ASSERT_EQ(UploadStore::save(state, folder.path()), std::nullopt);
    EXPECT_EQ(UploadStore::loadAll(folder.path()), (UploadStatesByServer{{kServer, state}}));
    EXPECT_EQ(fileJson(folder)["version"], 2);
}

// One unreadable file content, with a name used as the instantiated test's suffix.
struct DamagedCase {
    const char* name;
    std::string content;
};

class UploadStoreDamagedFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(UploadStoreDamagedFile, ReadsAsEmptyAndIsReplacedAtTheNextSave) {
    TestFolder folder;
    writeFile(folder / "uploads.json", GetParam().content);
    // Any decoding failure reads as no entries at all, not as a partial result.
    EXPECT_TRUE(UploadStore::loadAll(folder.path()).empty());
    EXPECT_EQ(UploadStore::load(folder.path(), kServer), UploadState(kServer));

    const UploadState state = stateFor(kServer, 2);
    // The save succeeds despite the damaged file and replaces it, dropping whatever it held.
    ASSERT_EQ(UploadStore::save(state, folder.path()), std::nullopt);
    EXPECT_EQ(UploadStore::loadAll(folder.path()), (UploadStatesByServer{{kServer, state}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadStoreDamagedFile,
    ::testing::Values(
        DamagedCase{"empty", ""}, DamagedCase{"cut_short", R"({"version": 2, "servers": {"a)"},
        DamagedCase{"binary", std::string("\x00\x01\xff\xfe", 4)},
        DamagedCase{
            "unknown_status",
            R"({"version": 2, "servers": {"https://archive.example/api": {"server": "https://archive.example/api",
                        "segments": {"microphone/0": {"status": "waiting", "attempts": 1}}}}})"},
        DamagedCase{"wrong_shape",
                    R"([{"server": "https://archive.example/api", "segments": {}}])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadStore, AFolderInPlaceOfTheFileReadsAsEmpty) {
    TestFolder folder;
    // A directory with the receipt file's name: reading it fails and is treated as empty.
    std::filesystem::create_directories(folder / "uploads.json");
    EXPECT_TRUE(UploadStore::loadAll(folder.path()).empty());
    EXPECT_EQ(UploadStore::load(folder.path(), kServer), UploadState(kServer));
    // Saving cannot rename a file over a folder: the error comes back as a value.
    const auto error = UploadStore::save(stateFor(kServer, 1), folder.path());
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
}

TEST(UploadStore, SaveIntoAMissingFolderReportsTheFailedStep) {
    TestFolder folder;
    const auto error = UploadStore::save(stateFor(kServer, 1), folder / "gone");
    ASSERT_TRUE(error.has_value());
    // The error names the failed step followed by the system's message, and save does not create
    // the missing folder.
    EXPECT_EQ(*error, "open failed: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(folder / "gone"));
}

TEST(UploadStore, EncodingErrorIsReportedAndTheFileKept) {
    TestFolder folder;
    ASSERT_EQ(UploadStore::save(stateFor(kServer, 1), folder.path()), std::nullopt);
    const std::string before = readFile(folder / "uploads.json");
    // A server address the encoder rejects; the error text must mention UTF-8.
    const std::string badServer = std::string("https://archive.example/\xc3");
    const auto error = UploadStore::save(UploadState(badServer), folder.path());
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("UTF-8"), std::string::npos) << *error;
    // The failed save leaves the earlier file exactly as it was.
    EXPECT_EQ(readFile(folder / "uploads.json"), before);
}

TEST(UploadStore, LoadedStateAlwaysCarriesTheAskedServer) {
    TestFolder folder;
    writeFile(folder / "uploads.json",
              R"({"version": 2, "servers": {"https://archive.example/api": {
                    "server": "https://elsewhere.example", "metadata_sent_hash": "h",
                    "segments": {}}}})");
    // The entry is looked up by its key, and the "server" field stored inside it is replaced by
    // the asked address.
    const UploadState state = UploadStore::load(folder.path(), kServer);
    EXPECT_EQ(state.server, kServer);
    EXPECT_EQ(state.metadataSentHash, "h");
    // Saved back, it replaces the entry it came from instead of adding a second one.
    ASSERT_EQ(UploadStore::save(state, folder.path()), std::nullopt);
    EXPECT_EQ(UploadStore::loadAll(folder.path()), (UploadStatesByServer{{kServer, state}}));
}

TEST(UploadStore, ReloadedTimesCarryWholeSecondsOnly) {
    TestFolder folder;
    // The extra 640 ms here and the 5 µs below are lost on save, so each reloaded time equals the
    // whole second before it.
    UploadState state(kServer, at("2026-12-11T20:11:55Z") + 640ms);
    state.segments["microphone/0"] =
        item(Status::failed, 1, "Can't reach the server", at("2026-12-11T20:12:00Z") + 5us);
    ASSERT_EQ(UploadStore::save(state, folder.path()), std::nullopt);
    const UploadState back = UploadStore::load(folder.path(), kServer);
    EXPECT_EQ(back.completedAt, at("2026-12-11T20:11:55Z"));
    EXPECT_EQ(back.segments.at("microphone/0").nextAttemptAt, at("2026-12-11T20:12:00Z"));
}

}  // namespace
}  // namespace quorel
