#include "core/voice/command_grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/voice/command_parser.h"
#include "core/voice/voice_command.h"

namespace quorel {
namespace {

const Project kAlfa{"alfa", "Alfa", {}, std::nullopt};
const Project kRytas{"rytas", "Rytas", {"Rytinis projektas"}, std::nullopt};

// The English acoustic model's phones.
const std::set<std::string> kModelPhones{"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                         "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                         "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                         "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

CommandGrammar::EnglishLexicon noEnglish() {
    return [](std::string_view) { return std::vector<std::string>(); };
}

// The rules of a JSGF text by name ("<start>" → its body without the closing semicolon).
std::map<std::string, std::string> rules(const std::string& jsgf) {
    std::map<std::string, std::string> result;
    std::istringstream lines(jsgf);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("public ")) line.erase(0, 7);
        const std::size_t equals = line.find(" = ");
        if (!line.starts_with("<") || equals == std::string::npos || !line.ends_with(";")) continue;
        result[line.substr(0, equals)] = line.substr(equals + 3, line.size() - equals - 4);
    }
    return result;
}

// The alternatives of a rule body made only of words ("a b | c" → {"a b", "c"}).
std::vector<std::string> alternatives(const std::string& body) {
    std::vector<std::string> result;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t bar = body.find(" | ", begin);
        result.push_back(body.substr(begin, bar - begin));
        if (bar == std::string::npos) return result;
        begin = bar + 3;
    }
}

// The words (not rule names or operators) of a JSGF text's rule bodies.
std::set<std::string> grammarWords(const std::string& jsgf) {
    std::set<std::string> words;
    for (const auto& [name, body] : rules(jsgf)) {
        std::string spaced;
        for (char c : body) {
            spaced += std::string("()[]|+").find(c) == std::string::npos ? std::string(1, c)
                                                                         : std::string(" ");
        }
        std::istringstream tokens(spaced);
        std::string token;
        while (tokens >> token) {
            if (!token.starts_with("<")) words.insert(token);
        }
    }
    return words;
}

std::string phraseText(const CommandParser::Phrase& phrase) {
    std::string text;
    for (std::string_view word : phrase.words)
        text += (text.empty() ? "" : " ") + std::string(word);
    return text;
}

// Every phrase of the parser's table is in the grammar rule of its kind, and what the
// recogniser delivers for it (the grammar's words as they are) parses to that kind of command,
// with either form of the wake word and with the project names the grammar allows after it.
TEST(CommandGrammarTest, EveryCommandPhraseIsInTheGrammarAndParsesBack) {
    const ProjectCatalog catalog({kAlfa, kRytas});
    const CommandGrammar grammar(catalog, noEnglish());
    const auto grammarRules = rules(grammar.jsgf());
    ASSERT_EQ(grammarRules.at("<wake>"), "quorel | quoreli");
    const std::vector<std::string> fillers = alternatives(grammarRules.at("<filler>"));

    for (const CommandParser::Phrase& phrase : CommandParser::phrases()) {
        const std::string text = phraseText(phrase);
        SCOPED_TRACE(text);
        const std::string rule = phrase.kind == VoiceCommand::Kind::start  ? "<start>"
                                 : phrase.kind == VoiceCommand::Kind::stop ? "<stop>"
                                                                           : "<assign>";
        const std::vector<std::string> phrases = alternatives(grammarRules.at(rule));
        EXPECT_NE(std::find(phrases.begin(), phrases.end(), text), phrases.end());

        for (const std::string wake : {"quorel", "quoreli"}) {
            const std::string spoken = wake + " " + text;
            std::optional<VoiceCommand> bare;
            std::vector<std::pair<std::string, std::optional<VoiceCommand>>> withProject;
            switch (phrase.kind) {
                case VoiceCommand::Kind::stop:
                    bare = VoiceCommand::stop();
                    break;
                case VoiceCommand::Kind::assign:
                    bare = VoiceCommand::assign(ProjectMatch::none());
                    withProject.emplace_back(spoken + " rytinis projektas",
                                             VoiceCommand::assign(ProjectMatch::matched(kRytas)));
                    break;
                case VoiceCommand::Kind::start:
                    bare = VoiceCommand::start(ProjectMatch::none());
                    withProject.emplace_back(spoken + " alfa",
                                             VoiceCommand::start(ProjectMatch::matched(kAlfa)));
                    for (const std::string& filler : fillers) {
                        withProject.emplace_back(
                            spoken + " " + filler + " rytas",
                            VoiceCommand::start(ProjectMatch::matched(kRytas)));
                    }
                    break;
            }
            EXPECT_EQ(CommandParser::parse(spoken, catalog), bare) << spoken;
            for (const auto& [utterance, expected] : withProject) {
                EXPECT_EQ(CommandParser::parse(utterance, catalog), expected) << utterance;
            }
        }
    }
}

// Each word of the grammar has a dictionary entry, and every pronunciation uses only the acoustic
// model's phones.
TEST(CommandGrammarTest, EveryWordIsPronouncedInTheModelsPhones) {
    const CommandGrammar grammar(
        ProjectCatalog({kAlfa, kRytas, Project{"n", "Naujas 2", {"chemija"}, std::nullopt}}),
        noEnglish());
    const std::set<std::string> words = grammarWords(grammar.jsgf());

    for (const std::string& word : words) {
        const auto entry =
            std::find_if(grammar.entries().begin(), grammar.entries().end(),
                         [&](const CommandGrammar::Entry& e) { return e.word == word; });
        ASSERT_NE(entry, grammar.entries().end()) << word;
        ASSERT_FALSE(entry->pronunciations.empty()) << word;
        for (const std::string& pronunciation : entry->pronunciations) {
            std::istringstream phones(pronunciation);
            std::string phone;
            while (phones >> phone)
                EXPECT_TRUE(kModelPhones.contains(phone)) << word << ": " << phone;
        }
    }
}

// A stop may name the recording, as Lithuanian speakers say it ("sustabdyk įrašymą"); the
// recogniser's text for it still parses to a stop.
TEST(CommandGrammarTest, AStopMayNameTheRecording) {
    const ProjectCatalog catalog({kAlfa});
    const CommandGrammar grammar(catalog, noEnglish());
    const auto grammarRules = rules(grammar.jsgf());
    EXPECT_NE(grammarRules.at("<stop_command>").find("<stop> [<recording>]"), std::string::npos);
    EXPECT_EQ(alternatives(grammarRules.at("<recording>")),
              (std::vector<std::string>{"irasyma", "irasa"}));
    for (const std::string& recording : alternatives(grammarRules.at("<recording>"))) {
        for (const std::string& stop : alternatives(grammarRules.at("<stop>"))) {
            const std::string heard = "quorel " + stop + " " + recording;
            EXPECT_EQ(CommandParser::parse(heard, catalog), VoiceCommand::stop()) << heard;
        }
    }
}

// Project names and aliases become the grammar's project phrases in their normalised words,
// once each; a form with a word the recogniser cannot spell is left out.
TEST(CommandGrammarTest, ProjectPhrasesComeFromNamesAndAliases) {
    const ProjectCatalog catalog({
        Project{"a", "Alfa Beta", {"alfa-beta", "Žalias lapas"}, std::nullopt},
        Project{"b", "Жук", {"Vabalas"}, std::nullopt},
        Project{"c", "Projektas 2", {}, std::nullopt},
    });
    const CommandGrammar grammar(catalog, noEnglish());
    EXPECT_EQ(grammar.projectPhrases(),
              (std::vector<std::string>{"alfa beta", "zalias lapas", "vabalas", "projektas 2"}));
    EXPECT_EQ(rules(grammar.jsgf()).at("<project>"),
              "alfa beta | zalias lapas | vabalas | projektas 2");

    const CommandGrammar empty(ProjectCatalog(), noEnglish());
    EXPECT_TRUE(empty.projectPhrases().empty());
    EXPECT_EQ(empty.jsgf().find("<project>"), std::string::npos);
}

// Every command may end in one of the words people add after a command, so that they
// are not forced onto a project's name; the recogniser drops them from its text, and what is
// left parses to the command without a project.
TEST(CommandGrammarTest, TrailingWordsEndEveryCommandAndAreDropped) {
    const ProjectCatalog catalog({kAlfa, kRytas});
    const CommandGrammar grammar(catalog, noEnglish());
    const auto grammarRules = rules(grammar.jsgf());
    EXPECT_EQ(grammarRules.at("<command>"),
              "<wake> (<start_command> | <stop_command> | <assign_command>) [<trailing>]");
    const std::vector<std::string> trailing = alternatives(grammarRules.at("<trailing>"));
    for (const std::string word : {"_please", "_thankyou", "_prasau", "_aciu"}) {
        EXPECT_NE(std::find(trailing.begin(), trailing.end(), word), trailing.end()) << word;
    }
    for (const std::string& word : trailing) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(word.starts_with(CommandGrammar::kTrailingMark));
        const std::string heard = "quorel start recording " + word;
        EXPECT_EQ(CommandGrammar::withoutTrailingWords(heard), "quorel start recording");
        EXPECT_EQ(CommandParser::parse(CommandGrammar::withoutTrailingWords(heard), catalog),
                  VoiceCommand::start(ProjectMatch::none()));
    }

    const std::vector<std::pair<std::string, std::string>> cases{
        {"quorel pradek rytas _prasau", "quorel pradek rytas"},
        {"quorel sustabdyk irasyma _aciu", "quorel sustabdyk irasyma"},
        {"_please", ""},
        {"", ""},
    };
    for (const auto& [heard, kept] : cases) {
        EXPECT_EQ(CommandGrammar::withoutTrailingWords(heard), kept) << heard;
    }
}

TEST(CommandGrammarTest, LithuanianSpellingBecomesPhones) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"alfa", "AA L F AA"},
        {"rytas", "R IY T AA S"},
        {"kaunas", "K AW N AA S"},
        {"chemija", "HH EH M IH Y AA"},
        {"giedre", "G IY EH D R EH"},
        {"duona", "D UW AO N AA"},
        {"zalias", "Z AA L Y AA S"},
        {"2", "D UH"},
        {"b12", "B V IY EH N AA S D UH"},
        {"ø", ""},
        {"", ""},
    };
    for (const auto& [word, phones] : cases) {
        EXPECT_EQ(CommandGrammar::lithuanianPronunciation(word), phones) << word;
    }
}

// Words the English lexicon knows get its pronunciations after the grammar's own; the
// dictionary writes a word's second and later pronunciations with their number.
TEST(CommandGrammarTest, EnglishPronunciationsAreAddedToTheDictionary) {
    const Project alpha{"alpha", "Alpha", {}, std::nullopt};
    const CommandGrammar grammar(ProjectCatalog({alpha}), [](std::string_view word) {
        if (word == "alpha") return std::vector<std::string>{"AE L F AH"};
        if (word == "stop") return std::vector<std::string>{"S T AA P"};
        return std::vector<std::string>();
    });
    const auto entry = [&](const std::string& word) {
        return *std::find_if(grammar.entries().begin(), grammar.entries().end(),
                             [&](const CommandGrammar::Entry& e) { return e.word == word; });
    };
    EXPECT_EQ(entry("alpha").pronunciations, (std::vector<std::string>{"AA L F AA", "AE L F AH"}));
    EXPECT_EQ(entry("stop").pronunciations, (std::vector<std::string>{"S T OW P", "S T AA P"}));

    const std::string dictionary = grammar.dictionary();
    EXPECT_NE(dictionary.find("\nalpha AA L F AA\nalpha(2) AE L F AH\n"), std::string::npos);
    EXPECT_NE(dictionary.find("\nsustabdyk S UH S T AA B D IY K\n"), std::string::npos);
    // Every line is one word and its phones.
    std::istringstream lines(dictionary);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find(' '), std::string::npos) << line;
    }
    std::size_t pronunciations = 0;
    for (const auto& e : grammar.entries()) pronunciations += e.pronunciations.size();
    EXPECT_EQ(count, pronunciations);
}

}  // namespace
}  // namespace quorel
