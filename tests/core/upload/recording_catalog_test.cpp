/*
 * Checks RecordingCatalog: unfinished folders are listed sorted by name without hidden ones, and
 * marking and reopening change that list. A read decodes a manifest once and returns the same
 * object until the manifest is written again, while earlier objects keep their old content. A
 * folder without a readable manifest stays listed; a manifest with a mixed track reads as nothing
 * and is marked finished.
 */
#include "core/upload/recording_catalog.h"

#include <gtest/gtest.h>

#include "core/storage/manifest_store.h"
#include "core/upload/archive_payload.h"
#include "core/upload/upload_worker_support.h"

namespace quorel {
namespace {

using testing::makeRecording;
using testing::TestFolder;
using Names = std::vector<std::string>;

class RecordingCatalogTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";
    RecordingCatalog catalog{root};

    void SetUp() override { std::filesystem::create_directories(root); }
};

TEST_F(RecordingCatalogTest, UnfinishedFoldersInNameOrderWithoutHiddenOnes) {
    for (const char* name : {"0190b", "0190a", ".0190c", "0190d"}) {
        std::filesystem::create_directories(root / name);
    }
    EXPECT_EQ(catalog.unfinishedFolders(), (Names{"0190a", "0190b", "0190d"}));
    catalog.markFinished("0190b");
    EXPECT_EQ(catalog.unfinishedFolders(), (Names{"0190a", "0190d"}));
    catalog.reopenFinished();
    EXPECT_EQ(catalog.unfinishedFolders(), (Names{"0190a", "0190b", "0190d"}));
    // A root that does not exist lists nothing.
    EXPECT_TRUE(RecordingCatalog(folder / "missing").unfinishedFolders().empty());
}

TEST_F(RecordingCatalogTest, ReusesTheDecodingUntilTheManifestIsSavedAgain) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000001");
    const auto first = catalog.read(id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->folderName, id);
    EXPECT_EQ(first->folder, root / id);
    EXPECT_EQ(first->body, ArchivePayload::metadata(first->manifest, root / id).value());
    EXPECT_EQ(first->hash, ArchivePayload::hash(first->body));
    // The same pointer, not a fresh decoding, while the manifest is unchanged.
    EXPECT_EQ(catalog.read(id), first);

    RecordingManifest renamed = first->manifest;
    renamed.title = "Renamed";
    ASSERT_FALSE(ManifestStore::write(renamed, root / id).has_value());
    const auto second = catalog.read(id);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->manifest.title, "Renamed");
    EXPECT_NE(second->hash, first->hash);
    // The first read's object still holds the old title after the rewrite.
    EXPECT_EQ(first->manifest.title, "Test " + id) << "a step's recording does not change under it";
}

TEST_F(RecordingCatalogTest, AnUnreadableManifestIsLookedAtAgainAndAnUnarchivableOneIsFinished) {
    std::filesystem::create_directories(root / "0190a-empty");
    const std::string mixed = makeRecording(root, "0190b1b2-0000-7000-8000-000000000002");
    RecordingManifest manifest = ManifestStore::read(root / mixed).value();
    manifest.tracks[1].kind = Track::Kind::mixed;
    ASSERT_FALSE(ManifestStore::write(manifest, root / mixed).has_value());

    EXPECT_EQ(catalog.read("0190a-empty"), nullptr);
    // A mixed track makes the recording unarchivable, so the read yields nullptr and the next line
    // shows it dropped from the list.
    EXPECT_EQ(catalog.read(mixed), nullptr);
    EXPECT_EQ(catalog.unfinishedFolders(), Names{"0190a-empty"});
}

}  // namespace
}  // namespace quorel
