/*
 * Checks the project cache file and the server's project list decoding. encode writes sorted,
 * indented JSON that decode reads back as an equal File. save creates missing folders and files
 * with owner-only modes, and a failed save leaves the old file readable. loadOrEmpty turns a
 * missing or damaged file into File::empty(). projectsFor only offers projects when the server
 * text matches exactly. decodeAPIList accepts dates with fractions and offsets, cleans names and
 * aliases, and rejects a malformed list as a whole.
 */
#include "core/projects/project_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/projects/project_catalog.h"
#include "core/util/iso_date.h"
#include "scoped_umask.h"
#include "support/file_size_limit.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono;
using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

// 2026-03-01T10:00:00Z.
Timestamp march1() {
    // Other times in these tests are offsets from this one: sample() is fetched five minutes
    // later, and the API list dates below are checked against it.
    return Timestamp(seconds(1'772'359'200));
}

// The two projects cover both shapes the file must carry. One has aliases and an updatedAt. The
// other has a non-ASCII name, no aliases and no updatedAt, so encode must handle UTF-8 text, an
// empty array and an absent member.
ProjectCache::File sample() {
    ProjectCache::File file;
    file.server = "https://archive.example";
    file.fetchedAt = march1() + minutes(5);
    file.projects = {{"p1", "Atlas", {"atlasas", "atlaso"}, march1()},
                     {"p2", "Žalias miškas", {}, std::nullopt}};
    return file;
}

// Members are in alphabetical order at every level, with two-space indentation and a final
// newline. An absent updatedAt is left out, while empty voiceAliases is still written as []. The
// accented name is written as UTF-8 text, not as escapes.
TEST(ProjectCacheTest, TheFileIsSortedPrettyJsonAndReadsBackUnchanged) {
    const std::string text = ProjectCache::encode(sample());
    EXPECT_EQ(text, R"({
  "fetchedAt": "2026-03-01T10:05:00Z",
  "projects": [
    {
      "id": "p1",
      "name": "Atlas",
      "updatedAt": "2026-03-01T10:00:00Z",
      "voiceAliases": [
        "atlasas",
        "atlaso"
      ]
    },
    {
      "id": "p2",
      "name": "Žalias miškas",
      "voiceAliases": []
    }
  ],
  "server": "https://archive.example"
}
)");
    const auto decoded = ProjectCache::decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), sample());

    // The empty File must survive its own encoding too, since loadOrEmpty returns it and save may
    // write it.
    const auto empty = ProjectCache::decode(ProjectCache::encode(ProjectCache::File::empty()));
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty.value(), ProjectCache::File::empty());
}

TEST(ProjectCacheTest, SavedFilesLoadBackAndDamagedOnesReadAsEmpty) {
    TestFolder folder;
    const auto path = folder / "data" / "Quorel" / "projects.json";
    // The data folder does not exist yet, and loadOrEmpty still gives the empty file rather than
    // an error.
    EXPECT_EQ(ProjectCache::loadOrEmpty(path), ProjectCache::File::empty()) << "missing file";
    {
        // With umask 0 every created entry would be open to all if save left modes to the umask.
        // The permission checks below show that save sets them itself.
        const testing::ScopedUmask umask(0);
        // save returns nullopt on success and a StoreError otherwise; here it must also create
        // both missing parent folders.
        ASSERT_EQ(ProjectCache::save(sample(), path), std::nullopt) << "the folders are created";
    }
    EXPECT_EQ(ProjectCache::loadOrEmpty(path), sample());
    // Created for the user alone, whatever the umask.
    EXPECT_EQ(testing::permissionBits(folder / "data"), 0700u);
    EXPECT_EQ(testing::permissionBits(path.parent_path()), 0700u);
    EXPECT_EQ(testing::permissionBits(path), 0600u);

    // Each damaged text is paired with a fragment that decode's error must contain. The message
    // names the offending member or index, e.g. "voiceAliases[0]" for a number in the alias array,
    // or "projects[0]" for a project that is not an object.
    const struct {
        std::string text;
        std::string why;
    } damaged[] = {
        {"", "not valid JSON"},
        {R"({"server":"https://a","projects":[)", "not valid JSON"},
        {"[]", "expected an object"},
        {R"({"projects":[]})", "server"},
        {R"({"server":"https://a"})", "projects"},
        {R"({"server":1,"projects":[]})", "server"},
        {R"({"server":"https://a","projects":{}})", "projects"},
        {R"({"server":"https://a","projects":[{"id":"p1","name":"A"}]})", "voiceAliases"},
        {R"({"server":"https://a","projects":[{"id":"p1","name":"A","voiceAliases":[1]}]})",
         "voiceAliases[0]"},
        {R"({"server":"https://a","projects":[{"id":"p1","name":"A","voiceAliases":"a"}]})",
         "voiceAliases"},
        {R"({"server":"https://a","projects":[{"id":"p1","voiceAliases":[]}]})", "name"},
        {R"({"server":"https://a","projects":[7]})", "projects[0]"},
        {R"({"server":"https://a","fetchedAt":"yesterday","projects":[]})", "fetchedAt"},
        // The file holds whole seconds only; a fraction is not something this code wrote.
        {R"({"server":"https://a","projects":[{"id":"p","name":"A","voiceAliases":[],"updatedAt":"2026-03-01T10:00:00.5Z"}]})",
         "bad date 2026-03-01T10:00:00.5Z"},
    };
    // Every damaged text must fail decode with its named part. The same text written to disk must
    // then load as the empty file, so a corrupt cache reads as "nothing cached", not as an error.
    for (const auto& c : damaged) {
        const auto decoded = ProjectCache::decode(c.text);
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_NE(decoded.error().find(c.why), std::string::npos)
            << c.text << " → " << decoded.error();
        // writeFile replaces the file's contents on each pass, so each case is loaded on its own.
        writeFile(path, c.text);
        EXPECT_EQ(ProjectCache::loadOrEmpty(path), ProjectCache::File::empty()) << c.text;
    }

    // Members a later version may add are passed over.
    writeFile(
        path,
        R"({"server":"https://a","version":2,"projects":[{"id":"p","name":"A","voiceAliases":[],
                       "colour":"red","updatedAt":null}],"fetchedAt":null})");
    // A null updatedAt or fetchedAt reads as absent, and the unknown "version" and "colour"
    // members are dropped.
    const ProjectCache::File expected{"https://a", std::nullopt, {{"p", "A", {}, std::nullopt}}};
    EXPECT_EQ(ProjectCache::loadOrEmpty(path), expected);
}

TEST(ProjectCacheTest, AFailedSaveLeavesTheOldFile) {
    TestFolder folder;
    // A regular file stands where a folder is needed, so creating the parent folder fails. The
    // error's step names that stage.
    writeFile(folder / "a-file", "x");
    const auto blocked = ProjectCache::save(sample(), folder / "a-file" / "projects.json");
    ASSERT_NE(blocked, std::nullopt);
    EXPECT_EQ(blocked->step, "create folder");

    const auto path = folder / "projects.json";
    // A good file is written first, so the failed save below has something to leave in place.
    ASSERT_EQ(ProjectCache::save(sample(), path), std::nullopt);
    ProjectCache::File other = sample();
    other.server = "https://other.example";
    std::optional<StoreError> failed;
    {
        const testing::FileSizeLimit limit(16);  // the new file cannot be written, even by root
        failed = ProjectCache::save(other, path);
    }
    ASSERT_NE(failed, std::nullopt);
    // The old contents still load unchanged, so the failed write did not disturb the existing
    // file.
    EXPECT_EQ(ProjectCache::loadOrEmpty(path), sample());
}

// projectsFor compares the server text as it is. A trailing slash, another scheme or an empty
// string each get no projects, and even the empty File offers nothing for an empty address.
TEST(ProjectCacheTest, AListFromAnotherServerIsNeverOffered) {
    const ProjectCache::File file = sample();
    EXPECT_EQ(file.projectsFor("https://archive.example"), file.projects);
    for (const char* other :
         {"https://other.example", "https://archive.example/", "http://archive.example", ""}) {
        EXPECT_TRUE(file.projectsFor(other).empty()) << other;
    }
    EXPECT_TRUE(ProjectCache::File::empty().projectsFor("").empty());
}

// Dates may carry fractions and offsets. "12:30:00+02:30" is 10:00 UTC, the same instant as
// march1(). "09:00:00.000001-01:00" is one microsecond after it. ".25" keeps 250 ms. The members
// "extra", "next" and "total" are passed over.
TEST(ProjectCacheTest, TheServersAnswerDecodesWithAnyInternetDate) {
    const auto list = ProjectCache::decodeAPIList(R"({"projects":[
        {"id":"a","name":"A","voiceAliases":["x"],"updatedAt":"2026-03-01T10:00:00Z"},
        {"id":"b","name":"B","voiceAliases":[],"updatedAt":"2026-03-01T10:00:00.25Z"},
        {"id":"c","name":"C","voiceAliases":[],"updatedAt":"2026-03-01T12:30:00+02:30"},
        {"id":"d","name":"D","voiceAliases":[],"updatedAt":"2026-03-01T09:00:00.000001-01:00"},
        {"id":"e","name":"E","voiceAliases":[],"extra":{"nested":true}}
    ],"next":null,"total":5})");
    ASSERT_TRUE(list.ok()) << list.error();
    const std::vector<Project> expected = {
        {"a", "A", {"x"}, march1()},  {"b", "B", {}, march1() + milliseconds(250)},
        {"c", "C", {}, march1()},     {"d", "D", {}, march1() + microseconds(1)},
        {"e", "E", {}, std::nullopt},
    };
    EXPECT_EQ(list.value(), expected);
    // An empty project array is a valid, empty list, not an error.
    EXPECT_TRUE(ProjectCache::decodeAPIList(R"({"projects":[]})").value().empty());

    // Names and aliases are the server's text: escapes, line breaks and overlong names cannot
    // reach a menu, a log line or the cache file as they are.
    const auto hostile = ProjectCache::decodeAPIList(
        R"({"projects":[{"id":"h","name":"Alfa\u001b[2J\nDONE","voiceAliases":["al\u0007fa"]},)"
        R"({"id":"l","name":")" +
        std::string(500, 'x') + R"(","voiceAliases":[]}]})");
    ASSERT_TRUE(hostile.ok()) << hostile.error();
    EXPECT_EQ(hostile.value()[0].name, "Alfa\uFFFD[2J DONE");
    EXPECT_EQ(hostile.value()[0].voiceAliases, std::vector<std::string>{"al\uFFFDfa"});
    EXPECT_EQ(hostile.value()[1].name, std::string(199, 'x') + "\u2026");

    // A date must have a time, a zone of Z or ±hh:mm with a colon, digits after any decimal point,
    // a real calendar day and nothing trailing. Twelve hours behind UTC carries the last second of
    // year 9999 past that year. Adding the one-minute offset back to half a second past midnight
    // of year 0 lands before year 0 begins.
    const struct {
        std::string body;
        std::string why;
    } failing[] = {
        {"<html>", "not valid JSON"},
        {"[]", "expected an object"},
        {R"({"items":[]})", "projects"},
        // One project without its aliases fails the whole list.
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[]},{"id":"b","name":"B"}]})",
         "voiceAliases"},
        {R"({"projects":[{"id":1,"name":"A","voiceAliases":[]}]})", "id"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"2026-03-01"}]})",
         "bad date 2026-03-01"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"2026-03-01T10:00:00"}]})",
         "bad date 2026-03-01T10:00:00"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"2026-03-01T10:00:00.Z"}]})",
         "bad date"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"2026-02-30T10:00:00Z"}]})",
         "bad date"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"2026-03-01T10:00:00+0200"}]})",
         "bad date"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"2026-03-01T10:00:00Zjunk"}]})",
         "bad date"},
        // The offset moves these out of the four-digit UTC years the cache can write.
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"9999-12-31T23:59:59-12:00"}]})",
         "bad date 9999-12-31T23:59:59-12:00"},
        {R"({"projects":[{"id":"a","name":"A","voiceAliases":[],"updatedAt":"0000-01-01T00:00:00.5+00:01"}]})",
         "bad date"},
    };
    // Each body must fail, and the error must contain the expected fragment.
    for (const auto& c : failing) {
        const auto decoded = ProjectCache::decodeAPIList(c.body);
        ASSERT_FALSE(decoded.ok()) << c.body;
        EXPECT_NE(decoded.error().find(c.why), std::string::npos)
            << c.body << " → " << decoded.error();
    }
}

// Entry a keeps its microseconds from the API, but the cache writes whole seconds. Reading back
// 23:59:59Z shows the fraction is dropped, not rounded into year 10000. Entries b and d equal a
// and c once their offsets are applied.
TEST(ProjectCacheTest, DatesAtTheEndsOfTheFourDigitYearsSurviveTheCache) {
    const auto list = ProjectCache::decodeAPIList(R"({"projects":[
        {"id":"a","name":"A","voiceAliases":[],"updatedAt":"9999-12-31T23:59:59.999999Z"},
        {"id":"b","name":"B","voiceAliases":[],"updatedAt":"9999-12-31T12:59:59-11:00"},
        {"id":"c","name":"C","voiceAliases":[],"updatedAt":"0000-01-01T00:00:00Z"},
        {"id":"d","name":"D","voiceAliases":[],"updatedAt":"0000-01-01T01:00:00+01:00"}
    ]})");
    ASSERT_TRUE(list.ok()) << list.error();
    ProjectCache::File file;
    file.server = "https://archive.example";
    file.projects = list.value();
    // The projects pass through the cache text exactly as a save and a load would carry them.
    const auto cached = ProjectCache::decode(ProjectCache::encode(file));
    ASSERT_TRUE(cached.ok()) << cached.error();
    ASSERT_EQ(cached.value().projects.size(), 4u);
    const auto& projects = cached.value().projects;
    EXPECT_EQ(IsoDate::formatSeconds(*projects[0].updatedAt), "9999-12-31T23:59:59Z");
    EXPECT_EQ(IsoDate::formatSeconds(*projects[1].updatedAt), "9999-12-31T23:59:59Z");
    EXPECT_EQ(IsoDate::formatSeconds(*projects[2].updatedAt), "0000-01-01T00:00:00Z");
    EXPECT_EQ(IsoDate::formatSeconds(*projects[3].updatedAt), "0000-01-01T00:00:00Z");
}

// The catalog keeps all three projects, duplicates included, but lookup by id returns the first
// with that id. A nullopt id finds nothing.
TEST(ProjectCatalogTest, ProjectsAreLookedUpByTheirFirstId) {
    const ProjectCatalog catalog({{"p1", "Atlas", {}, std::nullopt},
                                  {"p2", "Borealis", {}, std::nullopt},
                                  {"p1", "Atlas copy", {}, std::nullopt}});
    ASSERT_EQ(catalog.projects().size(), 3u);
    EXPECT_EQ(catalog.project("p1")->name, "Atlas");
    EXPECT_EQ(catalog.project("p2")->name, "Borealis");
    EXPECT_EQ(catalog.project("p3"), std::nullopt);
    EXPECT_EQ(catalog.project(std::nullopt), std::nullopt);
    EXPECT_TRUE(ProjectCatalog().projects().empty());
}

}  // namespace
}  // namespace quorel
