/*
 * Checks how ProjectCatalog turns project names and aliases into keys, and how match maps spoken
 * words to a ProjectMatch. Keys are lowercase letters with accents, spaces and punctuation
 * removed, taken in project order, then name before aliases. Texts that leave nothing are skipped.
 * match prefers an exact key and treats the same id as one project. It offers equal keys of
 * different ids as an unclear choice, and falls back to edit-distance candidates from 0.5 up, at
 * most three, best first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/projects/project_match.h"
#include "core/projects/project_match_printer.h"
#include "core/voice/voice_text.h"

namespace quorel {
namespace {

// updatedAt is left unset; the catalog is built from ids, names and aliases.
Project project(std::string id, std::string name, std::vector<std::string> aliases = {}) {
    return {std::move(id), std::move(name), std::move(aliases), std::nullopt};
}

TEST(ProjectCatalogKeysTest, NamesAndAliasesBecomeKeysInOrder) {
    const Project travel = project("p1", "Alfa Beta", {"", " — ", "A.B. Centras", "Kelionės"});
    const Project blank = project("p2", "!!!", {"Rytas"});
    const ProjectCatalog catalog({travel, blank});

    // The empty alias, " — " and the name "!!!" yield no key, but "!!!"'s alias still does. The
    // last field matches the word count of the source text: two for "Alfa Beta", three for "A.B.
    // Centras".
    const std::vector<ProjectCatalog::Key> expected{
        {travel, "alfabeta", 2},
        {travel, "abcentras", 3},
        {travel, "keliones", 1},
        {blank, "rytas", 1},
    };
    EXPECT_EQ(catalog.keys(), expected);
    EXPECT_TRUE(ProjectCatalog().keys().empty());
}

// A word of twenty letters, and project names that differ from it in their last n letters: the
// edit-distance score of each is 1 - n/20.
const std::string kLong = "abcdefghijklmnopqrst";
// With n changed letters out of twenty, the score is 1 - n/20. n = 10 gives 0.5, and n = 11 gives
// 0.45, just under the lower bound. The id is "d" plus n, so equal n gives equal projects.
Project endingChanged(std::size_t n) {
    std::string name = kLong.substr(0, kLong.size() - n) + std::string(n, 'z');
    return project("d" + std::to_string(n), name);
}

TEST(ProjectCatalogMatchTest, SpokenWordsAreMatchedToProjects) {
    const Project alfaBeta = project("ab", "Alfa Beta");
    const Project alfaBetas = project("abs", "Alfa Betas");
    const Project rytas = project("r1", "Rytas");
    const Project rytai = project("r2", "Rytai");
    const Project alfa1 = project("a1", "Alfa");
    const Project alfa2 = project("a2", "Alfa");
    const Project atlas = project("p1", "Atlas");
    const Project atlasCopy = project("p1", "Atlas copy");
    const Project travel = project("t", "Kelionės", {"Travel Plan"});
    const Project kelione = project("k1", "Kelionė");
    const Project kelionis = project("k2", "Kelionis");
    const Project kelionxx = project("k3", "Kelionxx");

    struct Case {
        const char* what;
        std::vector<Project> projects;
        std::vector<std::string> heard;
        ProjectMatch expected;
    };
    // Only an empty utterance gives none. Words that match nothing give unclear with no candidates
    // and the words joined by spaces. In the three-candidate case the scores are 0.7, 0.65, 0.6
    // and 0.5; the fourth is dropped by the limit, and 0.45 is below the bound.
    const std::vector<Case> cases{
        {"no words", {alfaBeta}, {}, ProjectMatch::none()},
        {"name in two words", {alfaBeta}, {"alfa", "beta"}, ProjectMatch::matched(alfaBeta)},
        {"name run together", {alfaBeta}, {"alfabeta"}, ProjectMatch::matched(alfaBeta)},
        {"name with a dash",
         {alfaBeta},
         VoiceText::tokens("alfa-beta"),
         ProjectMatch::matched(alfaBeta)},
        {"changed ending", {alfaBeta, rytas}, {"alfa", "betos"}, ProjectMatch::matched(alfaBeta)},
        {"an exact key of one project wins over a close one",
         {rytai, rytas},
         {"rytas"},
         ProjectMatch::matched(rytas)},
        {"an alias", {alfaBeta, travel}, {"travel", "plan"}, ProjectMatch::matched(travel)},
        {"an exact key of one id names its first project",
         {atlas, atlasCopy},
         {"atlas", "copy"},
         ProjectMatch::matched(atlas)},
        {"equal keys of two ids are offered",
         {alfa1, alfa2},
         {"alfa"},
         ProjectMatch::unclear("alfa", {alfa1, alfa2})},
        {"a key within a longer utterance",
         {alfaBeta},
         {"gal", "alfa", "beta", "toks"},
         ProjectMatch::matched(alfaBeta)},
        {"a rival exactly 0.1 behind is no rival",
         {alfaBetas, alfaBeta},
         {"alfa", "beta", "zeta"},
         ProjectMatch::matched(alfaBeta)},
        {"rivals less than 0.1 behind are offered best first",
         {kelionis, kelionxx, kelione},
         {"keliones"},
         ProjectMatch::unclear("keliones", {kelione, kelionis})},
        {"nothing close", {alfaBeta}, {"zzz"}, ProjectMatch::unclear("zzz", {})},
        {"the spoken words are joined by spaces",
         {alfaBeta},
         {"zzz", "qqq"},
         ProjectMatch::unclear("zzz qqq", {})},
        {"up to three candidates from 0.5, best first",
         {endingChanged(11), endingChanged(10), endingChanged(8), endingChanged(7),
          endingChanged(6)},
         {kLong},
         ProjectMatch::unclear(kLong, {endingChanged(6), endingChanged(7), endingChanged(8)})},
        {"a candidate at exactly 0.5",
         {endingChanged(11), endingChanged(10)},
         {kLong},
         ProjectMatch::unclear(kLong, {endingChanged(10)})},
    };
    // A fresh catalog is built for each case. PrintTo from the printer header shows matches by id
    // on failure.
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectCatalog(c.projects).match(c.heard), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorel
