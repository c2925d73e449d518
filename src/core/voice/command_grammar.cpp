#include "core/voice/command_grammar.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/voice/command_parser.h"
#include "core/voice/voice_text.h"

namespace quorel {
namespace {

// The command words as they sound. For the Lithuanian words the letters the parser's
// normalisation folds (š, ž, ė, į) are spelled out here, which the letter rule cannot do on the
// folded form, with a second form for the softened consonant before e and i (the glide after it
// is heard as a y) and the short vowel speakers put into "pr"; the English words get the British
// forms without the r before a consonant, which the English lexicon lacks.
struct Spoken {
    std::string_view word;
    std::vector<std::string> pronunciations;
};
const std::vector<Spoken>& spokenWords() {
    static const std::vector<Spoken> words{
        {"quorel",
         {"K W AO R AH L", "K W AO R EH L", "K V UW AO R EH L", "K OW R EH L", "K V UW AO R Y EH L",
          "K W AO R Y EH L"}},
        {"quoreli", {"K W AO R EH L IH", "K V UW AO R EH L IH", "K V UW AO R Y EH L IH"}},
        {"pradek", {"P R AA D EY K", "P R AA D EH K", "P AH R AA D Y EH K"}},
        {"pradeti", {"P R AA D EY T IH", "P AH R AA D Y EH T IH"}},
        {"irasa", {"IY R AA SH AA"}},
        {"irasyma", {"IY R AA SH IY M AA", "IY R AA SH Y IY M AA"}},
        {"irasyk", {"IY R AA SH IY K", "IY R AA SH Y IY K"}},
        {"sustabdyk", {"S UH S T AA B D IY K", "S UH S T AA B D Y IY K"}},
        {"stabdyk", {"S T AA B D IY K", "S T AA B D Y IY K"}},
        {"baik", {"B AY K"}},
        {"uzbaik", {"UH ZH B AY K"}},
        {"stopas", {"S T OW P AA S"}},
        {"stab", {"S T AA B", "S T AA P"}},
        {"reikord", {"R EY K AO R D"}},
        {"startas", {"S T AA R T AA S"}},
        {"projektas", {"P R OW Y EH K T AA S", "P AH R OW Y EH K T AA S", "P R AO Y EH K T AA S"}},
        {"projekta", {"P R OW Y EH K T AA", "P AH R OW Y EH K T AA"}},
        {"projektui", {"P R OW Y EH K T UH IY"}},
        {"start", {"S T AA T"}},
        {"record", {"R IH K AO D"}},
        {"recording", {"R IH K AO D IH NG"}},
        {"project", {"P R AO JH EH K T"}},
    };
    return words;
}

// The inflected form of the wake word that a Lithuanian speaker addresses the program with.
constexpr std::string_view kWakeVocative = "quoreli";

// Words people add after a command ("start recording, please"), each with how it sounds. They
// give the trailing speech a path of its own, so that it is not forced onto a project's name; in
// the recogniser's text they begin with CommandGrammar::kTrailingMark. "thank you" is one word
// here: the grammar's words have no spaces. The list and the pronunciations are few on purpose:
// the search tries these words after every command for the whole utterance, and each of them
// adds to the time a command takes to recognise (eight words made it half as long again).
const std::vector<Spoken>& trailingWords() {
    static const std::vector<Spoken> words{
        {"please", {"P L IY Z"}},
        {"thankyou", {"TH AE NG K Y UW"}},
        {"prasau", {"P R AA SH AW", "P AH R AA SH AW"}},
        {"aciu", {"AA CH UW"}},
    };
    return words;
}

// The words for the recording a stop phrase may be followed by ("sustabdyk įrašymą"); the
// English "stop recording" is a phrase of its own.
constexpr std::array<std::string_view, 2> kRecordingWords{"irasyma", "irasa"};

// Letter groups read as one sound, tried before single letters.
struct LetterRule {
    std::string_view letters;
    std::string_view phones;
};
constexpr std::array<LetterRule, 14> kLetterGroups{{
    {"ch", "HH"},
    {"dz", "JH"},
    {"ph", "F"},
    {"th", "T"},
    {"qu", "K V"},
    {"ai", "AY"},
    {"ei", "EY"},
    {"au", "AW"},
    {"ui", "UH IY"},
    {"ie", "IY EH"},
    {"uo", "UW AO"},
    {"oi", "OY"},
    {"ia", "Y AA"},
    {"io", "Y OW"},
}};
constexpr std::array<LetterRule, 26> kLetters{{
    {"a", "AA"}, {"b", "B"},  {"c", "T S"}, {"d", "D"},  {"e", "EH"}, {"f", "F"}, {"g", "G"},
    {"h", "HH"}, {"i", "IH"}, {"j", "Y"},   {"k", "K"},  {"l", "L"},  {"m", "M"}, {"n", "N"},
    {"o", "OW"}, {"p", "P"},  {"q", "K"},   {"r", "R"},  {"s", "S"},  {"t", "T"}, {"u", "UH"},
    {"v", "V"},  {"w", "V"},  {"x", "K S"}, {"y", "IY"}, {"z", "Z"},
}};
// Digits are read as their Lithuanian names.
constexpr std::array<std::string_view, 10> kDigits{
    "N UH L IH S",       "V IY EH N AA S", "D UH",        "T R IY S",
    "K EH T UH R IH",    "P EH N K IH",    "SH EH SH IH", "S EH P T IY N IH",
    "AA S T UW AO N IH", "D EH V IY N IH"};

bool isGrammarWord(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// The alternatives of a JSGF rule.
std::string alternatives(const std::vector<std::string>& choices) {
    std::string text;
    for (const std::string& choice : choices) {
        if (!text.empty()) text += " | ";
        text += choice;
    }
    return text;
}

std::string phraseText(const CommandParser::Phrase& phrase) {
    std::string text;
    for (std::string_view word : phrase.words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace

CommandGrammar::CommandGrammar(const ProjectCatalog& catalog, const EnglishLexicon& english) {
    // Every word of the grammar gets its hand-written Lithuanian pronunciations, or else the
    // letter rule's, and the English lexicon's on top.
    auto addWord = [&](std::string_view word) {
        std::vector<std::string> pronunciations;
        const auto& known = spokenWords();
        const auto it = std::find_if(known.begin(), known.end(),
                                     [&](const Spoken& spoken) { return spoken.word == word; });
        if (it != known.end()) {
            pronunciations = it->pronunciations;
        } else {
            std::string spelled = lithuanianPronunciation(word);
            if (!spelled.empty()) pronunciations.push_back(std::move(spelled));
        }
        if (english) {
            for (std::string& pronunciation : english(word)) {
                pronunciations.push_back(std::move(pronunciation));
            }
        }
        add(word, pronunciations);
    };

    std::vector<std::string> starts;
    std::vector<std::string> stops;
    std::vector<std::string> assigns;
    for (const CommandParser::Phrase& phrase : CommandParser::phrases()) {
        for (std::string_view word : phrase.words) addWord(word);
        switch (phrase.kind) {
            case VoiceCommand::Kind::start:
                starts.push_back(phraseText(phrase));
                break;
            case VoiceCommand::Kind::stop:
                stops.push_back(phraseText(phrase));
                break;
            case VoiceCommand::Kind::assign:
                assigns.push_back(phraseText(phrase));
                break;
        }
    }
    std::vector<std::string> fillers;
    for (std::string_view word : CommandParser::projectFiller()) {
        addWord(word);
        fillers.emplace_back(word);
    }
    std::vector<std::string> recording;
    for (std::string_view word : kRecordingWords) {
        addWord(word);
        recording.emplace_back(word);
    }
    addWord(CommandParser::wakeWord);
    addWord(kWakeVocative);
    std::vector<std::string> trailing;
    for (const Spoken& spoken : trailingWords()) {
        std::string word = kTrailingMark + std::string(spoken.word);
        add(word, spoken.pronunciations);
        trailing.push_back(std::move(word));
    }

    // Each spoken form of a project whose words can all be pronounced, once.
    for (const Project& project : catalog.projects()) {
        std::vector<std::string> forms{project.name};
        forms.insert(forms.end(), project.voiceAliases.begin(), project.voiceAliases.end());
        for (const std::string& form : forms) {
            const std::vector<std::string> words = VoiceText::tokens(form);
            const bool speakable = !words.empty() && std::all_of(words.begin(), words.end(),
                                                                 [](const std::string& word) {
                                                                     return isGrammarWord(word);
                                                                 });
            if (!speakable) continue;
            const std::string phrase = joined(words);
            if (std::find(projectPhrases_.begin(), projectPhrases_.end(), phrase) !=
                projectPhrases_.end()) {
                continue;
            }
            for (const std::string& word : words) addWord(word);
            projectPhrases_.push_back(phrase);
        }
    }

    const std::string wake =
        std::string(CommandParser::wakeWord) + " | " + std::string(kWakeVocative);
    const std::string project = projectPhrases_.empty() ? std::string() : " [<project>]";
    // The trailing words once after every command: the recogniser's search holds them once.
    jsgf_ = "#JSGF V1.0;\n";
    jsgf_ += "grammar commands;\n";
    jsgf_ +=
        "public <command> = <wake> (<start_command> | <stop_command> | <assign_command>) "
        "[<trailing>];\n";
    jsgf_ += "<start_command> = <start> [<filler>]" + project + ";\n";
    jsgf_ += "<stop_command> = <stop> [<recording>];\n";
    jsgf_ += "<assign_command> = <assign>" + project + ";\n";
    jsgf_ += "<wake> = " + wake + ";\n";
    jsgf_ += "<start> = " + alternatives(starts) + ";\n";
    jsgf_ += "<stop> = " + alternatives(stops) + ";\n";
    jsgf_ += "<assign> = " + alternatives(assigns) + ";\n";
    jsgf_ += "<filler> = " + alternatives(fillers) + ";\n";
    jsgf_ += "<recording> = " + alternatives(recording) + ";\n";
    jsgf_ += "<trailing> = " + alternatives(trailing) + ";\n";
    if (!projectPhrases_.empty()) jsgf_ += "<project> = " + alternatives(projectPhrases_) + ";\n";
}

std::string CommandGrammar::withoutTrailingWords(std::string_view text) {
    // The recogniser's words are separated by single spaces; VoiceText::tokens would split the
    // mark off.
    std::vector<std::string> kept;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        if (!word.empty() && word.front() != kTrailingMark) kept.emplace_back(word);
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return joined(kept);
}

void CommandGrammar::add(std::string_view word, const std::vector<std::string>& pronunciations) {
    if (pronunciations.empty()) return;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return entry.word == word; });
    if (it == entries_.end()) {
        entries_.push_back(Entry{std::string(word), {}});
        it = entries_.end() - 1;
    }
    for (const std::string& pronunciation : pronunciations) {
        if (std::find(it->pronunciations.begin(), it->pronunciations.end(), pronunciation) ==
            it->pronunciations.end()) {
            it->pronunciations.push_back(pronunciation);
        }
    }
}

std::string CommandGrammar::dictionary() const {
    std::string text;
    for (const Entry& entry : entries_) {
        for (std::size_t i = 0; i < entry.pronunciations.size(); ++i) {
            text += entry.word;
            if (i > 0) {
                // Appended in steps: g++ 12 wrongly warns (-Wrestrict) about
                // `"(" + std::to_string(...)` once it is inlined at -O3.
                text += '(';
                text += std::to_string(i + 1);
                text += ')';
            }
            text += ' ';
            text += entry.pronunciations[i];
            text += '\n';
        }
    }
    return text;
}

std::string CommandGrammar::lithuanianPronunciation(std::string_view word) {
    std::string phones;
    auto append = [&](std::string_view sound) {
        if (!phones.empty()) phones += ' ';
        phones += sound;
    };
    for (std::size_t i = 0; i < word.size();) {
        const char c = word[i];
        if (c >= '0' && c <= '9') {
            append(kDigits[static_cast<std::size_t>(c - '0')]);
            ++i;
            continue;
        }
        const std::string_view rest = word.substr(i);
        const auto group =
            std::find_if(kLetterGroups.begin(), kLetterGroups.end(),
                         [&](const LetterRule& rule) { return rest.starts_with(rule.letters); });
        if (group != kLetterGroups.end()) {
            append(group->phones);
            i += group->letters.size();
            continue;
        }
        const auto letter =
            std::find_if(kLetters.begin(), kLetters.end(),
                         [&](const LetterRule& rule) { return rest.starts_with(rule.letters); });
        if (letter == kLetters.end()) return {};
        append(letter->phones);
        ++i;
    }
    return phones;
}

}  // namespace quorel
