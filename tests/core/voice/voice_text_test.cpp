#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/voice/voice_text.h"

namespace quorel {
namespace {

TEST(VoiceTextTest, NormalizeFoldsCaseDiacriticsAndSeparators) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Quorel, pradėk įrašą!", "quorel pradek irasa"},
        {"ĄČĘĖĮŠŲŪŽ ąčęėįšųūž", "aceeisuuz aceeisuuz"},
        // The same letters with their marks as separate combining characters.
        {"a\u0328 c\u030C e\u0307 u\u0304", "a c e u"},
        {"Café-Crème", "cafe creme"},
        // Letters without a decomposition stay as they are.
        {"Łódź", "łodz"},
        {"   Alfa \t\n  Beta  ", "alfa beta"},
        {"alfa-beta", "alfa beta"},
        {"quorel…pradek", "quorel pradek"},
        {" - -- ", ""},
        {"", ""},
        {"Projektas 2", "projektas 2"},
        // Decimal digits of any script are kept; other numbers and symbols separate words.
        {"Kambarys ٣", "kambarys ٣"},
        {"Room ½ B²", "room b"},
        // Ill-formed bytes separate words too.
        {"alfa\xff"
         "beta",
         "alfa beta"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceText::normalize(c.text), c.expected) << c.text;
    }
}

TEST(VoiceTextTest, TokensAreTheNormalisedWords) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"", {}},
        {" ,. ", {}},
        {"Quorel, pradėk!", {"quorel", "pradek"}},
        {"alfa--beta  gama", {"alfa", "beta", "gama"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceText::tokens(c.text), c.expected) << c.text;
    }
}

TEST(VoiceTextTest, DistanceCountsCharacterEdits) {
    struct Case {
        std::string a;
        std::string b;
        std::size_t expected;
    };
    const std::vector<Case> cases{
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"same", "same", 0},
        {"pradek", "pradeti", 2},
        {"kitten", "sitting", 3},
        {"ab", "ba", 2},
        // Characters, not bytes: each Lithuanian letter is one substitution.
        {"ąžuolas", "azuolas", 2},
        // A letter with a combining mark is one character.
        {"e\u0301", "e", 1},
        {"", "e\u0301", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceText::distance(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(VoiceText::distance(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

TEST(VoiceTextTest, SoundAlikeUnvoicesConsonants) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"", ""},           {"bdgzy", "ptksi"}, {"sustabdyk", "sustaptik"},
        {"ptksi", "ptksi"}, {"žąbė", "žąpė"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceText::soundAlike(c.text), c.expected) << c.text;
    }
}

TEST(VoiceTextTest, SimilarityRewardsSharedBeginnings) {
    struct Case {
        std::string a;
        std::string b;
        double expected;
    };
    const std::vector<Case> cases{
        {"", "alfa", 0.0},
        {"alfa", "", 0.0},
        {"alfa", "alfa", 1.0},
        {"zzz", "alfa", 0.0},
        // Common prefix of 7 covering the shorter but one, 2 and 1 letters left over.
        {"alfabetos", "alfabeta", 0.9},
        {"rytas", "rytai", 0.9},
        // A prefix of only two letters earns no bonus: 1 - 1/3.
        {"abc", "abd", 1.0 - 1.0 / 3.0},
        // Four letters left over after the prefix: 1 - 4/8.
        {"alfa", "alfabeta", 0.5},
        // The prefix covers too little of the shorter: 1 - 3/6.
        {"abcdef", "abcxyz", 0.5},
        // The edit-distance score wins when it is higher than the bonus: 1 - 1/11.
        {"abcdefghijk", "abcdefghijx", 1.0 - 1.0 / 11.0},
        // Lengths count characters: 1 - 1/4.
        {"ąžuo", "ąžua", 0.9},
        {"ėžuo", "ežuo", 0.75},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VoiceText::similarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_DOUBLE_EQ(VoiceText::similarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

TEST(VoiceTextTest, HeardWordsMatchCommandWordsTolerantly) {
    struct Case {
        std::string heard;
        std::string word;
        bool expected;
    };
    const std::vector<Case> cases{
        {"stop", "stop", true},
        // Sound-alike hits, also for short words.
        {"stopaz", "stopas", true},
        {"paik", "baik", true},
        {"baig", "baik", true},
        {"sustapdik", "sustabdyk", true},
        {"stob", "stop", true},
        // Otherwise words of four letters or fewer need an exact hit.
        {"stup", "stop", false},
        {"bai", "baik", false},
        // One edit for words of five to seven letters.
        {"pradk", "pradek", true},
        {"pradeti", "pradek", false},
        {"prodeta", "pradeti", false},
        // Two edits for words longer than seven letters.
        {"sustabdyt", "sustabdyk", true},
        {"prajekto", "projekta", true},
        {"prajektoo", "projekta", false},
        // Three edits as heard, but one in sound-alike form (irosima against irasima).
        {"irozima", "irasyma", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceText::matchesWord(c.heard, c.word), c.expected)
            << c.heard << " / " << c.word;
    }
}

}  // namespace
}  // namespace quorel
